// Lines drawn with the context's pen in one of the sixteen binary drawing modes.
#include <cstdlib>

#include "export_guard.h"
#include "gdi_internal.h"

namespace w16 {
namespace {

// Mode m (1 to 16) is the truth table m - 1 over (pen bit, screen bit): bit 3 for 1/1, bit 2
// for pen 1 / screen 0, bit 1 for pen 0 / screen 1, bit 0 for 0/0.
uint32_t Combine(int16_t mode, uint32_t pen, uint32_t screen) {
    unsigned t = static_cast<unsigned>(mode - 1);
    uint32_t out = 0;
    if (t & 1) out |= ~pen & ~screen;
    if (t & 2) out |= ~pen & screen;
    if (t & 4) out |= pen & ~screen;
    if (t & 8) out |= pen & screen;
    return out & 0xFFFFFF;
}

// Whether the n-th pixel of a line is drawn in a pen style.
bool StyleDraws(int16_t style, int n) {
    switch (style) {
    case PS_DOT:
        return n % 2 == 0;
    case PS_DASH:
        return n % 8 < 6;
    case 3:
        return n % 12 < 6 || n % 12 == 8; // dash dot
    case 4:
        return n % 16 < 6 || n % 16 == 8 || n % 16 == 12;
    case 5:
        return false; // the null pen
    default:
        return true;
    }
}

} // namespace
} // namespace w16

using namespace w16;

extern "C" {

uint32_t MoveTo(uint16_t hdc, int16_t x, int16_t y) {
    return w16::Guard<uint32_t>(uint32_t(0), [&]() -> uint32_t {
        DisplayContext* dc = FindDC(hdc);
        if (!dc) return 0;
        uint32_t old = uint32_t(uint16_t(dc->curX)) | (uint32_t(uint16_t(dc->curY)) << 16);
        dc->curX = x;
        dc->curY = y;
        return old;
    });
}

int16_t LineTo(uint16_t hdc, int16_t x, int16_t y) {
    return w16::Guard<int16_t>(int16_t(0), [&]() -> int16_t {
        DisplayContext* dc = FindDC(hdc);
        Rect clip;
        DrawingTarget w;
        if (!dc || !TargetOf(*dc, &w, &clip)) return 0;
        Pen pen;
        if (const Pen* p = FindPen(dc->pen)) pen = *p;
        // Bresenham from the current position; the end point itself is not drawn.
        int x0 = dc->curX, y0 = dc->curY;
        const int dx = std::abs(x - x0), dy = -std::abs(y - y0);
        const int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
        int err = dx + dy;
        Rect changed;
        for (int n = 0; !(x0 == x && y0 == y); ++n) {
            if (StyleDraws(pen.style, n) && x0 >= clip.left && x0 < clip.right && y0 >= clip.top &&
                y0 < clip.bottom) {
                uint32_t& px = w.Row(y0)[x0];
                px = Combine(dc->rop2, w.Pixel(pen.color), px);
                changed = Union(changed, Rect{x0, y0, x0 + 1, y0 + 1});
            }
            int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
        dc->curX = x;
        dc->curY = y;
        if (!changed.Empty()) NoteChange(w.hwnd, changed);
        return 1;
    });
}

} // extern "C"
