// Painting the page straight into the window: lines with tabs expanded and the first matching
// highlight (or every place of the records that colour all), the mark indicator, erasing, and
// the repaint exports.
#include <algorithm>
#include <cstring>
#include <span>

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

// Records that colour every place they occur, per view (SETEVERYPLACE); cleared with the view.
int16_t g_EveryPlace[kViewSlots];

// The view's highlight table and keyword pool, locked while a line is painted.
class Records {
  public:
    explicit Records(const ViewSlot& view) : table_(view.hHighlights), pool_(view.hHighlightPool) {
        if (view.HighlightCount <= 0 || !table_ || !pool_) return;
        // The counts are positive here; the blocks may be smaller than the counts say.
        records_ = table_.span().first(
            std::min<size_t>(size_t(view.HighlightCount), table_.span().size()));
        poolSize_ = std::min<size_t>(size_t(std::max<int16_t>(view.HighlightPoolSize, 0)),
                                     pool_.span().size());
    }
    size_t size() const { return records_.size(); }
    const HighlightEntry& operator[](size_t i) const { return records_[i]; }
    // Record i's keyword and its length; null when it does not end inside the pool.
    const char* Keyword(size_t i, int32_t* length) const {
        const HighlightEntry& e = records_[i];
        if (e.PoolOffset >= poolSize_) return nullptr;
        const char* keyword = pool_.get() + e.PoolOffset;
        const void* zero = std::memchr(keyword, 0, poolSize_ - e.PoolOffset);
        if (!zero) return nullptr;
        *length = int32_t(static_cast<const char*>(zero) - keyword);
        return keyword;
    }

  private:
    BlockLock<const HighlightEntry> table_;
    BlockLock<const char> pool_;
    std::span<const HighlightEntry> records_;
    size_t poolSize_ = 0;
};

// The zero-terminated copy of a slot, and where its text ends: one past its last byte that is
// not a space (the slot is padded with spaces to its width).
struct SlotCopy {
    const char* bytes;
    int32_t textEnd;
};

// Where the record's keyword occurs in the copy of a slot at or after 0-based byte `from`: its
// 1-based column, or 0. With the text mode's control flag, zero bytes are characters: the whole
// slot is searched; else the search ends at a zero byte. A keyword with a byte other than a
// space can only occur where that byte meets the text, so the padding past the text is not
// searched. A record with a column is looked for there alone.
int32_t KeywordColumn(const ViewSlot& view, const HighlightEntry& e, const char* keyword,
                      int32_t length, const SlotCopy& slot, int32_t from) {
    const char* copy = slot.bytes;
    if (e.Column == 0) {
        if (from > view.LineWidth) return 0;
        if (length == 0) return from + 1;
        const bool control = (TextModeOf(view) & LP_TEXT_CONTROL) != 0;
        const bool spaces = std::strspn(keyword, " ") == size_t(length);
        const int32_t end =
            spaces ? view.LineWidth : std::min<int32_t>(view.LineWidth, slot.textEnd + length);
        if (end <= from) return 0;
        const size_t searched =
            control ? size_t(end - from) : strnlen(copy + from, size_t(end - from));
        const char* at =
            static_cast<const char*>(memmem(copy + from, searched, keyword, size_t(length)));
        return at ? int32_t(at - copy) + 1 : 0;
    }
    // The copy's terminating zero never equals a keyword byte.
    if (e.Column >= 1 && e.Column <= view.LineWidth + 1 && e.Column - 1 >= from &&
        e.Column - 1 + length <= view.LineWidth &&
        std::memcmp(copy + e.Column - 1, keyword, size_t(length)) == 0)
        return e.Column;
    return 0;
}

// The first record of the table, from record `first` on, whose keyword the copy of a slot
// holds.
Match FindHighlight(const ViewSlot& view, const Records& records, const SlotCopy& copy,
                    size_t first) {
    for (size_t i = first; i < records.size(); ++i) {
        int32_t length = 0;
        const char* keyword = records.Keyword(i, &length);
        if (!keyword) continue;
        if (const int32_t column = KeywordColumn(view, records[i], keyword, length, copy, 0))
            return Match{&records[i], column, length};
    }
    return {};
}

