// A window's frame buffer: mapped pages, private to the process, or of a memory file that a
// display maps as well, so that it shows the pixels where they are drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace w16 {

class PixelStore {
  public:
    PixelStore() = default;
    // Room for `capacity` pixels, `size` of them in use; in a memory file when `shared`.
    // Throws std::bad_alloc when no memory can be had.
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
    }

    uint32_t* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool shared() const { return file_ >= 0; }
    // The memory file, -1 when private; its length is capacity() * 4 bytes.
    int file() const { return file_; }
    // Within the capacity only.
    void resize(size_t size) { size_ = size <= capacity_ ? size : capacity_; }

  private:
    uint32_t* data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
    int file_ = -1;
};

} // namespace w16
