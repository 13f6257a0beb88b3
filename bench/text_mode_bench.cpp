// The text mode against mode 0, in one run: a line move on LF lines against the same move on
// the same lines in CR LF; relating a 1.5 GB LF file against a 1 KB one; a backward line move
// over a 100 MB line (bytes scanned per second); a page of UTF-8 text painted against a page of
// ASCII; a page at column 1,000,000 of a 10 MB line against column 0, and that page wrapped
// against it cut.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "bench_files.h"
#include "linepane.h"
#include "w16.h"

namespace {

constexpr uint16_t kLf = LP_TEXT_LF | LP_TEXT_LONG_LINES | LP_TEXT_CONTROL;
constexpr int kWide = 1920, kTall = 1080, kPx = 15;
constexpr int16_t kColumns = 200;

struct View {
    View(const std::string& path, uint16_t mode, int codePage = 1252) {
        hwnd = w16CreateWindow("PictureBox", kWide, kTall);
        w16SetWindowFont(hwnd, "DejaVu Sans Mono", kPx, 0, 0);
        w16SetWindowCodePage(hwnd, codePage);
        size = RELATEFILETOPIC(path.c_str(), hwnd, kColumns);
        if (mode != 0 && SETTEXTMODE(hwnd, mode) < 0) std::abort();
        if (size < 0 && mode == 0) std::abort();
        size = GETFILESIZE(hwnd);
    }
    ~View() {
        CLOSEPICFILE(hwnd);
        w16DestroyWindow(hwnd);
    }
    uint16_t hwnd;
    int32_t size;
};

// Forward line moves from the middle of the 1.5 GB file: CR LF in mode 0, the same
// lines with LF in the text mode.
void BM_LineMove(benchmark::State& state) {
    const bool lf = state.range(0) != 0;
    View v(bench::TextFile(bench::kLargeFile, lf ? "\n" : "\r\n"), lf ? kLf : 0);
    SETFILEPOSTO(v.hwnd, v.size / 2);
    SETFILEPOS(v.hwnd, v.size / 2);
    for (auto _ : state) benchmark::DoNotOptimize(SCROLLFILEFWD(v.hwnd));
    state.SetLabel(lf ? "LF, text mode" : "CR LF, mode 0");
}
BENCHMARK(BM_LineMove)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RelateLf(benchmark::State& state) {
    const std::string path = bench::TextFile(state.range(0), "\n");
    const uint16_t hwnd = w16CreateWindow("PictureBox", kWide, kTall);
    for (auto _ : state) {
        RELATEFILETOPIC(path.c_str(), hwnd, kColumns);
        if (SETTEXTMODE(hwnd, kLf) < 0) state.SkipWithError("relate failed");
        CLOSEPICFILE(hwnd);
    }
    w16DestroyWindow(hwnd);
}
BENCHMARK(BM_RelateLf)->Arg(1024)->Arg(bench::kLargeFile)->Unit(benchmark::kMicrosecond);

// "head", a line of 100 MB, "tail": back from the tail to the long line scans all of it.
std::string LongLineFile() {
    const std::string path = bench::Folder() + "/long-line.txt";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    std::string chunk(1 << 20, 'x');
    if (::write(fd, "head\n", 5) != 5) std::abort();
    for (int i = 0; i < 100; ++i)
        if (::write(fd, chunk.data(), chunk.size()) != ssize_t(chunk.size())) std::abort();
    if (::write(fd, "\ntail\n", 6) != 6) std::abort();
    ::close(fd);
    return path;
}

void BM_BackwardOverALongLine(benchmark::State& state) {
    View v(LongLineFile(), kLf);
    const int32_t tail = v.size - 4;
    for (auto _ : state) {
        state.PauseTiming();
        SETFILEPOSTO(v.hwnd, tail);
        state.ResumeTiming();
        if (SCROLLFILEBWD(v.hwnd) != 6) state.SkipWithError("not the long line");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (100 << 20));
}
BENCHMARK(BM_BackwardOverALongLine)->Unit(benchmark::kMillisecond);

// A page of 200-character lines repainted: ASCII in code page 1252, against UTF-8 text of
// 2-byte, 3-byte and East Asian wide characters.
std::string PageFile(bool utf8) {
    const std::string path = bench::Folder() + (utf8 ? "/page-utf8.txt" : "/page-ascii.txt");
    const std::string unit = utf8 ? "Grüße — naïve café 中文 " : "Gruesse - naive cafe ab ";
    std::string line;
    while (line.size() < 180) line += unit;
    std::string text;
    for (int i = 0; i < 100; ++i) text += line + "\n";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (::write(fd, text.data(), text.size()) != ssize_t(text.size())) std::abort();
    ::close(fd);
    return path;
}

void BM_PaintPage(benchmark::State& state) {
    const bool utf8 = state.range(0) != 0;
    View v(PageFile(utf8), kLf, utf8 ? 65001 : 1252);
    for (auto _ : state) REWRITEPIC(v.hwnd);
    state.SetLabel(utf8 ? "UTF-8" : "ASCII");
}
BENCHMARK(BM_PaintPage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// "head", a line of 10 MB of UTF-8 words (ASCII, 2-byte and East Asian wide characters, from
// a fixed random sequence), then 60 short lines.
std::string TenMegabyteLine() {
    const std::string path = bench::Folder() + "/ten-megabyte-line.txt";
    const char* const words[] = {
        "error",  "caf\xC3\xA9", "na\xC3\xAFve",     "\xE4\xB8\xAD\xE6\x96\x87",
        "0x1f3a", "request",     "\xCE\xB1\xCE\xB2", "timeout=30"};
    std::string text = "head\n";
    uint32_t seed = 12345;
    while (text.size() < (10u << 20)) {
        seed = seed * 1103515245u + 12345u;
        text += words[(seed >> 16) % 8];
        text += (seed >> 8) % 5 == 0 ? "\t" : " ";
    }
    text += "\n";
    for (int i = 0; i < 60; ++i) text += "short line " + std::to_string(i) + "\n";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (::write(fd, text.data(), text.size()) != ssize_t(text.size())) std::abort();
    ::close(fd);
    return path;
}

// The page whose top line is the 10 MB line, filled again: at column 0 and at column 1,000,000
// (the target: within twice column 0's time).
void BM_PageAtColumn(benchmark::State& state) {
    View v(TenMegabyteLine(), kLf, 65001);
    if (SETCOLUMNOFFSET(v.hwnd, int32_t(state.range(0))) < 0) state.SkipWithError("no offset");
    for (auto _ : state)
        if (SETFILEPOSTO(v.hwnd, 6) < 0) state.SkipWithError("no page");
    state.SetLabel("column " + std::to_string(state.range(0)));
}
BENCHMARK(BM_PageAtColumn)->Arg(0)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The same page wrapped (rows broken at the window's columns), against it cut (the target:
// within twice the cut page's time).
void BM_PageOfALongLine(benchmark::State& state) {
    const bool wrap = state.range(0) != 0;
    View v(TenMegabyteLine(), wrap ? uint16_t(kLf | LP_TEXT_WRAP) : kLf, 65001);
    for (auto _ : state)
        if (SETFILEPOSTO(v.hwnd, 6) < 0) state.SkipWithError("no page");
    state.SetLabel(wrap ? "wrapped" : "cut");
}
BENCHMARK(BM_PageOfALongLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    for (const char* end : {"\r\n", "\n"}) bench::TextFile(bench::kLargeFile, end);
    bench::TextFile(1024, "\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
