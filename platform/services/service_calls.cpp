// Counting the calls of the network services, and failing one on purpose, for the share and
// network modules alike.
#include <map>
#include <string>

#include "export_guard.h"
#include "service_calls.h"
#include "w16.h"
#include "w16_test.h"

namespace w16 {
namespace {

using ServiceKey = std::pair<std::string, uint16_t>;
// Allocated once and never destroyed, so calls made while the program exits still find the map.
std::map<ServiceKey, int>& ServiceCalls() {
    static auto& calls = *new std::map<ServiceKey, int>;
    return calls;
}
std::map<ServiceKey, uint16_t>& PendingFailures() {
    static auto& failures = *new std::map<ServiceKey, uint16_t>;
    return failures;
}

} // namespace

// Counts the call before looking for a failure, so calls failed on purpose are counted too.
bool CountCall(const char* module, uint16_t ordinal, uint16_t* status) {
    ++ServiceCalls()[{module, ordinal}];
    auto it = PendingFailures().find({module, ordinal});
    if (it == PendingFailures().end()) return false;
    *status = it->second;
    // Each pending failure serves one call; the next call with this key goes through.
    PendingFailures().erase(it);
    return true;
}

} // namespace w16

using namespace w16;

extern "C" {

int w16ServiceCalls(const char* module, uint16_t ordinal) {
    return w16::Guard<int>(-1, [&]() -> int {
        // Uses find, as indexing would add an entry just for asking.
        auto it = ServiceCalls().find({module ? module : "", ordinal});
        return it == ServiceCalls().end() ? 0 : it->second;
    });
}

void w16FailService(const char* module, uint16_t ordinal, uint16_t status) {
    // Setting the same key again before it is used replaces the status; failures do not queue up.
    w16::Guard([&] { PendingFailures()[{module ? module : "", ordinal}] = status; });
}

} // extern "C"
