// The text mode against the specified engine, in one run: a line move on LF lines against the
// same move on the same lines in CR LF; relating a 1.5 GB LF file against a 1 KB one; a backward
// line move over a 100 MB line (bytes scanned per second); a page of UTF-8 text painted against
// a page of ASCII.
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

// Forward line moves from the middle of the 1.5 GB file: CR LF in the specified mode, the same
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

} // namespace

int main(int argc, char** argv) {
    for (const char* end : {"\r\n", "\n"}) bench::TextFile(bench::kLargeFile, end);
    bench::TextFile(1024, "\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
