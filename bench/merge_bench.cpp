// Many logs merged by time (a MergedSource) against one of them opened alone, in one run:
// - the first page at a time in the middle: the merge opened and gone to the time, against one
//   file opened and gone to the same time;
// - a line move and a page move down (mean of many), against the same on one file;
// - a search count over the merge (its match list), against the same search over the files
//   one after another, and against `sort -m FILES | rg -c P`;
// - the process's peak memory, which stays flat in the files' sizes;
// - lnav opening the same files in a terminal: the time to its first screen of their lines.
// The files are of the bench's making: N logs of B bytes each whose times interleave (line i of
// file k is stamped i*N+k milliseconds after the first), so every page of the merge draws on
// every file.
// Usage: merge_bench [--files N] [--bytes B] [--pages-only]
//   (default 100 files of 100 MB: 10 GB on disk; --pages-only: the pages and moves alone)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "bench_files.h"
#include "document.h"
#include "merge_cursor.h"
#include "merged_source.h"
#include "text_search.h"
#include "time_stamps.h"
#include "w16.h"

using namespace lp;

namespace {

constexpr const char* kPattern = "disk quota exceeded"; // in one line of 2,000

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Log(int k, int files, int64_t bytes) {
    const int64_t start = int64_t(1797843600) * 1000; // 2026-12-21 09:00:00 UTC
    const std::string path = bench::Folder() + "/app-" + std::to_string(k) + ".log";
    return bench::WriteLines(path, bytes, [&](long i, int64_t) {
        const int64_t ms = start + int64_t(i) * files + k;
        std::string line = TimeText(ms) + " app-" + std::to_string(k) + " worker[" +
                           std::to_string(i % 97) + "]: request " + std::to_string(i) +
                           (i % 2000 == 1000 ? std::string(" ") + kPattern : " served") + " in " +
                           std::to_string(i % 500) + " ms\n";
        return line;
    });
}

double CountSeconds(const std::shared_ptr<const Source>& source, size_t* count) {
    std::string error;
    const std::shared_ptr<const Matcher> matcher = CompileMatcher(SearchOptions{kPattern}, &error);
    const double start = Now();
    MatchList list(source, matcher);
    while (!list.Done()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    *count = list.Count();
    return Now() - start;
}

struct Moves {
    double open = 0, first = 0, line = 0, page = 0;
};

// lnav opening the files in a terminal (tmux, on a socket of the bench's own, 200x50): the
// time until its first screen shows their lines. Negative when lnav or tmux is missing.
double LnavFirstScreen(const std::vector<std::string>& paths) {
    if (std::system("command -v lnav >/dev/null && command -v tmux >/dev/null") != 0) return -1;
    const std::string home = bench::Folder() + "/lnav-home", socket = home + "/tmux";
    std::system(("rm -rf '" + home + "' && mkdir -p '" + home + "'").c_str());
    std::string command = "HOME='" + home + "' lnav";
    for (const std::string& path : paths) command += " '" + path + "'";
    const std::string tmux = "tmux -S '" + socket + "' ";
    const double start = Now();
    if (std::system((tmux + "new-session -d -x 200 -y 50 \"" + command + "\"").c_str()) != 0)
        return -1;
    double shown = -1;
    while (Now() - start < 600) {
        FILE* screen = popen((tmux + "capture-pane -p 2>/dev/null").c_str(), "r");
        std::string text;
        char buffer[4096];
        while (screen && std::fgets(buffer, sizeof buffer, screen)) text += buffer;
        if (screen) pclose(screen);
        // Its lines on the screen: "request N served".
        if (text.find("request ") != std::string::npos) {
            shown = Now() - start;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::system((tmux + "kill-server 2>/dev/null").c_str());
    return shown;
}

Moves TimeMoves(const std::shared_ptr<Source>& source, int64_t ms) {
    Moves m;
    const uint16_t hwnd = w16CreateWindow("PictureBox", 1200, 900);
    {
        Document doc(hwnd, Document::Options{});
        const double start = Now();
        doc.Open(source);
        m.open = Now() - start;
        doc.GoToTime(ms);
        m.first = Now() - start;
        constexpr int kLines = 2000, kPages = 200;
        double t = Now();
        for (int i = 0; i < kLines; ++i) doc.LineDown();
        m.line = (Now() - t) / kLines;
        t = Now();
        for (int i = 0; i < kPages; ++i) doc.PageDown();
        m.page = (Now() - t) / kPages;
    }
    w16DestroyWindow(hwnd);
    return m;
}

} // namespace

int main(int argc, char** argv) {
    int files = 100;
    int64_t bytes = int64_t(100) << 20;
    bool pagesOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--pages-only") pagesOnly = true;
        if (name == "--files" && i + 1 < argc) files = std::atoi(argv[++i]);
        if (name == "--bytes" && i + 1 < argc) bytes = std::atoll(argv[++i]);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("making %d logs of %lld MB\n", files, static_cast<long long>(bytes >> 20));
    std::vector<std::string> paths;
    for (int k = 0; k < files; ++k) paths.push_back(Log(k, files, bytes));
    std::vector<MergeInput> inputs;
    std::vector<std::string> names;
    std::string error;
    const double opening = Now();
    for (const std::string& path : paths) {
        const auto input = MergeInputOf(MakeFileSource(path), std::nullopt, &error);
        if (!input) {
            std::fprintf(stderr, "merge_bench: %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        inputs.push_back(*input);
        names.push_back(path.substr(path.rfind('/') + 1));
    }
    const std::shared_ptr<Source> merged = MakeMergedSource(inputs, names, &error);
    if (!merged) {
        std::fprintf(stderr, "merge_bench: %s\n", error.c_str());
        return 1;
    }
    const double made = Now() - opening;
    // The middle of the time span.
    MergeCursor cursor(inputs);
    cursor.Home();
    const int64_t first = cursor.Next()->ms;
    cursor.End();
    const int64_t middle = first + (cursor.Previous()->ms - first) / 2;
    const Moves many = TimeMoves(merged, middle);
    const Moves one = TimeMoves(MakeFileSource(paths[size_t(files / 2)]), middle);
    std::printf("  sources opened and the merge made   %8.1f ms (their samples, the time span)\n",
                made * 1e3);
    std::printf("  first page at the middle's time     %8.1f ms   one file %8.1f ms   +%.1f ms\n",
                many.first * 1e3, one.first * 1e3, (many.first - one.first) * 1e3);
    std::printf("  of which the opening                %8.1f ms   one file %8.1f ms\n",
                many.open * 1e3, one.open * 1e3);
    std::printf("  line move                           %8.3f ms   one file %8.3f ms   %.2fx\n",
                many.line * 1e3, one.line * 1e3, many.line / one.line);
    std::printf("  page move                           %8.3f ms   one file %8.3f ms   %.2fx\n",
                many.page * 1e3, one.page * 1e3, many.page / one.page);
    if (pagesOnly) return 0;
    size_t mergedCount = 0, apartCount = 0;
    const double searchMerged = CountSeconds(merged, &mergedCount);
    double searchApart = 0;
    for (const std::string& path : paths) {
        size_t n = 0;
        searchApart += CountSeconds(MakeFileSource(path), &n);
        apartCount += n;
    }
    std::string command = "sort -m";
    for (const std::string& path : paths) command += " '" + path + "'";
    command += std::string(" | rg -c '") + kPattern + "' > /dev/null";
    const double t = Now();
    const int rc = std::system(command.c_str());
    const double sorted = Now() - t;
    std::printf("  search count over the merge         %8.1f ms   files apart %8.1f ms   %.2fx  "
                "(%zu and %zu lines)\n",
                searchMerged * 1e3, searchApart * 1e3, searchMerged / searchApart, mergedCount,
                apartCount);
    std::printf("  sort -m | rg -c                     %8.1f ms%s\n", sorted * 1e3,
                rc == 0 ? "" : " (failed)");
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("  peak memory %.1f MB for %d files, %.1f GB (%.2f MB a source)\n",
                double(ru.ru_maxrss) / 1024, files, double(bytes) * files / 1e9,
                double(ru.ru_maxrss) / 1024 / files);
    const double lnav = LnavFirstScreen(paths);
    if (lnav < 0)
        std::printf("  lnav: not measured (no lnav or tmux, or no screen of lines in 10 min)\n");
    else
        std::printf("  lnav's first screen of the same files %8.1f ms   the merge's %8.1f ms\n",
                    lnav * 1e3, (made + many.first) * 1e3);
    return 0;
}
