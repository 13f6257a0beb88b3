#include "pixel_store.h"

#include <algorithm>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace w16 {

namespace {

constexpr size_t kPagePixels = 4096 / sizeof(uint32_t);

} // namespace

PixelStore::PixelStore(size_t size, size_t capacity, bool shared) {
    if (capacity < size) capacity = size;
    if (shared && capacity > 0) {
        // Whole pages, so that the second mapping can follow the first.
        if (capacity > SIZE_MAX / 8 - kPagePixels) throw std::bad_alloc();
        const size_t ring = (capacity + kPagePixels - 1) / kPagePixels * kPagePixels;
        const size_t bytes = ring * sizeof(uint32_t);
        file_ = memfd_create("w16-window", MFD_CLOEXEC);
        void* area = MAP_FAILED;
        if (file_ >= 0 && ftruncate(file_, off_t(bytes)) == 0)
            area = mmap(nullptr, 2 * bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        char* at = static_cast<char*>(area);
        // Every pixel is written at once with the background, so the pages are made in one go.
        const bool mapped = area != MAP_FAILED &&
                            mmap(at, bytes, PROT_READ | PROT_WRITE,
                                 MAP_SHARED | MAP_FIXED | MAP_POPULATE, file_, 0) == at &&
                            mmap(at + bytes, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
                                 file_, 0) == at + bytes;
        if (!mapped) {
            if (area != MAP_FAILED) munmap(area, 2 * bytes);
            if (file_ >= 0) close(file_);
            file_ = -1;
            throw std::bad_alloc();
        }
        base_ = data_ = reinterpret_cast<uint32_t*>(at);
        size_ = size;
        capacity_ = ring;
        return;
    }
    if (capacity == 0) {
        if (shared) file_ = memfd_create("w16-window", MFD_CLOEXEC);
        if (shared && file_ < 0) throw std::bad_alloc();
        return;
    }
    if (capacity > SIZE_MAX / sizeof(uint32_t)) throw std::bad_alloc();
    const size_t bytes = capacity * sizeof(uint32_t);
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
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

void PixelStore::Rotate(std::ptrdiff_t pixels) {
    if (!base_ || capacity_ == 0) return;
    const std::ptrdiff_t ring = std::ptrdiff_t(capacity_);
    std::ptrdiff_t start = (std::ptrdiff_t(start_) + pixels % ring) % ring;
    if (start < 0) start += ring;
    const size_t before = start_;
    start_ = size_t(start);
    data_ = base_ + start_;
    // What the frame covered and covers no longer, on either side of where it is now.
    LetGo(before, std::min(before + size_, start_));
    LetGo(std::max(before, start_ + size_), before + size_);
}

// Both mappings show the same pages of the file, and a page mapped at both places counts twice
// in the resident memory: a ring turned round once would count the whole frame twice. So the
// whole pages of [from, to) (pixels from the first mapping's start) that the frame has left
// are unmapped here; the file keeps their pixels, and the other mapping maps them again. That
// costs a fault a page where lines are drawn next (a line move: 17 -> 90 us in view_bench),
// against up to a frame's size of resident memory.
void PixelStore::LetGo(size_t from, size_t to) {
    from = (from + kPagePixels - 1) / kPagePixels * kPagePixels;
    to = to / kPagePixels * kPagePixels;
    if (from < to) madvise(base_ + from, (to - from) * sizeof(uint32_t), MADV_DONTNEED);
}

} // namespace w16
