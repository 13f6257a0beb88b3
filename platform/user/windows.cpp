// Windows of the classes "PictureBox" and "ListBox", their messages, scrolling and painting.
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>

#include "../gdi/gdi.h"
#include "export_guard.h"
#include "handle_table.h"
#include "w16_test.h"
#include "window.h"

namespace w16 {
namespace {

// Keeps the windows in a handle table and lets the exported functions reach their frames, colours,
// fonts and hooks through FindWindow. Background fills go through a DrawingTarget that TargetOf
// builds from the window, and NoteChange reports changed areas to a hook. Areas to be painted
// gather in the window's invalid rectangle, from InvalidateRect and ScrollWindow, until
// UpdateWindow fills them with the background colour.
bool NoWindow(const std::unique_ptr<Window>& w) {
    return !w;
}
using WindowTable = HandleTable<std::unique_ptr<Window>, NoWindow>;
WindowTable& Windows() {
    // Made at the first call and never destroyed, so the table can be used during static
    // initialisation and exit.
    static auto& windows = *new WindowTable;
    return windows;
}
int g_live = 0;
W16WindowChangeHook g_changeHook = nullptr;
void* g_changeUser = nullptr;
W16WindowScrollHook g_scrollHook = nullptr;
void* g_scrollUser = nullptr;

// Bounds a frame to 16384 x 16384 = 268,435,456 pixels, 1 GiB at 4 bytes each.
constexpr int kMaxSide = 16384;

// A side of 0 passes, so a window may have no pixels at all.
bool ValidSize(int width, int height) {
    return width >= 0 && height >= 0 && width <= kMaxSide && height <= kMaxSide;
}

uint16_t WindowFont(const char* face, int pixelHeight, bool bold, bool italic, std::string* err) {
    LOGFONT lf{};
    // A negative lfHeight asks for the height of the characters rather than of their cell: 13 is
    // passed as -13.
    lf.lfHeight = static_cast<int16_t>(-(pixelHeight > 0 ? pixelHeight : kDefaultPixelSize));
    lf.lfWeight = bold ? 700 : 400;
    lf.lfItalic = italic;
    lf.lfPitchAndFamily = 1; // fixed pitch
    // At most LF_FACESIZE - 1 characters go into a zeroed array, so the name always ends with a
    // zero.
    std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontObject(lf, err);
}

// The target gets the frame's present address, so it must not be kept across a turn of the ring or
// a change of store.
DrawingTarget TargetOf(Window& w) {
    return DrawingTarget{w.handle,    w.pixels.data(), w.width,    w.height, w.font,
                         w.textColor, w.backColor,     w.codePage, w.frozen, w.pixels.shared()};
}

void Fill(Window& w, const Rect& r, uint32_t color) {
    TargetOf(w).Fill(r, color);
}

// A picture box without a stored picture paints an invalid area in its background colour.
void PaintInvalid(Window& w) {
    Rect r = Intersect(w.invalid, w.Client());
    // Cleared before the tests, so a list box or a frozen window forgets the area instead of
    // painting it later.
    w.invalid = Rect{};
    if (r.Empty() || w.listBox || w.frozen) return;
    Fill(w, r, w.backColor);
    NoteChange(w.handle, r);
}

} // namespace

// The table stays the owner: the pointer is good until w16DestroyWindow resets the slot.
Window* FindWindow(uint16_t hwnd) {
    std::unique_ptr<Window>* w = Windows().Find(hwnd);
    return w ? w->get() : nullptr;
}

void NoteChange(uint16_t hwnd, const Rect& r) {
    // The process-wide hook goes before the window's own, which is looked up only when the former
    // is not set.
    const Window* w = g_changeHook ? nullptr : FindWindow(hwnd);
    if (!g_changeHook && !(w && w->changeHook)) return;
    RECT changed = ToRECT(r);
    if (g_changeHook) return g_changeHook(hwnd, &changed, g_changeUser);
    w->changeHook(hwnd, &changed, w->hookUser);
}

bool WindowTarget(uint16_t hwnd, DrawingTarget* target) {
    Window* w = FindWindow(hwnd);
    if (!w) return false;
    *target = TargetOf(*w);
    return true;
}

} // namespace w16

