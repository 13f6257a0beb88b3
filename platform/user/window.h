// The window system's own objects: picture boxes and list boxes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drawing_target.h"
#include "pixel_store.h"
#include "w16_user.h"

namespace w16 {

struct Window {
    uint16_t handle = 0;
    bool listBox = false;
    int width = 0, height = 0;
    PixelStore pixels; // shared with a display: 0x00RRGGBB, not colour values
    uint16_t font = 0; // the window's own font object
    uint32_t textColor = 0x000000;
    uint32_t backColor = 0xFFFFFF;
    uint16_t codePage = 1252; // of the texts drawn into it: 1252, or 65001 (UTF-8)
    bool frozen = false;      // its pixels stay as they are: drawing into it does nothing
    Rect invalid;
    std::vector<std::string> items;
    // The window's own change and scroll hooks, with the value they are called with.
    W16WindowChangeHook changeHook = nullptr;
    W16WindowScrollHook scrollHook = nullptr;
    void* hookUser = nullptr;
    Rect Client() const { return Rect{0, 0, width, height}; }
};

Window* FindWindow(uint16_t hwnd);

} // namespace w16
