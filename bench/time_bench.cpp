// Going to a time against opening at line 1, in one run, on a 2.5 GB log whose stamps grow a
// few milliseconds a line (made by the benchmark unless given) and on a 1 TB sparse log with
// a stamped region of 64 KB every GiB: the time from opening the document to the page at the
// line at each of several places, less the time to open at line 1, and the reads it took.
// Then the time histogram: its first picture, all its samples, and one build of it.
// Usage: time_bench [FILE]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_files.h"
#include "document.h"
#include "time_histogram.h"
#include "time_stamps.h"
#include "w16.h"

using namespace lp;

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const int64_t kStart = *ParseTime("2026-12-20 00:00:00", 2026, 0);

// Lines stamped 3 ms apart.
std::string MakeLog() {
    const std::string path = bench::Folder() + "/stamped.log";
    return bench::WriteLines(path, int64_t(2500) << 20, [](long i, int64_t) {
        return TimeText(kStart + int64_t(i) * 3) + " host" + std::to_string(i % 7) +
               " app: request " + std::to_string(i) + " served\n";
    });
}

// 1 TB, a region of stamped lines at the start of every GiB, holes between. The stamps of
// region r begin r hours after the start.
std::string MakeSparse() {
    const std::string path = bench::Folder() + "/tera.log";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    const uint64_t gib = uint64_t(1) << 30;
    for (uint64_t r = 0; r < 1024; ++r) {
        std::string block = r == 0 ? "" : "\n";
        for (int i = 0; block.size() < 65536; ++i)
            block += TimeText(kStart + int64_t(r) * 3600000 + i * 10) + " region " +
                     std::to_string(r) + "\n";
        if (::pwrite(fd, block.data(), block.size(), off_t(r * gib)) != ssize_t(block.size()))
            std::abort();
    }
    if (::ftruncate(fd, off_t(1024 * gib)) != 0) std::abort();
    ::close(fd);
    return path;
}

// The best of three: opening at line 1, and opening then going to `time`.
void Measure(const char* name, const std::string& path, const std::vector<int64_t>& times) {
    const uint16_t hwnd = w16CreateWindow("PictureBox", 1920, 1080);
    const auto best = [](auto&& run) {
        double b = 1e9;
        for (int i = 0; i < 3; ++i) {
            const double start = Now();
            run();
            b = std::min(b, Now() - start);
        }
        return b;
    };
    const double open = best([&] {
        Document doc(hwnd, Document::Options{});
        doc.Open(path);
    });
    std::printf("%s: open at line 1 %.2f ms\n", name, open * 1000);
    for (const int64_t t : times) {
        std::string where;
        const double go = best([&] {
            Document doc(hwnd, Document::Options{});
            doc.Open(path);
            doc.GoToTime(t);
            where = std::to_string(doc.TopPosition());
        });
        int reads = 0;
        Document doc(hwnd, Document::Options{});
        doc.Open(path);
        FindTime(SourceReader(path), uint64_t(doc.FileSize()), *doc.stamps(), t, &reads);
        std::printf("  go to %s: %.2f ms, %.2f ms more than line 1, %d reads of 64 KB, at byte "
                    "%s\n",
                    TimeText(t).c_str(), go * 1000, (go - open) * 1000, reads, where.c_str());
    }
    w16DestroyWindow(hwnd);
}

// The picture over time: how soon its first round of samples is in, and all of them, and how
// long one histogram of 600 buckets takes to build from them.
void MeasureHistogram(const std::string& path, const StampReader& reader, uint64_t size) {
    const double start = Now();
    double first = 0;
    TimeSampler profile(MakeFileSource(path), reader, [&] {
        if (first == 0) first = Now();
    });
    while (!profile.Done()) usleep(200);
    const double all = Now();
    const std::vector<TimeSample> samples = profile.Samples();
    const double built = Now();
    const Histogram h = BuildHistogram(samples, size, 600, {});
    std::printf("  time histogram: first picture %.1f ms, %zu samples %.1f ms, a histogram of "
                "%zu buckets %.2f ms\n",
                (first - start) * 1000, samples.size(), (all - start) * 1000, h.lines.size(),
                (Now() - built) * 1000);
}

} // namespace

int main(int argc, char** argv) {
    const std::string log = argc > 1 ? argv[1] : MakeLog();
    {
        // The times of the lines at 3%, 50% and 97% of the log.
        const uint16_t hwnd = w16CreateWindow("PictureBox", 100, 100);
        Document doc(hwnd, Document::Options{});
        if (!doc.Open(log) || !doc.stamps())
            return std::fprintf(stderr, "%s: no stamps\n", log.c_str()), 1;
        std::vector<int64_t> times;
        for (const double share : {0.03, 0.5, 0.97}) {
            doc.GoTo(int64_t(double(doc.FileSize()) * share), false);
            if (const auto t = doc.TopTime()) times.push_back(*t);
        }
        const StampReader reader = *doc.stamps();
        const uint64_t size = uint64_t(doc.FileSize());
        w16DestroyWindow(hwnd);
        Measure("log", log, times);
        MeasureHistogram(log, reader, size);
    }
    const std::string sparse = MakeSparse();
    Measure(
        "1 TB sparse log", sparse,
        {kStart + 3 * 3600000 + 5000, kStart + 512 * 3600000LL + 100, kStart + 1000 * 3600000LL});
    MeasureHistogram(sparse, StampReader{StampFormat::Iso, 2026}, uint64_t(1024) << 30);
    return 0;
}
