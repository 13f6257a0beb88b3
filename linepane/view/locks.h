// Scoped ownership of the platform's resources: a block, a lock, a file, a display context or
// its colours lasts exactly as long as the operation that needs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "w16.h"

namespace linepane {

// The blocks the library keeps: moveable, zero-initialised, shareable (0x2042).
constexpr uint16_t kBlockFlags = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_SHARE;
// The two short-lived working copies: moveable and shareable (0x2002, the Open dialog's
// result), and fixed and shareable (0x2000, the word helper's).
constexpr uint16_t kCopyFlags = GMEM_MOVEABLE | GMEM_SHARE;
constexpr uint16_t kFixedCopyFlags = GMEM_SHARE;

// A global block owned by a scope: freed when the scope ends, unless its ownership passed on
// (release). Free() ends a block that a record holds by handle.
class GlobalBlock {
  public:
    GlobalBlock() = default;
    GlobalBlock(uint16_t flags, uint32_t size) : h_(GlobalAlloc(flags, size)) {}
    ~GlobalBlock() { Free(h_); }
    GlobalBlock(GlobalBlock&& other) noexcept : h_(other.release()) {}
    GlobalBlock& operator=(GlobalBlock&& other) noexcept {
        if (this != &other) {
            Free(h_);
            h_ = other.release();
        }
        return *this;
    }
    uint16_t get() const { return h_; }
    explicit operator bool() const { return h_ != 0; }
    // The handle, now someone else's to free.
    uint16_t release() { return std::exchange(h_, 0); }
    // Frees the block a handle names, and clears the handle.
    static void Free(uint16_t& h) {
        if (h) GlobalFree(std::exchange(h, 0));
    }

  private:
    uint16_t h_ = 0;
};

template <typename T> class BlockLock {
  public:
    explicit BlockLock(uint16_t h) : h_(h), p_(static_cast<T*>(GlobalLock(h))) {}
    ~BlockLock() {
        if (p_) GlobalUnlock(h_);
    }
    BlockLock(const BlockLock&) = delete;
    BlockLock& operator=(const BlockLock&) = delete;
    T* get() const { return p_; }
    T& operator[](std::ptrdiff_t i) const { return p_[i]; }
    explicit operator bool() const { return p_ != nullptr; }
    // The block as elements of T (its size rounded down).
    std::span<T> span() const {
        return p_ ? std::span<T>(p_, GlobalSize(h_) / sizeof(T)) : std::span<T>();
    }

  private:
    uint16_t h_;
    T* p_;
};

// A file handle closed when the scope ends.
class OpenedFile {
  public:
    OpenedFile(const char* name, uint16_t mode) : h_(name ? OpenFile(name, &of_, mode) : -1) {}
    ~OpenedFile() {
        if (h_ >= 0) _lclose(h_);
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    int16_t get() const { return h_; }
    bool ok() const { return h_ >= 0; }
    // What the open reported: nErrCode 2 when the file does not exist.
    const OFSTRUCT& status() const { return of_; }
    // Closes now; false when closing failed.
    bool Close() {
        const int16_t h = std::exchange(h_, int16_t(-1));
        return h < 0 || _lclose(h) == 0;
    }
    // Reads exactly `count` bytes.
    bool ReadAll(void* buffer, int32_t count) { return _hread(h_, buffer, count) == count; }

  private:
    OFSTRUCT of_{};
    int16_t h_;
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

// Colours set into a context for a scope, and the earlier ones set back at its end.
class ContextColors {
  public:
    ContextColors(uint16_t hdc, uint32_t back, uint32_t text)
        : hdc_(hdc), back_(SetBkColor(hdc, back)), text_(SetTextColor(hdc, text)) {}
    ~ContextColors() {
        SetBkColor(hdc_, back_);
        SetTextColor(hdc_, text_);
    }
    ContextColors(const ContextColors&) = delete;
    ContextColors& operator=(const ContextColors&) = delete;

  private:
    uint16_t hdc_;
    uint32_t back_, text_;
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
