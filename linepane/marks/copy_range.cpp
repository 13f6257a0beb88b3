// Copying a range of the file, from the marked line to the end of the line at a position, to the
// clipboard or onto the end of a file.
#include <algorithm>

#include "export_guard.h"
#include "line_scan.h"
#include "linepane.h"
#include "locks.h"
#include "page.h"
#include "text_mode.h"

using namespace linepane;

namespace {

// The far end's line length: bytes before the first CR or zero, or all read but one.
int32_t FarLineLength(const char* bytes, int32_t n) {
    const int32_t end = FindLineEnd(bytes, n);
    return end >= 0 ? end : n - 1;
}

} // namespace

namespace linepane {

GlobalBlock ReadCopyRange(ViewSlot& view, int32_t& position) {
    // A copy of the packed field: a reference to it would be misaligned.
    const int32_t mark = view.MarkPos;
    if (mark == 0) return {};
    if (position > view.FileSize) position = view.FileSize;
    if (position < 1) position = 1;
    const int32_t start = std::min(mark, position);
    int32_t end = std::max(mark, position);
    if (TextModeOf(view) != 0) {
        // The range ends before the line end of the far line, whatever its length.
        const PositionResult lineEnd = TextLineEnd(view, end);
        if (!lineEnd.ok()) return {};
        end = std::max(start, lineEnd.position);
    } else {
        BlockLock<char> scratch(view.hLineText[OtherSet(view)]);
        const int32_t n = ReadViewFile(view, end, scratch.get(), view.LineWidth);
        if (n < 1) return {};
        end += FarLineLength(scratch.get(), n);
    }
    GlobalBlock range(kBlockFlags, uint32_t(end - start) + 1);
    if (!range) {
        MessageBeep(MB_ICONEXCLAMATION);
        MessageBox(view.hwnd, "Unable to obtain memory for copy operation.", "Copy Function",
                   MB_OK | MB_ICONEXCLAMATION);
        return {};
    }
    int32_t n;
    {
        BlockLock<char> block(range.get());
        n = ReadViewFile(view, start, block.get(), end - start);
    }
    if (n < 0) return {};
    position = n;
    return range;
}

} // namespace linepane

namespace {

// Appends `length` bytes of the range to an open file, after the line end when asked. A failed
// or short append is taken back, so that the file holds what it held before.
// `lineEnd` (the file's own: CR LF, or LF in the LF mode) goes between ranges.
bool Append(int16_t file, const GlobalBlock& range, int32_t length, const char* lineEnd,
            int32_t lineEndLength) {
    const int32_t earlier = _llseek(file, 0, 2);
    if (earlier < 0) return false;
    BlockLock<const char> block(range.get());
    const bool ok = (!lineEnd || _hwrite(file, lineEnd, lineEndLength) == lineEndLength) &&
                    _hwrite(file, block.get(), length) == length;
    if (!ok && _llseek(file, earlier, 0) == earlier) _lwrite(file, "", 0);
    return ok;
}

} // namespace

extern "C" {

void COPYTOCLIP(uint16_t hwnd, int32_t position) {
    w16::Guard([&] {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view) return;
        GlobalBlock range = ReadCopyRange(*view, position);
        if (!range || !OpenClipboard(hwnd)) return;
        EmptyClipboard();
        // The clipboard owns the block once it has taken it; one it refused is freed here.
        if (SetClipboardData(CF_TEXT, range.get())) range.release();
        CloseClipboard();
    });
}

void COPYTOFILE(uint16_t hwnd, const char* fileName, int32_t position) {
    w16::Guard([&] {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view || !fileName) return;
        const GlobalBlock range = ReadCopyRange(*view, position);
        if (!range) return;
        int32_t lineEndLength = 2;
        const char* lineEnd =
            TextModeOf(*view) != 0 ? TextLineEndBytes(*view, &lineEndLength) : g_LineEnd;
        OpenedFile existing(fileName, OF_WRITE);
        if (existing.ok()) {
            Append(existing.get(), range, position, lineEnd, lineEndLength);
            return;
        }
        if (existing.status().nErrCode != 2) return; // only a file that is not there is created
        OpenedFile created(fileName, OF_CREATE | OF_WRITE);
        if (created.ok() && !Append(created.get(), range, position, nullptr, 0)) {
            created.Close();
            w16DeleteFile(fileName);
        }
    });
}

} // extern "C"
