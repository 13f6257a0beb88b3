// GDI objects in one 16-bit handle space: display contexts, fonts, pens and regions, and the
// stock objects. Setters on a context last until the context is released.
#include <cstring>
#include <variant>

#include "export_guard.h"
#include "fonts.h"
#include "gdi_internal.h"
#include "handle_table.h"
#include "w16_test.h"

namespace w16 {
namespace {

// Selecting a region copies its rectangle into the context, so the region can be deleted
// afterwards without changing the clip.
struct Region {
    Rect rect;
};
using Object = std::variant<std::monostate, DisplayContext, FontObject, Pen, Region>;

bool Empty(const Object& o) {
    return std::holds_alternative<std::monostate>(o);
}
using ObjectTable = HandleTable<Object, Empty>;
ObjectTable& Objects() {
    static auto& objects = *new ObjectTable;
    return objects;
}
// Objects stored and not yet deleted, display contexts included and stock objects left out.
int g_live = 0;
uint16_t g_systemFont = 0, g_blackPen = 0;

bool IsStock(uint16_t h) {
    // Both globals are 0 until their objects are made, so without the first test handle 0 would
    // pass as stock.
    return h != 0 && (h == g_systemFont || h == g_blackPen);
}

uint16_t Store(Object o) {
    const uint16_t h = Objects().Take();
    if (h == 0) return 0;
    Objects()[h] = std::move(o);
    ++g_live;
    return h;
}

// Null both for an unknown handle and for one of another type, so a pen's handle passed as a
// context is simply not found.
template <typename T> T* Find(uint16_t h) {
    Object* o = Objects().Find(h);
    return o ? std::get_if<T>(o) : nullptr;
}

// Made on first use. The negative height asks for a 16-pixel em rather than a 16-pixel cell. If
// neither face can be opened the handle stays 0, and the next call tries again.
uint16_t StockFont() {
    if (!g_systemFont) {
        LOGFONT lf{};
        lf.lfHeight = -kDefaultPixelSize;
        lf.lfWeight = 700;
        std::strcpy(lf.lfFaceName, "DejaVu Sans");
        std::string error;
        g_systemFont = CreateFontObject(lf, &error);
        if (!g_systemFont) {
            std::strcpy(lf.lfFaceName, kDefaultFace);
            g_systemFont = CreateFontObject(lf, &error);
        }
        if (g_systemFont) --g_live; // stock objects are not counted as live
    }
    return g_systemFont;
}

uint16_t StockBlackPen() {
    if (!g_blackPen) {
        g_blackPen = Store(Pen{PS_SOLID, 1, 0});
        --g_live;
    }
    return g_blackPen;
}

} // namespace

DisplayContext* FindDC(uint16_t hdc) {
    return Find<DisplayContext>(hdc);
}
const Pen* FindPen(uint16_t h) {
    return Find<Pen>(h);
}
FontObject* FindFont(uint16_t h) {
    return Find<FontObject>(h);
}

namespace {
// The part of a client area that a context draws in.
Rect ClipIn(const DisplayContext& dc, const Rect& client) {
    // The clip is kept as it was selected and cut to the client area at each use, so it follows a
    // window whose size changes.
    return dc.hasClip ? Intersect(client, dc.clip) : client;
}
} // namespace

bool TargetOf(const DisplayContext& dc, DrawingTarget* target, Rect* clip) {
    // A frozen window refuses drawing although it exists; GetClipBox therefore asks WindowTarget
    // directly.
    if (!WindowTarget(dc.hwnd, target) || target->frozen) return false;
    *clip = ClipIn(dc, target->Client());
    return true;
}

uint16_t ContextWindow(uint16_t hdc) {
    const DisplayContext* dc = FindDC(hdc);
    return dc ? dc->hwnd : 0;
}

bool ContextClip(uint16_t hdc, const Rect& client, Rect* clip) {
    const DisplayContext* dc = FindDC(hdc);
    if (!dc) return false;
    *clip = ClipIn(*dc, client);
    return true;
}

// A context whose font handle no longer finds a font falls back to its window's font, and null
// means neither was found. The pointer is borrowed from the font object, so it must not be kept
// beyond that object's life.
FontFace* ContextFace(const DisplayContext& dc) {
    if (FontObject* f = FindFont(dc.font)) return f->face.get();
    DrawingTarget w;
    if (WindowTarget(dc.hwnd, &w))
        if (FontObject* f = FindFont(w.font)) return f->face.get();
    return nullptr;
}

uint16_t CreateFontObject(const LOGFONT& lf, std::string* error) {
    LOGFONT copy = lf;
    // The caller's name may fill the whole array without a terminator; ending the copy here bounds
    // the string built from it.
    copy.lfFaceName[LF_FACESIZE - 1] = 0;
    std::string family = copy.lfFaceName[0] ? copy.lfFaceName : kDefaultFace;
    // The sign chooses the measure: -16 is a 16-pixel em, 16 a 16-pixel cell. Zero takes the
    // default size, as an em because the test below is for heights above zero.
    int height = lf.lfHeight == 0 ? kDefaultPixelSize : std::abs(int(lf.lfHeight));
    auto face = FontFace::Open(family, height, lf.lfHeight > 0, lf.lfWeight >= 600,
                               lf.lfItalic != 0, error);
    if (!face) return 0;
    // The stored record is what GetObject hands back, so an unspecified weight reads as 400.
    if (copy.lfWeight == 0) copy.lfWeight = 400;
    return Store(FontObject{copy, std::move(face)});
}

void DeleteGdiObject(uint16_t h) {
    // Stock objects are shared by all contexts and were never counted as live, so they must not
    // reach the decrement below.
    if (h == 0 || IsStock(h)) return;
    Object* o = Objects().Find(h);
    if (!o) return;
    *o = std::monostate{};
    --g_live;
}

// The window's font and colours are copied at this moment, so later changes to the window do not
// reach the context. It counts as a live object until FreeDC.
uint16_t NewDC(uint16_t hwnd) {
    DrawingTarget w;
    if (!WindowTarget(hwnd, &w)) return 0;
    DisplayContext dc;
    dc.hwnd = hwnd;
    dc.font = w.font;
    dc.pen = StockBlackPen();
    dc.textColor = w.textColor;
    dc.backColor = w.backColor;
    dc.codePage = w.codePage;
    return Store(dc);
}

void FreeDC(uint16_t hdc) {
    // The type check keeps a font or pen handle passed by mistake from being deleted.
    if (FindDC(hdc)) DeleteGdiObject(hdc);
}

} // namespace w16

