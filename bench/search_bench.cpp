// The viewer's search against grep and rg, run as processes in the same run on the same warm
// files: for every file and every kind of pattern, the first match (a line at 97% of the file)
// and the count of matching lines (the counts of the three are compared). Best of two runs
// each. The files, made by the benchmark unless given:
// - a log whose lines all begin with the same date (2.2 GB),
// - prose in several scripts: English, German, French, Greek and Russian (1 GB),
// - JSON lines of 2 to 22 KB (1 GB),
// - the benchmark's own system log (1.5 GB).
// Also the memory of a match list of a million lines.
// Usage: search_bench [--scale S] [FILE...] [-- KIND=PATTERN...]
//          KIND: literal, literal-i (ignoring case), regex, regex-i; without any, a table of
//          kinds: a rare literal, the same ignoring case, an alternation of three literals, a
//          class with repetition, a literal beyond ASCII, the same ignoring case.
//          --scale makes the files that size times S.
//        search_bench --make-log PATH   (writes the system log to PATH)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_files.h"
#include "text_search.h"

using namespace lp;

namespace {

// Put once into every file the benchmark makes, at 97% of it.
constexpr const char* kPlanted = "checksum mismatch on block 4711 near Straße der Vergeltung";

double Seconds(auto&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Best(auto&& run) {
    return std::min(Seconds(run), Seconds(run));
}

bool Installed(const char* program) {
    return std::system((std::string("command -v ") + program + " > /dev/null").c_str()) == 0;
}

std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A command's best time, its output to a file (grep stops at the first match when it writes to
// /dev/null), and the first line of that output.
std::pair<double, std::string> Shell(const std::string& command) {
    const std::string out = bench::Folder() + "/out";
    const std::string run = command + " > " + Quoted(out);
    const double t = Best([&] {
        if (std::system(run.c_str()) == -1) std::abort();
    });
    std::string first;
    if (FILE* f = std::fopen(out.c_str(), "r")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, f)) first = line;
        std::fclose(f);
    }
    return {t, first.substr(0, first.find('\n'))};
}

// Writes lines from `line(i)` until the file has `bytes`, the planted line at 97%.
std::string MakeFile(const std::string& name, int64_t bytes,
                     const std::function<std::string(long)>& line) {
    bool planted = false;
    return bench::WriteLines(bench::Folder() + "/" + name, bytes, [&](long i, int64_t written) {
        std::string text = line(i);
        if (!planted && written + int64_t(text.size()) > bytes / 100 * 97) {
            text += std::string(kPlanted) + "\n";
            planted = true;
        }
        return text;
    });
}

std::vector<std::pair<std::string, std::string>> MadeFiles(double scale) {
    const auto size = [scale](double gb) { return int64_t(gb * scale * 1e9); };
    std::mt19937 rng(5);
    const auto pick = [&rng](const auto& table) { return table[rng() % std::size(table)]; };
    static const char* logWords[] = {"request", "served", "user",  "session", "opened", "closed",
                                     "worker",  "queue",  "retry", "cache",   "miss",   "hit"};
    std::vector<std::pair<std::string, std::string>> files;
    files.emplace_back(
        "log, one date", MakeFile("dated.log", size(2.2), [&](long i) {
            char head[64];
            std::snprintf(head, sizeof head,
                          "2026-12-21 09:%02ld:%02ld.%03ld host-%u app[%u]: ", i / 60000 % 60,
                          i / 1000 % 60, i % 1000, unsigned(rng() % 40), unsigned(rng() % 30000));
            std::string l = head;
            for (auto w = 4 + rng() % 10; w > 0; --w) (l += pick(logWords)) += ' ';
            l.back() = '\n';
            return l;
        }));
    static const char* prose[] = {"the",  "river",   "ran",     "past",   "old",   "houses",
                                  "die",  "Straße",  "führte",  "über",   "den",   "Fluß",
                                  "la",   "rivière", "coulait", "près",   "des",   "maisons",
                                  "ο",    "ποταμός", "κυλούσε", "δίπλα",  "στα",   "σπίτια",
                                  "река", "текла",   "мимо",    "старых", "домов", "Ελληνικά"};
    files.emplace_back("prose, five scripts", MakeFile("prose.txt", size(1.0), [&](long) {
                           std::string l;
                           for (auto w = 6 + rng() % 12; w > 0; --w) (l += pick(prose)) += ' ';
                           l.back() = '\n';
                           return l;
                       }));
    files.emplace_back("JSON lines, 2-22 KB", MakeFile("events.json", size(1.0), [&](long i) {
                           std::string l = "{\"ts\":\"2026-12-21T09:01:45." + std::to_string(i) +
                                           "Z\",\"level\":\"info\",\"data\":[";
                           const size_t target = 2000 + rng() % 20000;
                           while (l.size() < target)
                               l += "{\"k\":\"" + std::string(pick(logWords)) +
                                    "\",\"v\":" + std::to_string(rng() % 100000) + "},";
                           l.back() = ']';
                           return l + "}\n";
                       }));
    const std::string log = bench::Folder() + "/system.log";
    bench::LogFile(log, size(1.5));
    files.emplace_back("system log", log);
    return files;
}

