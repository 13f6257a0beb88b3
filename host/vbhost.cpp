// The default Visual Basic host: strings and arrays in tables keyed by 32-bit handles, and the
// dispatcher that answers the six services on them.
#include "vbhost.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "export_guard.h"
#include "w16.h"

namespace {

// Callers hold only handles; the strings and arrays themselves stay in two process-wide tables
// that the direct functions and the service dispatcher share. A service call enters through
// vbCallService, which counts it and passes it to the installed dispatcher or, without one, to
// vbDefaultDispatcher. There, far addresses among the arguments become pointers before memory is
// touched. An array element can be reached by pointer or by far address, and both use the same
// offset from the lower bound.
constexpr uint16_t kElementSize = 18;

struct HostArray {
    int16_t lower;
    int16_t upper;
    std::vector<unsigned char> data;
    uint32_t far; // far address of data[0]
};

// String handles and array handles come from one counter so that neither is taken for the other.
uint32_t g_nextHandle = 1;
// The table is allocated once and never destroyed, so it can still be used while other static
// objects are torn down at exit.
std::unordered_map<uint32_t, std::string>& Strings() {
    static auto& strings = *new std::unordered_map<uint32_t, std::string>;
    return strings;
}
std::unordered_map<uint32_t, HostArray>& Arrays() {
    static auto& arrays = *new std::unordered_map<uint32_t, HostArray>;
    return arrays;
}
// Null stands for vbDefaultDispatcher.
VbServiceDispatcher g_dispatcher = nullptr;
uint32_t g_calls[128];

// The counter steps over 0 when it wraps, because 0 is what the create functions return for
// failure.
uint32_t NewHandle() {
    uint32_t h = g_nextHandle++;
    if (g_nextHandle == 0) g_nextHandle = 1;
    return h;
}

const std::string* FindString(uint32_t s) {
    auto it = Strings().find(s);
    return it == Strings().end() ? nullptr : &it->second;
}

HostArray* FindArray(uint32_t a) {
    auto it = Arrays().find(a);
    return it == Arrays().end() ? nullptr : &it->second;
}

// Returns 0 for an index outside the bounds. With a lower bound of 1, index 3 lies 2 * 18 = 36
// bytes after the start.
uint32_t ElementFar(const HostArray& a, int16_t index) {
    if (index < a.lower || index > a.upper) return 0;
    // Huge-pointer arithmetic: a mapping's 64 KB tiles are consecutive selectors, so adding
    // the byte offset to the far address of offset 0 carries into the selector.
    return a.far + uint32_t(index - a.lower) * kElementSize;
}

} // namespace

