// The window system on a 1920 x 1080 client with the default face: a page of text against one
// fill of the client area, and a one-line scroll against one memmove of the client area.
#include <benchmark/benchmark.h>
#include <cstring>
#include <string>
#include <vector>

#include "w16.h"

namespace {

// Sixty rows fill the 1080-pixel height exactly when a row is 18 pixels high.
constexpr int kWidth = 1920, kHeight = 1080, kLines = 60, kColumns = 200;

// One window and one device context serve a whole benchmark, so neither creation nor GetDC falls
// inside a timed loop. The context must be released before its window is destroyed.
struct Screen {
    Screen() {
        hwnd = w16CreateWindow("PictureBox", kWidth, kHeight);
        hdc = GetDC(hwnd);
        TEXTMETRIC tm;
        GetTextMetrics(hdc, &tm);
        lineHeight = tm.tmHeight;
        // 7 and 90 share no factor, so the text steps through all 90 codes from '!' to 'z' before
        // repeating: i = 12 gives 84, i = 13 wraps to 1. No blanks occur.
        for (int i = 0; i < kColumns; ++i) line += char('!' + (i * 7) % 90);
        line[40] = '\t';
    }
    ~Screen() {
        ReleaseDC(hwnd, hdc);
        w16DestroyWindow(hwnd);
    }
    uint16_t hwnd, hdc;
    int lineHeight;
    std::string line;
};

void BM_FillClient(benchmark::State& state) {
    Screen s;
    for (auto _ : state) SendMessage(s.hwnd, WM_ERASEBKGND, s.hdc, 0);
}
BENCHMARK(BM_FillClient)->Unit(benchmark::kMicrosecond);

void BM_PageOfText(benchmark::State& state) {
    Screen s;
    // Opaque mode paints each cell's background with its glyph, so every pass overwrites the one
    // before without an erase.
    SetBkMode(s.hdc, OPAQUE);
    for (auto _ : state) {
        for (int i = 0; i < kLines; ++i) {
            TabbedTextOut(s.hdc, 0, int16_t(i * s.lineHeight), s.line.data(), kColumns, 0, nullptr,
                          0);
        }
    }
    // An iteration counts 60 * 200 = 12,000 characters, the tab as one; kIsRate divides the total
    // by elapsed time.
    state.counters["chars"] = benchmark::Counter(double(state.iterations()) * kLines * kColumns,
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PageOfText)->Unit(benchmark::kMicrosecond);

void BM_ScrollOneLine(benchmark::State& state) {
    Screen s;
    for (auto _ : state) {
        ScrollWindow(s.hwnd, 0, int16_t(-s.lineHeight), nullptr, nullptr);
        // Handles the strip the scroll uncovered now, so that its painting precedes the new bottom
        // row instead of covering it.
        UpdateWindow(s.hwnd);
        TabbedTextOut(s.hdc, 0, int16_t(kHeight - s.lineHeight), s.line.data(), kColumns, 0,
                      nullptr, 0);
    }
}
BENCHMARK(BM_ScrollOneLine)->Unit(benchmark::kMicrosecond);

void BM_MemmoveClient(benchmark::State& state) {
    Screen s;
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    const size_t shift = size_t(kWidth) * size_t(s.lineHeight);
    for (auto _ : state) {
        // Source and destination overlap, which memcpy would not allow. With 18-pixel rows the
        // shift is 34,560 pixels, leaving 2,039,040 to move.
        std::memmove(pixels.data(), pixels.data() + shift,
                     (pixels.size() - shift) * sizeof(uint32_t));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemmoveClient)->Unit(benchmark::kMicrosecond);

} // namespace
