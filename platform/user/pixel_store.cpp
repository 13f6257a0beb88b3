#include "pixel_store.h"

#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace w16 {

PixelStore::PixelStore(size_t size, size_t capacity, bool shared) {
    if (capacity < size) capacity = size;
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
    if (data_) munmap(data_, capacity_ * sizeof(uint32_t));
    if (file_ >= 0) close(file_);
}

} // namespace w16
