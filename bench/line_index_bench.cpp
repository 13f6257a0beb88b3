// The line index's pass against `wc -l` on the same warm file in one run: throughput of each,
// their ratio (above 1 means the index is faster), and the index's memory.
// Usage: line_index_bench [FILE]   (without a file: 1 GiB of lines of 20 to 120 characters)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bench_files.h"
#include "line_index.h"

using namespace lp;

namespace {

double Seconds(auto&& run) {
    auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : bench::TextFile(int64_t(1) << 30, "\n");
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::perror(path.c_str());
        return 1;
    }
    const auto size = uint64_t(st.st_size);
    const SourceReader reader(path);
    const std::string wc = "wc -l < '" + path + "' > /dev/null";
    if (std::system(wc.c_str()) != 0) return 1; // also brings the file into the page cache

    constexpr int kRuns = 5;
    std::vector<double> ours, theirs, watching;
    size_t memory = 0;
    uint64_t lines = 0;
    for (int i = 0; i < kRuns; ++i) {
        LineIndex index;
        ours.push_back(Seconds([&] { index.Extend(reader, size); }));
        // As a file judged CR LF is counted: with the look for a bare LF (to its first).
        LineIndex looking;
        looking.WatchBareLf();
        watching.push_back(Seconds([&] { looking.Extend(reader, size); }));
        memory = index.MemoryBytes();
        lines = index.LineEnds();
        theirs.push_back(Seconds([&] {
            if (std::system(wc.c_str()) != 0) std::abort();
        }));
    }
    const double gb = double(size) / 1e9;
    std::printf("file %s: %.2f GB, %llu line ends\n", path.c_str(), gb,
                static_cast<unsigned long long>(lines));
    std::printf("line index %.2f GB/s, wc -l %.2f GB/s (median of %d): index/wc speed %.2fx\n",
                gb / Median(ours), gb / Median(theirs), kRuns, Median(theirs) / Median(ours));
    std::printf("with the look for a bare LF of a CR LF file %.2f GB/s: %.2fx wc -l\n",
                gb / Median(watching), Median(theirs) / Median(watching));
    std::printf("index memory %zu bytes (%.0f bytes per GB)\n", memory, double(memory) / gb);
    ::close(fd);
    return 0;
}
