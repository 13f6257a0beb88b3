// Marking a line, showing an area of a line inverted, and repainting a line in given colours.
#include <algorithm>

#include "export_guard.h"
#include "linepane.h"
#include "locks.h"
#include "page.h"

using namespace linepane;

namespace {

// The extent packs the width in its low 16 bits and the height above, hence the mask; tabs count
// at the default stops.
int16_t Width(uint16_t hdc, const char* text, int32_t count) {
    return static_cast<int16_t>(GetTabbedTextExtent(hdc, text, int16_t(count), 0, nullptr) &
                                0xFFFF);
}

} // namespace

extern "C" {

int16_t MARKLINE(uint16_t hwnd, int16_t n) {
    return w16::Guard<int16_t>(0, [&]() -> int16_t {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view) return 0;
        // The old mark goes before n is checked, so a call that fails leaves the view with no
        // mark.
        view->MarkPos = 0;
        if (n < 1 || n > view->PageLines) return 0;
        int32_t position;
        {
            BlockLock<const int32_t> pos(view->hLinePos[view->ActiveSet]);
            position = pos[n - 1];
        }
        // Positions are 1-based, and FillPage stores 0 for a slot that holds no line of the file,
        // so 0 can also stand for no mark.
        if (position == 0) return 0;
        view->MarkPos = position;
        DrawMarkIndicator(*view, n);
        return n;
    });
}

// Paints over the window only: the page buffers stay as they are, so the next PaintPage draws the
// line normally again.
void MARKAREA(uint16_t hwnd, int16_t n, int16_t column, int16_t count) {
    w16::Guard([&] {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view || n < 1 || n > view->PageLines || column < 1 || column > view->LineWidth ||
            count < 1)
            return;
        BlockLock<const char> text(view->hLineText[view->ActiveSet]);
        // With LineWidth 80, n 3 and column 5 this is 2 * 80 + 4 = 164; on a page of 25 lines at
        // most 2000 - 164 = 1836 bytes can follow.
        const int32_t first = (n - 1) * view->LineWidth + (column - 1);
        // An area may run on into the next slots, but never past the last one.
        const int32_t k = std::min<int32_t>(count, view->LineWidth * view->PageLines - first);
        const char* slot = text.get() + (n - 1) * view->LineWidth;
        const char* area = text.get() + first;

        WindowDC dc(hwnd);
        // The window's colours swapped: text colour behind, background colour for the text.
        ContextColors inverted(dc.get(), GetTextColor(dc.get()), GetBkColor(dc.get()));
        const int16_t left = static_cast<int16_t>(
            view->CharWidth + (column > 1 ? Width(dc.get(), slot, column - 1) : 0));
        const int16_t top = static_cast<int16_t>((n - 1) * view->LineHeight);
        const RECT rect{left, top, static_cast<int16_t>(left + Width(dc.get(), area, k)),
                        static_cast<int16_t>(top + view->LineHeight - 1)};
        ExtTextOut(dc.get(), left, top, ETO_OPAQUE, &rect, area, uint16_t(k), nullptr);
    });
}

// Repaints from the active buffer set without reading the file, and applies no highlight records.
int16_t REWRITEPICLINE(uint16_t hwnd, int16_t n, uint32_t backColor, uint32_t textColor) {
    return w16::Guard<int16_t>(LP_NO_MEMORY, [&]() -> int16_t {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view) return Code(Status::NoView);
        if (n < 1 || n > view->PageLines) return Code(Status::LineOutOfRange);
        BlockLock<const char> text(view->hLineText[view->ActiveSet]);
        // Declared before the colours and the clip, so that both are undone before the context is
        // released.
        WindowDC dc(hwnd);
        ContextColors colors(dc.get(), backColor, textColor);
        MarginClip clip(dc.get(), view->CharWidth);
        SetBkMode(dc.get(), OPAQUE);
        // With CharWidth 8 and HorizValue 5, x is -32: the text slides left and the clip keeps it
        // out of the margin.
        const int16_t x = static_cast<int16_t>(view->CharWidth * (1 - view->HorizValue));
        // Passing x as the tab origin too moves the tab stops along with the text.
        TabbedTextOut(dc.get(), x, static_cast<int16_t>((n - 1) * view->LineHeight),
                      text.get() + (n - 1) * view->LineWidth, view->LineWidth, 0, nullptr, x);
        return 0;
    });
}

} // extern "C"
