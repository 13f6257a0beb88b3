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
                                       uint64_t from, uint64_t to, bool first) {
    // grep -F in the C locale is the literal search of bytes; its -i the ASCII letters' case.
    if (options.regex || options.word || options.pattern.empty() || to <= from) return std::nullopt;
    for (const char c : options.pattern)
        if ((c & 0x80) != 0 || c == '\n' || c == '\r' || c == '\0') return std::nullopt;
    std::string grep = first ? "grep -a -b -m 1 -F" : "grep -a -b -F";
    if (IgnoresCase(options)) grep += " -i";
    if (options.invert) grep += " -v";
    grep += " -e " + ShellWord(options.pattern);
    return "export LC_ALL=C; grep --version 2>/dev/null | grep -q GNU || exit 127; tail -c +" +
           std::to_string(from + 1) + " -- " + ShellWord(path) + " | head -c " +
           std::to_string(to - from) + " | " + grep;
}

std::optional<std::vector<uint64_t>> ListAtData(const Source& source, const SearchOptions& options,
                                                uint64_t from, uint64_t to,
                                                const std::atomic<bool>* stop, bool first) {
    DataHost* host = source.Host();
    if (!host) return std::nullopt;
    const std::optional<std::string> command =
        GrepCommand(options, source.HostPath(), from, to, first);
    if (!command) return std::nullopt;
    // "OFFSET:the line\n" a line: the offsets are kept, the lines passed over.
    std::vector<uint64_t> starts;
    bool lineStart = true, inNumber = false;
    uint64_t number = 0;
    const auto take = [&](const char* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const char c = bytes[i];
            if (lineStart) {
                lineStart = false;
                inNumber = true;
                number = 0;
            }
            if (inNumber) {
                if (std::isdigit(static_cast<unsigned char>(c))) {
                    number = number * 10 + uint64_t(c - '0');
                    continue;
                }
                inNumber = false;
                if (c != ':') return false; // not grep -b's output
                starts.push_back(from + number);
                continue;
            }
            if (c == '\n') lineStart = true;
        }
        return true;
    };
    std::string error;
    const int status = host->Exec(*command, take, &error, stop);
    // 0: lines listed, 1: none; anything else (no GNU grep, a failure) is scanned here.
    if (status != 0 && status != 1) return std::nullopt;
    return starts;
}

FileSearch::Elsewhere FoundAtData(std::shared_ptr<const Source> source, SearchOptions options) {
    FileSearch::Elsewhere elsewhere;
    if (!source || !source->Host()) return elsewhere;
    elsewhere.way = "by grep on " + source->Host()->host();
    elsewhere.find = [source, options](uint64_t from, uint64_t to, const std::atomic<bool>* stop) {
        FileSearch::FirstLine found;
        const auto starts = ListAtData(*source, options, from, to, stop, true);
        found.made = starts.has_value();
        if (starts && !starts->empty()) found.lineStart = starts->front();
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
