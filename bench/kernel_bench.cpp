// Global memory and page reads of the kernel stand-in against the bare C library calls that
// they wrap, measured in the same run.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

#include "w16.h"

namespace {

// Times a GlobalAlloc, lock, unlock and free cycle beside malloc and calloc of the same size, and
// random page reads through OpenFile, _llseek and _hread beside pread. The two read benchmarks
// share one file, made on first use, and seed their generators alike, so both draw the same
// sequence of offsets.
constexpr uint32_t kBlock = 4096;
constexpr int64_t kFileSize = int64_t(1) << 30;
constexpr int32_t kPage = 12 * 1024;

void BM_GlobalAllocLockFree(benchmark::State& state) {
    const uint16_t flags = static_cast<uint16_t>(state.range(0));
    for (auto _ : state) {
        uint16_t h = GlobalAlloc(flags, kBlock);
        void* p = GlobalLock(h);
        benchmark::DoNotOptimize(p);
        GlobalUnlock(h);
        GlobalFree(h);
    }
}
BENCHMARK(BM_GlobalAllocLockFree)->Arg(GMEM_MOVEABLE | GMEM_SHARE)->Arg(0x2042);

void BM_MallocFree(benchmark::State& state) {
    for (auto _ : state) {
        void* p = std::malloc(kBlock);
        // Keeps the pointer in use, or the compiler could drop the malloc and free pair
        // altogether.
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_MallocFree);

void BM_CallocFree(benchmark::State& state) {
    for (auto _ : state) {
        void* p = std::calloc(1, kBlock);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_CallocFree);

// A 1 GB sparse file in the temporary folder, made once.
const std::string& SparseFile() {
    static std::string path = [] {
        std::string p = "/tmp/w16bench-sparse.bin";
        int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        // Extending by ftruncate writes no data, so the file is one hole that reads as zeros.
        if (fd < 0 || ftruncate(fd, kFileSize) != 0) std::abort();
        ::close(fd);
        // atexit takes a plain function pointer, so the lambda can't capture p and repeats the
        // path.
        std::atexit([] { ::unlink("/tmp/w16bench-sparse.bin"); });
        return p;
    }();
    return path;
}

void BM_SeekAndReadPage(benchmark::State& state) {
    OFSTRUCT of;
    int16_t h = OpenFile(SparseFile().c_str(), &of, OF_READ);
    std::mt19937 rng(1);
    // The highest offset is 1073741824 - 12288 = 1073729536: it fits an int32_t, and a page read
    // there ends exactly at the file's end.
    std::uniform_int_distribution<int32_t> pos(0, int32_t(kFileSize - kPage));
    std::string buf(kPage, 0);
    for (auto _ : state) {
        // Two calls for each page, as _hread reads from the position that _llseek set; pread takes
        // its offset along.
        _llseek(h, pos(rng), 0);
        benchmark::DoNotOptimize(_hread(h, buf.data(), kPage));
    }
    _lclose(h);
}
BENCHMARK(BM_SeekAndReadPage);

void BM_Pread(benchmark::State& state) {
    int fd = ::open(SparseFile().c_str(), O_RDONLY);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int32_t> pos(0, int32_t(kFileSize - kPage));
    std::string buf(kPage, 0);
    for (auto _ : state) benchmark::DoNotOptimize(pread(fd, buf.data(), kPage, pos(rng)));
    ::close(fd);
}
BENCHMARK(BM_Pread);

} // namespace
