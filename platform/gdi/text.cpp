// Text output: character cells from the glyph cache, tab expansion, opaque backgrounds.
#include <cstring>
#include <iterator>
#include <utility>

#include "export_guard.h"
#include "fonts.h"
#include "gdi_internal.h"
#include "w16_utf8.h"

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
        : w_(w), clip_(clip), face_(face), text_(w.Pixel(text)), back_(w.Pixel(back)),
          opaque_(opaque) {}

    // How a cell is drawn: as the background mode says; inverted (the background colour on
    // the text colour, as the symbols of control bytes are); or only its ink, as a combining
    // mark over the cell before it.
    enum class Ink { AsMode, Inverted, Only };

    void Cell(const Glyph& g, int x, int y, Ink ink = Ink::AsMode) {
        Rect cell{x, y, x + g.advance, y + face_.height()};
        Rect r = Intersect(cell, clip_);
        if (r.Empty()) return;
        Touch(r);
        const bool opaque = ink == Ink::AsMode && opaque_;
        if (opaque && g.Blank()) return Background(r);
        FlushBackground();
        if (opaque) return CopyShaded(g, x, y, r);
        for (int row = r.top; row < r.bottom; ++row) {
            uint32_t* dst = w_.Row(row) + r.left;
            const uint8_t* cov =
                &g.coverage[size_t(row - y) * size_t(g.advance) + size_t(r.left - x)];
            const int n = r.right - r.left;
            if (ink == Ink::Inverted) {
                for (int i = 0; i < n; ++i) dst[i] = Mix(text_, back_, cov[i]);
            } else {
                for (int i = 0; i < n; ++i)
                    if (cov[i]) dst[i] = Mix(dst[i], text_, cov[i]);
            }
        }
    }

    // An opaque cell: the glyph's pixels in these colours, shaded once and copied by rows.
    void CopyShaded(const Glyph& g, int x, int y, const Rect& r) {
        const size_t size = g.coverage.size();
        if (g.shaded.size() != size || g.shadedText != text_ || g.shadedBack != back_) {
            const uint32_t* shades = Shades();
            g.shaded.resize(size);
            for (size_t i = 0; i < size; ++i) g.shaded[i] = shades[g.coverage[i]];
            g.shadedText = text_;
            g.shadedBack = back_;
        }
        const int n = r.right - r.left;
        const uint32_t* src = &g.shaded[size_t(r.top - y) * size_t(g.advance) + size_t(r.left - x)];
        const auto four = [](uint32_t* to, const uint32_t* from) {
            uint32_t pixels[4];
            std::memcpy(pixels, from, sizeof pixels);
            std::memcpy(to, pixels, sizeof pixels);
        };
        // Rows of a cell are a few dozen bytes: a call to memcpy for each costs more than the
        // copy. Four pixels a copy, the last four of the row overlapping the ones before.
        uint32_t* dst = w_.Row(r.top) + r.left;
        const size_t stride = size_t(w_.width);
        for (int row = r.top; row < r.bottom; ++row, src += g.advance, dst += stride) {
            if (n < 4) {
                for (int i = 0; i < n; ++i) dst[i] = src[i];
                continue;
            }
            for (int i = 0; i + 4 < n; i += 4) four(dst + i, src + i);
            four(dst + n - 4, src + n - 4);
        }
    }

    // The background of a tab gap, in opaque mode.
    void Gap(int x0, int x1, int y) {
        if (!opaque_) return;
        Rect r = Intersect(Rect{x0, y, x1, y + face_.height()}, clip_);
        if (r.Empty()) return;
        Touch(r);
        Background(r);
    }

    // Whether nothing drawn at or right of x can show.
    bool PastClip(int x) const { return x >= clip_.right; }

    void Finish() {
        FlushBackground();
        if (!changed_.Empty()) NoteChange(w_.hwnd, changed_);
    }

  private:
    void Touch(const Rect& r) { changed_ = Union(changed_, r); }
    // Background without ink (spaces, tab gaps) beside the one before is filled with it at
    // once: a slot's trailing spaces are one fill of its rows, not a copy a cell.
    void Background(const Rect& r) {
        if (!blank_.Empty() && blank_.right == r.left && blank_.top == r.top &&
            blank_.bottom == r.bottom) {
            blank_.right = r.right;
            return;
        }
        FlushBackground();
        blank_ = r;
    }
    void FlushBackground() {
        if (blank_.Empty()) return;
        w_.FillPixels(blank_, back_);
        blank_ = Rect{};
    }
    // The 256 shades between the background and the text colour, worked out when a glyph is
    // first drawn in these colours; most lines find all their glyphs shaded already.
    const uint32_t* Shades() {
        if (!shaded_) {
            for (unsigned a = 0; a < 256; ++a) shades_[a] = Mix(back_, text_, a);
            shaded_ = true;
        }
        return shades_;
    }

    const DrawingTarget& w_;
    Rect clip_;
    FontFace& face_;
    uint32_t text_, back_; // pixels
    bool opaque_;
    uint32_t shades_[256];
    bool shaded_ = false;
    Rect changed_;
    Rect blank_; // background still to fill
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

