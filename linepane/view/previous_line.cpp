// The way backwards through the file: where the line before a position begins.
#include <cstring>

#include "line_scan.h"
#include "locks.h"
#include "page.h"

namespace linepane {

PositionResult FindPreviousLine(const ViewSlot& view, int32_t position, char* slot) {
    const int32_t width = view.LineWidth;
    const GlobalBlock h(kBlockFlags, uint32_t(width) + 1);
    if (!h) return {0, Status::NoMemory};
    BlockLock<char> buffer(h.get());
    const bool pastEnd = position > view.FileSize;
    int32_t start = position - width;
    int32_t length = width;
    if (start < 1) {
        start = 1;
        length = position >= 1 ? position - 1 : width;
    }
    const int32_t n = ReadViewFile(view, start, buffer.get(), length);
    if (n < 1) return {0, Status::NoFile};
    int32_t end = BytesBeforeZero(buffer.get(), n);
    // The line the position stands in ends at the last CR; drop it and what follows.
    if (const int32_t cr = pastEnd ? -1 : FindLast(buffer.get(), end, CR); cr >= 0) end = cr;
    const int32_t begin = FindLast(buffer.get(), end, LF) + 1;
    std::memset(slot, ' ', size_t(width));
    std::memcpy(slot, buffer.get() + begin, size_t(end - begin));
    return {start + begin, Status::Ok};
}

} // namespace linepane
