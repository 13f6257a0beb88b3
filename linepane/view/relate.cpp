// Relating a file to a window, and measuring and refilling after a resize.
#include "export_guard.h"
#include "linepane.h"
#include "locks.h"
#include "page.h"
#include "text_mode.h"

using namespace linepane;

namespace {

// Refills and repaints the page at its top line, as a resize does; at position 1 when a relate
// whose fill failed in mode 0 left no top line. NextPos, or the fill's status.
int32_t RefillAtTop(ViewSlot& view) {
    {
        BlockLock<const int32_t> entries(view.hLinePos[view.ActiveSet]);
        view.NextPos = entries && entries[0] >= 1 ? entries[0] : 1;
    }
    if (const Status s = FillPage(view); s != Status::Ok) return Code(s);
    EraseView(view);
    PaintPage(view);
    return view.NextPos;
}

} // namespace

extern "C" {

int32_t RELATEFILETOPIC(const char* fileName, uint16_t hwnd, int16_t lineWidth) {
    return w16::Guard<int32_t>(LP_NO_MEMORY, [&]() -> int32_t {
        // A record holding hwnd 0 would count as free while it owns an open file.
        if (hwnd == 0 || !w16IsWindow(hwnd)) return Code(Status::NoFreeRecord);
        ViewSlot* view = FindFreeViewSlot();
        if (!view) return Code(Status::NoFreeRecord);
        view->hwnd = hwnd;
        OFSTRUCT of;
        view->hFile = fileName ? OpenFile(fileName, &of, OF_READ) : int16_t(HFILE_ERROR);
        if (view->hFile < 0) {
            ResetViewSlot(*view);
            return Code(Status::NoFile);
        }
        // Larger files are refused like those whose size cannot be taken: their positions past the
        // end would not fit in 32 bits.
        const int32_t size = w16FileSize(view->hFile);
        if (size < 0 || size > kMaxFileSize) {
            _lclose(view->hFile);
            ResetViewSlot(*view);
            return Code(Status::NoFile);
        }
        view->FileSize = size;
        view->NextPos = 1;
        view->LineWidth = lineWidth;
        view->ActiveSet = 0;
        // A view that cannot be measured ends; one whose fill fails stays related.
        if (const Status s = MeasureView(*view); s != Status::Ok) {
            ReleaseViewSlot(*view);
            return Code(s);
        }
        if (const Status s = FillPage(*view); s != Status::Ok) return Code(s);
        EraseView(*view);
        PaintPage(*view);
        return view->FileSize;
    });
}

int32_t RESIZETEXTPIC(uint16_t hwnd) {
    return w16::Guard<int32_t>(LP_NO_MEMORY, [&]() -> int32_t {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view) return Code(Status::NoView);
        if (const Status s = MeasureView(*view); s != Status::Ok) {
            ReleaseViewSlot(*view);
            return Code(s);
        }
        {
            BlockLock<const int32_t> entries(view->hLinePos[view->ActiveSet]);
            view->NextPos = entries[0];
            // The text mode's page past the end stays there.
            if (TextModeOf(*view) != 0 && entries[0] < 1) view->NextPos = view->FileSize + 1;
        }
        // Wrapped rows break anew at the new width: the top row is the one that now holds the
        // old top row's first byte.
        if ((TextModeOf(*view) & LP_TEXT_WRAP) && view->NextPos > 1) {
            const PositionResult row = TextLineStart(*view, view->NextPos);
            if (!row.ok()) return Code(row.status);
            view->NextPos = row.position;
        }
        if (const Status s = FillPage(*view); s != Status::Ok) return Code(s);
        EraseView(*view);
        PaintPage(*view);
        return view->NextPos;
    });
}

// Extension: the text mode of a view, set after relating; the page is refilled at its top line.
int32_t SETTEXTMODE(uint16_t hwnd, uint16_t mode) {
    return w16::Guard<int32_t>(LP_NO_MEMORY, [&]() -> int32_t {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view) return Code(Status::NoView);
        if (mode & ~LP_TEXT_MODES) return Code(Status::InvalidArgument);
        const uint16_t old = TextModeOf(*view);
        int32_t top = 0;
        {
            BlockLock<const int32_t> entries(view->hLinePos[view->ActiveSet]);
            top = entries ? entries[0] : 0;
        }
        // Wrapped rows cut again: a wrap point on top is no line start, and the page starts
        // with the line that holds it, as a resize does.
        if ((old & LP_TEXT_WRAP) && !(mode & LP_TEXT_WRAP) && top > 1) {
            SetTextModeOf(*view, uint16_t((mode != 0 ? mode : old) & ~LP_TEXT_WRAP));
            if (const PositionResult start = TextLineStart(*view, top); start.ok()) {
                BlockLock<int32_t> entries(view->hLinePos[view->ActiveSet]);
                if (entries) entries[0] = start.position;
            }
        }
        SetTextModeOf(*view, mode);
        return RefillAtTop(*view);
    });
}

// Extension: the column the slots start at in the text mode; the page is refilled at its top.
int32_t SETCOLUMNOFFSET(uint16_t hwnd, int32_t column) {
    return w16::Guard<int32_t>(LP_NO_MEMORY, [&]() -> int32_t {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view) return Code(Status::NoView);
        if (column < 0 || (TextModeOf(*view) == 0 && column != 0))
            return Code(Status::InvalidArgument);
        // Mode 0 has no offset: a zero one changes nothing.
        if (TextModeOf(*view) == 0) return view->NextPos;
        SetColumnOffsetOf(*view, column);
        return RefillAtTop(*view);
    });
}

} // extern "C"
