// Moving the page to a file position: exactly there, or to the line before the one holding it.
#include <algorithm>

#include "export_guard.h"
#include "linepane.h"
#include "locks.h"
#include "page.h"
#include "text_mode.h"

using namespace linepane;

namespace {

int32_t RefillAt(ViewSlot& view, int32_t top) {
    const int32_t before = view.NextPos;
    // The text mode's NextPos is never past FileSize + 1: a page asked for past the end is
    // the empty page there.
    if (TextModeOf(view) != 0) top = std::min(top, view.FileSize + 1);
    view.NextPos = top;
    if (const Status s = FillPage(view); s != Status::Ok) {
        // The text mode leaves the page as it was when a line of it is refused.
        if (TextModeOf(view) != 0) view.NextPos = before;
        return Code(s);
    }
    PaintPage(view);
    return view.NextPos;
}

} // namespace

extern "C" {

int32_t SETFILEPOS(uint16_t hwnd, int32_t position) {
    return w16::Guard<int32_t>(LP_NO_MEMORY, [&]() -> int32_t {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view) return Code(Status::NoView);
        if (position < 2) return RefillAt(*view, 1);
        PositionResult top;
        {
            BlockLock<char> text(view->hLineText[view->ActiveSet]);
            top = FindPreviousLine(*view, position, text.get());
        }
        // A failed search leaves the page, NextPos and the window as they were.
        return top.ok() ? RefillAt(*view, top.position) : Code(top.status);
    });
}

int32_t SETFILEPOSTO(uint16_t hwnd, int32_t position) {
    return w16::Guard<int32_t>(LP_NO_MEMORY, [&]() -> int32_t {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view) return Code(Status::NoView);
        return RefillAt(*view, position < 1 ? 1 : position);
    });
}

} // extern "C"
