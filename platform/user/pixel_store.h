// A window's frame buffer: mapped pages, private to the process, or of a memory file that a
// display maps as well, so that it shows the pixels where they are drawn. A shared store is a
// ring: its file is mapped twice, one mapping right after the other, so that the frame starts
// at any pixel of the file and still reads as one block; a vertical scroll turns the ring
// instead of moving every pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace w16 {

class PixelStore {
  public:
    PixelStore() = default;
    // Room for `capacity` pixels, `size` of them in use; in a memory file when `shared`, its
    // capacity then rounded up to whole pages. Throws std::bad_alloc when no memory can be had.
    PixelStore(size_t size, size_t capacity, bool shared);
    ~PixelStore();
    PixelStore(PixelStore&& other) noexcept { swap(other); }
    PixelStore& operator=(PixelStore&& other) noexcept {
        PixelStore(std::move(other)).swap(*this);
        return *this;
    }
    void swap(PixelStore& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(file_, other.file_);
        std::swap(base_, other.base_);
        std::swap(start_, other.start_);
    }

    uint32_t* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool shared() const { return file_ >= 0; }
    // The memory file, -1 when private; its length is capacity() * 4 bytes.
    int file() const { return file_; }
    // Within the capacity only.
    void resize(size_t size) { size_ = size <= capacity_ ? size : capacity_; }
    // Whether Rotate can turn it: a shared store with room.
    bool Rings() const { return base_ != nullptr; }
    // Turns the ring: data()[0] becomes the pixel that was data()[pixels] (which may be
    // negative); every pixel keeps its place in the file.
    void Rotate(std::ptrdiff_t pixels);
    // Where data()[0] lies in the memory file, in pixels.
    size_t start() const { return start_; }
    // Makes a shared store of `capacity` pixels on a thread of its own, its pages made: the
    // next shared store asked for that it holds, without much room to spare, is that one.
    // Making the pages of a frame takes milliseconds (7 ms for 1920 x 1080 here). 0: the one
    // made and not taken goes.
    static void Prepare(size_t capacity);
    // The store of a window that goes: while a preparation holds (until Prepare(0)) and none is
    // made and not taken, a shared ring serves as the one made ahead, its pages made already.
    // Otherwise it goes.
    static void GiveBack(PixelStore&& store);

  private:
    struct Made {};
    PixelStore(Made, size_t capacity);
    void MakeRing(size_t size, size_t capacity, bool shared, bool ahead = false);
    bool TakeSpare(size_t size, size_t capacity);
    void LetGo(size_t from, size_t to);
    uint32_t* data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
    int file_ = -1;
    uint32_t* base_ = nullptr; // a ring's two mappings, data_ within the first
    size_t start_ = 0;         // data_ - base_
};

} // namespace w16
