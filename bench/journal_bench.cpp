// A systemd journal of many entries (made by systemd-journal-remote from the export format),
// shown as the viewer shows it, against journalctl on the same file, in one run:
// - its opening: every entry written as a line by sd-journal into the spool the view reads;
// - going to a time in it (mean of many times), once it is open;
// - `journalctl --file J -o short-iso` writing it all, and `journalctl --file J --since T -n 5`
//   finding a time.
// Usage: journal_bench [--entries N]   (default 1,000,000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

#include "bench_files.h"
#include "document.h"
#include "merge_sources.h"
#include "spool.h"
#include "time_stamps.h"
#include "w16.h"

using namespace lp;

namespace {

using bench::Now;
using bench::Run;

} // namespace

int main(int argc, char** argv) {
    long entries = 1000000;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--entries") entries = std::atol(argv[i + 1]);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* remote = "/lib/systemd/systemd-journal-remote";
    if (::access(remote, X_OK) != 0) {
        std::fprintf(stderr, "journal_bench: no %s (Debian's systemd-journal-remote)\n", remote);
        return 1;
    }
    ::setenv("TZ", "UTC", 1);
    // Entries 1 to 40 ms apart over a few hours, of a few services.
    const std::string exported = bench::Folder() + "/export.txt";
    const int64_t first = int64_t(1797843600) * 1000000; // 2026-12-21 09:00 UTC, in us
    int64_t usec = first;
    {
        std::mt19937 rng(7);
        FILE* out = std::fopen(exported.c_str(), "w");
        const char* units[] = {"sshd", "cron", "nginx", "kernel", "postgres"};
        for (long i = 0; i < entries; ++i) {
            usec += 1000 + int64_t(rng() % 40000);
            std::fprintf(out,
                         "__REALTIME_TIMESTAMP=%lld\n__MONOTONIC_TIMESTAMP=%ld\n"
                         "_BOOT_ID=0123456789abcdef0123456789abcdef\n_HOSTNAME=web1\n"
                         "SYSLOG_IDENTIFIER=%s\n_PID=%u\nPRIORITY=%u\n"
                         "MESSAGE=request %ld served in %u ms\n\n",
                         static_cast<long long>(usec), 1000 + i, units[rng() % 5],
                         100 + unsigned(rng() % 900), unsigned(rng() % 8), i,
                         unsigned(rng() % 500));
        }
        std::fclose(out);
    }
    // systemd-journal-remote rotates a large journal into several files beside the one named:
    // the journal is the folder of them.
    const std::string folder = bench::Folder() + "/journal";
    std::filesystem::create_directories(folder);
    const std::string journal = folder + "/bench.journal";
    std::printf("making a journal of %ld entries\n", entries);
    if (Run(std::string(remote) + " --output=" + journal + " " + exported + " 2>/dev/null") < 0) {
        std::fprintf(stderr, "journal_bench: systemd-journal-remote failed\n");
        return 1;
    }
    std::string error;
    double start = Now();
    std::unique_ptr<Spool> spool = JournalSpool({folder}, {}, SpoolLimits{}, &error);
    if (!spool || spool->path().empty()) {
        std::fprintf(stderr, "journal_bench: %s\n", error.c_str());
        return 1;
    }
    const double opened = Now() - start;
    double goTo = 0;
    constexpr int kTimes = 50;
    const uint16_t hwnd = w16CreateWindow("PictureBox", 1200, 900);
    double shown = 0;
    {
        Document doc(hwnd, Document::Options{});
        start = Now();
        doc.Open(MakeFileSource(spool->path()));
        shown = Now() - start;
        std::mt19937 rng(3);
        for (int i = 0; i < kTimes; ++i) {
            const int64_t ms = first / 1000 + int64_t(rng() % uint64_t((usec - first) / 1000));
            const double t = Now();
            doc.GoToTime(ms);
            goTo += Now() - t;
        }
    }
    w16DestroyWindow(hwnd);
    const double all =
        Run("journalctl --directory " + folder + " -o short-iso --no-pager > /dev/null 2>&1");
    const std::string since = TimeText((first + (usec - first) / 2) / 1000).substr(0, 19);
    const double found = Run("journalctl --directory " + folder + " --since '" + since +
                             "' -n 5 -o short-iso --no-pager > /dev/null 2>&1");
    std::printf("  opened (every entry written as a line) %8.1f ms   journalctl writing it all "
                "%8.1f ms\n",
                opened * 1e3, all * 1e3);
    std::printf("  its first page                         %8.1f ms   (%.1f MB of lines)\n",
                shown * 1e3, double(spool->Bytes()) / 1e6);
    std::printf("  going to a time, once open             %8.3f ms   journalctl --since -n 5 "
                "%8.1f ms\n",
                goTo / kTimes * 1e3, found * 1e3);
    return 0;
}
