// Searching a file of any size for a pattern without splitting it into lines: the file is read
// in large sequential blocks that end at a line end, a compiled matcher finds the next match in
// a block, and only then is the line around it found. Matches never span a line end.
//
// Literal patterns use a vectorised substring search (two of the pattern's rarest bytes are
// compared 32 positions at a time, candidates checked whole); regular expressions use PCRE2
// compiled to machine code by its JIT. Both read bytes: letters that differ only in case are
// the ASCII letters.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scan_thread.h"
#include "source.h"

namespace lp {

struct SearchOptions {
    std::string pattern;
    bool regex = false;
    // Smart: the case of letters counts only when the pattern holds a capital.
    enum class Case { Smart, Sensitive, Insensitive } letterCase = Case::Smart;
    bool word = false; // whole words only
    // The lines that do not match, each found as an empty match at its start.
    bool invert = false;
    // Lines end in CR LF: a regular expression's $ matches before the CR, as the line's text
    // ends there.
    bool crlf = false;
};

// Whether a search with these options treats capitals and small letters alike.
bool IgnoresCase(const SearchOptions& options);

struct MatchSpan {
    size_t start = 0, end = 0; // [start, end) of the text searched
};

class Matcher {
  public:
    virtual ~Matcher() = default;
    // The leftmost match that starts at or after `from` in `text`, which holds whole lines.
    // Lines on which a regular expression goes past its limits (steps, depth, memory) have no
    // match; each adds one to `tooComplex` when it is given. Safe to call from several threads
    // at once.
    virtual std::optional<MatchSpan> Find(std::string_view text, size_t from,
                                          uint64_t* tooComplex = nullptr) const = 0;
    // What a scan keeps between its calls on one text (or on longer and longer starts of one
    // block), each from past the last match: a matcher that would search the same bytes again
    // keeps what it found there (the inverted one, the inner pattern's next match).
    struct Kept {
        bool valid = false;
        size_t from = 0, size = 0; // the call it was found for, and its text's size
        std::optional<MatchSpan> match;
    };
    // Find, for a scan that hands the same `kept` to each call on one text.
    virtual std::optional<MatchSpan> Find(std::string_view text, size_t from, uint64_t* tooComplex,
                                          Kept& kept) const {
        (void)kept;
        return Find(text, from, tooComplex);
    }
};

// The matcher for the options; null, with the reason in `error`, for an empty pattern or a
// regular expression that does not compile. `sample`, some of the text to be searched (a few
// tens of KB from its start, middle and end), tells the literal search which bytes are rare
// there; without one, a table of log and text files does.
std::unique_ptr<Matcher> CompileMatcher(const SearchOptions& options, std::string* error,
                                        std::string_view sample = {});

// Up to `each` bytes from the start, the middle and the end of the source: a sample for
// CompileMatcher. What could be read: a sample is a hint, and a short one is still one.
std::string SampleOf(const SourceReader& reader, size_t each = 16 * 1024);

// The literals one of which every match of the regular expression `pattern` must hold, read
// from its text: in each of its alternatives (a group around the whole pattern is looked into)
// the longest run of at least two characters that stand for themselves and must occur. Empty
// when an alternative has no such run, or the pattern uses what this reading does not follow
// (options set inside it, \Q...\E). The search looks for them first and runs the regular
// expression only on the lines that hold one.
std::vector<std::string> RequiredLiterals(std::string_view pattern);

// A match as a position of the file: the match and the line that holds it (without its '\n').
struct FileMatch {
    uint64_t lineStart = 0, start = 0, end = 0, lineEnd = 0;
};

enum class ScanEnd { Finished, Stopped, Failed };

// One scan of a source for a pattern.
struct ScanRequest {
    const SourceReader* source = nullptr;
    // [from, to) of the source: `from` is a line start; backward, `to` is a line start or the
    // end.
    uint64_t from = 0, to = 0;
    const Matcher* matcher = nullptr;
    enum class Direction { Forward, Backward } direction = Direction::Forward;
    // Forward: the first match of each matching line, or only the first match of the range.
    // Backward: the first match of the last matching line, whatever is asked.
    enum class Want { EachLine, First } want = Want::EachLine;
    const std::atomic<bool>* stop = nullptr; // looked at between blocks
    // Forward scans of a range of two pieces or more go to up to this many workers, each over
    // pieces of about `pieceBytes` of whole lines taken in file order (a range without a line
    // end in its first megabyte goes to one); the matches come in file order all the same.
    unsigned workers = 1;
    uint64_t pieceBytes = uint64_t(64) << 20;
    // Ticked as the scan goes on, beside the sink's Progress.
    ProgressNotice* notice = nullptr;
};

// Where a scan's findings go, from the thread that runs Scan.
class ScanSink {
  public:
    virtual ~ScanSink() = default;
    // Matches in file order, a batch at a time; false when no more are wanted.
    virtual bool Matches(std::span<const FileMatch> matches) = 0;
    // How far the scan has read in file order (backward: back to), and how many lines it has
    // passed over so far because the pattern went past its limits on them.
    virtual void Progress(uint64_t reached, uint64_t tooComplex) {
        (void)reached;
        (void)tooComplex;
    }
    // The scan ended: finished (its range, or as many matches as were wanted), stopped, or
    // failed, with the reason.
    virtual void End(ScanEnd end, const std::string& why) {
        (void)end;
        (void)why;
    }
};

// Runs the scan; its end, as the sink was told of it.
ScanEnd Scan(const ScanRequest& request, ScanSink& sink);

// The workers a scan of a large file may use: the cores the process may run on, at most 8.
unsigned ScanThreads();

// The next (or previous) matching line from a line start, found on a worker thread: forward it
// searches to the end of the file and then from its start up to where it began; backward, to
// the start and then from the end.
class FileSearch {
  public:
    // A search made elsewhere (grep on a remote file's host, remote_grep.h): whether it could
    // be made there, and the start of the first (`last`: the last) matching line of
    // [from, to) if any.
    struct FirstLine {
        bool made = false;
        std::optional<uint64_t> lineStart;
    };
    struct Elsewhere {
        std::function<FirstLine(uint64_t from, uint64_t to, bool last,
                                const std::atomic<bool>* stop)>
            find;
        std::string way; // what the status says of it: "by grep on web1"
    };
    struct Result {
        std::optional<FileMatch> match;
        bool wrapped = false;    // found past the end (or the start) of the file
        bool failed = false;     // the file could not be read
        std::string error;       // why
        uint64_t tooComplex = 0; // lines passed over: the pattern went past its limits there
        std::string way;         // found elsewhere: the Elsewhere's way
    };
    // `finished`, when given, is called on the worker thread once the result is there, and
    // `progress` as the scan goes on (at most every 30 ms). Without `wrap` the scan stops at
    // the file's end (or start) instead of going on from the other.
    FileSearch(std::shared_ptr<const Source> source, std::shared_ptr<const Matcher> matcher,
               uint64_t from, bool backward, std::function<void()> finished = {},
               std::function<void()> progress = {}, bool wrap = true, Elsewhere elsewhere = {});
    FileSearch(const FileSearch&) = delete;
    FileSearch& operator=(const FileSearch&) = delete;

