// The six host services as the libraries call them. Each stub maps its pointers to far
// addresses for the length of the call and hands the entry number times four to the host.
#pragma once

#include <cstdint>

namespace host {

// A new host string holding a copy of exactly `length` bytes (null and 0: an empty string).
uint32_t HostCreateString(const void* bytes, uint16_t length);
uint32_t HostCreateStoredString(const void* bytes, uint16_t length);
uint16_t HostStringLength(uint32_t s);
// Copies at most `maximum` of the string's bytes into `dest`; writes no terminator.
void HostCopyString(uint32_t s, void* dest, uint16_t maximum);
// The 18 bytes of element `index` of a one-dimensional host array, or null.
void* HostArrayElement(uint32_t array, int16_t index);
// Lower bound in the low 16 bits, upper bound in the high 16 bits.
uint32_t HostArrayBounds(uint32_t array);

inline int16_t LowerBound(uint32_t bounds) {
    return static_cast<int16_t>(bounds & 0xFFFF);
}
inline int16_t UpperBound(uint32_t bounds) {
    return static_cast<int16_t>(bounds >> 16);
}

} // namespace host
