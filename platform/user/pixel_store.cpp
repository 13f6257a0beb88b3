#include "pixel_store.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <optional>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace w16 {

namespace {

constexpr size_t kPagePixels = 4096 / sizeof(uint32_t);

// A shared store made ahead on a thread of its own (w16PrepareWindowPixels), for the first
// window that asks for about its size.
struct Spare {
    std::mutex lock;
    std::thread maker;
    std::optional<PixelStore> store;
    bool wanted = false; // from a Prepare with a capacity until Prepare(0)
};

Spare& TheSpare() {
    static auto& spare = *new Spare;
    return spare;
}

// Until the store being made is made, `hold` (on the spare's lock) let go meanwhile: the maker
// takes the lock to leave what it made.
void WaitForMaker(Spare& spare, std::unique_lock<std::mutex>& hold) {
    std::thread maker = std::move(spare.maker);
    if (!maker.joinable()) return;
    hold.unlock();
    maker.join();
    hold.lock();
}

// Makes the pages of `count` pixels (whole pages) by writing a pixel of each, on up to four
// threads: a page of a memory file takes microseconds to make, and the 2,025 pages of a
// 1920 x 1080 frame made one after another took 5.5 ms here, on four threads 2 ms.
void MakePages(uint32_t* pixels, size_t count) {
    const size_t pages = count / kPagePixels;
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    const auto part = [pixels, pages, n](unsigned k) {
        for (size_t p = pages * k / n; p < pages * (k + 1) / n; ++p) pixels[p * kPagePixels] = 0;
    };
    std::vector<std::thread> helpers;
    unsigned k = 1;
    try {
        for (; k < n; ++k) helpers.emplace_back(part, k);
    } catch (const std::system_error&) {
        for (; k < n; ++k) part(k); // no thread to be had: here
    }
    part(0);
    for (std::thread& helper : helpers) helper.join();
}

} // namespace

void PixelStore::Prepare(size_t capacity) {
    Spare& spare = TheSpare();
    if (capacity == 0) {
        std::unique_lock hold(spare.lock);
        WaitForMaker(spare, hold);
        spare.store.reset();
        spare.wanted = false;
        return;
    }
    std::lock_guard hold(spare.lock);
    spare.wanted = true;
    if (spare.maker.joinable() || spare.store) return;
    spare.maker = std::thread([capacity, &spare] {
        std::optional<PixelStore> made;
        try {
            made = PixelStore(Made{}, capacity);
        } catch (const std::bad_alloc&) {
            return; // the window makes its own
        }
        std::lock_guard held(spare.lock);
        spare.store = std::move(made);
    });
}

void PixelStore::GiveBack(PixelStore&& store) {
    PixelStore going(std::move(store)); // unmapped here unless kept, outside the lock
    Spare& spare = TheSpare();
    std::lock_guard hold(spare.lock);
    if (!spare.wanted || spare.maker.joinable() || spare.store || !going.Rings()) return;
    spare.store.emplace(std::move(going));
}

bool PixelStore::TakeSpare(size_t size, size_t capacity) {
    Spare& spare = TheSpare();
    std::unique_lock hold(spare.lock);
    WaitForMaker(spare, hold);
    // Taken when it holds the frame without much room to spare; else it waits for another.
    if (!spare.store || spare.store->capacity() < capacity ||
        spare.store->capacity() - capacity > capacity / 4)
        return false;
    swap(*spare.store);
    spare.store.reset();
    size_ = size;
    return true;
}

PixelStore::PixelStore(size_t size, size_t capacity, bool shared) {
    if (capacity < size) capacity = size;
    if (shared && capacity > 0 && TakeSpare(size, capacity)) return;
    MakeRing(size, capacity, shared);
}

PixelStore::PixelStore(Made, size_t capacity) {
    MakeRing(capacity, capacity, true, true);
}

void PixelStore::MakeRing(size_t size, size_t capacity, bool shared, bool ahead) {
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
        // Every pixel is written at once with the background, so the pages are made in one go;
        // made ahead, they are made a fault at a time instead, as a population holds the lock
        // of the process's mappings that the program's own mappings wait for meanwhile.
        const int populate = ahead ? 0 : MAP_POPULATE;
        const bool mapped = area != MAP_FAILED &&
                            mmap(at, bytes, PROT_READ | PROT_WRITE,
                                 MAP_SHARED | MAP_FIXED | populate, file_, 0) == at &&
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
        if (ahead) MakePages(base_, ring);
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
    // What the frame covered and covers no longer, on either side of where it is now. Turned
    // forward, as line moves down turn it, only in the first mapping: the lines drawn next go
    // to the second, whose pages stay mapped, so that they are drawn without a fault.
    const size_t end = pixels > 0 ? capacity_ : 2 * capacity_;
    LetGo(before, std::min({before + size_, start_, end}));
    LetGo(std::max(before, start_ + size_), std::min(before + size_, end));
}

// Both mappings show the same pages of the file, and a page mapped at both places counts twice
// in the resident memory: a ring turned round once would count the whole frame twice. So the
// whole pages of [from, to) (pixels from the first mapping's start) that the frame has left
// are unmapped here; the file keeps their pixels, and the other mapping maps them again.
void PixelStore::LetGo(size_t from, size_t to) {
    from = (from + kPagePixels - 1) / kPagePixels * kPagePixels;
    to = to / kPagePixels * kPagePixels;
    if (from < to) madvise(base_ + from, (to - from) * sizeof(uint32_t), MADV_DONTNEED);
}

} // namespace w16
