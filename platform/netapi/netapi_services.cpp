// The network services of module NETAPI: the workstation record and the servers of a domain.
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "../services/service_calls.h"
#include "../store/share_store.h"
#include "export_guard.h"
#include "w16.h"

namespace {

// The texts that the workstation record points to live here, as a service's own data does.
struct WorkstationTexts {
    char computer[16] = {}, user[32] = {}, domain[16] = {};
    // Zero means the texts have no far address yet; Texts() fills it on first use.
    uint32_t far = 0;
};
// The texts are static because a caller follows the record's far pointers after the service has
// returned. They are mapped once, and a mapping that gave 0 is tried again on the next call.
WorkstationTexts& Texts() {
    static WorkstationTexts texts;
    if (!texts.far) texts.far = w16MapFar(&texts, sizeof texts);
    return texts;
}

// Cuts text that does not fit to size - 1 bytes and always ends it with a null. The size must be
// at least 1, or size - 1 wraps.
void Copy(char* dest, size_t size, const std::string& s) {
    std::strncpy(dest, s.c_str(), size - 1);
    dest[size - 1] = 0;
}

// Adds the field's byte offset to the mapped base, so `field` must point into `t`: user lies after
// the 16 bytes of computer, giving far + 16, and domain gives far + 48.
uint32_t FarOf(const WorkstationTexts& t, const char* field) {
    return t.far + uint32_t(field - reinterpret_cast<const char*>(&t));
}

// Writes nothing when the far address does not give room for the whole value, so an output the
// caller left out is skipped without an error.
template <typename T> void Put(uint32_t far, T value) {
    if (void* p = w16FarToPtrLen(far, sizeof value)) std::memcpy(p, &value, sizeof value);
}

constexpr uint16_t kServerRecord = 16;

} // namespace

extern "C" {

uint16_t NetWkstaGetInfo(uint32_t server, int16_t level, uint32_t buffer, uint16_t size,
                         uint32_t bytesNeeded) {
    return w16::Guard<uint16_t>(uint16_t(8), [&]() -> uint16_t {
        if (uint16_t failed; w16::CountCall("NETAPI", 84, &failed)) return failed;
        if (server != 0) return NDDE_INVALID_SERVER;
        if (level != 0) return NERR_INVALID_LEVEL;
        // Written before the buffer is checked, so a caller whose buffer is too small still learns
        // the size to bring.
        Put<uint16_t>(bytesNeeded, sizeof(WorkstationInfo0));
        auto* record = static_cast<WorkstationInfo0*>(w16FarToPtrLen(buffer, size));
        if (!record || size < sizeof(WorkstationInfo0)) return NERR_BUF_TOO_SMALL;
        std::string domain;
        // Read before any text is copied, so a store failure leaves the texts behind earlier
        // records unchanged.
        if (uint16_t status = w16::store::Domain(&domain)) return status;
        WorkstationTexts& t = Texts();
        Copy(t.computer, sizeof t.computer, w16::store::NodeName());
        const char* user = std::getenv("USER");
        Copy(t.user, sizeof t.user, user ? user : "");
        Copy(t.domain, sizeof t.domain, domain);
        std::memset(record, 0, sizeof *record);
        record->ComputerName = FarOf(t, t.computer);
        record->UserName = FarOf(t, t.user);
        record->Domain = FarOf(t, t.domain);
        return NERR_SUCCESS;
    });
}

uint16_t NetServerEnum2(uint32_t server, int16_t level, uint32_t buffer, uint16_t size,
                        uint32_t entriesRead, uint32_t totalEntries, uint32_t, uint32_t domainFar) {
    return w16::Guard<uint16_t>(uint16_t(8), [&]() -> uint16_t {
        if (uint16_t failed; w16::CountCall("NETAPI", 528, &failed)) return failed;
        // Zeroed ahead of the checks, so the error returns below leave no stale counts.
        Put<uint16_t>(entriesRead, 0);
        Put<uint16_t>(totalEntries, 0);
        if (server != 0) return NDDE_INVALID_SERVER;
        if (level != 0) return NERR_INVALID_LEVEL;
        char* out = static_cast<char*>(w16FarToPtrLen(buffer, size));
        // A null buffer of size 0 passes: nothing fits, and the caller still gets the total.
        if (!out && size) return NERR_BUF_TOO_SMALL;
        std::string domain;
        const char* asked = static_cast<const char*>(w16FarToPtr(domainFar));
        if (asked && *asked) {
            // Bounded by what remains of the segment, as the caller's text may lack its null.
            domain.assign(asked, strnlen(asked, w16FarRemaining(domainFar)));
        } else if (uint16_t status = w16::store::Domain(&domain)) {
            return status;
        }
        std::vector<std::string> servers;
        if (uint16_t status = w16::store::Servers(domain, &servers)) return status;
        // The local node is a server of the workstation's own domain.
        std::string own;
        // A failure here is not reported; the list just goes out without the local node added.
        if (w16::store::Domain(&own) == 0 && strcasecmp(own.c_str(), domain.c_str()) == 0) {
            const std::string node = w16::store::NodeName();
            bool listed = false;
            for (const std::string& s : servers) listed |= strcasecmp(s.c_str(), node.c_str()) == 0;
            if (!listed) servers.insert(servers.begin(), node);
        }
        // Only whole records count: with 40 bytes and three servers, 40 / 16 gives 2 read, 3 in
        // total and NERR_MORE_DATA.
        const size_t fit = std::min<size_t>(servers.size(), size / kServerRecord);
        for (size_t i = 0; i < fit; ++i) {
            char* record = out + i * kServerRecord;
            std::memset(record, 0, kServerRecord);
            Copy(record, kServerRecord, servers[i]);
        }
        Put<uint16_t>(entriesRead, uint16_t(fit));
        Put<uint16_t>(totalEntries, uint16_t(servers.size()));
        return fit == servers.size() ? NERR_SUCCESS : NERR_MORE_DATA;
    });
}

} // extern "C"