using namespace w16;

extern "C" {

int16_t GetTextMetrics(uint16_t hdc, TEXTMETRIC* tm) {
    return w16::Guard<int16_t>(int16_t(0), [&]() -> int16_t {
        DisplayContext* dc = FindDC(hdc);
        FontFace* face = dc ? ContextFace(*dc) : nullptr;
        if (!face || !tm) return 0;
        std::memset(tm, 0, sizeof *tm);
        tm->tmHeight = static_cast<int16_t>(face->height());
        tm->tmAscent = static_cast<int16_t>(face->ascent());
        tm->tmDescent = static_cast<int16_t>(face->descent());
        // The rows a cell has beyond the em: a 19-row cell at 16 pixels gives 3.
        tm->tmInternalLeading = static_cast<int16_t>(face->height() - face->pixelSize());
        tm->tmAveCharWidth = static_cast<int16_t>(face->averageWidth());
        tm->tmMaxCharWidth = static_cast<int16_t>(face->maxWidth());
        tm->tmWeight = face->bold() ? 700 : 400;
        tm->tmItalic = face->italic();
        tm->tmFirstChar = 32;
        tm->tmLastChar = 255;
        tm->tmDefaultChar = '?';
        tm->tmBreakChar = ' ';
        tm->tmDigitizedAspectX = 96;
        tm->tmDigitizedAspectY = 96;
        return 1;
    });
}

int16_t SetBkMode(uint16_t hdc, int16_t mode) {
    return w16::Guard<int16_t>(int16_t(0), [&]() -> int16_t {
        DisplayContext* dc = FindDC(hdc);
        if (!dc) return 0;
        int16_t old = dc->bkMode;
        // Any value but TRANSPARENT is stored as OPAQUE, so the context holds one of these two.
        dc->bkMode = mode == TRANSPARENT ? TRANSPARENT : OPAQUE;
        return old;
    });
}

int16_t GetBkMode(uint16_t hdc) {
    return w16::Guard<int16_t>(int16_t(0), [&]() -> int16_t {
        DisplayContext* dc = FindDC(hdc);
        return dc ? dc->bkMode : 0;
    });
}

uint32_t SetBkColor(uint16_t hdc, uint32_t color) {
    return w16::Guard<uint32_t>(uint32_t(0), [&]() -> uint32_t {
        DisplayContext* dc = FindDC(hdc);
        // The setters keep only 24 bits of a colour, so this value cannot be mistaken for one they
        // stored.
        if (!dc) return 0x80000000u;
        uint32_t old = dc->backColor;
        dc->backColor = color & 0xFFFFFF;
        return old;
    });
}

uint32_t SetTextColor(uint16_t hdc, uint32_t color) {
    return w16::Guard<uint32_t>(uint32_t(0), [&]() -> uint32_t {
        DisplayContext* dc = FindDC(hdc);
        if (!dc) return 0x80000000u;
        uint32_t old = dc->textColor;
        dc->textColor = color & 0xFFFFFF;
        return old;
    });
}

uint32_t GetBkColor(uint16_t hdc) {
    return w16::Guard<uint32_t>(uint32_t(0), [&]() -> uint32_t {
        DisplayContext* dc = FindDC(hdc);
        return dc ? dc->backColor : 0;
    });
}

uint32_t GetTextColor(uint16_t hdc) {
    return w16::Guard<uint32_t>(uint32_t(0), [&]() -> uint32_t {
        DisplayContext* dc = FindDC(hdc);
        return dc ? dc->textColor : 0;
    });
}

uint16_t GetStockObject(int16_t object) {
    return w16::Guard<uint16_t>(uint16_t(0), [&]() -> uint16_t {
        switch (object) {
        case SYSTEM_FONT:
            return StockFont();
        case 7:
            return StockBlackPen(); // BLACK_PEN
        default:
            return 0;
        }
    });
}

// The object's type decides what it replaces. For a font or pen the former handle is returned, so
// that the caller can select it again; for a region the result is SelectClipRgn's region code.
// Nothing replaced is deleted.
uint16_t SelectObject(uint16_t hdc, uint16_t object) {
    return w16::Guard<uint16_t>(uint16_t(0), [&]() -> uint16_t {
        DisplayContext* dc = FindDC(hdc);
        // Object 0 is refused here, so the clip can be removed only through SelectClipRgn itself.
        if (!dc || object == 0) return 0;
        if (FindFont(object)) {
            uint16_t old = dc->font;
            dc->font = object;
            return old;
        }
        if (FindPen(object)) {
            uint16_t old = dc->pen;
            dc->pen = object;
            return old;
        }
        if (Find<Region>(object)) return static_cast<uint16_t>(SelectClipRgn(hdc, object));
        return 0;
    });
}

int16_t DeleteObject(uint16_t object) {
    return w16::Guard<int16_t>(int16_t(0), [&]() -> int16_t {
        // Deleting a stock object reports success but leaves it in place.
        if (IsStock(object)) return 1;
        // A display context's handle is refused, since DeleteGdiObject would accept it; contexts
        // are released through FreeDC. Deleting a font or pen that is still selected leaves its
        // handle in the context; while that handle finds nothing, ContextFace uses the window's
        // font and LineTo a default pen.
        if (!Find<FontObject>(object) && !Find<Pen>(object) && !Find<Region>(object)) return 0;
        DeleteGdiObject(object);
        return 1;
    });
}

int16_t GetObject(uint16_t object, int16_t size, void* record) {
    return w16::Guard<int16_t>(int16_t(0), [&]() -> int16_t {
        if (FontObject* f = FindFont(object)) {
            int16_t n = static_cast<int16_t>(std::min<int>(size, sizeof(LOGFONT)));
            if (record && n > 0) std::memcpy(record, &f->logFont, size_t(n));
            // Without a buffer the answer is the full record size, so a caller can ask how much
            // room a font needs.
            return record ? n : static_cast<int16_t>(sizeof(LOGFONT));
        }
        if (const Pen* p = FindPen(object)) {
            // The record is laid out by hand because Pen's own layout differs: style at byte 0,
            // width at 2, two zero bytes at 4, colour at 6.
            uint8_t pen[10] = {};
            std::memcpy(pen, &p->style, 2);
            std::memcpy(pen + 2, &p->width, 2);
            std::memcpy(pen + 6, &p->color, 4);
            int16_t n = static_cast<int16_t>(std::min<int>(size, sizeof pen));
            if (record && n > 0) std::memcpy(record, pen, size_t(n));
            return n;
        }
        return 0;
    });
}

uint16_t CreateFontIndirect(const LOGFONT* font) {
    return w16::Guard<uint16_t>(uint16_t(0), [&]() -> uint16_t {
        if (!font) return 0;
        std::string error;
        // The reason for a failure is dropped; the caller sees only 0.
        return CreateFontObject(*font, &error);
    });
}

int16_t GetClipBox(uint16_t hdc, RECT* rect) {
    return w16::Guard<int16_t>(int16_t(0), [&]() -> int16_t {
        DisplayContext* dc = FindDC(hdc);
        // The clip of a frozen window is its clip all the same.
        Rect clip;
        DrawingTarget target;
        if (!dc || !rect || !WindowTarget(dc->hwnd, &target)) return ERROR_REGION;
        clip = ClipIn(*dc, target.Client());
        if (clip.Empty()) {
            *rect = RECT{0, 0, 0, 0};
            return NULLREGION;
        }
        *rect = ToRECT(clip);
        return SIMPLEREGION;
    });
}

uint16_t CreateRectRgn(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    return w16::Guard<uint16_t>(uint16_t(0), [&]() -> uint16_t {
        // The corners may come in any order: (10, 20, 5, 8) is stored as (5, 8, 10, 20).
        return Store(Region{Rect{std::min(left, right), std::min(top, bottom),
                                 std::max(left, right), std::max(top, bottom)}});
    });
}

int16_t SelectClipRgn(uint16_t hdc, uint16_t region) {
    return w16::Guard<int16_t>(int16_t(0), [&]() -> int16_t {
        DisplayContext* dc = FindDC(hdc);
        if (!dc) return ERROR_REGION;
        // Region 0 removes the clip, which opens the whole client area again.
        if (region == 0) {
            dc->hasClip = false;
            return SIMPLEREGION;
        }
        Region* r = Find<Region>(region);
        if (!r) return ERROR_REGION;
        dc->hasClip = true;
        dc->clip = r->rect;
        // An empty region is still selected, and from then on it clips away all drawing.
        return r->rect.Empty() ? NULLREGION : SIMPLEREGION;
    });
}

uint16_t CreatePen(int16_t style, int16_t width, uint32_t color) {
    return w16::Guard<uint16_t>(uint16_t(0), [&]() -> uint16_t {
        // The style is stored unchecked; StyleDraws treats one it does not know as solid.
        return Store(Pen{style, width, color & 0xFFFFFF});
    });
}

int16_t SetROP2(uint16_t hdc, int16_t mode) {
    return w16::Guard<int16_t>(int16_t(0), [&]() -> int16_t {
        DisplayContext* dc = FindDC(hdc);
        // Combine uses the mode less one as a four-bit truth table, so only 1 to 16 may be stored.
        // Zero is not a mode, which lets it signal failure.
        if (!dc || mode < 1 || mode > 16) return 0;
        int16_t old = dc->rop2;
        dc->rop2 = mode;
        return old;
    });
}

int w16LiveGdiObjects(void) {
    return g_live;
}

} // extern "C"
