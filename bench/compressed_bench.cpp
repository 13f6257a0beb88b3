// Compressed logs against their plain twin, in one run: the first page (from the start of the
// decoding until a page of bytes is there to relate), the whole file decoded into the spool
// against `gzip -dc`, `zstd -dc` and `xz -dc` writing to /dev/null, and the process's peak
// memory, which stays flat however large the file.
// Usage: compressed_bench [FILE]   (without a file: 256 MB of lines of 20 to 120 characters)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "bench_files.h"
#include "decoders.h"
#include "spool.h"

using namespace lp;

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    const std::string plain = argc > 1 ? argv[1] : bench::TextFile(int64_t(256) << 20, "\n");
    std::printf("file %s\n", plain.c_str());
    struct Format {
        const char* tool;
        const char* suffix;
    } formats[] = {{"gzip", ".gz"}, {"zstd", ".zst"}, {"xz", ".xz"}};
    for (const Format& f : formats) {
        const std::string packed = bench::Folder() + "/packed" + f.suffix;
        const std::string make = std::string(f.tool) + " -c -q " + plain + " > " + packed;
        if (std::system(make.c_str()) != 0) {
            std::printf("%s: cannot compress (is it installed?)\n", f.tool);
            continue;
        }
        const double start = Now();
        Spool spool(::open(packed.c_str(), O_RDONLY | O_CLOEXEC), packed, {},
                    CompressionOfFile(packed));
        while (spool.Bytes() < 64 * 1024 && !spool.Ended())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        const double firstPage = Now() - start;
        while (!spool.Ended()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double whole = Now() - start;
        const double toolStart = Now();
        const std::string decode = std::string(f.tool) + " -dc " + packed + " > /dev/null";
        if (std::system(decode.c_str()) != 0) std::printf("%s -dc failed\n", f.tool);
        const double tool = Now() - toolStart;
        std::printf("%-5s first page %6.1f ms   whole %6.2f s   %s -dc %6.2f s   ours/%s %.2fx   "
                    "%s\n",
                    f.tool, firstPage * 1000, whole, f.tool, tool, f.tool, whole / tool,
                    spool.error().empty() ? "ok" : spool.error().c_str());
    }
    std::printf("peak memory of the process %ld KB\n", PeakKilobytes());
    return 0;
}