extern "C" {

// Null bytes or a length of 0 still give a valid handle, to an empty string.
uint32_t vbStringCreate(const void* bytes, uint16_t length) {
    return w16::Guard<uint32_t>(0, [&]() -> uint32_t {
        uint32_t h = NewHandle();
        std::string& s = Strings()[h];
        if (bytes && length) s.assign(static_cast<const char*>(bytes), length);
        return h;
    });
}

uint16_t vbStringLength(uint32_t s) {
    return w16::Guard<uint16_t>(0, [&]() -> uint16_t {
        const std::string* str = FindString(s);
        return str ? static_cast<uint16_t>(str->size()) : 0;
    });
}

// The pointer refers to the table's own string and holds until that string is freed; adding other
// strings does not move it. Contents may include zero bytes, so vbStringLength gives the true
// length.
const char* vbStringBytes(uint32_t s) {
    const std::string* str = FindString(s);
    return str ? str->c_str() : "";
}

void vbStringFree(uint32_t s) {
    w16::Guard([&] { Strings().erase(s); });
}
int vbLiveStrings(void) {
    return w16::Guard<int>(0, [&]() -> int { return static_cast<int>(Strings().size()); });
}

uint32_t vbArrayCreate(int16_t lower, int16_t upper) {
    return w16::Guard<uint32_t>(0, [&]() -> uint32_t {
        if (upper < lower) return 0;
        uint32_t h = NewHandle();
        HostArray& a = Arrays()[h];
        a.lower = lower;
        a.upper = upper;
        // The subtraction is done in int, so even bounds of -32768 to 32767 give 65,536 elements
        // without overflow. The vector must not be resized later, since the far mapping below
        // refers to its storage.
        a.data.assign(size_t(upper - lower + 1) * kElementSize, 0);
        a.far = w16MapFar(a.data.data(), static_cast<uint32_t>(a.data.size()));
        return h;
    });
}

void* vbArrayElement(uint32_t a, int16_t index) {
    return w16::Guard<void*>(nullptr, [&]() -> void* {
        HostArray* arr = FindArray(a);
        if (!arr || index < arr->lower || index > arr->upper) return nullptr;
        return arr->data.data() + size_t(index - arr->lower) * kElementSize;
    });
}

void vbArrayFree(uint32_t a) {
    w16::Guard([&] {
        HostArray* arr = FindArray(a);
        if (!arr) return;
        // The mapping goes first, while the storage behind it still exists; erasing the entry
        // releases that storage.
        w16UnmapFar(arr->far);
        Arrays().erase(a);
    });
}

uint32_t vbDefaultDispatcher(uint16_t service, const uint32_t* args) {
    return w16::Guard<uint32_t>(0, [&]() -> uint32_t {
        // Service numbers advance in steps of 4, so 8 to 11 all select entry 2.
        switch (service / 4) {
        case VB_CREATE_STRING:
        case VB_CREATE_STORED_STRING: {
            uint16_t length = static_cast<uint16_t>(args[1]);
            // A far address that yields no pointer produces an empty string, not a failed call.
            const void* bytes = length ? w16FarToPtrLen(args[0], length) : nullptr;
            return vbStringCreate(bytes, bytes ? length : 0);
        }
        case VB_STRING_LENGTH:
            return vbStringLength(args[0]);
        case VB_COPY_STRING: {
            const std::string* s = FindString(args[0]);
            if (!s) return 0;
            // The copy is bounded by the caller's limit, the string's size and the bytes left
            // behind the far address. A limit of 8 on a 5-byte string copies 5, and no terminating
            // zero is added.
            uint32_t n = std::min<uint32_t>(static_cast<uint16_t>(args[2]), uint32_t(s->size()));
            n = std::min(n, w16FarRemaining(args[1]));
            if (n) std::memcpy(w16FarToPtr(args[1]), s->data(), n);
            return n;
        }
        case VB_ARRAY_ELEMENT: {
            HostArray* a = FindArray(args[0]);
            const void* index = w16FarToPtrLen(args[2], 2);
            // Only one-dimensional access is answered: args[1] must be 1, and args[2] is the far
            // address of a 16-bit index.
            if (!a || args[1] != 1 || !index) return 0;
            int16_t i;
            std::memcpy(&i, index, 2);
            return ElementFar(*a, i);
        }
        case VB_ARRAY_BOUNDS: {
            HostArray* a = FindArray(args[0]);
            if (!a || args[1] != 1) return 0;
            // The lower bound fills the low word and the upper bound the high word. Going through
            // uint16_t keeps a negative lower bound from spreading its sign into the upper: -1 to
            // 5 becomes 0x0005FFFF.
            return uint32_t(uint16_t(a->lower)) | (uint32_t(uint16_t(a->upper)) << 16);
        }
        default:
            return 0;
        }
    });
}

// Passing null brings the default back. The returned dispatcher is never null, so it can be handed
// in again later to restore the earlier state.
VbServiceDispatcher vbSetDispatcher(VbServiceDispatcher dispatcher) {
    VbServiceDispatcher old = g_dispatcher ? g_dispatcher : vbDefaultDispatcher;
    g_dispatcher = dispatcher;
    return old;
}

uint32_t vbCallService(uint16_t service, const uint32_t* args) {
    return w16::Guard<uint32_t>(0, [&]() -> uint32_t {
        uint16_t entry = service / 4;
        // Counting comes before dispatch, so refused services count too. Entries from 128 up are
        // dispatched without being counted.
        if (entry < 128) ++g_calls[entry];
        return (g_dispatcher ? g_dispatcher : vbDefaultDispatcher)(service, args);
    });
}

uint32_t vbHostCalls(int entry) {
    return entry >= 0 && entry < 128 ? g_calls[entry] : 0;
}
void vbResetHostCalls(void) {
    w16::Guard([&] { std::memset(g_calls, 0, sizeof g_calls); });
}

} // extern "C"