using namespace w16;

extern "C" {

uint16_t w16CreateWindow(const char* cls, int width, int height) {
    return w16::Guard<uint16_t>(uint16_t(0), [&]() -> uint16_t {
        if (!cls || !ValidSize(width, height)) return 0;
        bool listBox = strcasecmp(cls, "ListBox") == 0;
        if (!listBox && strcasecmp(cls, "PictureBox") != 0) return 0;
        auto w = std::make_unique<Window>();
        w->listBox = listBox;
        w->width = width;
        w->height = height;
        w->pixels = PixelStore(size_t(width) * size_t(height), 0, false);
        // A new frame is private and holds colour values, so the background is written as it is.
        DrawingTarget::FillRow(w->pixels.data(), w->pixels.size(), w->backColor);
        if (!listBox) {
            std::string error;
            w->font = WindowFont(kDefaultFace, kDefaultPixelSize, false, false, &error);
            if (!w->font) {
                std::fprintf(stderr, "w16: cannot create a picture box: %s\n", error.c_str());
                return 0;
            }
        }
        auto& windows = Windows();
        const uint16_t h = windows.Take();
        if (h == 0) {
            // The font is a plain handle that destroying a Window does not release, so it is
            // deleted by hand here; the pixels go with `w`.
            DeleteGdiObject(w->font);
            return 0;
        }
        w->handle = h;
        windows[h] = std::move(w);
        ++g_live;
        return h;
    });
}

int w16DestroyWindow(uint16_t hwnd) {
    return w16::Guard<int>(-1, [&]() -> int {
        Window* w = FindWindow(hwnd);
        if (!w) return -1;
        DeleteGdiObject(w->font);
        // A frame made ahead is about to be asked for: this one's pages are made already.
        if (w->pixels.shared()) PixelStore::GiveBack(std::move(w->pixels));
        // Every pointer that FindWindow gave for this window is invalid from here on.
        Windows()[hwnd].reset();
        --g_live;
        return 0;
    });
}

int w16IsWindow(uint16_t hwnd) {
    return w16::Guard<int>(0, [&]() -> int { return FindWindow(hwnd) != nullptr; });
}
int w16LiveWindows(void) {
    return g_live;
}

int w16ResizeWindow(uint16_t hwnd, int width, int height) {
    return w16::Guard<int>(-1, [&]() -> int {
        Window* w = FindWindow(hwnd);
        if (!w || !ValidSize(width, height)) return -1;
        if (width == w->width && height == w->height) return 0;
        const size_t need = size_t(width) * size_t(height);
        // Pointers, not element references: a window 0 pixels wide or high has no pixels at all.
        const int rows = std::min(height, w->height), columns = std::min(width, w->width);
        // The background in the frame's own pixel order, as a shared frame has red and blue the
        // other way round.
        const uint32_t back = TargetOf(*w).Pixel(w->backColor);
        if (need <= w->pixels.capacity()) {
            // In place, as a window that shrinks needs no second frame buffer: rows move to
            // their new stride from the end where no row still to move is overwritten.
            if (need > w->pixels.size()) w->pixels.resize(need);
            uint32_t* p = w->pixels.data();
            // Takes row y from the old stride to the new and fills what the old row did not reach.
            // From 4 wide to 6, row 2 goes from offset 8 to 12 and the two pixels at 16 are
            // filled.
            const auto move = [&](int y) {
                uint32_t* dst = p + size_t(y) * size_t(width);
                if (columns > 0)
                    std::memmove(dst, p + size_t(y) * size_t(w->width),
                                 size_t(columns) * sizeof(uint32_t));
                const int kept = std::max(columns, 0);
                DrawingTarget::FillRow(dst + kept, size_t(width - kept), back);
            };
            if (width <= w->width) {
                for (int y = 0; y < rows; ++y) move(y);
            } else {
                // Last row first: from 4 wide to 6, row 1 lands on offsets 6 to 11, where the old
                // row 2 (8 to 11) must have been moved away already.
                for (int y = rows - 1; y >= 0; --y) move(y);
            }
            const size_t kept = size_t(std::max(rows, 0)) * size_t(width);
            DrawingTarget::FillRow(p + kept, need - kept, back);
            // The capacity stays, so a window that shrank can grow back within it without a new
            // store.
            w->pixels.resize(need);
        } else {
            // A shared window gets another memory file here; a mapping of the old one no longer
            // shows the window.
            PixelStore pixels(need, 0, w->pixels.shared());
            // Filled in full, as a shared store may be one that a destroyed window gave back, with
            // its pixels still in it.
            DrawingTarget::FillRow(pixels.data(), need, back);
            for (int y = 0; columns > 0 && y < rows; ++y) {
                const uint32_t* src = w->pixels.data() + size_t(y) * size_t(w->width);
                std::copy(src, src + columns, pixels.data() + size_t(y) * size_t(width));
            }
            w->pixels.swap(pixels);
        }
        w->width = width;
        w->height = height;
        // Pixels gained by growing have the background already, so they are not added to the
        // invalid area.
        w->invalid = Intersect(w->invalid, w->Client());
        NoteChange(w->handle, w->Client());
        return 0;
    });
}

int w16SetWindowFont(uint16_t hwnd, const char* face, int pixelHeight, int bold, int italic) {
    return w16::Guard<int>(-1, [&]() -> int {
        Window* w = FindWindow(hwnd);
        if (!w || !face || std::strlen(face) >= LF_FACESIZE) return -1;
        std::string error;
        uint16_t font = WindowFont(face, pixelHeight, bold, italic, &error);
        if (!font) return -1;
        // The old font goes only once the new one exists, so a failure leaves the window as it
        // was.
        DeleteGdiObject(w->font);
        w->font = font;
        return 0;
    });
}

int w16SetWindowColors(uint16_t hwnd, uint32_t text, uint32_t back) {
    return w16::Guard<int>(-1, [&]() -> int {
        Window* w = FindWindow(hwnd);
        if (!w) return -1;
        // The low 24 bits count: 0x02123456 becomes 0x123456. What is drawn already keeps its
        // colours.
        w->textColor = text & 0xFFFFFF;
        w->backColor = back & 0xFFFFFF;
        return 0;
    });
}

int w16FreezeWindow(uint16_t hwnd, int frozen) {
    return w16::Guard<int>(-1, [&]() -> int {
        Window* w = FindWindow(hwnd);
        if (!w) return -1;
        w->frozen = frozen != 0;
        return 0;
    });
}

int w16SetWindowCodePage(uint16_t hwnd, int codePage) {
    return w16::Guard<int>(-1, [&]() -> int {
        Window* w = FindWindow(hwnd);
        if (!w || (codePage != 1252 && codePage != 65001)) return -1;
        w->codePage = uint16_t(codePage);
        return 0;
    });
}

int w16GetWindowCodePage(uint16_t hwnd) {
    return w16::Guard<int>(-1, [&]() -> int {
        Window* w = FindWindow(hwnd);
        return w ? int(w->codePage) : -1;
    });
}

int w16GetWindowColors(uint16_t hwnd, uint32_t* text, uint32_t* back) {
    return w16::Guard<int>(-1, [&]() -> int {
        Window* w = FindWindow(hwnd);
        if (!w) return -1;
        if (text) *text = w->textColor;
        if (back) *back = w->backColor;
        return 0;
    });
}

int w16ShareWindowPixels(uint16_t hwnd) {
    return w16::Guard<int>(-1, [&]() -> int {
        Window* w = FindWindow(hwnd);
        if (!w) return -1;
        if (w->pixels.shared()) return 0;
        // The frame moves to a new address, so pointers got from w16WindowPixels before are no
        // longer valid.
        PixelStore shared(w->pixels.size(), w->pixels.capacity(), true);
        const uint32_t* from = w->pixels.data();
        // Colour values have red in the low byte and a display wants it in the third: 0x0000FF
        // becomes 0xFF0000.
        for (size_t i = 0; i < w->pixels.size(); ++i)
            shared.data()[i] = DrawingTarget::SwapRedBlue(from[i]);
        w->pixels.swap(shared);
        return 0;
    });
}

int w16PrepareWindowPixels(int width, int height) {
    return w16::Guard<int>(-1, [&]() -> int {
        if (width == 0 && height == 0) {
            PixelStore::Prepare(0);
            return 0;
        }
        if (!ValidSize(width, height) || width == 0 || height == 0) return -1;
        // Returns without waiting for the pages. A spare made for 1920 x 1080 (2,073,600 pixels)
        // serves a shared frame of 1600 x 1080, as the 345,600 left over are within a quarter of
        // 1,728,000; for 1600 x 1000 it is too large and stays. While one is being made or waits,
        // another size asked for changes nothing.
        PixelStore::Prepare(size_t(width) * size_t(height));
        return 0;
    });
}

// Pixel (x, y) of the frame lies in the file at (start + y * width + x) modulo the capacity: with
// start 4000, width 64 and capacity 4096, pixel (0, 2) is at 4128 - 4096 = 32. ScrollWindow
// changes the start when it turns the ring.
size_t w16WindowPixelStart(uint16_t hwnd) {
    Window* w = FindWindow(hwnd);
    return w ? w->pixels.start() : 0;
}

// The descriptor still belongs to the window's store, which closes it when it goes, so the caller
// must not close it. The length is that of the file, not of its two mappings.
int w16WindowPixelFile(uint16_t hwnd, size_t* bytes) {
    Window* w = FindWindow(hwnd);
    if (!w || !w->pixels.shared()) return -1;
    if (bytes) *bytes = w->pixels.capacity() * sizeof(uint32_t);
    return w->pixels.file();
}

// The address holds until the frame is resized into a new store, shared or turned by a scroll.
const uint32_t* w16WindowPixels(uint16_t hwnd, int* width, int* height) {
    Window* w = FindWindow(hwnd);
    if (width) *width = w ? w->width : 0;
    if (height) *height = w ? w->height : 0;
    return w ? w->pixels.data() : nullptr;
}

int w16ListBoxCount(uint16_t hwnd) {
    return w16::Guard<int>(-1, [&]() -> int {
        Window* w = FindWindow(hwnd);
        return w && w->listBox ? static_cast<int>(w->items.size()) : -1;
    });
}

// The pointer is into the item itself; adding another item may move it.
const char* w16ListBoxItem(uint16_t hwnd, int i) {
    Window* w = FindWindow(hwnd);
    if (!w || !w->listBox || i < 0 || size_t(i) >= w->items.size()) return nullptr;
    return w->items[size_t(i)].c_str();
}

void w16SetWindowChangeHook(W16WindowChangeHook hook, void* user) {
    g_changeHook = hook;
    g_changeUser = user;
}

void w16SetWindowScrollHook(W16WindowScrollHook hook, void* user) {
    g_scrollHook = hook;
    g_scrollUser = user;
}

int w16SetWindowHooks(uint16_t hwnd, W16WindowChangeHook change, W16WindowScrollHook scroll,
                      void* user) {
    return w16::Guard<int>(-1, [&]() -> int {
        Window* w = FindWindow(hwnd);
        if (!w) return -1;
        w->changeHook = change;
        w->scrollHook = scroll;
        w->hookUser = user;
        return 0;
    });
}

uint16_t GetDC(uint16_t hwnd) {
    return w16::Guard<uint16_t>(uint16_t(0), [&]() -> uint16_t { return NewDC(hwnd); });
}

int16_t ReleaseDC(uint16_t hwnd, uint16_t hdc) {
    return w16::Guard<int16_t>(int16_t(0), [&]() -> int16_t {
        // A context of another window is refused and stays alive.
        if (ContextWindow(hdc) != hwnd) return 0;
        FreeDC(hdc);
        return 1;
    });
}

void GetClientRect(uint16_t hwnd, RECT* rect) {
    w16::Guard([&] {
        if (!rect) return;
        Window* w = FindWindow(hwnd);
        *rect = w ? ToRECT(w->Client()) : RECT{0, 0, 0, 0};
    });
}

int32_t SendMessage(uint16_t hwnd, uint16_t msg, uint16_t wParam, uint32_t lParam) {
    return w16::Guard<int32_t>(int32_t(-1), [&]() -> int32_t {
        Window* w = FindWindow(hwnd);
        if (!w) return 0;
        if (w->listBox) {
            if (msg == LB_ADDSTRING) {
                const char* text = static_cast<const char*>(w16FarToPtr(lParam));
                if (!text) return -1; // LB_ERR
                uint32_t room = w16FarRemaining(lParam);
                // Reads `room` bytes at most, so a text without a zero ends there.
                w->items.emplace_back(text, strnlen(text, room));
                return static_cast<int32_t>(w->items.size() - 1);
            }
            if (msg == LB_GETCOUNT) return static_cast<int32_t>(w->items.size());
            return 0;
        }
        if (msg == WM_ERASEBKGND) {
            // Answers 1, erased, although nothing was drawn, so that the caller takes the message
            // as handled.
            if (w->frozen) return 1;
            Rect clip = w->Client();
            // Only a context of this very window narrows the area; with another value in wParam
            // the whole client area is erased.
            if (ContextWindow(wParam) == hwnd) ContextClip(wParam, w->Client(), &clip);
            Fill(*w, clip, w->backColor);
            NoteChange(hwnd, clip);
            return 1;
        }
        return 0;
    });
}

void InvalidateRect(uint16_t hwnd, const RECT* rect, int16_t) {
    w16::Guard([&] {
        Window* w = FindWindow(hwnd);
        if (!w) return;
        // One rectangle holds all that is invalid, so two areas apart from each other become the
        // one around both. A null `rect` stands for the whole client area.
        w->invalid =
            Union(w->invalid, Intersect(rect ? FromRECT(*rect) : w->Client(), w->Client()));
    });
}

void ScrollWindow(uint16_t hwnd, int16_t dx, int16_t dy, const RECT* scroll, const RECT* clip) {
    w16::Guard([&] {
        Window* w = FindWindow(hwnd);
        if (!w || w->frozen) return;
        // Pixels of the scroll area move; they may land anywhere inside the clip rectangle (the
        // client area when none is given), and the part of the area they leave is uncovered.
        const Rect area = Intersect(scroll ? FromRECT(*scroll) : w->Client(), w->Client());
        if (area.Empty()) return;
        const Rect bounds = clip ? Intersect(FromRECT(*clip), w->Client()) : w->Client();
        const Rect shifted{area.left + dx, area.top + dy, area.right + dx, area.bottom + dy};
        // In a client area of 100 x 100 scrolled whole by dy = -10, `shifted` is rows -10 to 90
        // and `moved` rows 0 to 90.
        const Rect moved = Intersect(shifted, bounds);
        if (!moved.Empty()) {
            // A display told first moves what it shows while the frame's rows move here.
            const bool told = g_scrollHook || w->scrollHook;
            // The scroll hook takes the place of the NoteChange calls below, so a scroll is
            // reported one way or the other, not both.
            if (told) {
                const RECT r = ToRECT(Union(moved, Intersect(area, bounds)));
                if (g_scrollHook)
                    g_scrollHook(w->handle, dx, dy, &r, g_scrollUser);
                else
                    w->scrollHook(w->handle, dx, dy, &r, w->hookUser);
            }
            const int n = moved.right - moved.left;
            // A scroll up or down of the frame's top rows across its width (a page of whole
            // lines, a part row below it) turns the ring of rows; the rows it uncovers and
            // those below the area get back the pixels that moving the rows would have left.
            const Rect client = w->Client();
            // Rows scrolled, rows in the area (counted from the top, as the ring case wants
            // area.top at 0) and rows in the frame.
            const int k = dy < 0 ? -dy : dy, a = area.bottom, h = w->height;
            // A turn shifts every pixel of the frame, hence whole rows, no sideways part and no
            // narrower clip. 2 * k <= a keeps a - 2 * k, the first row copied back after a scroll
            // up, from falling below 0.
            const bool ring = dx == 0 && area.left == client.left && area.top == client.top &&
                              area.right == client.right && bounds.top == client.top &&
                              bounds.bottom == client.bottom && bounds.left == client.left &&
                              bounds.right == client.right && 2 * k < h && 2 * k <= a;
            if (ring && w->pixels.Rings()) {
                const size_t row = size_t(w->width), rowBytes = row * sizeof(uint32_t);
                // Asks for data() at each use, because Rotate changes it.
                const auto at = [&](int y) { return w->pixels.data() + size_t(y) * row; };
                // Turning the ring down leaves k rows at the top that were past the frame's end
                // (they are not kept): rows below the area are put k rows up before it turns,
                // where they come back to their places.
                if (dy > 0 && a + k < h)
                    std::memmove(at(a), at(a + k), size_t(h - a - k) * rowBytes);
                // The sign turns over: with dy = -10 the ring goes forward ten rows, and row y
                // shows what row y + 10 showed.
                w->pixels.Rotate(-std::ptrdiff_t(dy) * std::ptrdiff_t(row));
                // With h = 100, a = 80 and k = 10, a scroll up leaves rows 0 to 69 right, and rows
                // 70 to 99 are fetched back from 60 to 89. A scroll down has rows 10 to 89 right
                // by the turn, 90 to 99 by the move before it, and fetches rows 0 to 9 from 10 to
                // 19.
                if (dy > 0) {
                    // Rows [0, k) as they were: now at [k, 2k).
                    std::memcpy(at(0), at(k), size_t(k) * rowBytes);
                } else {
                    // Rows [a - k, h) as they were: now at [a - 2k, h - k).
                    std::memmove(at(a - k), at(a - 2 * k), size_t(h - a + k) * rowBytes);
                }
                if (!told) NoteChange(hwnd, moved);
            } else {
                // Row y of the target comes from row y - dy, dx pixels to the side. In a purely
                // sideways scroll both lie in the same row and may overlap, which memmove allows.
                auto copyRow = [&](int y) {
                    const uint32_t* src = w->pixels.data() + (size_t(y - dy) * size_t(w->width) +
                                                              size_t(moved.left - dx));
                    uint32_t* dst =
                        w->pixels.data() + (size_t(y) * size_t(w->width) + size_t(moved.left));
                    std::memmove(dst, src, size_t(n) * sizeof(uint32_t));
                };
                // Scrolling down by 10, row 20 reads row 10, so it must be copied before row 10 is
                // overwritten: bottom row first. Scrolling up is the reverse.
                if (dy > 0) {
                    for (int y = moved.bottom - 1; y >= moved.top; --y) copyRow(y);
                } else {
                    for (int y = moved.top; y < moved.bottom; ++y) copyRow(y);
                }
                if (!told) NoteChange(hwnd, moved);
            }
        }
        Rect uncovered;
        if (dy > 0)
            uncovered = Union(uncovered, Rect{area.left, area.top, area.right, shifted.top});
        // For rows 0 to 100 and dy = -10, shifted.bottom is 90 and the strip is rows 90 to 100.
        if (dy < 0)
            uncovered = Union(uncovered, Rect{area.left, shifted.bottom, area.right, area.bottom});
        if (dx > 0)
            uncovered = Union(uncovered, Rect{area.left, area.top, shifted.left, area.bottom});
        if (dx < 0)
            uncovered = Union(uncovered, Rect{shifted.right, area.top, area.right, area.bottom});
        // Cut to the area because a scroll by more than its height puts the strip's edge outside:
        // dy = -150 over 100 rows gives -50 to 100, of which 0 to 100 remains. Nothing is painted
        // until UpdateWindow.
        w->invalid = Union(w->invalid, Intersect(Intersect(uncovered, area), bounds));
    });
}

void UpdateWindow(uint16_t hwnd) {
    w16::Guard([&] {
        if (Window* w = FindWindow(hwnd)) PaintInvalid(*w);
    });
}

} // extern "C"