struct Pattern {
    std::string kind;
    std::string text;
    bool regex = false, ignoreCase = false;
};

std::vector<Pattern> Table() {
    return {{"rare literal", "checksum mismatch on block"},
            {"literal, any case", "CHECKSUM MISMATCH ON BLOCK", false, true},
            {"alternation of three", "checksum mismatch|disk failure|kernel panic", true},
            {"class with repetition", "mismatch on block [0-9]+", true},
            {"literal beyond ASCII", "Straße der Vergeltung"},
            {"beyond ASCII, any case", "STRAẞE DER VERGELTUNG", false, true}};
}

// Ours, as the viewer runs them: the next match from the file's start, and the match list.
std::pair<double, bool> OursFirst(const std::string& path,
                                  const std::shared_ptr<const Matcher>& m) {
    bool found = false;
    const double t = Best([&] {
        FileSearch search(MakeFileSource(path), m, 0, false);
        while (!search.Done()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        found = search.result().match.has_value();
    });
    return {t, found};
}

std::pair<double, size_t> OursCount(const std::string& path,
                                    const std::shared_ptr<const Matcher>& m) {
    size_t count = 0;
    const double t = Best([&] {
        MatchList list(MakeFileSource(path), m);
        while (!list.Done()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        count = list.Count();
    });
    return {t, count};
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--make-log") return bench::LogFile(argv[2]).empty();
    double scale = 1.0;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<Pattern> patterns;
    bool afterDashes = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!afterDashes && (a == "--help" || a == "-h")) {
            std::printf("usage: search_bench [--scale S] [FILE...] [-- KIND=PATTERN...]\n"
                        "  times the next match and the count of matching lines against grep "
                        "and rg;\n  KIND is literal, literal-i, regex or regex-i; without FILE, "
                        "files of its own making\n");
            return 0;
        }
        if (!afterDashes && a.starts_with("-") && a != "--" && a != "--scale")
            return std::fprintf(stderr, "search_bench: no option %s (--help)\n", a.c_str()), 2;
        if (a == "--scale" && i + 1 < argc) {
            scale = std::atof(argv[++i]);
        } else if (a == "--") {
            afterDashes = true;
        } else if (afterDashes) {
            const size_t eq = a.find('=');
            const std::string kind = a.substr(0, eq);
            if (eq == std::string::npos ||
                (kind != "literal" && kind != "literal-i" && kind != "regex" && kind != "regex-i"))
                return std::fprintf(stderr, "search_bench: KIND=PATTERN, not %s\n", a.c_str()), 2;
            patterns.push_back(
                Pattern{kind, a.substr(eq + 1), kind.starts_with("regex"), kind.ends_with("-i")});
        } else {
            files.emplace_back(a, a);
        }
    }
    if (patterns.empty()) patterns = Table();
    if (files.empty()) files = MadeFiles(scale);
    const bool rg = Installed("rg");
    std::printf("%u cores on the machine, %u search workers (the cores this run may use, at most "
                "8); best of 2 runs, files warm; grep in C.UTF-8\n",
                std::thread::hardware_concurrency(), ScanThreads());
    std::printf("%-22s %-24s | first: ours   grep     rg    ours/best | count: ours   grep     rg"
                "    ours/best  lines\n",
                "file", "pattern");
    for (const auto& [name, path] : files) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return std::perror(path.c_str()), 1;
        Shell("cat " + Quoted(path)); // into the page cache
        for (const Pattern& p : patterns) {
            SearchOptions o{p.text};
            o.regex = p.regex;
            o.letterCase =
                p.ignoreCase ? SearchOptions::Case::Insensitive : SearchOptions::Case::Sensitive;
            std::string error;
            // As the viewer compiles it: with a sample of the file.
            const std::shared_ptr<const Matcher> m =
                CompileMatcher(o, &error, SampleOf(SourceReader(path)));
            if (!m) return std::fprintf(stderr, "%s: %s\n", p.text.c_str(), error.c_str()), 1;
            const auto [first, found] = OursFirst(path, m);
            const auto [count, lines] = OursCount(path, m);
            const std::string flags =
                std::string(p.regex ? "-E" : "-F") + (p.ignoreCase ? " -i" : "");
            const std::string rgFlags =
                std::string(p.regex ? "" : "-F") + (p.ignoreCase ? " -i" : "");
            const std::string q = Quoted(p.text) + " " + Quoted(path);
            const auto grepFirst = Shell("LC_ALL=C.UTF-8 grep -m1 " + flags + " -e " + q);
            const auto grepCount = Shell("LC_ALL=C.UTF-8 grep -c " + flags + " -e " + q);
            const auto rgFirst = rg ? Shell("rg -m1 " + rgFlags + " -e " + q) : std::pair{0.0, ""};
            const auto rgCount = rg ? Shell("rg -c " + rgFlags + " -e " + q) : std::pair{0.0, ""};
            const double bestFirst =
                rg ? std::min(grepFirst.first, rgFirst.first) : grepFirst.first;
            const double bestCount =
                rg ? std::min(grepCount.first, rgCount.first) : grepCount.first;
            // rg says nothing of a file without a match.
            const std::string rgLines = rgCount.second.empty() ? "0" : rgCount.second;
            const std::string agree =
                grepCount.second == std::to_string(lines) && (!rg || rgLines == grepCount.second)
                    ? ""
                    : "  (grep " + grepCount.second + ", rg " + rgLines + ")";
            std::printf(
                "%-22s %-24s | %6.3f %6.3f %6.3f %6.2fx%s | %6.3f %6.3f %6.3f %6.2fx %7zu%s\n",
                name.substr(0, 22).c_str(), p.kind.substr(0, 24).c_str(), first, grepFirst.first,
                rgFirst.first, first / bestFirst, found ? "" : " (none)", count, grepCount.first,
                rgCount.first, count / bestCount, lines, agree.c_str());
            std::fflush(stdout);
        }
    }
    // The inverse of a rare pattern on the shortest lines (the list of lines without "zz" is
    // every line): its time grows with the file's size, against grep -vc on the same files.
    std::printf("inverted list of two-byte lines      ours    grep -vc  ours/grep  s/100 MB\n");
    for (const int64_t mb : {50, 200}) {
        const std::string shortLines = bench::Folder() + "/y-" + std::to_string(mb) + ".txt";
        struct stat have {};
        if (::stat(shortLines.c_str(), &have) != 0 || have.st_size != mb * 1000000)
            if (std::system(
                    ("yes y | head -c " + std::to_string(mb * 1000000) + " > " + Quoted(shortLines))
                        .c_str()) != 0)
                return std::fprintf(stderr, "cannot write %s\n", shortLines.c_str()), 1;
        SearchOptions without{"zz"};
        without.invert = true;
        std::string why;
        const auto [ours, listed] = OursCount(shortLines, CompileMatcher(without, &why));
        const auto grep = Shell("LC_ALL=C.UTF-8 grep -vc -F -e zz " + Quoted(shortLines));
        std::printf("%4lld MB, %9zu lines              %6.3f  %6.3f    %6.2fx    %6.3f\n",
                    (long long)mb, listed, ours, grep.first, ours / grep.first,
                    ours / double(mb) * 100);
    }
    // A match list of a million lines: every line of a file of short lines matches.
    const std::string lines = bench::TextFile(int64_t(80) << 20, "\n");
    SearchOptions every{"^"};
    every.regex = true;
    std::string error;
    MatchList list(MakeFileSource(lines), CompileMatcher(every, &error));
    while (!list.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("match list of %zu lines: %.1f MB (%.1f bytes a line)\n", list.Count(),
                double(list.MemoryBytes()) / 1e6,
                double(list.MemoryBytes()) / double(list.Count()));
    return 0;
}
