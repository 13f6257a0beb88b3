/*
 * Searches a file on a worker thread, block by block, for a literal or a regular expression.
 * CompileMatcher turns the options into a Matcher; ScanForward and ScanBackward feed it blocks cut
 * at line ends where they can and turn its spans into file offsets. FileSearch uses them to find
 * the nearest match, going round the file's end once, while MatchList collects the starts of
 * matching lines. Worker and owner share a stop flag, a progress counter and a done flag, and the
 * worker is joined before the file is closed.
 */
#include "text_search.h"

// pcre2.h maps its generic names to one code unit width, so this has to come before the include; 8
// makes patterns and texts strings of bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <pcre2.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "file_range.h"

namespace {

// Blocks of this size stay in the processor's cache between the read and the scan.
constexpr size_t kBlockBytes = size_t(1) << 20;
// A line longer than this is searched in pieces: a match across a piece's edge is missed.
constexpr size_t kLongestLine = size_t(64) << 20;

// Bytes from 0x80 count as part of a word, so that a UTF-8 letter of several bytes is not taken
// for a word's edge.
bool IsWordByte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           c >= 0x80;
}

unsigned char Lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

bool HasCapital(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The text's own start and end count as edges. For cat, "cat's" passes and "cat_1" does not.
bool WordBounded(std::string_view text, size_t start, size_t end) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    return (start == 0 || !IsWordByte(at(start - 1))) &&
           (end >= text.size() || !IsWordByte(at(end)));
}

// How often a byte occurs in text files, roughly (higher: more often): the search compares
// the pattern's two rarest bytes first, so that few places need a full comparison.
int Frequency(unsigned char c) {
    // The place in this list gives the score: a space has 255, e 254, E 214; a letter not listed,
    // such as z, has 100.
    static constexpr std::string_view kCommon = " etaoinsrhldcumfpgwybvk0123456789:.-/,_=[]()";
    if (const size_t i = kCommon.find(char(Lower(c))); i != std::string_view::npos)
        return 255 - int(i) - (c >= 'A' && c <= 'Z' ? 40 : 0);
    return c < 0x80 ? 100 : 60;
}

// Finds a fixed string by looking for two of its bytes and comparing the whole only where both are
// in place. With ignoreCase_ the needle is held in lower case, which Equal and FindWide rely on.
class LiteralMatcher final : public Matcher {
  public:
    LiteralMatcher(std::string needle, bool ignoreCase, bool word)
        : needle_(std::move(needle)), ignoreCase_(ignoreCase), word_(word) {
        if (ignoreCase_)
            for (char& c : needle_) c = char(Lower(static_cast<unsigned char>(c)));
        // The two rarest positions, in order.
        size_t a = 0;
        for (size_t i = 1; i < needle_.size(); ++i)
            if (Frequency(Byte(i)) < Frequency(Byte(a))) a = i;
        // b must start at another position than a, or nothing could replace it when a is the
        // rarest byte. For "error" a becomes 1 (the first r) and b 2 (the second), since e and o
        // score higher.
        size_t b = a == 0 && needle_.size() > 1 ? 1 : 0;
        for (size_t i = 0; i < needle_.size(); ++i)
            if (i != a && Frequency(Byte(i)) < Frequency(Byte(b))) b = i;
        first_ = std::min(a, b);
        second_ = needle_.size() > 1 ? std::max(a, b) : first_;
    }

    std::optional<Span> Find(std::string_view text, size_t from) const override {
        while (true) {
            const size_t at = FindFrom(text, from);
            if (at == std::string_view::npos) return std::nullopt;
            const Span span{at, at + needle_.size()};
            if (!word_ || WordBounded(text, span.start, span.end)) return span;
            // Goes on at the next byte, not at the match's end, as a rejected match may overlap a
            // good one: the whole word "a a" in "xa a a" fails at 1 and fits at 3.
            from = at + 1;
        }
    }

  private:
    unsigned char Byte(size_t i) const { return static_cast<unsigned char>(needle_[i]); }

    bool Equal(const char* at) const {
        if (!ignoreCase_) return std::memcmp(at, needle_.data(), needle_.size()) == 0;
        for (size_t i = 0; i < needle_.size(); ++i)
            if (Lower(static_cast<unsigned char>(at[i])) != Byte(i)) return false;
        return true;
    }

