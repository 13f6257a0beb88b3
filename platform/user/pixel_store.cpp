#include "pixel_store.h"

#include <new>
#include <numeric>
#include <sys/mman.h>
#include <unistd.h>

namespace w16 {

namespace {

constexpr size_t kPagePixels = 4096 / sizeof(uint32_t);

// The capacity of a ring of rows of `row` pixels that holds `capacity`: whole rows in whole
// pages. 0 when that takes more than a quarter more (an odd width can need 1,024 rows a page).
size_t RingCapacity(size_t capacity, size_t row) {
    const size_t unit = std::lcm(row, kPagePixels);
    if (unit == 0 || capacity > SIZE_MAX / 8 - unit) return 0;
    const size_t ring = (capacity + unit - 1) / unit * unit;
    return ring <= capacity + capacity / 4 + kPagePixels ? ring : 0;
}

} // namespace

PixelStore::PixelStore(size_t size, size_t capacity, bool shared, size_t rowPixels) {
    if (capacity < size) capacity = size;
    if (shared && rowPixels > 0 && capacity > 0) {
        if (const size_t ring = RingCapacity(capacity, rowPixels)) {
            const size_t bytes = ring * sizeof(uint32_t);
            file_ = memfd_create("w16-window", MFD_CLOEXEC);
            void* area = MAP_FAILED;
            if (file_ >= 0 && ftruncate(file_, off_t(bytes)) == 0)
                area = mmap(nullptr, 2 * bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            char* at = static_cast<char*>(area);
            const bool mapped = area != MAP_FAILED &&
                                mmap(at, bytes, PROT_READ | PROT_WRITE,
                                     MAP_SHARED | MAP_FIXED | MAP_POPULATE, file_, 0) == at &&
                                mmap(at + bytes, bytes, PROT_READ | PROT_WRITE,
                                     MAP_SHARED | MAP_FIXED, file_, 0) == at + bytes;
            if (!mapped) {
                if (area != MAP_FAILED) munmap(area, 2 * bytes);
                if (file_ >= 0) close(file_);
                file_ = -1;
                throw std::bad_alloc();
            }
            base_ = data_ = reinterpret_cast<uint32_t*>(at);
            size_ = size;
            capacity_ = ring;
            rowPixels_ = rowPixels;
            return;
        }
    }
    if (capacity == 0) {
        if (shared) file_ = memfd_create("w16-window", MFD_CLOEXEC);
        if (shared && file_ < 0) throw std::bad_alloc();
        return;
    }
    if (capacity > SIZE_MAX / sizeof(uint32_t)) throw std::bad_alloc();
    const size_t bytes = capacity * sizeof(uint32_t);
    // Every pixel is written at once with the background, so the pages are made in one go.
    void* memory = MAP_FAILED;
    if (shared) {
        file_ = memfd_create("w16-window", MFD_CLOEXEC);
        if (file_ >= 0 && ftruncate(file_, off_t(bytes)) == 0)
            memory =
                mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, file_, 0);
    } else {
        memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    }
    if (memory == MAP_FAILED) {
        if (file_ >= 0) close(file_);
        file_ = -1;
        throw std::bad_alloc();
    }
    data_ = static_cast<uint32_t*>(memory);
    size_ = size;
    capacity_ = capacity;
}

PixelStore::~PixelStore() {
    if (base_)
        munmap(base_, 2 * capacity_ * sizeof(uint32_t));
    else if (data_)
        munmap(data_, capacity_ * sizeof(uint32_t));
    if (file_ >= 0) close(file_);
}

void PixelStore::Rotate(std::ptrdiff_t rows) {
    if (!rowPixels_ || capacity_ == 0) return;
    const std::ptrdiff_t ring = std::ptrdiff_t(capacity_);
    std::ptrdiff_t start = (std::ptrdiff_t(start_) + rows * std::ptrdiff_t(rowPixels_)) % ring;
    if (start < 0) start += ring;
    start_ = size_t(start);
    data_ = base_ + start_;
}

} // namespace w16
