// The caller's highlight array becomes the view's highlight table and pool.
#include "export_guard.h"
#include "highlights.h"
#include "host_services.h"
#include "linepane.h"
#include "locks.h"

namespace linepane {

void DiscardHighlights(ViewSlot& view) {
    if (view.hHighlights) GlobalFree(view.hHighlights);
    if (view.hHighlightPool) GlobalFree(view.hHighlightPool);
    view.hHighlights = view.hHighlightPool = 0;
    view.HighlightCount = 0;
    view.HighlightPoolSize = 0;
}

} // namespace linepane

using namespace linepane;

namespace {

constexpr int32_t kMaxEntries = 65535 / sizeof(HighlightEntry); // 3,640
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
        if (count < 1 || count > kMaxEntries) return;

        int32_t poolSize = 0;
        for (int32_t i = lower; i <= upper; ++i) {
            const void* element = host::HostArrayElement(array, int16_t(i));
            if (!element) return;
            poolSize += host::HostStringLength(KeywordOf(element)) + 1;
        }
        const uint16_t hTable = GlobalAlloc(0x2042, uint32_t(count) * sizeof(HighlightEntry));
        if (!hTable) return;
        const uint16_t hPool = poolSize <= kMaxPool ? GlobalAlloc(0x2042, uint32_t(poolSize)) : 0;
        if (!hPool) {
            GlobalFree(hTable); // the table would otherwise be lost
            return;
        }
        view->hHighlights = hTable;
        view->hHighlightPool = hPool;
        view->HighlightCount = static_cast<int16_t>(count);
        view->HighlightPoolSize = static_cast<int16_t>(poolSize);

        BlockLock<HighlightEntry> table(hTable);
        BlockLock<char> pool(hPool);
        uint16_t offset = 0;
        for (int32_t i = lower, k = 0; i <= upper; ++i, ++k) {
            HighlightEntry& e = table[k];
            const void* element = host::HostArrayElement(array, int16_t(i));
            if (!element) {
                // The host took back what it gave in the first pass: no half-filled table.
                DiscardHighlights(*view);
                return;
            }
            hmemcpy(&e, element, sizeof e);
            // The keyword may have grown since it was measured: never copy past the pool.
            const uint16_t length =
                std::min<uint16_t>(host::HostStringLength(e.Text), uint16_t(poolSize - offset - 1));
            host::HostCopyString(e.Text, pool.get() + offset, uint16_t(length + 1));
            e.PoolOffset = offset;
            offset = uint16_t(offset + length + 1);
            if (offset >= poolSize) break;
        }
    });
}

} // extern "C"
