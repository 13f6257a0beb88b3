#include "remote_grep.h"

#include <cctype>

namespace lp {

namespace {

// `text` as one word of the shell, taken as it is: in single quotes, each quote written as
// '\'' (the text can change nothing the command does).
std::string ShellWord(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

std::optional<std::string> GrepCommand(const SearchOptions& options, const std::string& path,
                                       uint64_t from, uint64_t to, GrepPick pick) {
    // grep -F in the C locale is the literal search of bytes; its -i the ASCII letters' case.
    if (options.regex || options.word || options.pattern.empty() || to <= from) return std::nullopt;
    for (const char c : options.pattern)
        if ((c & 0x80) != 0 || c == '\n' || c == '\r' || c == '\0') return std::nullopt;
    std::string grep = pick == GrepPick::First ? "grep -a -b -m 1 -F" : "grep -a -b -F";
    if (IgnoresCase(options)) grep += " -i";
    if (options.invert) grep += " -v";
    grep += " -e " + ShellWord(options.pattern);
    // From the start, grep reads the file itself (a pipe before it would cost a copy of every
    // byte); the last match before `to` needs the file cut there, and a later start its head
    // taken away.
    std::string scan;
    if (from > 0)
        scan = "tail -c +" + std::to_string(from + 1) + " -- " + ShellWord(path) + " | head -c " +
               std::to_string(to - from) + " | " + grep;
    else if (pick == GrepPick::Last)
        scan = "head -c " + std::to_string(to) + " -- " + ShellWord(path) + " | " + grep;
    else
        scan = grep + " -- " + ShellWord(path);
    return "export LC_ALL=C; grep --version 2>/dev/null | grep -q GNU || exit 127; { " + scan +
           "; echo \"x$?\"; } | cut -d: -f1" + (pick == GrepPick::Last ? " | tail -n 2" : "");
}

std::optional<std::vector<uint64_t>> ListAtData(const Source& source, const SearchOptions& options,
                                                uint64_t from, uint64_t to,
                                                const std::atomic<bool>* stop, GrepPick pick) {
    DataHost* host = source.Host();
    if (!host) return std::nullopt;
    const std::optional<std::string> command =
        GrepCommand(options, source.HostPath(), from, to, pick);
    if (!command) return std::nullopt;
    // An offset a line, then "x" and grep's status.
    std::vector<uint64_t> starts;
    std::string line;
    std::optional<int> status;
    bool wellFormed = true;
    const auto take = [&](const char* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (bytes[i] != '\n') {
                line += bytes[i];
                continue;
            }
            uint64_t number = 0;
            const bool sentinel = !line.empty() && line[0] == 'x';
            bool digits = line.size() > (sentinel ? 1u : 0u);
            for (size_t k = sentinel ? 1 : 0; k < line.size(); ++k) {
                digits = digits && std::isdigit(static_cast<unsigned char>(line[k]));
                if (digits) number = number * 10 + uint64_t(line[k] - '0');
            }
            line.clear();
            if (!digits || status) {
                wellFormed = false; // not what the command writes
                return false;
            }
            if (sentinel)
                status = int(number);
            else if (from + number < to)
                starts.push_back(from + number);
        }
        return true;
    };
    std::string error;
    host->Exec(*command, take, &error, stop);
    // grep's 0: lines listed, 1: none; anything else (no GNU grep, a failure, a cut-off
    // answer) is scanned here.
    if (!wellFormed || !status || (*status != 0 && *status != 1)) return std::nullopt;
    return starts;
}

FileSearch::Elsewhere FoundAtData(std::shared_ptr<const Source> source, SearchOptions options) {
    FileSearch::Elsewhere elsewhere;
    if (!source || !source->Host()) return elsewhere;
    elsewhere.way = "by grep on " + source->Host()->host();
    elsewhere.find = [source, options](uint64_t from, uint64_t to, bool last,
                                       const std::atomic<bool>* stop) {
        FileSearch::FirstLine found;
        const auto starts =
            ListAtData(*source, options, from, to, stop, last ? GrepPick::Last : GrepPick::First);
        found.made = starts.has_value();
        if (starts && !starts->empty()) found.lineStart = last ? starts->back() : starts->front();
        return found;
    };
    return elsewhere;
}

MatchList::Elsewhere ListedAtData(std::shared_ptr<const Source> source, SearchOptions options) {
    MatchList::Elsewhere elsewhere;
    if (!source || !source->Host()) return elsewhere;
    const std::string host = source->Host()->host();
    elsewhere.way = "listed by grep on " + host;
    elsewhere.here = "scanned over the pages of " + host;
    elsewhere.list = [source, options](uint64_t from, uint64_t to, const std::atomic<bool>* stop) {
        return ListAtData(*source, options, from, to, stop);
    };
    return elsewhere;
}

} // namespace lp

namespace lp {

namespace {

// Reads the file's first SIZE bytes in checkpoint intervals and writes a line for each: its
// count of LFs, then "A" after the first that holds a byte above 0x7F (when TEXT is 1) and "B"
// after the first with an LF no CR comes before (when BARE is 1); "x" at the end.
constexpr const char* kCountScript =
    R"(my ($size, $text, $bare) = @ARGV; binmode STDIN; my ($at, $before, $b) = (0, "");)"
    R"( while ($at < $size) { my $want = $size - $at; $want = 65536 if $want > 65536;)"
    R"( my $got = read(STDIN, $b, $want); last unless $got; print(($b =~ tr/\n//), "\n");)"
    R"( if ($text && ($b =~ tr/\x80-\xff//)) { print "A\n"; $text = 0; })"
    R"( if ($bare && ($before . $b) =~ /(?:^|[^\r])\n/) { print "B\n"; $bare = 0; })"
    R"( $before = substr($b, -1) eq "\r" ? "\r" : "-"; $at += $got; } print "x\n";)";

} // namespace

std::optional<bool> CountAtData(const SourceReader& reader, uint64_t size, LineIndex& index,
                                const std::atomic<bool>* stop, ProgressNotice* notice) {
    const Source* source = reader.source();
    DataHost* host = source ? source->Host() : nullptr;
    if (!host || index.Counted() != 0) return std::nullopt;
    const std::string command =
        "command -v perl >/dev/null 2>&1 || exit 127; exec perl -e " + ShellWord(kCountScript) +
        " " + std::to_string(size) + " " + (index.WatchingText() ? "1" : "0") + " " +
        (index.WatchingBareLf() ? "1" : "0") + " < " + ShellWord(source->HostPath());
    std::string line, block;
    bool ended = false, wellFormed = true;
    const auto take = [&](const char* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (bytes[i] != '\n') {
                line += bytes[i];
                continue;
            }
            const uint64_t at = index.Counted();
            if (line == "x") {
                ended = true;
            } else if (line == "A" && at > 0) {
                // The interval just counted holds a byte above 0x7F: judged here, as the pass
                // judges it, from its bytes.
                const uint64_t start =
                    (at - 1) / LineIndex::kCheckpointBytes * LineIndex::kCheckpointBytes;
                if (reader.Read(start, size_t(at - start), block).failed()) return false;
                index.JudgeText(block.data(), block.size());
            } else if (line == "B") {
                index.FoundBareLf();
            } else if (!line.empty() && line.size() < 8 &&
                       line.find_first_not_of("0123456789") == std::string::npos && at < size) {
                index.AddCounted(std::min<uint64_t>(LineIndex::kCheckpointBytes, size - at),
                                 std::stoull(line));
                if (notice) notice->Tick();
            } else {
                wellFormed = false;
                return false;
            }
            line.clear();
        }
        return true;
    };
    std::string error;
    const int status = host->Exec(command, take, &error, stop);
    if (status != 0 || !ended || !wellFormed) return std::nullopt;
    return index.Counted() >= size;
}

} // namespace lp
