#include "text_mode.h"

#include <algorithm>
#include <cstring>

#include "line_scan.h"
#include "linepane.h"
#include "locks.h"
#include "page.h"

namespace linepane {
namespace {

// Where the rows of the wrapped line laid out last start, every `step` rows: the way back
// through a long wrapped line lays out at most `step` rows from the nearest one instead of the
// whole line from its start. Valid for one line of one file in one layout (the key).
constexpr int32_t kRowCheckpoints = 1024;
struct RowCheckpoints {
    struct Key {
        int32_t lineStart, fileSize, clientWidth, charWidth, lineHeight, lineWidth, codePage;
        uint16_t mode;
        bool operator==(const Key&) const = default;
    } key;
    int32_t step, count; // count 0: none
    int32_t rows[kRowCheckpoints];
};

// The text mode, the column offset and the row checkpoints of each record of the view table;
// released with the record.
struct TextState {
    uint16_t mode;
    int32_t column;
    RowCheckpoints checkpoints;
};
TextState g_TextStates[kViewSlots];

TextState& StateOf(const ViewSlot& view) {
    return g_TextStates[&view - g_ViewTable];
}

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

// Where wrapped rows break: the whole characters of a row that fit in the window's client width
// beside the one-character margin, measured by the window system in the window's font.
class RowFit {
  public:
    explicit RowFit(const ViewSlot& view)
        : dc_(view.hwnd), pixels_(int16_t(std::clamp(view.ClientWidth - view.CharWidth, 1, 32767))),
          utf8_(w16GetWindowCodePage(view.hwnd) == 65001) {}
    // How many of text[0, n) the row takes: at least one character.
    int32_t Bytes(const char* text, int32_t n) const {
        if (n <= 0) return 0;
        const int16_t fit = w16FitTabbedText(dc_.get(), text, int16_t(n), pixels_);
        return fit > 0 ? fit : n;
    }
    // UTF-8: a row ends only where a character begins.
    bool Utf8() const { return utf8_; }

  private:
    WindowDC dc_;
    int16_t pixels_;
    bool utf8_;
};

// The bytes a wrapped row reads from its start: the line width, a CR LF, and in UTF-8 the rest
// of a character that the width cuts.
int32_t WrappedRowWant(int32_t width) {
    return width + 2 + 3;
}

// Whether a UTF-8 byte begins a character: every byte but a continuation byte.
bool BeginsCharacter(char c) {
    return (uint8_t(c) & 0xC0) != 0x80;
}

// Of a wrapped line's row whose bytes[0, n) were read from its start (fewer than LineWidth + 2
// only at the end of the data): how many bytes it takes when the line goes on after it, or 0
// when it is the line's last row.
int32_t WrappedRowBytes(const char* bytes, int32_t n, bool lf, int32_t width, const RowFit& fit) {
    // The fit stops at the first character past the window, so it reads about a row, and the
    // line end matters only within the row's bytes: a line whose text fits ends there.
    int32_t row = fit.Bytes(bytes, std::min(n, width));
    // A line width narrower than a character still takes the character whole.
    if (fit.Utf8())
        while (row < n && !BeginsCharacter(bytes[row])) ++row;
    const int32_t near = std::min(n, row + 2);
    int32_t length = 0;
    if (FindEnd(bytes, near, lf, &length) < 0) length = near < n ? row + 1 : n;
    return row < length ? row : 0;
}

// How many UTF-8 characters begin among n bytes: a loop the compiler vectorises.
int32_t CountCharacters(const char* bytes, int32_t n) {
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) count += BeginsCharacter(bytes[i]);
    return count;
}

// The position of character `column` (0-based) of the line that starts at `position`: where the
// slot's text starts under a column offset. A line with fewer characters gives the position of
// its line end (or of the end of the data), where the text read is empty.
PositionResult SkipColumns(const ViewSlot& view, int32_t position, int32_t column) {
    const bool lf = LfEnds(TextModeOf(view));
    const bool utf8 = w16GetWindowCodePage(view.hwnd) == 65001;
    ScanBuffer scan;
    int32_t seen = 0; // characters before `at`
    bool previousCr = false;
    for (int32_t at = position, chunk = kFirstScanChunk;; chunk = NextChunk(chunk)) {
        if (!scan.Reserve(chunk)) return {0, Status::NoMemory};
        BlockLock<char> buffer(scan.get());
        if (!buffer) return {0, Status::NoMemory};
        const int32_t n = ReadViewFile(view, at, buffer.get(), chunk);
        if (n < 0) return {0, Status::NoFile};
        if (n == 0) return {at, Status::Ok};
        // The line's text in this chunk ends at its first line end.
        int32_t limit = n;
        for (const char* p = buffer.get();
             (p = static_cast<const char*>(std::memchr(p, LF, size_t(buffer.get() + n - p))));
             ++p) {
            const int32_t i = int32_t(p - buffer.get());
            const bool crBefore = i > 0 ? buffer[i - 1] == CR : previousCr;
            if (lf || crBefore) {
                limit = crBefore ? i - 1 : i; // -1: the CR lay at the end of the chunk before
                break;
            }
        }
        if (limit < 0) return {at - 1, Status::Ok};
        if (!utf8) {
            if (seen + limit > column) return {at + (column - seen), Status::Ok};
            seen += limit;
        } else {
            // Whole blocks of characters before the column are counted, not walked.
            constexpr int32_t kBlock = 4096;
            for (int32_t i = 0; i < limit; i += kBlock) {
                const int32_t end = std::min(limit, i + kBlock);
                const int32_t count = CountCharacters(buffer.get() + i, end - i);
                if (seen + count <= column) {
                    seen += count;
                    continue;
                }
                for (int32_t k = i; k < end; ++k) {
                    if (!BeginsCharacter(buffer[k])) continue;
                    if (seen == column) return {at + k, Status::Ok};
                    ++seen;
                }
            }
        }
        if (limit < n) return {at + limit, Status::Ok};
        previousCr = buffer[n - 1] == CR;
        at += n;
    }
}

} // namespace

