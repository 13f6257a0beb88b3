// What the drawing code offers the window system: contexts for a window and font objects.
#pragma once

#include <cstdint>
#include <string>

#include "drawing_target.h"
#include "w16.h"

namespace w16 {

// The face a window starts with, and its height.
constexpr const char* kDefaultFace = "DejaVu Sans Mono";
constexpr int kDefaultPixelSize = 16;

uint16_t NewDC(uint16_t hwnd);
void FreeDC(uint16_t hdc);
// The window a context draws into, or 0 when there is no such context.
uint16_t ContextWindow(uint16_t hdc);
// The clip a context draws with, inside its window's client area; false for no context.
bool ContextClip(uint16_t hdc, const Rect& client, Rect* clip);
// A font object made from a logical font; 0, with the reason, when there is no such face.
uint16_t CreateFontObject(const LOGFONT& lf, std::string* error);
void DeleteGdiObject(uint16_t h);

} // namespace w16
