// Compressed logs against their plain twin, in one run, for gzip, zstd and xz:
// - the first page: from the start of the decoding until a page of bytes is there to relate;
// - the whole file decoded into the spool, against `gzip -dc`, `zstd -dc` and `xz -dc` writing
//   to /dev/null;
// - a jump once decoded: the page at 50 random positions, against the same on the plain file
//   (a gzip file keeps only part of its decoded bytes: most jumps decode a span again);
// - a gzip file's index: its points, their memory, and the decoded bytes kept on disk;
// - a search: from opening the compressed file to the count of its matching lines, listed as
//   the decoding goes on, as the viewer's match list does, against `zcat FILE | grep -c` (the
//   tool's own -dc) and `rg -z -c`, and the count again over what was decoded, against
//   `grep -c` on the plain file;
// - the process's peak memory, which stays flat however large the file.
// Usage: compressed_bench [FILE]   (without a file: a 256 MB system log of the bench's making)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "bench_files.h"
#include "decoders.h"
#include "document.h"
#include "spool.h"
#include "text_search.h"
#include "w16.h"

using namespace lp;

namespace {

constexpr const char* kPattern = "connection reset"; // in about 1% of the log's lines

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double Seconds(const std::string& command) {
    const double start = Now();
    const std::string run = command + " > '" + bench::Folder() + "/out'";
    if (std::system(run.c_str()) != 0) std::printf("(failed: %s)\n", command.c_str());
    return Now() - start;
}

std::string CommandOutput() {
    FILE* f = std::fopen((bench::Folder() + "/out").c_str(), "r");
    char line[64] = {};
    if (f && !std::fgets(line, sizeof line, f)) line[0] = 0;
    if (f) std::fclose(f);
    return std::string(line).substr(0, std::string(line).find('\n'));
}

bool Installed(const char* program) {
    return std::system((std::string("command -v ") + program + " > /dev/null").c_str()) == 0;
}

size_t ListCount(const std::string& path, const std::shared_ptr<const Matcher>& matcher) {
    MatchList list(MakeFileSource(path), matcher);
    while (!list.Done()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return list.Count();
}

struct Jumps {
    double meanMs = 0, worstMs = 0;
};

// The time of a page at each of `positions`: the mean and the worst, in milliseconds.
Jumps JumpMs(const std::string& path, const std::vector<int64_t>& positions) {
    const uint16_t hwnd = w16CreateWindow("PictureBox", 1920, 1080);
    Jumps j;
    {
        Document doc(hwnd, Document::Options{});
        if (!doc.Open(path))
            std::printf("cannot open %s: %s\n", path.c_str(), doc.message().c_str());
        for (const int64_t p : positions) {
            const double start = Now();
            doc.GoTo(p, false);
            const double ms = (Now() - start) * 1000;
            j.meanMs += ms / double(positions.size());
            j.worstMs = std::max(j.worstMs, ms);
        }
    }
    w16DestroyWindow(hwnd);
    return j;
}

// The bytes a file takes on its disk (a file with holes: less than its size).
uint64_t DiskBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string plain =
        argc > 1 ? argv[1] : bench::LogFile(bench::Folder() + "/system.log", int64_t(256) << 20);
    std::printf("file %s, pattern \"%s\"\n", plain.c_str(), kPattern);
    SearchOptions options{kPattern};
    options.letterCase = SearchOptions::Case::Sensitive; // as grep and rg by default
    std::string error;
    const std::shared_ptr<const Matcher> matcher = CompileMatcher(options, &error);
    const int64_t size = w16FileSize64(plain.c_str());
    std::mt19937_64 rng(99);
    std::vector<int64_t> positions;
    for (int i = 0; i < 50; ++i) positions.push_back(int64_t(rng() % uint64_t(size)) + 1);
    const Jumps plainJump = JumpMs(plain, positions);
    const double grepPlain = Seconds("grep -c '" + std::string(kPattern) + "' " + plain);
    const bool rg = Installed("rg");
    struct Format {
        const char* tool;
        const char* suffix;
        const char* make; // the options that make the archive
    } formats[] = {{"gzip", ".gz", "-c -q"}, {"zstd", ".zst", "-c -q"}, {"xz", ".xz", "-c -q -T0"}};
    for (const Format& f : formats) {
        const std::string packed = bench::Folder() + "/packed" + f.suffix;
        const std::string make = std::string(f.tool) + " " + f.make + " " + plain + " > " + packed;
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
        // Searched as the viewer's match list does while the file is decoded: over what has
        // been decoded, and on over what comes.
        MatchList list(MakeFileSource(spool.path()), matcher);
        double whole = 0;
        for (;;) {
            const bool ended = spool.Ended();
            if (ended && whole == 0) whole = Now() - start;
            if (list.Done() && list.Size() < spool.Bytes()) list.Extend(spool.Bytes());
            if (ended && list.Done() && list.Size() == spool.Bytes()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const size_t count = list.Count();
        const double searched = Now() - start;
        const double again = [&] {
            const double from = Now();
            ListCount(spool.path(), matcher);
            return Now() - from;
        }();
        const uint64_t remadeBefore = spool.Remade();
        const Jumps jump = JumpMs(spool.path(), positions);
        const double tool = Seconds(std::string(f.tool) + " -dc " + packed);
        const double pipe =
            Seconds(std::string(f.tool) + " -dc " + packed + " | grep -c '" + kPattern + "'");
        const std::string toolCount = CommandOutput();
        const double rgTime =
            rg ? Seconds("rg -z -c '" + std::string(kPattern) + "' " + packed) : 0;
        std::printf(
            "%-5s first page %6.1f ms   whole %6.2f s   %s -dc %6.2f s   ours/%s %.2fx   %s\n",
            f.tool, firstPage * 1000, whole, f.tool, tool, f.tool, whole / tool,
            spool.error().empty() ? "ok" : spool.error().c_str());
        std::printf("      jump once decoded %.2f ms (worst %.2f), plain file %.2f ms (worst "
                    "%.2f): %.2fx\n",
                    jump.meanMs, jump.worstMs, plainJump.meanMs, plainJump.worstMs,
                    jump.meanMs / plainJump.meanMs);
        if (spool.Points() > 0)
            std::printf("      index: %zu points, %.1f KB (%.3f%% of the decoded size); kept on "
                        "disk %.1f MB of %.1f MB; %llu runs decoded again for the jumps\n",
                        spool.Points(), double(spool.IndexBytes()) / 1e3,
                        100.0 * double(spool.IndexBytes()) / double(spool.Bytes()),
                        double(DiskBytes(spool.path())) / 1e6, double(spool.Bytes()) / 1e6,
                        static_cast<unsigned long long>(spool.Remade() - remadeBefore));
        std::printf("      open to count %6.2f s (%zu lines; %s -dc | grep -c says %s): "
                    "%s -dc | grep -c %6.2f s (%.2fx)",
                    searched, count, f.tool, toolCount.c_str(), f.tool, pipe, searched / pipe);
        if (rg) std::printf(", rg -z -c %6.2f s (%.2fx)", rgTime, searched / rgTime);
        std::printf("\n      count again %6.2f s, grep -c on the plain file %6.2f s (%.2fx)\n",
                    again, grepPlain, again / grepPlain);
    }
    std::printf("peak memory of the process %ld KB\n", bench::PeakKb());
    return 0;
}
