// Logs as records, in one run: a JSON-lines log and a logfmt log of the bench's own making
// (2 GB each by default), and
// - field extraction (ts, level, msg, status) over the whole file, on one core and on all,
//   against `jq -r '[.ts,.level,.msg,.status]|@tsv'` (hl is not in Debian);
// - a field filter (status >= 500) over the whole file against `jq -c 'select(.status>=500)'`
//   and against `rg -c` for the same lines written as text;
// - the first filtered page (50 lines) of a filter that keeps 1 line in 10,000, and the whole
//   filtered view.
// Usage: records_bench [--bytes B]   (default 2 GB a file)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_files.h"
#include "document.h"
#include "filtered_source.h"
#include "line_filters.h"
#include "records.h"
#include "source.h"
#include "text_search.h"
#include "w16.h"

using namespace lp;

namespace {

using bench::Now;
using bench::Run;

// Line i of the log: one in 10,000 has "needle" as its user; a tenth have a status of 5xx.
std::string Line(long i, bool json, std::mt19937& rng) {
    static const char* levels[] = {"info", "info", "info", "warn", "error", "debug"};
    static const char* paths[] = {"/api/items", "/health", "/login", "/api/orders/42"};
    const int status = rng() % 10 == 0 ? 500 + int(rng() % 4) : 200 + 100 * int(rng() % 3);
    char ts[32];
    std::snprintf(ts, sizeof ts, "2026-12-21T%02ld:%02ld:%02ld.%03ldZ", i / 3600000 % 24,
                  i / 60000 % 60, i / 1000 % 60, i % 1000);
    const std::string user = i % 10000 == 5000 ? "needle" : "u" + std::to_string(rng() % 5000);
    const char* level = levels[rng() % 6];
    const char* path = paths[rng() % 4];
    const unsigned ms = unsigned(rng() % 3000);
    char line[512];
    if (json)
        std::snprintf(line, sizeof line,
                      "{\"ts\":\"%s\",\"level\":\"%s\",\"msg\":\"%s %s done\",\"status\":%d,"
                      "\"duration_ms\":%u,\"user\":\"%s\",\"http\":{\"method\":\"GET\",\"path\":"
                      "\"%s\"}}\n",
                      ts, level, "GET", path, status, ms, user.c_str(), path);
    else
        std::snprintf(line, sizeof line,
                      "ts=%s level=%s msg=\"%s %s done\" status=%d duration_ms=%u user=%s "
                      "http.method=GET http.path=%s\n",
                      ts, level, "GET", path, status, ms, user.c_str(), path);
    return line;
}

// Reads every line of [from, to) of the file (from and to at line starts) and calls `each`.
template <typename Each>
void EachLine(const std::string& path, uint64_t from, uint64_t to, Each each) {
    const SourceReader reader(path);
    std::string bytes;
    for (uint64_t at = from; at < to;) {
        reader.Read(at, size_t(std::min<uint64_t>(to - at, 4 << 20)), bytes);
        if (bytes.empty()) break;
        size_t used = 0;
        for (size_t nl; (nl = bytes.find('\n', used)) != std::string::npos; used = nl + 1)
            each(std::string_view(bytes.data() + used, nl - used));
        if (used == 0) break;
        at += used;
    }
}

// The file cut into `parts` ranges at line starts.
std::vector<uint64_t> Cuts(const std::string& path, unsigned parts) {
    const SourceReader reader(path);
    const uint64_t size = reader.Size();
    std::vector<uint64_t> cuts{0};
    std::string bytes;
    for (unsigned k = 1; k < parts; ++k) {
        reader.Read(size * k / parts, 4096, bytes);
        cuts.push_back(size * k / parts + bytes.find('\n') + 1);
    }
    cuts.push_back(size);
    return cuts;
}

// Field extraction over the whole file on `threads` workers: its seconds.
double Extract(const std::string& path, RecordFormat format, unsigned threads, size_t* bytes) {
    const std::vector<uint64_t> cuts = Cuts(path, threads);
    std::atomic<size_t> out{0};
    const double start = Now();
    std::vector<std::thread> workers;
    for (unsigned k = 0; k < threads; ++k)
        workers.emplace_back([&, k] {
            // Each line's row written as jq writes it, the rows of a read kept as a program
            // that writes them would.
            static constexpr std::string_view keys[] = {"ts", "level", "msg", "status"};
            size_t mine = 0;
            std::string rows;
            EachLine(path, cuts[k], cuts[k + 1], [&](std::string_view line) {
                AppendTsvRow(format, line, keys, rows);
                rows += '\n';
                if (rows.size() > (1 << 20)) {
                    mine += rows.size();
                    rows.clear();
                }
            });
            out += mine + rows.size();
        });
    for (std::thread& w : workers) w.join();
    *bytes = out;
    return Now() - start;
}

double FilterCount(const std::string& path, const std::vector<LineFilter>& filters,
                   RecordFormat format, size_t* count) {
    std::string error;
    const auto stack = FilterStack::Make(filters, format, &error);
    const double start = Now();
    size_t n = 0;
    EachLine(path, 0, SourceReader(path).Size(),
             [&](std::string_view line) { n += stack->Passes(line); });
    *count = n;
    return Now() - start;
}

// From opening to a page of 50 lines the engine can show, in a window 50 lines tall: the
// plain file's or a view's that fills in behind (the column view).
double FirstPage(const std::function<std::shared_ptr<Source>()>& open) {
    const uint16_t hwnd = w16CreateWindow("PictureBox", 1200, 1400);
    const double start = Now();
    double took = 0;
    {
        Document doc(hwnd, Document::Options{});
        if (doc.Open(open()))
            while (doc.LinePosition(49) <= 0 && Now() - start < 10) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                doc.CheckFile();
            }
        took = Now() - start;
    }
    w16DestroyWindow(hwnd);
    return took;
}

} // namespace

