// The viewer's search against grep and rg on the same warm file and patterns, in one run:
// the time to find a match near the end, and to list every matching line of a literal and of
// a regular expression (grep -c and rg -c count the same lines). With vectorscan installed the
// regular expression is also run through it, in the same scanner, to compare the two engines.
// Also the memory of a million-entry match list.
// Usage: search_bench [FILE]   (without a file: a 1.5 GB log of this benchmark's making)
//        search_bench --make-log PATH   (writes that log to PATH)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#if defined(LP_HAVE_VECTORSCAN)
#include <hs/hs.h>
#endif

#include "bench_files.h"
#include "text_search.h"

using namespace lp;

namespace {

constexpr const char* kLiteral = "connection reset";      // in about 1% of lines
constexpr const char* kRegex = "timeout after [0-9]+ ms"; // in about 1% of lines

double Seconds(auto&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(auto&& run) {
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) times.push_back(Seconds(run));
    std::sort(times.begin(), times.end());
    return times[1];
}

bool Installed(const char* program) {
    return std::system((std::string("command -v ") + program + " > /dev/null").c_str()) == 0;
}

// A command's time, its output to a file: grep stops at the first match when it writes to
// /dev/null.
double Shell(const std::string& command) {
    const std::string run = command + " > '" + bench::Folder() + "/out'";
    return Median([&] {
        if (std::system(run.c_str()) == -1) std::abort();
    });
}

std::shared_ptr<const Matcher> Compile(const char* pattern, bool regex) {
    SearchOptions options{pattern};
    options.regex = regex;
    options.letterCase = SearchOptions::Case::Sensitive; // as grep and rg search by default
    std::string error;
    auto m = CompileMatcher(options, &error);
    if (!m) std::fprintf(stderr, "%s\n", error.c_str()), std::exit(1);
    return m;
}

size_t ListCount(const std::string& path, std::shared_ptr<const Matcher> matcher) {
    MatchList list(path, std::move(matcher));
    while (!list.Done()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return list.Count();
}

#if defined(LP_HAVE_VECTORSCAN)
// The lines that match, counted by vectorscan's block mode over the mapped file in windows
// that end at line ends: one scan per window, each match's line counted once.
size_t VectorscanCount(const std::string& path, const char* pattern) {
    hs_database_t* db = nullptr;
    hs_compile_error_t* error = nullptr;
    if (hs_compile(pattern, HS_FLAG_MULTILINE, HS_MODE_BLOCK, nullptr, &db, &error) != HS_SUCCESS)
        std::fprintf(stderr, "%s\n", error->message), std::exit(1);
    hs_scratch_t* scratch = nullptr;
    hs_alloc_scratch(db, &scratch);
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st {};
    ::fstat(fd, &st);
    const auto size = size_t(st.st_size);
    struct Count {
        const char* data;
        size_t length, lineEnd = 0, lines = 0;
    };
    size_t lines = 0;
    for (size_t base = 0; base < size;) {
        const size_t length = std::min<size_t>(size_t(32) << 20, size - base);
        const size_t lead = base % 4096; // a mapping begins at a page
        void* map = mmap(nullptr, lead + length, PROT_READ, MAP_SHARED, fd, off_t(base - lead));
        const char* data = static_cast<const char*>(map) + lead;
        size_t whole = length;
        if (base + length < size)
            whole = size_t(static_cast<const char*>(memrchr(data, '\n', length)) - data) + 1;
        Count count{data, whole};
        hs_scan(
            db, data, unsigned(whole), 0, scratch,
            [](unsigned, unsigned long long, unsigned long long to, unsigned, void* c) {
                auto& n = *static_cast<Count*>(c);
                if (to <= n.lineEnd && n.lines > 0) return 0;
                const void* nl = std::memchr(n.data + to, '\n', n.length - to);
                n.lineEnd = nl ? size_t(static_cast<const char*>(nl) - n.data) : n.length;
                ++n.lines;
                return 0;
            },
            &count);
        lines += count.lines;
        munmap(map, lead + length);
        base += whole;
    }
    ::close(fd);
    hs_free_scratch(scratch);
    hs_free_database(db);
    return lines;
}
#endif

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--make-log") return bench::LogFile(argv[2]).empty();
    const std::string path = argc > 1 ? argv[1] : bench::LogFile(bench::Folder() + "/system.log");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::perror(path.c_str()), 1;
    const double gb = double(st.st_size) / 1e9;
    std::printf("file %s: %.2f GB, warm, medians of 3\n", path.c_str(), gb);
    Shell("cat '" + path + "'"); // into the page cache
    const bool rg = Installed("rg");
    const std::string q = "'" + path + "'";

    const auto report = [&](const char* what, double ours, double grep, double rgTime,
                            size_t count) {
        const double best = rg ? std::min(grep, rgTime) : grep;
        std::printf("%-34s ours %7.3f s  grep %7.3f s  rg %7s s  ours/best %.2fx  (%zu lines)\n",
                    what, ours, grep, rg ? std::to_string(rgTime).substr(0, 5).c_str() : "-",
                    ours / best, count);
    };

    // The first match of a rare literal, which lies near the end.
    auto rare = Compile(bench::kRare, false);
    uint64_t rareAt = 0;
    const double findRare = Median([&] {
        FileSearch search(path, rare, 0, false);
        while (!search.Done()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        rareAt = search.result().match ? search.result().match->start : 0;
    });
    report("first match near the end (literal)", findRare,
           Shell(std::string("grep -m1 -F '") + bench::kRare + "' " + q),
           rg ? Shell(std::string("rg -m1 -F '") + bench::kRare + "' " + q) : 0, rareAt > 0);

    size_t count = 0;
    auto literal = Compile(kLiteral, false);
    const double listLiteral = Median([&] { count = ListCount(path, literal); });
    report("count matching lines, literal", listLiteral,
           Shell(std::string("grep -c -F '") + kLiteral + "' " + q),
           rg ? Shell(std::string("rg -c -F '") + kLiteral + "' " + q) : 0, count);

    auto regex = Compile(kRegex, true);
    const double listRegex = Median([&] { count = ListCount(path, regex); });
    report("count matching lines, regex (PCRE2)", listRegex,
           Shell(std::string("grep -c -E '") + kRegex + "' " + q),
           rg ? Shell(std::string("rg -c '") + kRegex + "' " + q) : 0, count);
#if defined(LP_HAVE_VECTORSCAN)
    const double listScan = Median([&] { count = VectorscanCount(path, kRegex); });
    std::printf("count matching lines, regex (vectorscan) %7.3f s  (%zu lines): PCRE2/vectorscan "
                "%.2fx\n",
                listScan, count, listRegex / listScan);
#endif

    // A match list of a million lines: every line of a file of short lines matches.
    const std::string lines = bench::TextFile(int64_t(80) << 20, "\n");
    MatchList list(lines, Compile("^", true));
    while (!list.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("match list of %zu lines: %.1f MB (%.1f bytes a line)\n", list.Count(),
                double(list.MemoryBytes()) / 1e6,
                double(list.MemoryBytes()) / double(list.Count()));
    return 0;
}