    size_t FindFrom(std::string_view text, size_t from) const {
        const size_t m = needle_.size();
        // Without this test the subtraction below would wrap round to a huge number.
        if (text.size() < m) return std::string_view::npos;
        const size_t last = text.size() - m; // the last start that fits
        size_t i = from;
#if defined(__x86_64__)
        if (__builtin_cpu_supports("avx2")) {
            const size_t at = FindWide(text, i, last);
            // Without a hit, i is left at a tail of fewer than 32 starts, which the loop below
            // tries one by one.
            if (at != std::string_view::npos || i > last) return at;
        }
#endif
        for (; i <= last; ++i)
            if (Equal(text.data() + i)) return i;
        return std::string_view::npos;
    }

#if defined(__x86_64__)
    // Compares the two chosen bytes of the pattern at 32 starts at once; `i` is left at the
    // first start it did not look at.
    __attribute__((target("avx2"))) size_t FindWide(std::string_view text, size_t& i,
                                                    size_t last) const {
        const char* data = text.data();
        const unsigned char x0 = Byte(first_), y0 = Byte(second_);
        const auto upper = [](unsigned char c) { return char(c >= 'a' && c <= 'z' ? c - 32 : c); };
        const __m256i a = _mm256_set1_epi8(char(x0)), b = _mm256_set1_epi8(char(y0));
        const __m256i aUp = _mm256_set1_epi8(upper(x0)), bUp = _mm256_set1_epi8(upper(y0));
        // All 32 starts have to fit: i + 31 is then no later than last, so the loads at first_ and
        // second_ stay inside the text.
        while (i + 32 <= last + 1) {
            const __m256i x =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + first_));
            const __m256i y =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + second_));
            __m256i hitX = _mm256_cmpeq_epi8(x, a), hitY = _mm256_cmpeq_epi8(y, b);
            if (ignoreCase_) {
                hitX = _mm256_or_si256(hitX, _mm256_cmpeq_epi8(x, aUp));
                hitY = _mm256_or_si256(hitY, _mm256_cmpeq_epi8(y, bUp));
            }
            auto mask = uint32_t(_mm256_movemask_epi8(_mm256_and_si256(hitX, hitY)));
            while (mask) {
                // The lowest set bit is the earliest start, so the first full match is the
                // leftmost one; the step below clears that bit.
                const size_t at = i + size_t(__builtin_ctz(mask));
                if (Equal(data + at)) return at;
                mask &= mask - 1;
            }
            i += 32;
        }
        return std::string_view::npos;
    }
#endif

    std::string needle_;
    bool ignoreCase_, word_;
    size_t first_ = 0, second_ = 0;
};

// Owns the compiled pattern and keeps a match within one line, although it is handed blocks of
// many lines.
class RegexMatcher final : public Matcher {
  public:
    // Returns null, with the reason in *error, when the pattern does not compile. For whole words
    // the pattern is put in a group: without it, a|b would have the test before it bound to a
    // alone and the one after it to b alone.
    static std::unique_ptr<RegexMatcher> Compile(const std::string& pattern, bool ignoreCase,
                                                 bool word, std::string* error) {
        // Whole words: no word byte just before or after (bytes above 0x7F count as letters,
        // as they do in the literal search).
        const std::string source =
            word ? "(?<![[:word:]\\x80-\\xff])(?:" + pattern + ")(?![[:word:]\\x80-\\xff])"
                 : pattern;
        int code = 0;
        PCRE2_SIZE offset = 0;
        // PCRE2_MULTILINE lets ^ and $ match at the lines inside a block, not just at the block's
        // ends.
        pcre2_code* compiled = pcre2_compile(
            reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
            PCRE2_MULTILINE | (ignoreCase ? PCRE2_CASELESS : 0u), &code, &offset, nullptr);
        if (!compiled) {
            std::array<PCRE2_UCHAR, 256> message{};
            pcre2_get_error_message(code, message.data(), message.size());
            if (error) *error = reinterpret_cast<const char*>(message.data());
            return nullptr;
        }
        // Without the JIT (a machine it does not support) the interpreter matches the same.
        pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
        return std::unique_ptr<RegexMatcher>(new RegexMatcher(compiled));
    }
    ~RegexMatcher() override { pcre2_code_free(code_); }

