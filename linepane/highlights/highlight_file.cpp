// The highlight file: count word, 18-byte records, pool-size word and pool, little-endian.
#include <cstring>

#include "export_guard.h"
#include "highlights.h"
#include "host_services.h"
#include "linepane.h"
#include "locks.h"

using namespace linepane;

namespace {

// Whether the pool holds `count` zero-terminated texts from its start, and every record's
// PoolOffset names a byte inside it.
bool PoolHoldsTexts(const HighlightEntry* table, int16_t count, const char* pool, int32_t size) {
    int32_t at = 0;
    for (int16_t i = 0; i < count; ++i) {
        const void* zero = at < size ? std::memchr(pool + at, 0, size_t(size - at)) : nullptr;
        if (!zero) return false;
        at = int32_t(static_cast<const char*>(zero) - pool) + 1;
        if (table[i].PoolOffset >= size) return false;
    }
    return true;
}

} // namespace

extern "C" {

void SAVEHIGHLIGHTS(uint16_t hwnd, const char* fileName) {
    w16::Guard([&] {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view || view->HighlightCount < 1 || !fileName) return;
        // The file's bytes are put together first and saved whole, so that a failed write never
        // leaves a cut-off file where a good one stood.
        const int16_t count = view->HighlightCount, poolSize = view->HighlightPoolSize;
        const int32_t tableBytes = count * int32_t(sizeof(HighlightEntry));
        const int32_t total = 2 + tableBytes + 2 + poolSize;
        const GlobalBlock h(kBlockFlags, uint32_t(total));
        BlockLock<char> bytes(h.get());
        BlockLock<const char> table(view->hHighlights), pool(view->hHighlightPool);
        if (!bytes || !table || !pool) return;
        hmemcpy(bytes.get(), &count, 2);
        hmemcpy(bytes.get() + 2, table.get(), tableBytes);
        hmemcpy(bytes.get() + 2 + tableBytes, &poolSize, 2);
        hmemcpy(bytes.get() + 4 + tableBytes, pool.get(), poolSize);
        w16SaveFileWhole(fileName, bytes.get(), total);
    });
}

int16_t TESTHIGHLIGHTS(const char* fileName) {
    return w16::Guard<int16_t>(LP_NO_MEMORY, [&]() -> int16_t {
        OpenedFile file(fileName, OF_READ);
        if (!file.ok()) return Code(Status::NoFile);
        int16_t count;
        return file.ReadAll(&count, 2) ? count : Code(Status::NoFile);
    });
}

void LOADHIGHLIGHTS(uint16_t hwnd, const char* fileName, uint32_t array) {
    w16::Guard([&] {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view) return;
        DiscardHighlights(*view);
        const uint32_t bounds = host::HostArrayBounds(array);
        const int16_t lower = host::LowerBound(bounds), upper = host::UpperBound(bounds);
        // Records go into elements 1 to count, so the array must have an element 1.
        if (upper == 0 || lower > 1 || upper < 1 || int32_t(upper) - lower + 1 > LP_MAX_HIGHLIGHTS)
            return;

        OpenedFile file(fileName, OF_READ);
        if (!file.ok()) return;
        int16_t count;
        if (!file.ReadAll(&count, 2) || count != upper) return;

        GlobalBlock hTable(kBlockFlags, uint32_t(upper - lower + 1) * sizeof(HighlightEntry));
        if (!hTable) return;
        GlobalBlock hPool;
        int16_t poolSize = 0;
        bool valid = false;
        {
            BlockLock<HighlightEntry> table(hTable.get());
            if (file.ReadAll(table.get(), int32_t(count) * int32_t(sizeof(HighlightEntry))) &&
                file.ReadAll(&poolSize, 2) && poolSize >= count &&
                (hPool = GlobalBlock(kBlockFlags, uint32_t(poolSize)))) {
                BlockLock<char> pool(hPool.get());
                valid = file.ReadAll(pool.get(), poolSize) &&
                        PoolHoldsTexts(table.get(), count, pool.get(), poolSize);
            }
        }
        // A file that does not hold what its count and pool size promise loads nothing.
        if (!valid) return;
        file.Close();
        view->hHighlights = hTable.release();
        view->hHighlightPool = hPool.release();
        view->HighlightCount = count;
        view->HighlightPoolSize = poolSize;

        BlockLock<HighlightEntry> table(view->hHighlights);
        BlockLock<const char> pool(view->hHighlightPool);
        const char* text = pool.get();
        for (int16_t i = 1; i <= count; ++i) {
            const int16_t length = lstrlen(text);
            table[i - 1].Text = host::HostCreateStoredString(text, uint16_t(length));
            if (void* element = host::HostArrayElement(array, i))
                hmemcpy(element, &table[i - 1], sizeof(HighlightEntry));
            text += length + 1;
        }
    });
}

} // extern "C"
