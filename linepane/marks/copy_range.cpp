// Copying a range of the file, from the marked line to the end of the line at a position, to the
// clipboard or onto the end of a file.
#include <algorithm>

#include "export_guard.h"
#include "linepane.h"
#include "locks.h"
#include "page.h"

using namespace linepane;

namespace {

constexpr uint16_t kExclamation = 0x30;

// The far end's line length: bytes before the first CR or zero, or all read but one.
int32_t FarLineLength(const char* bytes, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (bytes[i] == 13 || bytes[i] == 0) return i;
    return n - 1;
}

} // namespace

namespace linepane {

uint16_t ReadCopyRange(ViewSlot& view, int32_t& position) {
    // A copy of the packed field: a reference to it would be misaligned.
    const int32_t mark = view.MarkPos;
    if (mark == 0) return 0;
    if (position > view.FileSize) position = view.FileSize;
    if (position < 1) position = 1;
    const int32_t start = std::min(mark, position);
    int32_t end = std::max(mark, position);
    {
        BlockLock<char> scratch(view.hLineText[OtherSet(view)]);
        const int32_t n = ReadViewFile(view, end, scratch.get(), view.LineWidth);
        if (n < 1) return 0;
        end += FarLineLength(scratch.get(), n);
    }
    const uint16_t h = GlobalAlloc(0x2042, uint32_t(end - start) + 1);
    if (!h) {
        MessageBeep(kExclamation);
        MessageBox(view.hwnd, "Unable to obtain memory for copy operation.", "Copy Function",
                   MB_OK | kExclamation);
        return 0;
    }
    int32_t n;
    {
        BlockLock<char> block(h);
        n = ReadViewFile(view, start, block.get(), end - start);
    }
    if (n < 0) {
        GlobalFree(h);
        return 0;
    }
    position = n;
    return h;
}

} // namespace linepane

extern "C" {

void COPYTOCLIP(uint16_t hwnd, int32_t position) {
    w16::Guard([&] {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view) return;
        const uint16_t h = ReadCopyRange(*view, position);
        if (!h) return;
        if (!OpenClipboard(hwnd)) {
            GlobalFree(h);
            return;
        }
        EmptyClipboard();
        // The clipboard owns the block once it has taken it; one it refused would be lost.
        if (!SetClipboardData(CF_TEXT, h)) GlobalFree(h);
        CloseClipboard();
    });
}

void COPYTOFILE(uint16_t hwnd, const char* fileName, int32_t position) {
    w16::Guard([&] {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view || !fileName) return;
        const uint16_t h = ReadCopyRange(*view, position);
        if (!h) return;
        OFSTRUCT of;
        int16_t file = OpenFile(fileName, &of, OF_WRITE);
        bool created = false;
        int32_t earlier = 0; // the file's size before the append
        bool ok = true;
        if (file >= 0) {
            earlier = _llseek(file, 0, 2);
            ok = earlier >= 0 && _hwrite(file, g_LineEnd, 2) == 2;
        } else if (of.nErrCode == 2) {
            file = OpenFile(fileName, &of, OF_CREATE | OF_WRITE);
            created = file >= 0;
        }
        if (file >= 0) {
            {
                BlockLock<const char> block(h);
                ok = ok && _hwrite(file, block.get(), position) == position;
            }
            // A failed or short append is taken back, so the file holds what it held before.
            if (!ok && earlier >= 0 && _llseek(file, earlier, 0) == earlier) _lwrite(file, "", 0);
            _lclose(file);
            if (!ok && created) w16DeleteFile(fileName);
        }
        GlobalFree(h);
    });
}

} // extern "C"