    std::optional<Span> Find(std::string_view text, size_t from) const override {
        while (from <= text.size()) {
            const auto span = Match(text, from);
            if (!span) return std::nullopt;
            const char* data = text.data();
            const auto* lineEnd = static_cast<const char*>(
                std::memchr(data + span->start, '\n', text.size() - span->start));
            const size_t end = lineEnd ? size_t(lineEnd - data) : text.size();
            // For example, foo\s* on "foo", an empty line and "bar" matches 0 to 5, past the line
            // end at 3; matched again on the line alone it gives 0 to 3.
            if (span->end <= end) return span;
            // The match went past its line's end: match again within the line alone.
            const char* before = data + span->start;
            while (before > data && before[-1] != '\n') --before;
            const size_t start = size_t(before - data);
            if (auto inLine = Match(text.substr(start, end - start), span->start - start))
                return Span{inLine->start + start, inLine->end + start};
            // The second match tried the line's later starts as well, so going to the next line
            // skips none.
            from = end + 1;
        }
        return std::nullopt;
    }

  private:
    explicit RegexMatcher(pcre2_code* code) : code_(code) {}

    std::optional<Span> Match(std::string_view text, size_t from) const {
        // Match data for the overall match only, one per thread.
        struct Data {
            pcre2_match_data* p = pcre2_match_data_create(1, nullptr);
            ~Data() { pcre2_match_data_free(p); }
        };
        // pcre2_match writes its result here and not into the compiled pattern, so several threads
        // can share one matcher.
        thread_local Data data;
        const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                   from, 0, data.p, nullptr);
        // Zero is a match too: the pattern has groups for which the single pair leaves no room.
        // Errors, such as a match limit reached, count as no match.
        if (rc < 0) return std::nullopt;
        const PCRE2_SIZE* pair = pcre2_get_ovector_pointer(data.p);
        // \K inside a lookahead can put the start after the end; such a match is made empty.
        return Span{pair[0], std::max(pair[0], pair[1])};
    }

    pcre2_code* code_;
};

// A file opened for reading, closed with its owner.
int OpenForReading(const std::string& path, uint64_t* size) {
    // Without O_NONBLOCK, opening a pipe would wait for a writer before the test for a regular
    // file could turn it down.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        *size = uint64_t(st.st_size);
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        return fd;
    }
    if (fd >= 0) ::close(fd);
    *size = 0;
    return -1;
}

// The match and the line around it, in a block that starts at file offset `base`.
FileMatch Around(std::string_view block, uint64_t base, Span span) {
    // The line's end is the offset of its '\n', or the block's end if there is none. With base
    // 100, the block "ab\ncde\n" and the span 4 to 5, the line is 103 to 106 and the match 104 to
    // 105.
    const char* data = block.data();
    const char* start = data + span.start;
    while (start > data && start[-1] != '\n') --start;
    const auto* end =
        static_cast<const char*>(std::memchr(data + span.start, '\n', block.size() - span.start));
    return FileMatch{base + uint64_t(start - data), base + span.start, base + span.end,
                     base + (end ? uint64_t(end - data) : block.size())};
}

} // namespace

bool IgnoresCase(const SearchOptions& options) {
    switch (options.letterCase) {
    case SearchOptions::Case::Sensitive:
        return false;
    case SearchOptions::Case::Insensitive:
        return true;
    case SearchOptions::Case::Smart:
        break;
    }
    // Smart case: "error" also finds "Error", while "Error" finds only itself.
    return !HasCapital(options.pattern);
}

std::unique_ptr<Matcher> CompileMatcher(const SearchOptions& options, std::string* error) {
    if (options.pattern.empty()) {
        if (error) *error = "the pattern is empty";
        return nullptr;
    }
    if (options.regex)
        return RegexMatcher::Compile(options.pattern, IgnoresCase(options), options.word, error);
    if (options.pattern.find('\n') != std::string::npos) {
        if (error) *error = "a pattern cannot hold a line end";
        return nullptr;
    }
    return std::make_unique<LiteralMatcher>(options.pattern, IgnoresCase(options), options.word);
}