    // Stops the worker and waits for it.
    void Cancel();
    bool Done() const { return done_.load(std::memory_order_acquire); }
    // Valid once Done().
    const Result& result() const { return result_; }
    // The position the scan has reached, the file's size, and whether it has wrapped yet.
    uint64_t Reached() const { return reached_.load(std::memory_order_relaxed); }
    uint64_t Size() const { return scan_.size(); }
    bool Wrapping() const { return wrapping_.load(std::memory_order_relaxed); }

  private:
    void Run(uint64_t from, bool backward, bool wrap);
    // [from, to) searched elsewhere, forward or `backward`: false where it could not be.
    bool FindElsewhere(uint64_t from, uint64_t to, bool backward);

    std::shared_ptr<const Matcher> matcher_;
    Elsewhere elsewhere_;
    std::function<void()> finished_;
    ProgressNotice notice_;
    Result result_;
    std::atomic<bool> done_{false}, wrapping_{false};
    std::atomic<uint64_t> reached_{0};
    ScanThread scan_;
};

// The start of every line of a file that matches, listed in file order on a worker thread. It
// holds positions only, about 4 bytes a line; the texts are read when they are shown.
class MatchList {
  public:
    // `changed`, when given, is called on the worker thread as lines are listed and when the
    // scan ends (at most every 30 ms, and once at its end).
    // A listing made elsewhere (by grep on a remote file's host, remote_grep.h): the starts of
    // the matching lines of [from, to), or none where the lines are scanned here; what the
    // list says of either way.
    struct Elsewhere {
        std::function<std::optional<std::vector<uint64_t>>(uint64_t from, uint64_t to,
                                                           const std::atomic<bool>* stop)>
            list;
        std::string way, here;
    };
    MatchList(std::shared_ptr<const Source> source, std::shared_ptr<const Matcher> matcher,
              std::function<void()> changed = {}, Elsewhere elsewhere = {});
    MatchList(const MatchList&) = delete;
    MatchList& operator=(const MatchList&) = delete;

