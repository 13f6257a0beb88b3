// Host strings as the calling programs take them back from the libraries.
#pragma once

#include <cstdint>
#include <string>

#include "vbhost.h"

namespace lp {

// The bytes of a host string, which is freed.
inline std::string TakeHostString(uint32_t s) {
    std::string out(vbStringBytes(s), vbStringLength(s));
    vbStringFree(s);
    return out;
}

} // namespace lp
