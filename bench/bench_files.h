// Text files for benchmarks, made once per run in the benchmark's own temporary folder and
// removed when it exits.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace bench {

// Seconds on a steady clock, and the seconds a shell command takes (-1 when it fails).
inline double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
inline double Run(const std::string& command) {
    const double start = Now();
    if (std::system(command.c_str()) != 0) return -1;
    return Now() - start;
}

inline const std::string& Folder() {
    static std::string folder = [] {
        std::string templ = (std::filesystem::temp_directory_path() / "lpbench-XXXXXX").string();
        std::string made = mkdtemp(templ.data());
        static std::string forCleanup = made;
        std::atexit([] { std::filesystem::remove_all(forCleanup); });
        return made;
    }();
    return folder;
}

// A file of `bytes` bytes of lines of 20 to 120 printable characters ending in `lineEnd` (the
// last line may be cut short), written in 1 MB blocks.
inline std::string TextFile(int64_t bytes, const std::string& lineEnd = "\r\n") {
    static std::map<std::pair<int64_t, std::string>, std::string> made;
    auto it = made.find({bytes, lineEnd});
    if (it != made.end()) return it->second;
    std::string path =
        Folder() + "/text-" + std::to_string(bytes) + (lineEnd == "\n" ? "-lf" : "") + ".txt";
    std::mt19937 rng(42);
    std::string block;
    while (block.size() < (1 << 20)) {
        int length = std::uniform_int_distribution<int>(20, 120)(rng);
        for (int i = 0; i < length; ++i)
            block += char(std::uniform_int_distribution<int>(32, 126)(rng));
        block += lineEnd;
    }
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    for (int64_t done = 0; done < bytes;) {
        int64_t n = std::min<int64_t>(int64_t(block.size()), bytes - done);
        if (::pwrite(fd, block.data(), size_t(n), done) != n) std::abort();
        done += n;
    }
    ::close(fd);
    made[{bytes, lineEnd}] = path;
    return path;
}

// The peak resident set of the process so far, in KB.
inline long PeakKb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

constexpr int64_t kLargeFile = int64_t(1536) << 20; // 1.5 GB

// A line of the log below that occurs once, at 97% of the file.
constexpr const char* kRare = "checksum mismatch on block";

// Writes the lines `line(i, written)` gives to `path` in 1 MB blocks until the file holds
// `bytes` (`written`: the bytes of the lines given so far).
inline std::string WriteLines(const std::string& path, int64_t bytes,
                              const std::function<std::string(long, int64_t)>& line) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    std::string block;
    int64_t written = 0;
    for (long i = 0; written < bytes; ++i) {
        block += line(i, written + int64_t(block.size()));
        if (block.size() >= (1 << 20)) {
            if (::write(fd, block.data(), block.size()) != ssize_t(block.size())) std::abort();
            written += int64_t(block.size());
            block.clear();
        }
    }
    ::close(fd);
    return path;
}

// Lines as a system log has them: time, host, service, level, and words; `bytes` of them.
inline std::string LogFile(std::string path, int64_t bytes = kLargeFile) {
    static const char* words[] = {"request", "served", "user",   "session", "opened", "closed",
                                  "for",     "from",   "port",   "status",  "queue",  "worker",
                                  "started", "done",   "cache",  "miss",    "hit",    "retry",
                                  "disk",    "usage",  "memory", "network", "link",   "up"};
    static const char* services[] = {"sshd", "cron", "kernel", "nginx", "systemd", "dbus"};
    static const char* levels[] = {"info", "info", "info", "notice", "warning", "error"};
    std::mt19937 rng(17);
    const auto pick = [&](auto& table) { return table[rng() % std::size(table)]; };
    bool rarePlaced = false;
    return WriteLines(path, bytes, [&](long line, int64_t written) {
        char head[96];
        std::snprintf(head, sizeof head, "2026-12-%02ld %02ld:%02ld:%02ld host-%u %s[%u]: %s: ",
                      1 + line / 8000000 % 28, line / 360000 % 24, line / 6000 % 60,
                      line / 100 % 60, unsigned(rng() % 40u), pick(services),
                      unsigned(rng() % 30000u), pick(levels));
        std::string text = head;
        const auto kind = rng() % 100;
        if (kind == 0) text += "connection reset by peer ";
        if (kind == 1) text += "timeout after " + std::to_string(rng() % 5000) + " ms ";
        if (!rarePlaced && written > bytes / 100 * 97) {
            text += std::string(kRare) + " 4711 ";
            rarePlaced = true;
        }
        for (auto w = 3 + rng() % 12; w > 0; --w) (text += pick(words)) += ' ';
        text.back() = '\n';
        return text;
    });
}

} // namespace bench
