// Probes of a window's pixels: one pixel, all of them, and whether all or any of a rectangle
// has a colour. Colour values hold red in the low byte.
#pragma once

#include <cstdint>
#include <vector>

#include "w16.h"

namespace lptest {

inline uint32_t PixelAt(uint16_t hwnd, int x, int y) {
    int w, h;
    const uint32_t* p = w16WindowPixels(hwnd, &w, &h);
    return p[size_t(y) * size_t(w) + size_t(x)];
}

inline std::vector<uint32_t> AllPixels(uint16_t hwnd) {
    int w, h;
    const uint32_t* p = w16WindowPixels(hwnd, &w, &h);
    return std::vector<uint32_t>(p, p + size_t(w) * size_t(h));
}

// Whether every pixel of the rectangle from (l, t) to (r, b), b and r excluded, has the colour.
inline bool AllOf(uint16_t hwnd, int l, int t, int r, int b, uint32_t color) {
    for (int y = t; y < b; ++y)
        for (int x = l; x < r; ++x)
            if (PixelAt(hwnd, x, y) != color) return false;
    return true;
}

// Whether any pixel of the rectangle has the colour.
inline bool AnyOf(uint16_t hwnd, int l, int t, int r, int b, uint32_t color) {
    for (int y = t; y < b; ++y)
        for (int x = l; x < r; ++x)
            if (PixelAt(hwnd, x, y) == color) return true;
    return false;
}

} // namespace lptest
