// Text output: character cells from the glyph cache, tab expansion, opaque backgrounds.
#include <cstring>

#include "export_guard.h"
#include "fonts.h"
#include "gdi_internal.h"

namespace w16 {
namespace {

uint32_t Mix(uint32_t under, uint32_t over, unsigned a) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        unsigned u = (under >> shift) & 0xFF, o = (over >> shift) & 0xFF;
        out |= ((u * (255 - a) + o * a + 127) / 255) << shift;
    }
    return out;
}

// Draws runs of characters into one window, clipped, in one context's colours.
class TextPainter {
  public:
    TextPainter(const DrawingTarget& w, const Rect& clip, FontFace& face, uint32_t text,
                uint32_t back, bool opaque)
        : w_(w), clip_(clip), face_(face), text_(text), back_(back), opaque_(opaque) {
        if (opaque_)
            for (unsigned a = 0; a < 256; ++a) shades_[a] = Mix(back, text, a);
    }

    void Cell(uint8_t byte, int x, int y) {
        const Glyph& g = face_.GlyphOf(byte);
        Rect cell{x, y, x + g.advance, y + face_.height()};
        Rect r = Intersect(cell, clip_);
        if (r.Empty()) return;
        Touch(r);
        for (int row = r.top; row < r.bottom; ++row) {
            uint32_t* dst = w_.Row(row) + r.left;
            const uint8_t* cov =
                &g.coverage[size_t(row - y) * size_t(g.advance) + size_t(r.left - x)];
            const int n = r.right - r.left;
            if (opaque_) {
                for (int i = 0; i < n; ++i) dst[i] = shades_[cov[i]];
            } else {
                for (int i = 0; i < n; ++i)
                    if (cov[i]) dst[i] = Mix(dst[i], text_, cov[i]);
            }
        }
    }

    // The background of a tab gap, in opaque mode.
    void Gap(int x0, int x1, int y) {
        if (!opaque_) return;
        Rect r = Intersect(Rect{x0, y, x1, y + face_.height()}, clip_);
        if (r.Empty()) return;
        Touch(r);
        w_.Fill(r, back_);
    }

    void Finish() {
        if (!changed_.Empty()) NoteChange(w_.hwnd, changed_);
    }

  private:
    void Touch(const Rect& r) { changed_ = Union(changed_, r); }

    const DrawingTarget& w_;
    Rect clip_;
    FontFace& face_;
    uint32_t text_, back_;
    bool opaque_;
    uint32_t shades_[256];
    Rect changed_;
};

int FloorDiv(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The x of the tab stop after `x`.
int NextTabStop(int x, int origin, FontFace& face, int16_t tabCount, const int16_t* stops) {
    if (tabCount <= 1 || !stops) {
        int step = (tabCount == 1 && stops && stops[0] > 0) ? stops[0] : 8 * face.averageWidth();
        return origin + (FloorDiv(x - origin, step) + 1) * step;
    }
    for (int i = 0; i < tabCount; ++i)
        if (origin + stops[i] > x) return origin + stops[i];
    return x + face.averageWidth();
}

// Walks the text as TabbedTextOut lays it out; draws when a painter is given. Returns the width.
int LayOut(FontFace& face, TextPainter* painter, int x, int y, const uint8_t* text, int count,
           int16_t tabCount, const int16_t* stops, int origin) {
    int cx = x;
    for (int i = 0; i < count; ++i) {
        if (text[i] == '\t') {
            int next = NextTabStop(cx, origin, face, tabCount, stops);
            if (painter) painter->Gap(cx, next, y);
            cx = next;
        } else {
            if (painter) painter->Cell(text[i], cx, y);
            cx += face.GlyphOf(text[i]).advance;
        }
    }
    return cx - x;
}

uint32_t Extent(int width, int height) {
    return uint32_t(uint16_t(std::clamp(width, 0, 0xFFFF))) | (uint32_t(uint16_t(height)) << 16);
}

} // namespace
} // namespace w16

using namespace w16;

extern "C" {

int32_t TabbedTextOut(uint16_t hdc, int16_t x, int16_t y, const char* text, int16_t count,
                      int16_t tabCount, const int16_t* tabStops, int16_t tabOrigin) {
    return w16::Guard<int32_t>(int32_t(0), [&]() -> int32_t {
        DisplayContext* dc = FindDC(hdc);
        FontFace* face = dc ? ContextFace(*dc) : nullptr;
        Rect clip;
        DrawingTarget w;
        if (!face || !TargetOf(*dc, &w, &clip) || !text || count <= 0) return 0;
        TextPainter painter(w, clip, *face, dc->textColor, dc->backColor, dc->bkMode == OPAQUE);
        int width = LayOut(*face, &painter, x, y, reinterpret_cast<const uint8_t*>(text), count,
                           tabCount, tabStops, tabOrigin);
        painter.Finish();
        return static_cast<int32_t>(Extent(width, face->height()));
    });
}

uint32_t GetTabbedTextExtent(uint16_t hdc, const char* text, int16_t count, int16_t tabCount,
                             const int16_t* tabStops) {
    return w16::Guard<uint32_t>(uint32_t(0), [&]() -> uint32_t {
        DisplayContext* dc = FindDC(hdc);
        FontFace* face = dc ? ContextFace(*dc) : nullptr;
        if (!face || !text || count <= 0) return 0;
        // Without a drawing position, stops are measured from the start of the text.
        int width = LayOut(*face, nullptr, 0, 0, reinterpret_cast<const uint8_t*>(text), count,
                           tabCount, tabStops, 0);
        return Extent(width, face->height());
    });
}

int16_t ExtTextOut(uint16_t hdc, int16_t x, int16_t y, uint16_t options, const RECT* rect,
                   const char* text, uint16_t count, const int16_t* dx) {
    return w16::Guard<int16_t>(int16_t(0), [&]() -> int16_t {
        DisplayContext* dc = FindDC(hdc);
        FontFace* face = dc ? ContextFace(*dc) : nullptr;
        Rect clip;
        DrawingTarget w;
        if (!face || !TargetOf(*dc, &w, &clip)) return 0;
        if (rect && (options & ETO_OPAQUE)) {
            Rect r = Intersect(FromRECT(*rect), clip);
            if (!r.Empty()) {
                w.Fill(r, dc->backColor);
                NoteChange(w.hwnd, r);
            }
        }
        if (rect && (options & ETO_CLIPPED)) clip = Intersect(clip, FromRECT(*rect));
        if (!text || count == 0) return 1;
        // The opaque rectangle is the background; otherwise the mode decides about the cells.
        bool opaqueCells = !(rect && (options & ETO_OPAQUE)) && dc->bkMode == OPAQUE;
        TextPainter painter(w, clip, *face, dc->textColor, dc->backColor, opaqueCells);
        int cx = x;
        for (uint16_t i = 0; i < count; ++i) {
            auto byte = static_cast<uint8_t>(text[i]);
            painter.Cell(byte, cx, y);
            cx += dx ? dx[i] : face->GlyphOf(byte).advance;
        }
        painter.Finish();
        return 1;
    });
}

} // extern "C"