// Calls found for matches between from and to, in order, and goes on at the offset it returns;
// UINT64_MAX ends the scan. The stop flag is read once a block, so stopping waits for the block in
// hand.
ScanEnd ScanForward(int fd, uint64_t from, uint64_t to, const Matcher& matcher,
                    const std::atomic<bool>& stop, std::atomic<uint64_t>& reached,
                    const std::function<uint64_t(const FileMatch&)>& found) {
    std::vector<char> buffer(kBlockBytes);
    size_t carried = 0;   // bytes of a line begun in the last block, at the buffer's start
    uint64_t base = from; // the file offset of buffer[0]
    while (base + carried < to) {
        if (stop.load(std::memory_order_relaxed)) return ScanEnd::Stopped;
        // A long carried line takes up the buffer; growing it leaves room for at least half a
        // block.
        if (buffer.size() - carried < kBlockBytes / 2) buffer.resize(carried + kBlockBytes);
        const size_t want =
            size_t(std::min<uint64_t>(buffer.size() - carried, to - base - carried));
        const size_t got = lp::ReadAt(fd, buffer.data() + carried, want, base + carried);
        // Short of `to` with nothing read: counted as a failure, which also keeps the loop from
        // spinning on a file that was cut short.
        if (got == 0) return ScanEnd::Failed;
        size_t filled = carried + got;
        const bool last = base + filled >= to;
        // The block ends after its last line end; the rest begins the next block.
        size_t whole = filled;
        if (!last) {
            const auto* end = static_cast<const char*>(memrchr(buffer.data(), '\n', filled));
            if (end) {
                // Of "ab\ncd\nef" the first 6 bytes are searched now, and "ef" is carried over.
                whole = size_t(end - buffer.data()) + 1;
            } else if (filled < kLongestLine) {
                carried = filled;
                reached.store(base + filled, std::memory_order_relaxed);
                continue;
            }
        }
        const std::string_view block(buffer.data(), whole);
        for (size_t at = 0; at < whole;) {
            const auto span = matcher.Find(block, at);
            if (!span) break;
            const uint64_t next = found(Around(block, base, *span));
            if (next == UINT64_MAX) return ScanEnd::Finished;
            // At least one byte past the match's start, so that an empty match cannot hold the
            // loop in place.
            at = size_t(std::max(next, base + span->start + 1) - base);
        }
        std::memmove(buffer.data(), buffer.data() + whole, filled - whole);
        carried = filled - whole;
        base += whole;
        reached.store(base, std::memory_order_relaxed);
    }
    return ScanEnd::Finished;
}

// Leaves in *last the first match of the last matching line between floor and before, or nothing.
// Blocks are taken from the end, so the first one with a match decides.
ScanEnd ScanBackward(int fd, uint64_t floor, uint64_t before, const Matcher& matcher,
                     const std::atomic<bool>& stop, std::atomic<uint64_t>& reached,
                     std::optional<FileMatch>* last) {
    last->reset();
    std::vector<char> buffer;
    uint64_t end = before;
    size_t want = kBlockBytes;
    while (end > floor) {
        if (stop.load(std::memory_order_relaxed)) return ScanEnd::Stopped;
        uint64_t start = end - std::min<uint64_t>(want, end - floor);
        buffer.resize(size_t(end - start));
        if (lp::ReadAt(fd, buffer.data(), buffer.size(), start) != buffer.size())
            return ScanEnd::Failed;
        // The block begins after the first line end in it, unless it begins at the floor:
        // the line cut at its start is searched whole with the next block.
        size_t skip = 0;
        if (start > floor) {
            const auto* nl =
                static_cast<const char*>(std::memchr(buffer.data(), '\n', buffer.size()));
            // A line end in the block's last byte does not count: skipping past it would leave
            // nothing to search and `end` where it was, and the loop would not finish.
            const bool wholeLine = nl && nl + 1 < buffer.data() + buffer.size();
            if (!wholeLine && want < kLongestLine) {
                want *= 2; // no whole line in the block: read further back
                continue;
            }
            skip = wholeLine ? size_t(nl - buffer.data()) + 1 : 0;
        }
        const std::string_view block(buffer.data() + skip, buffer.size() - skip);
        for (size_t at = 0; at < block.size();) {
            const auto span = matcher.Find(block, at);
            if (!span) break;
            *last = Around(block, start + skip, *span);
            // The next line: the first match of the last matching line is kept.
            at = size_t((*last)->lineEnd - (start + skip)) + 1;
        }
        if (*last) return ScanEnd::Finished;
        // If a block from 2 MiB to 3 MiB has its first line end at byte 99, it is searched from
        // byte 100 and the next block ends at 2 MiB + 100, taking in the cut line's end.
        end = start + skip;
        want = kBlockBytes;
        reached.store(end, std::memory_order_relaxed);
    }
    return ScanEnd::Finished;
}