// The character of the UTF-8 sequence at text[0, n) and its length; a byte that begins no
// valid sequence (cut by the end of the text too) is one replacement character.
char32_t DecodeUtf8(const uint8_t* text, int n, int* length) {
    uint32_t cp = 0;
    const int got = w16Utf8Next(text, size_t(n), &cp);
    *length = got > 0 ? got : 1;
    return got > 0 ? char32_t(cp) : char32_t(0xFFFD);
}

// Whether text[0, n) begins a UTF-8 sequence that only its end cuts short.
bool CutByCount(const uint8_t* text, int n) {
    uint32_t cp = 0;
    return w16Utf8Next(text, size_t(n), &cp) == -1;
}

bool InRanges(char32_t cp, const std::pair<char32_t, char32_t>* ranges, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (cp >= ranges[i].first && cp <= ranges[i].second) return true;
    return false;
}

// The cells a character takes: none for a combining mark or a zero-width character, two for an
// East Asian wide or fullwidth one, one for the others.
int CellsOf(char32_t cp) {
    static const std::pair<char32_t, char32_t> kZero[] = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
        {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
        {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}};
    // Unicode's East Asian Width "W" and "F": the scripts' blocks, and the emoji that show as
    // pictures (those of the BMP one by one), in order.
    static const std::pair<char32_t, char32_t> kWide[] = {
        {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
        {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
        {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
        {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
        {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
        {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
        {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
        {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
        {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
        {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
        {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
        {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
        {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
        {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F2FF}, {0x1F300, 0x1F320},
        {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
        {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
        {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E},
        {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4},
        {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
        {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC},
        {0x1F7E0, 0x1F7EB}, {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945},
        {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
    if (InRanges(cp, kZero, std::size(kZero))) return 0;
    return InRanges(cp, kWide, std::size(kWide)) ? 2 : 1;
}

// The length of the run of spaces that text[0, n) begins with.
int SpaceRun(const uint8_t* text, int n) {
    static constexpr char kSpaces[17] = "                ";
    int k = 0;
    while (k + 16 <= n && std::memcmp(text + k, kSpaces, 16) == 0) k += 16;
    while (k < n && text[k] == ' ') ++k;
    return k;
}

// Walks the text as TabbedTextOut lays it out; draws when a painter is given. Returns the width.
// Control bytes show as their caret letter, inverted; in UTF-8 the bytes are decoded.
// With `fit`, it stops before the first character that would end past x + fit->maxWidth, or
// that the count cuts, and leaves in fit->bytes how many bytes came before it.
struct Fit {
    int maxWidth;
    int bytes = 0;
};
int LayOut(FontFace& face, TextPainter* painter, int x, int y, const uint8_t* text, int count,
           int16_t tabCount, const int16_t* stops, int origin, uint16_t codePage,
           bool tabsAreCharacters = false, Fit* fit = nullptr) {
    int cx = x, lastCell = x;
    bool cellBefore = false; // a character's cell was laid out before
    // Whether a character that ends at `end` stays within the fit; the first always does.
    const auto fits = [&](int i, int end) { return !fit || i == 0 || end - x <= fit->maxWidth; };
    if (fit) fit->bytes = count;
    for (int i = 0; i < count;) {
        // Past the clip's right edge nothing more shows (a mark draws over the cell before,
        // which is past it too): the rest is only measured. A slot padded to its line width is
        // mostly out of sight.
        if (painter && painter->PastClip(lastCell) && painter->PastClip(cx)) painter = nullptr;
        if (!painter && !fit) {
            // Only measured from here on: a run of printable ASCII bytes is the sum of their
            // advances, in a loop of its own (a slot's padding is most of its bytes).
            int j = i, width = 0;
            while (j < count && text[j] >= 0x20 && text[j] < 0x7F) {
                if (text[j] == ' ') {
                    // A slot's padding: its spaces, sixteen bytes a compare.
                    const int spaces = SpaceRun(text + j, count - j);
                    width += spaces * face.AdvanceOf(' ');
                    j += spaces;
                    continue;
                }
                width += face.AdvanceOf(text[j++]);
            }
            if (j > i) {
                cx += width;
                cellBefore = true;
                i = j;
                continue;
            }
        }
        const uint8_t c = text[i];
        if (c == '\t' && !tabsAreCharacters) {
            int next = NextTabStop(cx, origin, face, tabCount, stops);
            if (!fits(i, next)) {
                fit->bytes = i;
                break;
            }
            if (painter) painter->Gap(cx, next, y);
            cx = next;
            ++i;
            continue;
        }
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            const Glyph& g = face.GlyphOf(c == 0x7F ? uint8_t('?') : uint8_t(c + 0x40));
            if (!fits(i, cx + g.advance)) {
                fit->bytes = i;
                break;
            }
            if (painter) painter->Cell(g, cx, y, TextPainter::Ink::Inverted);
            lastCell = cx;
            cellBefore = true;
            cx += g.advance;
            ++i;
            continue;
        }
        if (codePage != 65001 || c < 0x80) {
            // Measuring needs only the advance, from a table without a call.
            const int advance = painter ? face.GlyphOf(c).advance : face.AdvanceOf(c);
            if (!fits(i, cx + advance)) {
                fit->bytes = i;
                break;
            }
            if (painter) painter->Cell(face.GlyphOf(c), cx, y);
            lastCell = cx;
            cellBefore = true;
            cx += advance;
            ++i;
            continue;
        }
        int length = 1;
        const char32_t cp = DecodeUtf8(text + i, count - i, &length);
        // A sequence that the count cuts is not a whole character of the fit.
        if (fit && i > 0 && cp == 0xFFFD && CutByCount(text + i, count - i)) {
            fit->bytes = i;
            break;
        }
        // A mark with no character before it to go on takes a cell of its own, so that what
        // is drawn stays within what is measured.
        const int cells = CellsOf(cp) == 0 && !cellBefore ? 1 : CellsOf(cp);
        if (cells == 0) {
            i += length;
            if (painter)
                painter->Cell(face.GlyphOfCharacter(cp, 1), lastCell, y, TextPainter::Ink::Only);
            continue;
        }
        const Glyph& g = face.GlyphOfCharacter(cp, cells);
        if (!fits(i, cx + g.advance)) {
            fit->bytes = i;
            break;
        }
        i += length;
        if (painter) painter->Cell(g, cx, y);
        lastCell = cx;
        cellBefore = true;
        cx += g.advance;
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
                           tabCount, tabStops, tabOrigin, dc->codePage);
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
                           tabCount, tabStops, 0, dc->codePage);
        return Extent(width, face->height());
    });
}

int16_t w16FitTabbedText(uint16_t hdc, const char* text, int16_t count, int16_t maxWidth) {
    return w16::Guard<int16_t>(int16_t(0), [&]() -> int16_t {
        DisplayContext* dc = FindDC(hdc);
        FontFace* face = dc ? ContextFace(*dc) : nullptr;
        if (!face || !text || count <= 0) return 0;
        Fit fit{maxWidth};
        LayOut(*face, nullptr, 0, 0, reinterpret_cast<const uint8_t*>(text), count, 0, nullptr, 0,
               dc->codePage, false, &fit);
        return int16_t(fit.bytes);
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
        const auto* bytes = reinterpret_cast<const uint8_t*>(text);
        if (dx) {
            // Given advances place each byte on its own.
            int cx = x;
            for (uint16_t i = 0; i < count; ++i) {
                painter.Cell(face->GlyphOf(bytes[i]), cx, y);
                cx += dx[i];
            }
        } else {
            LayOut(*face, &painter, x, y, bytes, count, 0, nullptr, x, dc->codePage, true);
        }
        painter.Finish();
        return 1;
    });
}

} // extern "C"
