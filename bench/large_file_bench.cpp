// Files of any size and files that grow, as the viewer's document shows them, in one run: the
// first page and End of a 1 TB sparse file and of a real 5 GB log against a 1 KB and a 1 MB
// file; a line move that moves the window against an ordinary one; and the delay from a write
// to its line on the page in follow mode (1,000 lines, polled every millisecond as the
// window system's file watcher would wake the viewer).
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_files.h"
#include "document.h"
#include "host_strings.h"
#include "linepane.h"
#include "w16.h"

using namespace lp;

namespace {

// A sparse 1 TB file with lines at its start and its end.
std::string TeraFile() {
    static const std::string path = [] {
        const std::string p = bench::Folder() + "/tera.log";
        const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        const int64_t size = int64_t(1) << 40;
        if (::ftruncate(fd, size) != 0) std::abort();
        std::string lines;
        while (lines.size() < 100000) lines += "2026-12-21 04:00:00 worker-7 INFO request served\n";
        if (::pwrite(fd, lines.data(), lines.size(), 0) != ssize_t(lines.size())) std::abort();
        if (::pwrite(fd, lines.data(), lines.size(), size - int64_t(lines.size())) !=
            ssize_t(lines.size()))
            std::abort();
        ::close(fd);
        return p;
    }();
    return path;
}

std::string File(int which) {
    switch (which) {
    case 0:
        return bench::TextFile(1024, "\n");
    case 1:
        return bench::TextFile(1 << 20, "\n");
    case 2:
        return TeraFile();
    default:
        return bench::TextFile(int64_t(5) << 30, "\n"); // a real 5 GB log
    }
}
const char* const kNames[] = {"1 KB", "1 MB", "1 TB sparse", "5 GB log"};

struct Window {
    Window() : hwnd(w16CreateWindow("PictureBox", 1920, 1080)) {
        w16SetWindowFont(hwnd, "DejaVu Sans Mono", 15, 0, 0);
    }
    ~Window() { w16DestroyWindow(hwnd); }
    uint16_t hwnd;
};

void BM_FirstPage(benchmark::State& state) {
    Window w;
    const std::string path = File(int(state.range(0)));
    for (auto _ : state) {
        Document doc(w.hwnd, {});
        if (!doc.Open(path)) state.SkipWithError("cannot open");
    }
    state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_FirstPage)->Arg(0)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_End(benchmark::State& state) {
    Window w;
    Document doc(w.hwnd, {});
    if (!doc.Open(File(int(state.range(0))))) state.SkipWithError("cannot open");
    for (auto _ : state) {
        state.PauseTiming();
        doc.Home();
        state.ResumeTiming();
        doc.End();
    }
    state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_End)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// Line moves on the 5 GB log through windows of 4 MB: an ordinary one, and one that comes within
// a quarter window of the edge and so moves the window.
void BM_LineMove(benchmark::State& state) {
    const bool acrossEdge = state.range(0) != 0;
    Window w;
    Document::Options options;
    options.window = 4 << 20;
    Document doc(w.hwnd, options);
    if (!doc.Open(File(3))) state.SkipWithError("cannot open");
    const int64_t middle = int64_t(5) << 29;
    for (auto _ : state) {
        state.PauseTiming();
        doc.GoTo(middle, false);
        // The window is centred on the position; just before the point where it moves (a
        // quarter window before its end), the next line move moves it.
        if (acrossEdge) SETFILEPOS(doc.hwnd(), (3 << 20) - 4000);
        const int64_t base = doc.windowBase();
        state.ResumeTiming();
        doc.LineDown();
        if (acrossEdge && doc.windowBase() == base) state.SkipWithError("the window stayed");
    }
    state.SetLabel(acrossEdge ? "moving the window" : "ordinary");
}
BENCHMARK(BM_LineMove)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMicrosecond);

// The delay from appending a line to its being the page's bottom line, in follow mode.
void BM_FollowDelay(benchmark::State& state) {
    const std::string path = bench::Folder() + "/growing.log";
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs("start\n", f);
        std::fclose(f);
        Window w;
        Document doc(w.hwnd, {});
        doc.Open(path);
        doc.SetFollow(true);
        using Clock = std::chrono::steady_clock;
        std::vector<Clock::time_point> written(1000);
        std::atomic<int> count{0};
        std::thread writer([&] {
            for (int i = 0; i < 1000; ++i) {
                std::FILE* out = std::fopen(path.c_str(), "a");
                written[size_t(i)] = Clock::now();
                std::fprintf(out, "line %d\n", i);
                std::fclose(out);
                count.store(i + 1);
                std::this_thread::sleep_for(std::chrono::microseconds(2000));
            }
        });
        std::vector<double> delays;
        int seen = -1;
        while (seen < 999) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!doc.CheckFile()) continue;
            const auto now = Clock::now();
            // Every line written up to the one now at the bottom has arrived.
            std::string last = lp::TakeHostString(GETLINETEXT(doc.hwnd(), -1));
            for (int16_t n = int16_t(doc.PageLines());
                 n >= 1 && last.find_first_not_of(' ') == std::string::npos; --n)
                last = lp::TakeHostString(GETLINETEXT(doc.hwnd(), n));
            int at = -1;
            std::sscanf(last.c_str(), "line %d", &at);
            for (int i = seen + 1; i <= at; ++i)
                delays.push_back(
                    std::chrono::duration<double, std::milli>(now - written[size_t(i)]).count());
            seen = std::max(seen, at);
        }
        writer.join();
        std::sort(delays.begin(), delays.end());
        state.counters["median_ms"] = delays[delays.size() / 2];
        state.counters["p99_ms"] = delays[delays.size() * 99 / 100];
        state.counters["lines"] = double(delays.size());
    }
}
BENCHMARK(BM_FollowDelay)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    for (int which : {0, 1, 2, 3}) File(which); // made before any figure is taken
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
