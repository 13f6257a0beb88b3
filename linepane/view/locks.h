// Scoped access to global blocks and display contexts: a lock or context lasts exactly as long
// as the operation that needs it.
#pragma once

#include <cstdint>
#include <span>

#include "w16.h"

namespace linepane {

template <typename T> class BlockLock {
  public:
    explicit BlockLock(uint16_t h) : h_(h), p_(static_cast<T*>(GlobalLock(h))) {}
    ~BlockLock() {
        if (p_) GlobalUnlock(h_);
    }
    BlockLock(const BlockLock&) = delete;
    BlockLock& operator=(const BlockLock&) = delete;
    T* get() const { return p_; }
    T& operator[](size_t i) const { return p_[i]; }
    explicit operator bool() const { return p_ != nullptr; }
    // The block as elements of T (its size rounded down).
    std::span<T> span() const {
        return p_ ? std::span<T>(p_, GlobalSize(h_) / sizeof(T)) : std::span<T>();
    }

  private:
    uint16_t h_;
    T* p_;
};

class WindowDC {
  public:
    explicit WindowDC(uint16_t hwnd) : hwnd_(hwnd), hdc_(GetDC(hwnd)) {}
    ~WindowDC() {
        if (hdc_) ReleaseDC(hwnd_, hdc_);
    }
    WindowDC(const WindowDC&) = delete;
    WindowDC& operator=(const WindowDC&) = delete;
    uint16_t get() const { return hdc_; }

  private:
    uint16_t hwnd_;
    uint16_t hdc_;
};

// A clip region selected into a context that keeps the left margin free, for painting lines.
class MarginClip {
  public:
    MarginClip(uint16_t hdc, int16_t charWidth) : hdc_(hdc) {
        RECT box;
        GetClipBox(hdc, &box);
        rgn_ = CreateRectRgn(charWidth, 0, box.right, box.bottom);
        SelectClipRgn(hdc, rgn_);
    }
    ~MarginClip() {
        SelectClipRgn(hdc_, 0);
        DeleteObject(rgn_);
    }
    MarginClip(const MarginClip&) = delete;
    MarginClip& operator=(const MarginClip&) = delete;

  private:
    uint16_t hdc_;
    uint16_t rgn_;
};

} // namespace linepane