int main(int argc, char** argv) {
    int64_t bytes = int64_t(2) << 30;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--bytes") bytes = std::atoll(argv[i + 1]);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (const bool json : {true, false}) {
        std::mt19937 rng(5);
        const std::string path =
            bench::WriteLines(bench::Folder() + (json ? "/app.jsonl" : "/app.logfmt"), bytes,
                              [&](long i, int64_t) { return Line(i, json, rng); });
        const double gb = double(SourceReader(path).Size()) / 1e9;
        const RecordFormat format = json ? RecordFormat::Json : RecordFormat::Logfmt;
        std::printf("%s, %.2f GB\n", json ? "JSON lines" : "logfmt", gb);
        size_t out = 0;
        const double one = Extract(path, format, 1, &out);
        const double all = Extract(path, format, cores, &out);
        std::printf("  field extraction, one core          %8.1f ms   %.2f GB/s\n", one * 1e3,
                    gb / one);
        std::printf("  field extraction, %2u cores          %8.1f ms   %.2f GB/s\n", cores,
                    all * 1e3, gb / all);
        if (json) {
            const double jq =
                Run("jq -r '[.ts,.level,.msg,.status]|@tsv' '" + path + "' > /dev/null 2>&1");
            std::printf("  jq -r [...]|@tsv                    %8.1f ms   %.2f GB/s   (hl: not in "
                        "Debian)\n",
                        jq * 1e3, jq > 0 ? gb / jq : 0);
        }
        // The first page of the column view against the plain page, each the best of five.
        double plain = 1e9, columns = 1e9;
        for (int round = 0; round < 5; ++round) {
            plain = std::min(plain, FirstPage([&] { return MakeFileSource(path); }));
            columns = std::min(columns, FirstPage([&] {
                                   std::string error;
                                   return MakeFilteredSource(MakeFileSource(path), {}, &error,
                                                             {"ts", "level", "msg", "status"});
                               }));
        }
        std::printf("  first page: plain %.2f ms, columns %.2f ms   %.2fx\n", plain * 1e3,
                    columns * 1e3, columns / plain);
        size_t passed = 0;
        const double oneCore =
            FilterCount(path, {{LineFilter::Keep::Only, "status >= 500"}}, format, &passed);
        // The whole filtered view, made as the viewer makes it (on every core).
        std::string error;
        const double viewStart = Now();
        const std::shared_ptr<Source> byStatus = MakeFilteredSource(
            MakeFileSource(path), {{LineFilter::Keep::Only, "status >= 500"}}, &error);
        while (!FilteredFileOf(byStatus.get())->Done())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double filter = Now() - viewStart;
        const double rg = Run(std::string("rg -c '") +
                              (json ? "\"status\":5[0-9][0-9]," : " status=5[0-9][0-9] ") + "' '" +
                              path + "' > /dev/null");
        std::printf("  filter status >= 500 (%zu lines): one core %.1f ms, the view (%u "
                    "workers) %.1f ms; rg -c the same as text %.1f ms   %.2fx\n",
                    passed, oneCore * 1e3, ScanThreads(), filter * 1e3, rg * 1e3, filter / rg);
        if (json) {
            const double jq = Run("jq -c 'select(.status>=500)' '" + path + "' > /dev/null 2>&1");
            std::printf("  jq -c 'select(.status>=500)'        %8.1f ms\n", jq * 1e3);
        }
        // The first filtered page of a filter that keeps 1 line in 10,000.
        const double start = Now();
        const std::shared_ptr<Source> filtered = MakeFilteredSource(
            MakeFileSource(path), {{LineFilter::Keep::Only, "user = needle"}}, &error);
        const FilteredFile* view = FilteredFileOf(filtered.get());
        while (view->ShownLines() < 50 && !view->Done())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double page = Now() - start;
        while (!view->Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double whole = Now() - start;
        std::printf("  first filtered page (1 in 10,000)   %8.1f ms   the whole view %8.1f ms "
                    "(%llu lines)\n",
                    page * 1e3, whole * 1e3, static_cast<unsigned long long>(view->ShownLines()));
        std::remove(path.c_str());
    }
    std::printf("sessions: restored by the viewer (Qt), not by this bench\n");
    return 0;
}
