/*
 * Packs each typed call into the 32-bit argument array that vbCallService takes, lending pointers
 * as far addresses that hold only while the local FarMapping lives.
 */
#include "host_services.h"

#include "vbhost.h"
#include "w16.h"
#include "w16_far_mapping.h"

namespace host {
namespace {

constexpr uint16_t kElementSize = 18;

using w16::FarMapping;

// Unused arguments go out as zero, so the host can read four slots whatever the service. Entry 79
// is sent as 316.
uint32_t Call(int entry, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
    const uint32_t args[4] = {a, b, c, 0};
    return vbCallService(static_cast<uint16_t>(entry * 4), args);
}

uint32_t CreateString(int entry, const void* bytes, uint16_t length) {
    FarMapping far(length ? bytes : nullptr, length);
    // When there is no far address the length drops to 0 too, so the host is never told to read
    // bytes at address 0.
    return Call(entry, far.far(), far.far() ? length : 0);
}

} // namespace

uint32_t HostCreateString(const void* bytes, uint16_t length) {
    return CreateString(VB_CREATE_STRING, bytes, length);
}

uint32_t HostCreateStoredString(const void* bytes, uint16_t length) {
    return CreateString(VB_CREATE_STORED_STRING, bytes, length);
}

uint16_t HostStringLength(uint32_t s) {
    return static_cast<uint16_t>(Call(VB_STRING_LENGTH, s));
}

void HostCopyString(uint32_t s, void* dest, uint16_t maximum) {
    FarMapping far(dest, maximum);
    Call(VB_COPY_STRING, s, far.far(), maximum);
}

void* HostArrayElement(uint32_t array, int16_t index) {
    // The index travels by address, as a list of one, and must stay mapped until Call returns.
    FarMapping far(&index, sizeof index);
    return w16FarToPtrLen(Call(VB_ARRAY_ELEMENT, array, 1, far.far()), kElementSize);
}

uint32_t HostArrayBounds(uint32_t array) {
    return Call(VB_ARRAY_BOUNDS, array, 1);
}

} // namespace host
