// Finding line ends in the bytes of a file: the scans that the page fill, the line moves, the
// previous-line search, the reads and the copies share.
#pragma once

#include <cstdint>
#include <cstring>

namespace linepane {

constexpr char CR = 13;
constexpr char LF = 10;

// The index of the first CR or zero byte among the first n bytes, or -1 when there is none.
inline int32_t FindLineEnd(const char* bytes, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (bytes[i] == CR || bytes[i] == 0) return i;
    return -1;
}

// The index of the last `byte` among the first n bytes, or -1.
inline int32_t FindLast(const char* bytes, int32_t n, char byte) {
    for (int32_t i = n - 1; i >= 0; --i)
        if (bytes[i] == byte) return i;
    return -1;
}

// How many of n bytes come before the first zero.
inline int32_t BytesBeforeZero(const char* bytes, int32_t n) {
    return int32_t(strnlen(bytes, size_t(n)));
}

} // namespace linepane