// Paints the slot's bytes [column, column + length) (1-based) in the context's colours.
void PaintPlace(uint16_t hdc, const ViewSlot& view, int16_t n, const char* slot, int32_t column,
                int32_t length) {
    const int16_t x = TextOrigin(view), y = LineTop(view, n);
    int16_t w = 0;
    if (column > 1)
        w = static_cast<int16_t>(GetTabbedTextExtent(hdc, slot, int16_t(column - 1), 0, nullptr) &
                                 0xFFFF);
    TabbedTextOut(hdc, int16_t(x + w), y, slot + column - 1, int16_t(length), 0, nullptr, x);
}

// Every place of the first `count` records' keywords in the slot (whole-line records among
// them colour nothing), the earliest record painted last, so that it shows where places
// overlap.
void PaintEveryPlace(uint16_t hdc, const ViewSlot& view, const Records& records, int16_t n,
                     const char* slot, const SlotCopy& copy, size_t count) {
    for (size_t i = std::min(count, records.size()); i-- > 0;) {
        const HighlightEntry& e = records[i];
        int32_t length = 0;
        const char* keyword = records.Keyword(i, &length);
        if (!keyword || e.WholeLine != 0 || length == 0) continue;
        ContextColors colors(hdc, e.BackColor, e.TextColor);
        for (int32_t from = 0;;) {
            const int32_t column = KeywordColumn(view, e, keyword, length, copy, from);
            if (column == 0) break;
            PaintPlace(hdc, view, n, slot, column, length);
            from = column - 1 + length;
        }
    }
}

} // namespace

void PaintLine(uint16_t hdc, const ViewSlot& view, int16_t n, const char* slot) {
    const GlobalBlock hCopy(kBlockFlags, uint32_t(view.LineWidth) + 1);
    if (!hCopy) return;
    {
        BlockLock<char> copy(hCopy.get());
        hmemcpy(copy.get(), slot, view.LineWidth);
        SetBkMode(hdc, OPAQUE);
        // The records that colour every place are painted over the line; the others as
        // before, the first one the line holds.
        const size_t every = size_t(std::max<int16_t>(EveryPlaceOf(view), 0));
        const Records records(view);
        int32_t textEnd = view.LineWidth;
        while (textEnd > 0 && copy.get()[textEnd - 1] == ' ') --textEnd;
        const SlotCopy found{copy.get(), textEnd};
        const Match m = FindHighlight(view, records, found, every);
        const int16_t x = TextOrigin(view), y = LineTop(view, n);
        if (!m.entry) {
            TabbedTextOut(hdc, x, y, slot, view.LineWidth, 0, nullptr, x);
        } else if (m.entry->WholeLine != 0) {
            ContextColors colors(hdc, m.entry->BackColor, m.entry->TextColor);
            TabbedTextOut(hdc, x, y, slot, view.LineWidth, 0, nullptr, x);
        } else {
            TabbedTextOut(hdc, x, y, slot, view.LineWidth, 0, nullptr, x);
            ContextColors colors(hdc, m.entry->BackColor, m.entry->TextColor);
            PaintPlace(hdc, view, n, slot, m.column, m.length);
        }
        if (every > 0) PaintEveryPlace(hdc, view, records, n, slot, found, every);
    }
}

int16_t EveryPlaceOf(const ViewSlot& view) {
    return g_EveryPlace[&view - g_ViewTable];
}

void SetEveryPlaceOf(const ViewSlot& view, int16_t count) {
    g_EveryPlace[&view - g_ViewTable] = count;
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

// Extension: the records that colour every place they occur.
int32_t SETEVERYPLACE(uint16_t hwnd, int16_t records) {
    return w16::Guard<int32_t>(LP_NO_MEMORY, [&]() -> int32_t {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view) return Code(Status::NoView);
        if (records < 0) return Code(Status::InvalidArgument);
        SetEveryPlaceOf(*view, records);
        return 0;
    });
}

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
