// Copying a 200 MB range to a file and to the clipboard, against cp of the same bytes, in one
// run. The copies are checked against the file's bytes once.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "bench_files.h"
#include "linepane.h"
#include "w16.h"

namespace {

constexpr int64_t kRange = int64_t(200) << 20;

struct Copy {
    Copy() {
        source = bench::TextFile(kRange + (1 << 20));
        hwnd = w16CreateWindow("PictureBox", 800, 600);
        if (RELATEFILETOPIC(source.c_str(), hwnd, 200) < 0 || MARKLINE(hwnd, 1) != 1) std::abort();
        // The far end: the start of the line holding byte kRange.
        std::ifstream in(source, std::ios::binary);
        std::string head(kRange + 200, '\0');
        in.read(head.data(), std::streamsize(head.size()));
        far = int32_t(head.rfind("\r\n", kRange) + 3);
        const size_t cr = head.find('\r', size_t(far) - 1);
        expected = head.substr(0, cr);
        // The same bytes as a plain file, for cp.
        plain = bench::Folder() + "/range.txt";
        std::ofstream(plain, std::ios::binary)
            .write(expected.data(), std::streamsize(expected.size()));
        // Both contenders start with the files just made on the disk, not waiting in memory,
        // whose write-back would otherwise throttle whichever writes first.
        ::sync();
    }
    ~Copy() {
        CLOSEPICFILE(hwnd);
        w16DestroyWindow(hwnd);
    }
    std::string source, plain, expected;
    uint16_t hwnd;
    int32_t far;
};

Copy& Fixture() {
    static Copy c;
    return c;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Rate(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Fixture().expected.size()));
}

void BM_CopyToFile(benchmark::State& state) {
    Copy& c = Fixture();
    const std::string out = bench::Folder() + "/out.txt";
    for (auto _ : state) {
        std::remove(out.c_str());
        COPYTOFILE(c.hwnd, out.c_str(), c.far);
    }
    if (Slurp(out) != c.expected) state.SkipWithError("the file's bytes differ");
    std::remove(out.c_str());
    Rate(state);
}
BENCHMARK(BM_CopyToFile)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

void BM_CopyToClipboard(benchmark::State& state) {
    Copy& c = Fixture();
    for (auto _ : state) COPYTOCLIP(c.hwnd, c.far);
    const char* text = w16ClipboardText();
    if (!text || c.expected != text) state.SkipWithError("the clipboard's bytes differ");
    Rate(state);
}
BENCHMARK(BM_CopyToClipboard)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

void BM_CpSameBytes(benchmark::State& state) {
    Copy& c = Fixture();
    const std::string out = bench::Folder() + "/cp.txt";
    const std::string cmd = "cp " + c.plain + " " + out;
    for (auto _ : state) {
        std::remove(out.c_str());
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
    }
    std::remove(out.c_str());
    Rate(state);
}
BENCHMARK(BM_CpSameBytes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

} // namespace
