#include "text_mode.h"

#include <algorithm>
#include <cstring>

#include "line_scan.h"
#include "linepane.h"
#include "locks.h"
#include "page.h"

namespace linepane {
namespace {

// The text mode of each record of the view table; released with the record.
uint16_t g_TextModes[kViewSlots];

// The scanning buffer of the searches for line ends over long lines: the only memory the text
// mode takes beside the page blocks, whatever the length of a line. A search reads a small
// chunk first, as most lines are short, and larger ones after it up to the largest.
constexpr int32_t kFirstScanChunk = 4 * 1024;
constexpr int32_t kScanChunk = 256 * 1024;

int32_t NextChunk(int32_t chunk) {
    return std::min(chunk * 4, kScanChunk);
}

// The buffer of one search: a block as large as the largest chunk read so far.
class ScanBuffer {
  public:
    // Room for `size` bytes; false when there is no memory for it.
    bool Reserve(int32_t size) {
        if (size <= size_) return true;
        block_ = GlobalBlock(kBlockFlags, uint32_t(size));
        size_ = block_ ? size : 0;
        return bool(block_);
    }
    uint16_t get() const { return block_.get(); }

  private:
    GlobalBlock block_;
    int32_t size_ = 0;
};

bool LfEnds(uint16_t mode) {
    return (mode & LP_TEXT_LF) != 0;
}

// The index of the line end in bytes[0, n) and the length of the text before it, or -1: in LF
// mode an LF (a CR just before it belongs to the line end), otherwise a CR followed by LF.
int32_t FindEnd(const char* bytes, int32_t n, bool lf, int32_t* textLength) {
    for (int32_t i = 0; i < n; ++i) {
        if (lf && bytes[i] == LF) {
            *textLength = i > 0 && bytes[i - 1] == CR ? i - 1 : i;
            return i;
        }
        if (!lf && bytes[i] == CR && i + 1 < n && bytes[i + 1] == LF) {
            *textLength = i;
            return i + 1; // the LF of the pair
        }
    }
    return -1;
}

// The position of the LF that ends the file line from `from` on, scanning forward in chunks;
// 0 when the data ends first. `previousCr`: the byte before `from` was a CR (a CR LF pair may
// straddle the start).
PositionResult ScanForward(const ViewSlot& view, int32_t from, bool previousCr) {
    const bool lf = LfEnds(TextModeOf(view));
    ScanBuffer scan;
    for (int32_t at = from, chunk = kFirstScanChunk;; chunk = NextChunk(chunk)) {
        if (!scan.Reserve(chunk)) return {0, Status::NoMemory};
        BlockLock<char> buffer(scan.get());
        if (!buffer) return {0, Status::NoMemory};
        const int32_t n = ReadViewFile(view, at, buffer.get(), chunk);
        if (n < 0) return {0, Status::NoFile};
        if (n == 0) return {0, Status::Ok};
        for (const char* p = buffer.get();
             (p = static_cast<const char*>(std::memchr(p, LF, size_t(buffer.get() + n - p))));
             ++p) {
            const int32_t i = int32_t(p - buffer.get());
            const bool crBefore = i > 0 ? buffer[i - 1] == CR : previousCr;
            if (lf || crBefore) return {at + i, Status::Ok};
        }
        previousCr = buffer[n - 1] == CR;
        at += n;
    }
}

// The position of the LF of the last line end before `position`, scanning backward in chunks;
// 0 when there is none (the line is the first of the file).
PositionResult ScanBackward(const ViewSlot& view, int32_t position) {
    const bool lf = LfEnds(TextModeOf(view));
    // Bytes from 1 to end - 1 remain.
    ScanBuffer scan;
    for (int32_t end = position, chunk = kFirstScanChunk; end > 1; chunk = NextChunk(chunk)) {
        if (!scan.Reserve(chunk + 1)) return {0, Status::NoMemory};
        BlockLock<char> buffer(scan.get());
        if (!buffer) return {0, Status::NoMemory};
        const int32_t start = std::max<int32_t>(1, end - chunk);
        // One byte more before the chunk, to see the CR of a pair whose LF starts it.
        const int32_t readFrom = start > 1 ? start - 1 : start;
        const int32_t n = ReadViewFile(view, readFrom, buffer.get(), end - readFrom);
        if (n < 0) return {0, Status::NoFile};
        const int32_t skip = start - readFrom;
        for (int32_t searched = n; searched > skip;) {
            const void* hit = memrchr(buffer.get() + skip, LF, size_t(searched - skip));
            if (!hit) break;
            const int32_t i = int32_t(static_cast<const char*>(hit) - buffer.get());
            if (lf || (i > 0 && buffer[i - 1] == CR)) return {readFrom + i, Status::Ok};
            searched = i;
        }
        end = start;
    }
    return {0, Status::Ok};
}

} // namespace

uint16_t TextModeOf(const ViewSlot& view) {
    return g_TextModes[&view - g_ViewTable];
}

void SetTextModeOf(const ViewSlot& view, uint16_t mode) {
    g_TextModes[&view - g_ViewTable] = mode;
}

Status ReadTextLine(const ViewSlot& view, int32_t position, char* slot, TextLine* line) {
    const uint16_t mode = TextModeOf(view);
    const bool lf = LfEnds(mode);
    const int32_t width = view.LineWidth;
    std::memset(slot, ' ', size_t(width));
    *line = TextLine{};
    // Enough to see the line end of a line that fits: the text, a CR and an LF.
    const int32_t want = width + 2;
    const GlobalBlock h(kBlockFlags, uint32_t(want));
    BlockLock<char> bytes(h.get());
    if (!bytes) return Status::NoMemory;
    const int32_t n = ReadViewFile(view, position, bytes.get(), want);
    if (n < 0) return Status::NoFile;
    if (n == 0) {
        line->atEnd = true;
        return Status::Ok;
    }
    int32_t length = 0;
    const int32_t end = FindEnd(bytes.get(), n, lf, &length);
    bool longLine;
    if (end >= 0) {
        longLine = length > width;
        line->next = position + end + 1;
    } else {
        // No line end in sight: the data ends inside the line, or the line is longer than a slot.
        length = n;
        longLine = n > width;
        line->next = position + n;
        if (n == want && !(mode & LP_TEXT_WRAP)) {
            const PositionResult lineEnd = ScanForward(view, position + n, bytes[n - 1] == CR);
            if (!lineEnd.ok()) return lineEnd.status;
            if (lineEnd.position > 0) {
                line->next = lineEnd.position + 1;
            } else {
                // The data ends inside the line: the next page line lies past it.
                const int32_t size = view.FileSize;
                line->next = std::max(position + n, size + 1);
            }
        }
    }
    if (longLine && !(mode & LP_TEXT_LONG_LINES)) return Status::NoMemory;
    const int32_t shown = std::min(length, width);
    if (!(mode & LP_TEXT_CONTROL) && std::memchr(bytes.get(), 0, size_t(shown)))
        return Status::NoMemory;
    std::memcpy(slot, bytes.get(), size_t(shown));
    // Wrapped, a long line goes on at the next slot's worth of it.
    if (longLine && (mode & LP_TEXT_WRAP)) line->next = position + width;
    return Status::Ok;
}

PositionResult TextLineStart(const ViewSlot& view, int32_t position) {
    const int32_t size = view.FileSize;
    position = std::clamp<int32_t>(position, 1, size + 1);
    const PositionResult lineEnd = ScanBackward(view, position);
    if (!lineEnd.ok()) return lineEnd;
    const int32_t start = lineEnd.position + 1;
    const uint16_t mode = TextModeOf(view);
    if (!(mode & LP_TEXT_WRAP) || position == start) return {start, Status::Ok};
    // Wrapped: the slot's worth of the line that holds the position. A position on the line
    // end, or just past the data, belongs to the last slot of the line's text.
    char around[3] = {0, 0, 0}; // the bytes at position - 1, position and position + 1
    const int32_t n = ReadViewFile(view, position - 1, around, 3);
    if (n < 0) return {0, Status::NoFile};
    const bool lf = LfEnds(mode);
    const bool here = n >= 2, pair = n >= 3 && around[1] == CR && around[2] == LF;
    int32_t text = -1; // the length of the line's text, when the position is on its line end
    if (!here) {
        text = position - start; // past the data
    } else if (pair) {
        text = position - start;
    } else if (around[1] == LF && (lf || around[0] == CR)) {
        text = around[0] == CR ? position - 1 - start : position - start;
    }
    const int32_t width = view.LineWidth;
    const int32_t offset = text < 0 ? position - start : std::max(0, text - 1);
    return {start + offset / width * width, Status::Ok};
}

PositionResult TextLineEnd(const ViewSlot& view, int32_t position) {
    char before = 0;
    if (position > 1 && ReadViewFile(view, position - 1, &before, 1) != 1)
        return {0, Status::NoFile};
    const PositionResult lf = ScanForward(view, position, before == CR);
    if (!lf.ok()) return lf;
    const int32_t size = view.FileSize;
    if (lf.position == 0) return {size + 1, Status::Ok};
    // A CR just before the LF belongs to the line end.
    before = 0;
    if (lf.position > position && ReadViewFile(view, lf.position - 1, &before, 1) != 1)
        return {0, Status::NoFile};
    return {before == CR ? lf.position - 1 : lf.position, Status::Ok};
}

const char* TextLineEndBytes(const ViewSlot& view, int32_t* length) {
    if (LfEnds(TextModeOf(view))) {
        *length = 1;
        return "\n";
    }
    *length = 2;
    return g_LineEnd;
}

} // namespace linepane
