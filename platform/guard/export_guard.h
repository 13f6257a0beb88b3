// The exports of the libraries are C functions, called from programs in any language: no C++
// exception may leave one. Guard runs an export's body and answers with the export's failure
// value when anything is thrown (in practice std::bad_alloc from a container).
#pragma once

#include <utility>

namespace w16 {

template <typename Result, typename Body> Result Guard(Result failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}

template <typename Body> void Guard(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}

} // namespace w16
