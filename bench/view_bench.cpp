// The view engine on small and on 1.5 GB files: relating, repainting with keywords, line and page
// moves against their window-system floor, and positioning.
#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <vector>

#include "bench_files.h"
#include "host_values.h"
#include "linepane.h"
#include "vbhost.h"
#include "w16.h"

namespace {

struct View {
    View(const std::string& path, int width, int height, int16_t lineWidth, int px = 16) {
        hwnd = w16CreateWindow("PictureBox", width, height);
        w16SetWindowFont(hwnd, "DejaVu Sans Mono", px, 0, 0);
        size = RELATEFILETOPIC(path.c_str(), hwnd, lineWidth);
        if (size < 0) std::abort();
    }
    ~View() {
        CLOSEPICFILE(hwnd);
        w16DestroyWindow(hwnd);
    }
    uint16_t hwnd;
    int32_t size;
};

void BM_RelateAndClose(benchmark::State& state) {
    const std::string path = bench::TextFile(state.range(0));
    uint16_t hwnd = w16CreateWindow("PictureBox", 800, 600);
    for (auto _ : state) {
        if (RELATEFILETOPIC(path.c_str(), hwnd, 200) < 0) state.SkipWithError("relate failed");
        CLOSEPICFILE(hwnd);
    }
    w16DestroyWindow(hwnd);
    state.counters["peak_kb"] = double(bench::PeakKb());
}
BENCHMARK(BM_RelateAndClose)->Arg(1024)->Arg(bench::kLargeFile)->Unit(benchmark::kMicrosecond);

void BM_RewriteWithKeywords(benchmark::State& state) {
    View v(bench::TextFile(1 << 20), 800, 600, 200);
    const int count = int(state.range(0));
    if (count > 0) {
        // Keywords that rarely occur, so that every record is tested on every line.
        std::vector<lp::Highlight> keywords;
        for (int i = 0; i < count; ++i)
            keywords.push_back({"~kw" + std::to_string(i) + "~", 0, false, 0x00FFFF, 0});
        const lp::HostHighlightArray array(keywords);
        STOREHIGHLIGHTS(v.hwnd, array.get());
    }
    for (auto _ : state) REWRITEPIC(v.hwnd);
}
BENCHMARK(BM_RewriteWithKeywords)->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

// A 1920 x 1080 window of 60 lines of 200 characters on the 1.5 GB file.
constexpr int kWide = 1920, kTall = 1080;
constexpr int16_t kColumns = 200;
constexpr int kPx = 15;

// Arg 1: the window's pixels shared, as the viewer's are (a scroll turns a ring of rows).
void BM_LineMoveFloor(benchmark::State& state) {
    View v(bench::TextFile(bench::kLargeFile), kWide, kTall, kColumns, kPx);
    if (state.range(0) && w16ShareWindowPixels(v.hwnd) != 0) std::abort();
    uint16_t dc = GetDC(v.hwnd);
    TEXTMETRIC tm;
    GetTextMetrics(dc, &tm);
    ReleaseDC(v.hwnd, dc);
    std::string line(kColumns, 'x');
    for (auto _ : state) {
        ScrollWindow(v.hwnd, 0, int16_t(-tm.tmHeight), nullptr, nullptr);
        UpdateWindow(v.hwnd);
        uint16_t hdc = GetDC(v.hwnd);
        RECT box;
        GetClipBox(hdc, &box);
        uint16_t rgn = CreateRectRgn(tm.tmAveCharWidth, 0, box.right, box.bottom);
        SelectClipRgn(hdc, rgn);
        TabbedTextOut(hdc, tm.tmAveCharWidth,
                      int16_t(kTall / tm.tmHeight * tm.tmHeight - tm.tmHeight), line.data(),
                      kColumns, 0, nullptr, tm.tmAveCharWidth);
        SelectClipRgn(hdc, 0);
        DeleteObject(rgn);
        ReleaseDC(v.hwnd, hdc);
    }
    state.counters["page_lines"] = kTall / tm.tmHeight;
}
BENCHMARK(BM_LineMoveFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A line or page move from the middle of the 1.5 GB file, over and over.
void BM_Move(benchmark::State& state, int32_t (*move)(uint16_t)) {
    View v(bench::TextFile(bench::kLargeFile), kWide, kTall, kColumns, kPx);
    SETFILEPOS(v.hwnd, v.size / 2);
    for (auto _ : state) benchmark::DoNotOptimize(move(v.hwnd));
}
BENCHMARK_CAPTURE(BM_Move, ScrollForward, SCROLLFILEFWD)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Move, ScrollBackward, SCROLLFILEBWD)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Move, PageForward, SCROLLFILEFWDPAGE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Move, PageBackward, SCROLLFILEBWDPAGE)->Unit(benchmark::kMicrosecond);

// The same with the window's pixels shared, as the viewer's are with the X server: a scroll
// turns the frame's ring of rows instead of moving them.
void BM_MoveShared(benchmark::State& state, int32_t (*move)(uint16_t)) {
    View v(bench::TextFile(bench::kLargeFile), kWide, kTall, kColumns, kPx);
    if (w16ShareWindowPixels(v.hwnd) != 0) std::abort();
    SETFILEPOS(v.hwnd, v.size / 2);
    for (auto _ : state) benchmark::DoNotOptimize(move(v.hwnd));
}
BENCHMARK_CAPTURE(BM_MoveShared, ScrollForward, SCROLLFILEFWD)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MoveShared, ScrollBackward, SCROLLFILEBWD)->Unit(benchmark::kMicrosecond);

// The same with the viewer's slots: as wide as a page of 60 lines allows (65534 / 60 characters),
// mostly out of sight past the window's right edge.
void BM_MoveWideSlots(benchmark::State& state, int32_t (*move)(uint16_t)) {
    View v(bench::TextFile(bench::kLargeFile), kWide, kTall, int16_t(65534 / 60), kPx);
    SETFILEPOS(v.hwnd, v.size / 2);
    for (auto _ : state) benchmark::DoNotOptimize(move(v.hwnd));
}
BENCHMARK_CAPTURE(BM_MoveWideSlots, PageForward, SCROLLFILEFWDPAGE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MoveWideSlots, ScrollForward, SCROLLFILEFWD)->Unit(benchmark::kMicrosecond);

void BM_SetFilePosRandom(benchmark::State& state) {
    View v(bench::TextFile(state.range(0)), kWide, kTall, kColumns, kPx);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> pos(2, v.size);
    for (auto _ : state) benchmark::DoNotOptimize(SETFILEPOS(v.hwnd, pos(rng)));
}
BENCHMARK(BM_SetFilePosRandom)->Arg(1 << 20)->Arg(bench::kLargeFile)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // Make every file first, so that the peak memory the benchmarks report is the engine's own.
    for (int64_t size : {int64_t(1024), int64_t(1) << 20, bench::kLargeFile}) bench::TextFile(size);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
