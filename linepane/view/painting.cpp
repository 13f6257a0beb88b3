// Painting the page straight into the window: lines with tabs expanded and the first matching
// highlight, the mark indicator, erasing, and the two repaint exports.
#include <cstring>

#include "export_guard.h"
#include "linepane.h"
#include "locks.h"
#include "page.h"
#include "text_mode.h"

namespace linepane {
namespace {

// Geometry is 16-bit on purpose; the window system clips whatever falls outside.
int16_t TextOrigin(const ViewSlot& view) {
    return static_cast<int16_t>(view.CharWidth * (1 - view.HorizValue));
}
int16_t LineTop(const ViewSlot& view, int16_t n) {
    return static_cast<int16_t>((n - 1) * view.LineHeight);
}

struct Match {
    const HighlightEntry* entry = nullptr;
    int32_t column = 0; // 1-based
    int32_t length = 0; // of the keyword
};

// The first record of the table whose keyword the zero-terminated copy of a slot holds. With
// the text mode's control flag, zero bytes are characters: the whole slot is searched.
Match FindHighlight(const ViewSlot& view, const char* copy) {
    const bool control = (TextModeOf(view) & LP_TEXT_CONTROL) != 0;
    Match m;
    if (view.HighlightCount <= 0) return m;
    BlockLock<const HighlightEntry> table(view.hHighlights);
    BlockLock<const char> pool(view.hHighlightPool);
    if (!table || !pool) return m;
    // The counts are positive here; the blocks may be smaller than the counts say.
    const std::span<const HighlightEntry> records =
        table.span().first(std::min<size_t>(size_t(view.HighlightCount), table.span().size()));
    const size_t poolSize =
        std::min<size_t>(size_t(std::max<int16_t>(view.HighlightPoolSize, 0)), pool.span().size());
    for (const HighlightEntry& e : records) {
        if (e.PoolOffset >= poolSize) continue;
        const char* keyword = pool.get() + e.PoolOffset;
        const void* zero = std::memchr(keyword, 0, poolSize - e.PoolOffset);
        if (!zero) continue; // a keyword must end inside the pool
        const int32_t length = int32_t(static_cast<const char*>(zero) - keyword);
        if (e.Column == 0) {
            const char* at = length == 0 ? copy
                             : control   ? static_cast<const char*>(memmem(
                                               copy, size_t(view.LineWidth), keyword, size_t(length)))
                                         : std::strstr(copy, keyword);
            if (at) return Match{&e, int32_t(at - copy) + 1, length};
        } else if (e.Column >= 1 && e.Column <= view.LineWidth + 1) {
            // The copy's terminating zero never equals a keyword byte.
            if (e.Column - 1 + length <= view.LineWidth &&
                std::memcmp(copy + e.Column - 1, keyword, size_t(length)) == 0)
                return Match{&e, e.Column, length};
        }
    }
    return m;
}

} // namespace

void PaintLine(uint16_t hdc, const ViewSlot& view, int16_t n, const char* slot) {
    const GlobalBlock hCopy(kBlockFlags, uint32_t(view.LineWidth) + 1);
    if (!hCopy) return;
    {
        BlockLock<char> copy(hCopy.get());
        hmemcpy(copy.get(), slot, view.LineWidth);
        SetBkMode(hdc, OPAQUE);
        const Match m = FindHighlight(view, copy.get());
        const int16_t x = TextOrigin(view), y = LineTop(view, n);
        if (!m.entry) {
            TabbedTextOut(hdc, x, y, slot, view.LineWidth, 0, nullptr, x);
        } else if (m.entry->WholeLine != 0) {
            ContextColors colors(hdc, m.entry->BackColor, m.entry->TextColor);
            TabbedTextOut(hdc, x, y, slot, view.LineWidth, 0, nullptr, x);
        } else {
            TabbedTextOut(hdc, x, y, slot, view.LineWidth, 0, nullptr, x);
            ContextColors colors(hdc, m.entry->BackColor, m.entry->TextColor);
            int16_t w = 0;
            if (m.column > 1)
                w = static_cast<int16_t>(
                    GetTabbedTextExtent(hdc, slot, int16_t(m.column - 1), 0, nullptr) & 0xFFFF);
            TabbedTextOut(hdc, int16_t(x + w), y, slot + m.column - 1, int16_t(m.length), 0,
                          nullptr, x);
        }
    }
}

void DrawMarkIndicator(const ViewSlot& view, int16_t n) {
    WindowDC dc(view.hwnd);
    const uint16_t pen = CreatePen(PS_DOT, 1, 0);
    const uint16_t oldPen = SelectObject(dc.get(), pen);
    const int16_t oldMode = SetROP2(dc.get(), R2_NOTXORPEN);
    for (int16_t y : {LineTop(view, n), static_cast<int16_t>(n * view.LineHeight - 1)}) {
        MoveTo(dc.get(), view.CharWidth, y);
        LineTo(dc.get(), view.ClientWidth, y);
    }
    SelectObject(dc.get(), oldPen);
    DeleteObject(pen);
    SetROP2(dc.get(), oldMode);
}

void PaintPage(ViewSlot& view) {
    BlockLock<const char> text(view.hLineText[view.ActiveSet]);
    BlockLock<const int32_t> entries(view.hLinePos[view.ActiveSet]);
    if (!text || !entries) return;
    WindowDC dc(view.hwnd);
    MarginClip clip(dc.get(), view.CharWidth);
    for (int16_t n = 1; n <= view.PageLines; ++n) {
        PaintLine(dc.get(), view, n, text.get() + (n - 1) * view.LineWidth);
        if (view.MarkPos > 0 && entries[n - 1] == view.MarkPos) DrawMarkIndicator(view, n);
    }
}

void PaintNewLine(const ViewSlot& view, int16_t n, const char* slot, int32_t position) {
    {
        WindowDC dc(view.hwnd);
        MarginClip clip(dc.get(), view.CharWidth);
        SetBkMode(dc.get(), OPAQUE);
        PaintLine(dc.get(), view, n, slot);
    }
    if (view.MarkPos > 0 && position == view.MarkPos) DrawMarkIndicator(view, n);
}

void EraseView(const ViewSlot& view) {
    WindowDC dc(view.hwnd);
    SendMessage(view.hwnd, WM_ERASEBKGND, dc.get(), 0);
}

} // namespace linepane

using namespace linepane;

extern "C" {

int16_t REWRITEPIC(uint16_t hwnd) {
    return w16::Guard<int16_t>(LP_NO_MEMORY, [&]() -> int16_t {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view) return Code(Status::NoView);
        PaintPage(*view);
        return 0;
    });
}

void SETHORIZVALUE(uint16_t hwnd, int16_t value, uint16_t noRepaint) {
    w16::Guard([&] {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view || value == view->HorizValue) return;
        view->HorizValue = value;
        if (noRepaint == 0) PaintPage(*view);
    });
}

} // extern "C"
