// Global memory with 16-bit handles.
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <vector>

#include "export_guard.h"
#include "faults.h"
#include "handle_table.h"
#include "w16.h"
#include "w16_test.h"

namespace w16 {
// Gives out blocks of memory under 16-bit handles and keeps each block's address, requested size,
// flags and lock count in one process-wide table. GlobalAlloc takes a handle, gets the bytes from
// the heap or by mmap, and only then fills the table entry. The calls that take a block's handle
// look it up through Find and return a failure value when it finds nothing. The lock count is a
// tally and does not hold a block: GlobalFree releases the memory whatever the count is.
FaultSwitch g_failAllocation;
}

namespace {

struct Block {
    void* data = nullptr;
    uint32_t size = 0;
    uint16_t flags = 0;
    uint16_t locks = 0;
    bool used = false;
    bool mapped = false; // a large block mapped from the system rather than the heap
};

// Blocks from this size on are mapped on their own, in huge pages where the system allows:
// a copied range of hundreds of megabytes then costs few page faults. Mapped memory is zero.
constexpr size_t kMappedBlock = size_t(2) << 20;

// A request of 2097152 bytes is mapped, one of 2097151 comes from the heap. The choice is reported
// through `mapped` because FreeData must release the memory the same way.
void* AllocateData(size_t n, bool zero, bool* mapped) {
    *mapped = n >= kMappedBlock;
    if (!*mapped) return zero ? std::calloc(1, n) : std::malloc(n);
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // The result is ignored because this is only advice: if it is refused, the mapping works with
    // ordinary pages.
    madvise(p, n, MADV_HUGEPAGE);
    return p;
}

void FreeData(const Block& b) {
    if (b.mapped) {
        // The recorded size equals the mapped length, since only a request of 0 is rounded up and
        // that one goes to the heap.
        munmap(b.data, b.size);
    } else {
        std::free(b.data);
    }
}

bool Unused(const Block& b) {
    return !b.used;
}
using BlockTable = w16::HandleTable<Block, Unused>;
BlockTable& Blocks() {
    static auto& blocks = *new BlockTable;
    return blocks;
}
int g_liveBlocks = 0;
int g_unlockSegmentCalls = 0;

Block* Find(uint16_t h) {
    return Blocks().Find(h);
}

} // namespace

extern "C" {

uint16_t GlobalAlloc(uint16_t flags, uint32_t bytes) {
    return w16::Guard<uint16_t>(uint16_t(0), [&]() -> uint16_t {
        if (w16::g_failAllocation.Fires()) return 0;
        const uint16_t h = Blocks().Take();
        if (h == 0) return 0;
        // A block of 0 bytes still needs an address of its own, so one byte is allocated while the
        // recorded size stays 0.
        size_t n = bytes == 0 ? 1 : bytes;
        bool mapped;
        void* data = AllocateData(n, flags & GMEM_ZEROINIT, &mapped);
        // The entry is not yet marked used, so there is nothing to undo.
        if (!data) return 0;
        Block& b = Blocks()[h];
        b = Block{data, bytes, flags, 0, true, mapped};
        ++g_liveBlocks;
        return h;
    });
}

void* GlobalLock(uint16_t hMem) {
    return w16::Guard<void*>(nullptr, [&]() -> void* {
        Block* b = Find(hMem);
        if (!b) return nullptr;
        ++b->locks;
        return b->data;
    });
}

int16_t GlobalUnlock(uint16_t hMem) {
    return w16::Guard<int16_t>(int16_t(0), [&]() -> int16_t {
        Block* b = Find(hMem);
        if (!b || b->locks == 0) return 0;
        // Returns the locks that remain: with two held, the first call gives 1 and the second 0.
        return static_cast<int16_t>(--b->locks);
    });
}

uint16_t GlobalFree(uint16_t hMem) {
    Block* b = Find(hMem);
    if (!b) return hMem;
    FreeData(*b);
    *b = Block{};
    --g_liveBlocks;
    return 0;
}

uint32_t GlobalSize(uint16_t hMem) {
    return w16::Guard<uint32_t>(uint32_t(0), [&]() -> uint32_t {
        Block* b = Find(hMem);
        return b ? b->size : 0;
    });
}

void hmemcpy(void* dest, const void* src, int32_t count) {
    w16::Guard([&] {
        // The ranges may overlap. A negative count must be stopped here, as the cast would turn it
        // into a huge size.
        if (count > 0) std::memmove(dest, src, static_cast<size_t>(count));
    });
}

int16_t lstrlen(const char* s) {
    return w16::Guard<int16_t>(int16_t(0), [&]() -> int16_t {
        if (!s) return 0;
        return static_cast<int16_t>(std::strlen(s));
    });
}

char* lstrcpy(char* dest, const char* src) {
    return w16::Guard<char*>(nullptr, [&]() -> char* { return std::strcpy(dest, src); });
}

uint16_t UnlockSegment(uint16_t segment) {
    ++g_unlockSegmentCalls;
    return segment;
}

void w16FailAllocation(int n) {
    w16::Guard([&] { w16::g_failAllocation.Arm(n); });
}
int w16LiveBlocks(void) {
    return g_liveBlocks;
}
int w16UnlockSegmentCalls(void) {
    return g_unlockSegmentCalls;
}

int w16BlockFlags(uint16_t hMem) {
    return w16::Guard<int>(-1, [&]() -> int {
        Block* b = Find(hMem);
        return b ? b->flags : -1;
    });
}

} // extern "C"
