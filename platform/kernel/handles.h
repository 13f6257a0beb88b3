// Handles are handed out round-robin over their whole 16-bit space, never 0, so that a stale
// handle is unlikely to name a new object soon after its own was freed.
#pragma once

#include <cstdint>

namespace w16 {

// The next handle from `cursor` on (wrapping, skipping 0) for which `isFree` holds; 0 if none.
template <typename IsFree> uint16_t TakeHandle(uint32_t& cursor, uint32_t count, IsFree isFree) {
    for (uint32_t tried = 0; tried < count - 1; ++tried) {
        const uint32_t h = cursor;
        cursor = cursor == count - 1 ? 1 : cursor + 1;
        if (isFree(h)) return static_cast<uint16_t>(h);
    }
    return 0;
}

} // namespace w16
