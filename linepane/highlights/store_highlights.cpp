// The caller's highlight array becomes the view's highlight table and pool.
#include "export_guard.h"
#include "highlights.h"
#include "host_services.h"
#include "linepane.h"
#include "locks.h"

namespace linepane {

void DiscardHighlights(ViewSlot& view) {
    // Copies of the packed fields are freed; the record's handles are cleared below.
    uint16_t table = view.hHighlights, pool = view.hHighlightPool;
    GlobalBlock::Free(table);
    GlobalBlock::Free(pool);
    view.hHighlights = view.hHighlightPool = 0;
    view.HighlightCount = 0;
    view.HighlightPoolSize = 0;
}

} // namespace linepane

using namespace linepane;

namespace {

constexpr int32_t kMaxPool = 32767;

uint32_t KeywordOf(const void* element) {
    HighlightEntry e;
    hmemcpy(&e, element, sizeof e);
    return e.Text;
}

} // namespace

extern "C" {

void STOREHIGHLIGHTS(uint16_t hwnd, uint32_t array) {
    w16::Guard([&] {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view) return;
        DiscardHighlights(*view);
        const uint32_t bounds = host::HostArrayBounds(array);
        const int16_t lower = host::LowerBound(bounds), upper = host::UpperBound(bounds);
        if (upper == 0) return;
        // Empty or oversized arrays would make a table size of 0 or less, or one beyond 16 bits.
        const int32_t count = int32_t(upper) - lower + 1;
        if (count < 1 || count > LP_MAX_HIGHLIGHTS) return;

        int32_t poolSize = 0;
        for (int32_t i = lower; i <= upper; ++i) {
            const void* element = host::HostArrayElement(array, int16_t(i));
            if (!element) return;
            poolSize += host::HostStringLength(KeywordOf(element)) + 1;
        }
        GlobalBlock hTable(kBlockFlags, uint32_t(count) * sizeof(HighlightEntry));
        if (!hTable) return;
        // Without a pool the table is freed with its owner.
        GlobalBlock hPool =
            poolSize <= kMaxPool ? GlobalBlock(kBlockFlags, uint32_t(poolSize)) : GlobalBlock();
        if (!hPool) return;
        {
            BlockLock<HighlightEntry> table(hTable.get());
            BlockLock<char> pool(hPool.get());
            uint16_t offset = 0;
            for (int32_t i = lower, k = 0; i <= upper; ++i, ++k) {
                HighlightEntry& e = table[k];
                // The host may take back in this pass what it gave in the first: then no
                // half-filled table is kept.
                const void* element = host::HostArrayElement(array, int16_t(i));
                if (!element) return;
                hmemcpy(&e, element, sizeof e);
                // The keyword may have grown since it was measured: never copy past the pool.
                const uint16_t length = std::min<uint16_t>(host::HostStringLength(e.Text),
                                                           uint16_t(poolSize - offset - 1));
                host::HostCopyString(e.Text, pool.get() + offset, uint16_t(length + 1));
                e.PoolOffset = offset;
                offset = uint16_t(offset + length + 1);
                if (offset >= poolSize) break;
            }
        }
        view->hHighlights = hTable.release();
        view->hHighlightPool = hPool.release();
        view->HighlightCount = static_cast<int16_t>(count);
        view->HighlightPoolSize = static_cast<int16_t>(poolSize);
    });
}

} // extern "C"
