// Shared inside the drawing code: display contexts and the other GDI objects.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "drawing_target.h"
#include "gdi.h"
#include "w16.h"

namespace w16 {

class FontFace; // fonts.h

struct DisplayContext {
    uint16_t hwnd = 0;
    uint16_t font = 0;
    uint16_t pen = 0;
    uint32_t textColor = 0, backColor = 0xFFFFFF;
    int16_t bkMode = OPAQUE;
    int16_t rop2 = R2_COPYPEN;
    uint16_t codePage = 1252;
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
// The window a context draws into and the part of it that drawing may touch; false when the
// window is gone.
bool TargetOf(const DisplayContext& dc, DrawingTarget* target, Rect* clip);
const Pen* FindPen(uint16_t h);
FontObject* FindFont(uint16_t h);
// The face a context draws with: its selected font, else its window's.
FontFace* ContextFace(const DisplayContext& dc);

} // namespace w16