uint16_t TextModeOf(const ViewSlot& view) {
    return StateOf(view).mode;
}

void SetTextModeOf(const ViewSlot& view, uint16_t mode) {
    StateOf(view).mode = mode;
    StateOf(view).checkpoints.count = 0;
    if (mode == 0) StateOf(view).column = 0;
}

int32_t ColumnOffsetOf(const ViewSlot& view) {
    return StateOf(view).column;
}

void SetColumnOffsetOf(const ViewSlot& view, int32_t column) {
    StateOf(view).column = column;
}

Status ReadTextLine(const ViewSlot& view, int32_t position, char* slot, TextLine* line) {
    const uint16_t mode = TextModeOf(view);
    const bool lf = LfEnds(mode), wrap = (mode & LP_TEXT_WRAP) != 0;
    const int32_t width = view.LineWidth;
    std::memset(slot, ' ', size_t(width));
    *line = TextLine{};
    // Under a column offset the slot's text starts that many characters into the line.
    int32_t from = position;
    // Past the data, the skip stays at the position, and the read below finds nothing there.
    if (const int32_t column = wrap ? 0 : ColumnOffsetOf(view); column > 0) {
        const PositionResult skipped = SkipColumns(view, position, column);
        if (!skipped.ok()) return skipped.status;
        from = skipped.position;
    }
    // Enough to see the line end of a line that fits: the text, a CR and an LF (and a wrapped
    // row's last character whole).
    const int32_t want = wrap ? WrappedRowWant(width) : width + 2;
    const GlobalBlock h(kBlockFlags, uint32_t(want));
    BlockLock<char> bytes(h.get());
    if (!bytes) return Status::NoMemory;
    const int32_t n = ReadViewFile(view, from, bytes.get(), want);
    if (n < 0) return Status::NoFile;
    if (n == 0) {
        // Past the data; under a column offset, a last line shorter than the offset.
        line->atEnd = from == position;
        line->next = std::max(from, view.FileSize + 1);
        return Status::Ok;
    }
    int32_t length = 0;
    const int32_t end = FindEnd(bytes.get(), n, lf, &length);
    if (end < 0) length = n; // the data ends inside the line, or the line is longer than a slot
    if (length > width && !(mode & LP_TEXT_LONG_LINES)) return Status::NoMemory;
    int32_t shown = std::min(length, width);
    if (wrap) {
        if (const int32_t row = WrappedRowBytes(bytes.get(), n, lf, width, RowFit(view)); row > 0) {
            // The row ends inside the line: the next one starts where this one breaks.
            shown = row;
            line->next = position + row;
            line->wrapped = true;
        }
    }
    if (!(mode & LP_TEXT_CONTROL) && std::memchr(bytes.get(), 0, size_t(shown)))
        return Status::NoMemory;
    std::memcpy(slot, bytes.get(), size_t(std::min(shown, width)));
    if (line->wrapped) return Status::Ok;
    if (end >= 0) {
        line->next = from + end + 1;
    } else if (n < want) {
        line->next = from + n; // just past the data
    } else {
        // A line longer than the slot: the next page line starts after its line end.
        const PositionResult lineEnd = ScanForward(view, from + n, bytes[n - 1] == CR);
        if (!lineEnd.ok()) return lineEnd.status;
        line->next =
            lineEnd.position > 0 ? lineEnd.position + 1 : std::max(from + n, view.FileSize + 1);
    }
    return Status::Ok;
}

