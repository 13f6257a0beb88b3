// Shared inside the platform stand-in: windows, display contexts and the other GDI objects, and
// the rectangle arithmetic that every drawing operation clips with.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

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

class FontFace; // fonts.h

struct Window {
    uint16_t handle = 0;
    bool listBox = false;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint16_t font = 0; // the window's own font object
    uint32_t textColor = 0x000000;
    uint32_t backColor = 0xFFFFFF;
    Rect invalid;
    std::vector<std::string> items;
    Rect Client() const { return Rect{0, 0, width, height}; }
};

Window* FindWindow(uint16_t hwnd);
// Reports a change of the window's pixels inside `r` to the change hook, if one is installed.
void NoteChange(Window& w, const Rect& r);
void FillRect(Window& w, const Rect& r, uint32_t color);

struct DisplayContext {
    uint16_t hwnd = 0;
    uint16_t font = 0;
    uint16_t pen = 0;
    uint32_t textColor = 0, backColor = 0xFFFFFF;
    int16_t bkMode = OPAQUE;
    int16_t rop2 = R2_COPYPEN;
    bool hasClip = false;
    Rect clip;
    int curX = 0, curY = 0;
};

struct Pen {
    int16_t style = PS_SOLID;
    int16_t width = 1;
    uint32_t color = 0;
};

struct FontObject {
    LOGFONT logFont{};
    std::shared_ptr<FontFace> face;
};

DisplayContext* FindDC(uint16_t hdc);
// The window a context draws into and the part of it that drawing may touch.
Window* DrawTarget(const DisplayContext& dc, Rect* clip);
const Pen* FindPen(uint16_t h);
FontObject* FindFont(uint16_t h);
// The face a context draws with: its selected font, else its window's.
FontFace* ContextFace(const DisplayContext& dc);
uint16_t CreateFontObject(const LOGFONT& lf, std::string* error);
void DeleteGdiObject(uint16_t h);
uint16_t NewDC(uint16_t hwnd);
void FreeDC(uint16_t hdc);

} // namespace w16
