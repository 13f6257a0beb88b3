// What the window system hands the drawing code: the geometry both use, and a window's pixels
// with their size, the part drawing may touch, the window's font and colours, and the notice
// of a change. Neither module sees the other's objects.
#pragma once

#include <algorithm>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "w16.h"

namespace w16 {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return right <= left || bottom <= top; }
};
inline Rect Intersect(const Rect& a, const Rect& b) {
    return Rect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}
inline Rect Union(const Rect& a, const Rect& b) {
    if (a.Empty()) return b;
    if (b.Empty()) return a;
    return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}
inline Rect FromRECT(const RECT& r) {
    return Rect{r.left, r.top, r.right, r.bottom};
}
inline RECT ToRECT(const Rect& r) {
    auto c = [](int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); };
    return RECT{c(r.left), c(r.top), c(r.right), c(r.bottom)};
}

struct DrawingTarget {
    uint16_t hwnd = 0;
    uint32_t* pixels = nullptr; // row by row, width values a row
    int width = 0, height = 0;
    uint16_t font = 0; // the window's own font object
    uint32_t textColor = 0, backColor = 0xFFFFFF;
    uint16_t codePage = 1252;
    bool frozen = false;  // drawing into it does nothing for now
    bool redHigh = false; // pixels hold red in bits 16-23 (0x00RRGGBB), for a display

    Rect Client() const { return Rect{0, 0, width, height}; }
    uint32_t* Row(int y) const { return pixels + size_t(y) * size_t(width); }
    // The pixel of a colour value (0x00BBGGRR). Drawing mixes and combines pixels channel by
    // channel, so it works on pixels of either order alike.
    uint32_t Pixel(uint32_t color) const { return redHigh ? SwapRedBlue(color) : color; }
    static uint32_t SwapRedBlue(uint32_t v) {
        return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    }
    // Fills the part of `r` inside the window with a colour.
    void Fill(const Rect& r, uint32_t color) const { FillPixels(r, Pixel(color)); }
    void FillPixels(const Rect& r, uint32_t pixel) const {
        const Rect c = Intersect(r, Client());
        for (int y = c.top; y < c.bottom; ++y)
            FillRow(Row(y) + c.left, size_t(c.right - c.left), pixel);
    }
    // `n` pixels from `p` on, four a store: the compiler leaves a plain loop of 32-bit stores
    // as it is at -O2, and a page is mostly filled background.
    static void FillRow(uint32_t* p, size_t n, uint32_t pixel) {
        size_t i = 0;
#if defined(__SSE2__)
        const __m128i four = _mm_set1_epi32(int(pixel));
        for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), four);
#endif
        for (; i < n; ++i) p[i] = pixel;
    }
};

// The window system's side. The target of a window; false when there is no such window.
bool WindowTarget(uint16_t hwnd, DrawingTarget* target);
// Reports a change of the window's pixels inside `r` to whoever shows them.
void NoteChange(uint16_t hwnd, const Rect& r);

} // namespace w16