FileSearch::FileSearch(const std::string& path, std::shared_ptr<const Matcher> matcher,
                       uint64_t from, bool backward)
    : matcher_(std::move(matcher)) {
    fd_ = OpenForReading(path, &size_);
    from = std::min(from, size_);
    reached_ = from;
    // Started last, since Run uses the descriptor, the size and the matcher at once.
    worker_ = std::thread([this, from, backward] { Run(from, backward); });
}

FileSearch::~FileSearch() {
    Cancel();
    if (fd_ >= 0) ::close(fd_);
}

void FileSearch::Cancel() {
    // Waits until the worker has seen the flag. A second call, as from the destructor, finds
    // nothing to join.
    stop_ = true;
    if (worker_.joinable()) worker_.join();
}

// With a size of 1000 and from at 400, forward scans 400 to 1000, then 0 to 400; backward scans 0
// to 400, then 400 to 1000. The second pass runs only if the first finished without a match; a
// file that did not open gets neither.
void FileSearch::Run(uint64_t from, bool backward) {
    ScanEnd end = fd_ < 0 ? ScanEnd::Failed : ScanEnd::Finished;
    const auto first = [this](const FileMatch& m) {
        result_.match = m;
        return UINT64_MAX;
    };
    for (int pass = 0; pass < 2 && end == ScanEnd::Finished && !result_.match; ++pass) {
        wrapping_ = pass == 1;
        result_.wrapped = pass == 1;
        if (!backward) {
            end = pass == 0 ? ScanForward(fd_, from, size_, *matcher_, stop_, reached_, first)
                            : ScanForward(fd_, 0, from, *matcher_, stop_, reached_, first);
        } else {
            end = pass == 0
                      ? ScanBackward(fd_, 0, from, *matcher_, stop_, reached_, &result_.match)
                      : ScanBackward(fd_, from, size_, *matcher_, stop_, reached_, &result_.match);
        }
    }
    result_.failed = end == ScanEnd::Failed;
    if (!result_.match) result_.wrapped = false;
    // Publishes result_: a thread that reads done_ as true with acquire order sees it complete, so
    // nothing may be written to it after this.
    done_.store(true, std::memory_order_release);
}

MatchList::MatchList(const std::string& path, std::shared_ptr<const Matcher> matcher)
    : matcher_(std::move(matcher)) {
    fd_ = OpenForReading(path, &size_);
    worker_ = std::thread([this] {
        ScanEnd end = ScanEnd::Failed;
        if (fd_ >= 0) {
            // Lines are listed as they are found, a few thousand per lock.
            std::vector<uint64_t> batch;
            const auto flush = [&] {
                std::lock_guard hold(lock_);
                starts_.insert(starts_.end(), batch.begin(), batch.end());
                batch.clear();
            };
            end = ScanForward(fd_, 0, size_, *matcher_, stop_, reached_, [&](const FileMatch& m) {
                batch.push_back(m.lineStart);
                if (batch.size() >= 4096) flush();
                // Going on after the line's end lists a line once, however many matches it holds.
                return m.lineEnd + 1;
            });
            // Runs after a stop or a failure too, so the lines found until then stay listed.
            flush();
            if (end == ScanEnd::Finished) reached_ = size_;
        }
        failed_ = end == ScanEnd::Failed;
        done_.store(true, std::memory_order_release);
    });
}

MatchList::~MatchList() {
    Cancel();
    if (fd_ >= 0) ::close(fd_);
}

void MatchList::Cancel() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
}

size_t MatchList::Count() const {
    std::lock_guard hold(lock_);
    return starts_.size();
}

uint64_t MatchList::LineStart(size_t i) const {
    std::lock_guard hold(lock_);
    // Zero is also where the first line starts, so only a comparison with Count tells a bad index
    // from it.
    return i < starts_.size() ? starts_[i] : 0;
}

std::string MatchList::LineText(uint64_t start, size_t limit) const {
    std::string text(limit, '\0');
    text.resize(fd_ >= 0 ? lp::ReadAt(fd_, text.data(), limit, start) : 0);
    if (const size_t nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// An estimate: 1000 starts take 8000 bytes, so 16 blocks, and with 8-byte pointers 16 * 520 = 8320
// bytes.
size_t MatchList::MemoryBytes() const {
    std::lock_guard hold(lock_);
    // A deque keeps its elements in blocks of 512 bytes and a map of block pointers.
    const size_t blocks = (starts_.size() * sizeof(uint64_t) + 511) / 512;
    return blocks * (512 + sizeof(void*));
}
