#include "remote_grep.h"

#include "shell_word.h"

#include <cctype>

namespace lp {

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