PositionResult TextLineStart(const ViewSlot& view, int32_t position) {
    const int32_t size = view.FileSize;
    position = std::clamp<int32_t>(position, 1, size + 1);
    const PositionResult lineEnd = ScanBackward(view, position);
    if (!lineEnd.ok()) return lineEnd;
    const int32_t start = lineEnd.position + 1;
    if (!(TextModeOf(view) & LP_TEXT_WRAP) || position == start) return {start, Status::Ok};
    // Wrapped: the row that holds the position, found by laying out the line's rows from its
    // start through one scanning buffer. A position on the line end, or just past the data,
    // belongs to the line's last row.
    const bool lf = LfEnds(TextModeOf(view));
    const int32_t width = view.LineWidth, want = WrappedRowWant(width);
    const RowFit fit(view);
    ScanBuffer scan;
    if (!scan.Reserve(std::max(kScanChunk, want))) return {0, Status::NoMemory};
    BlockLock<char> buffer(scan.get());
    if (!buffer) return {0, Status::NoMemory};
    // From the last checkpoint at or before the position, when the line was laid out before.
    RowCheckpoints& marks = StateOf(view).checkpoints;
    const RowCheckpoints::Key key{start,
                                  size,
                                  view.ClientWidth,
                                  view.CharWidth,
                                  view.LineHeight,
                                  width,
                                  w16GetWindowCodePage(view.hwnd),
                                  TextModeOf(view)};
    if (marks.count == 0 || !(marks.key == key)) {
        marks.key = key;
        marks.step = 1;
        marks.count = 1;
        marks.rows[0] = start;
    }
    const int32_t k =
        int32_t(std::upper_bound(marks.rows, marks.rows + marks.count, position) - marks.rows) - 1;
    int64_t index = int64_t(k) * marks.step; // of the row in the line
    int32_t at = start, n = 0;               // the buffer holds [at, at + n)
    for (int32_t row = marks.rows[k];;) {
        if (row + want > at + n && at + n <= size) {
            at = row;
            n = ReadViewFile(view, at, buffer.get(), std::max(kScanChunk, want));
            if (n < 0) return {0, Status::NoFile};
        }
        const int32_t bytes = WrappedRowBytes(buffer.get() + (row - at),
                                              std::min(want, at + n - row), lf, width, fit);
        if (bytes == 0 || row + bytes > position) return {row, Status::Ok};
        row += bytes;
        ++index;
        // A row past the checkpoints so far becomes one; when they are full, every other one
        // goes and the step doubles.
        if (index == int64_t(marks.count) * marks.step) {
            if (marks.count == kRowCheckpoints) {
                for (int32_t j = 0; j < kRowCheckpoints / 2; ++j) marks.rows[j] = marks.rows[2 * j];
                marks.count = kRowCheckpoints / 2;
                marks.step *= 2;
            }
            if (index == int64_t(marks.count) * marks.step) marks.rows[marks.count++] = row;
        }
    }
}

PositionResult TextLineEnd(const ViewSlot& view, int32_t position) {
    char before = 0;
    if (position > 1 && ReadViewFile(view, position - 1, &before, 1) != 1)
        return {0, Status::NoFile};
    const PositionResult lf = ScanForward(view, position, before == CR);
    if (!lf.ok()) return lf;
    const int32_t size = view.FileSize;
    if (lf.position == 0) return {size + 1, Status::Ok};
    // A CR just before the LF belongs to the line end, also when the far end is on the LF.
    before = 0;
    if (lf.position > 1 && ReadViewFile(view, lf.position - 1, &before, 1) != 1)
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