    void Cancel();
    bool Done() const { return done_.load(std::memory_order_acquire); }
    bool Failed() const { return failed_; }
    // Why the scan failed, once Done.
    const std::string& error() const { return error_; }
    // Which way the last scan went, once Done: "listed by grep on web1", "scanned over the pages
    // of web1"; empty for a local file.
    std::string Way() const;
    size_t Count() const;
    uint64_t LineStart(size_t i) const;
    // The text of the line starting at `start`, without its line end, cut at `limit` bytes;
    // why it could not be read, in its place, when a read fails.
    std::string LineText(uint64_t start, size_t limit = 400) const;
    // A merge's list (merged_source.h) holds its lines by their sources: each listed line's
    // source's name, its text, and its place in the merge, found when it is first asked for.
    // Of any other list, no name, and LineText(LineStart(i)).
    bool Merged() const { return merged_ != nullptr; }
    std::string EntrySource(size_t i) const;
    std::string EntryText(size_t i, size_t limit = 400) const;
    // A merge's listed line's record time (its instant); none for any other list.
    std::optional<int64_t> EntryInstant(size_t i) const;
    uint64_t Reached() const { return reached_.load(std::memory_order_relaxed); }
    // The size of the file the list covers.
    uint64_t Size() const { return size_.load(std::memory_order_relaxed); }
    // Lines left out: the pattern went past its limits on them.
    uint64_t TooComplex() const { return tooComplex_.load(std::memory_order_relaxed); }
    size_t MemoryBytes() const;
    // For a picture of where the lines are: `rows` rows over the file's `size` bytes, each
    // true when a listed line starts in its share of the bytes.
    std::vector<bool> Rows(size_t rows, uint64_t size) const;
    // The file grew to `size`: once the scan before is done, the lines of what was added are
    // listed too (from the start of the line the old end cut). False while a scan runs.
    bool Extend(uint64_t size);

  private:
    // Lists the matching lines of [from, to) whose starts lie past the last listed.
    void Scan(uint64_t from, uint64_t to);
    // Lists a merge's matching lines: each source scanned apart, the lines then ordered as the
    // merge orders their records (merged_search.cpp).
    void ScanMerged();

    // A merge's listed line: its record's instant, its source and its start there.
    struct MergedEntry {
        int64_t ms;
        uint64_t sourceAndStart; // the source in the top 16 bits
        size_t source() const { return size_t(sourceAndStart >> 48); }
        uint64_t start() const { return sourceAndStart & ((uint64_t(1) << 48) - 1); }
    };
    const class MergedFile* merged_ = nullptr;
    std::vector<MergedEntry> entries_;
    std::vector<uint64_t> mergedScanned_;                    // each source's bytes listed
    mutable std::unordered_map<size_t, uint64_t> positions_; // found in the merge so far

    std::shared_ptr<const Matcher> matcher_;
    Elsewhere elsewhere_;
    std::function<void()> changed_;
    ProgressNotice notice_;
    mutable std::mutex lock_;
    std::string way_;
    // Line starts in blocks of up to kBlockLines, each a base and 32-bit distances from it; a
    // block ends early where a distance would not fit.
    static constexpr size_t kBlockLines = 4096;
    struct Block {
        size_t first;  // the index of its first line
        uint64_t base; // its first line's start
        std::vector<uint32_t> offsets;
    };
    void Add(uint64_t start);
    std::vector<Block> blocks_;
    size_t count_ = 0;
    bool failed_ = false;
    std::string error_;
    std::atomic<bool> done_{false};
    std::atomic<uint64_t> reached_{0}, size_{0}, tooComplex_{0};
    ScanThread scan_;
};

} // namespace lp
