// The way backwards through the file: where the line before a position begins.
#include <cstring>

#include "line_scan.h"
#include "locks.h"
#include "page.h"
#include "text_mode.h"

namespace linepane {

namespace {

// The text mode's way back: the start of the page line before the one that holds the position;
// for a position past the data, the last page line.
PositionResult FindPreviousTextLine(const ViewSlot& view, int32_t position, char* slot) {
    const int32_t size = view.FileSize;
    if (size == 0) return {0, Status::NoFile}; // nothing lies before any position
    PositionResult start{1, Status::Ok};
    if (position > size) {
        start = TextLineStart(view, size);
    } else if (const PositionResult own = TextLineStart(view, position); !own.ok()) {
        return own;
    } else if (own.position > 1) {
        start = TextLineStart(view, own.position - 1);
    }
    if (!start.ok()) return start;
    TextLine line;
    if (const Status s = ReadTextLine(view, start.position, slot, &line); s != Status::Ok)
        return {0, s};
    return start;
}

} // namespace

PositionResult FindPreviousLine(const ViewSlot& view, int32_t position, char* slot) {
    if (TextModeOf(view) != 0) return FindPreviousTextLine(view, position, slot);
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
