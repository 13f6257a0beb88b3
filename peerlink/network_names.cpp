// The local node name, the workstation's domain, the servers of a domain and status texts.
#include <algorithm>
#include <cstring>

#include "export_guard.h"
#include "host_services.h"
#include "peerlink.h"
#include "services.h"

using namespace peerlink;

namespace {

constexpr uint32_t kErrorBlock = 256;
constexpr uint16_t kServerBlock = 800;
constexpr uint16_t kServerRecord = 16;

uint32_t EmptyString() {
    return host::HostCreateString(nullptr, 0);
}

// Measures at most `room` bytes, so a text that fills its buffer without a terminating zero is
// still read within bounds.
uint32_t TextResult(const char* text, size_t room) {
    return host::HostCreateString(text, uint16_t(strnlen(text, room)));
}

} // namespace

extern "C" {

uint32_t VBGETNODENAME(void) {
    return w16::Guard<uint32_t>(0, [&]() -> uint32_t {
        char buffer[16] = {};
        Far far(buffer, sizeof buffer);
        if (GetNodeName(far, sizeof buffer) != 0) return EmptyString();
        return TextResult(buffer, sizeof buffer);
    });
}

uint32_t VBNDDEERROR(uint16_t code) {
    return w16::Guard<uint32_t>(0, [&]() -> uint32_t {
        WorkingBlock block(kErrorBlock);
        if (!block) return EmptyString();
        // No status comes back from this call. The block starts zero-filled, so when the service
        // is not there the result is an empty string.
        GetErrorString(code, block.far(), kErrorBlock);
        return TextResult(block.get(), kErrorBlock);
    });
}

uint32_t VBGETDOMAINNAME(void) {
    return w16::Guard<uint32_t>(0, [&]() -> uint32_t {
        WorkstationInfo0 record{};
        Far recordFar(&record, sizeof record);
        if (WkstaGetInfo(recordFar, sizeof record) != 0) return EmptyString();
        const char* domain = static_cast<const char*>(w16FarToPtr(record.Domain));
        if (!domain) return EmptyString();
        // The domain text lies at a far address handed back by the service, so its length is
        // bounded by what remains of that mapping.
        return TextResult(domain, w16FarRemaining(record.Domain));
    });
}

uint32_t VBGETSERVERNAMES(const char* domain) {
    return w16::Guard<uint32_t>(0, [&]() -> uint32_t {
        WorkingBlock list(kServerBlock);
        if (!list) return EmptyString();
        uint16_t count = 0;
        Far domainFar(domain, domain ? uint32_t(std::strlen(domain) + 1) : 0);
        if (ServerEnum2(list.far(), kServerBlock, &count, domainFar) != 0 || count == 0)
            return EmptyString();
        // The reported count may exceed what the block holds: 800 / 16 gives 50 records, so a
        // count of 60 is cut to 50. This bounds the reads below and keeps the result's length
        // within 16 bits.
        count = std::min<uint16_t>(count, kServerBlock / kServerRecord);
        WorkingBlock result(uint32_t(count) * kServerRecord);
        if (!result) return EmptyString();
        for (uint16_t i = 0; i < count; ++i) {
            char* slot = result.get() + i * kServerRecord;
            const char* name = list.get() + i * kServerRecord;
            std::memset(slot, ' ', kServerRecord);
            // Copying at most 15 bytes leaves at least one space after each name. The name SRV1
            // becomes 4 characters and 12 spaces, and the third server starts at byte 32, so a
            // caller can split the result by position alone.
            std::memcpy(slot, name, strnlen(name, kServerRecord - 1));
        }
        return host::HostCreateString(result.get(), uint16_t(count * kServerRecord));
    });
}

} // extern "C"
