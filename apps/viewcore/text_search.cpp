#include "text_search.h"

#include "merged_source.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <pcre2.h>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <wctype.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "mapped_range.h"
#include "merged_source.h"
#include "w16_utf8.h"

namespace lp {

namespace {

// Forward scans map the file in ranges of this size (what is mapped counts in the resident
// memory; larger ranges are hardly faster); backward scans look at smaller blocks, as the
// previous match is most often near.
constexpr size_t kRangeBytes = size_t(8) << 20;
constexpr size_t kBlockBytes = size_t(1) << 20;
// A forward range is searched a piece of about this size at a time, between looks at a stop.
constexpr size_t kPieceBytes = size_t(1) << 20;
// A line longer than this is searched in pieces: a match across a piece's edge is missed.
constexpr size_t kLongestLine = size_t(256) << 20;

bool IsWordByte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           c >= 0x80;
}

unsigned char Lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
}

bool IsUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        uint32_t c = 0;
        const int n =
            w16Utf8Next(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, &c);
        if (n <= 0) return false;
        i += size_t(n);
    }
    return true;
}

// A capital: an ASCII one, or in UTF-8 a letter that has a small form of its own.
bool HasCapital(std::string_view s) {
    if (std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return true;
    if (IsAscii(s) || !IsUtf8(s)) return false;
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (!utf8) return false;
    for (size_t i = 0; i < s.size();) {
        uint32_t c = 0;
        i += size_t(
            w16Utf8Next(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, &c));
        if (c >= 0x80 && towlower_l(wint_t(c), utf8) != wint_t(c)) return true;
    }
    return false;
}

bool WordBounded(std::string_view text, size_t start, size_t end) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    return (start == 0 || !IsWordByte(at(start - 1))) &&
           (end >= text.size() || !IsWordByte(at(end)));
}

// How often each byte occurs in log and text files, as 8 log2(count + 1) of its count in 62 MB
// of a system's logs, documentation and settings (higher: more often). The search compares a
// literal's two rarest bytes first, so that few places need a full comparison: a literal that
// begins with a time stamp is found by its rare part, not by its digits.
// 16 bytes a row.
// clang-format off
constexpr std::array<uint8_t, 256> kByteFrequency = {
      0,   0,   0,   0,   0,   0,   0,   0,   0, 128, 161,   0,  37,  97,   0,   0,
      0,   0,   0,   0,   0,   0,   0,   0,  16,   0,   0,   0,   0,   0,   0,   0,
    180, 104, 154, 139, 111,  99, 120, 131, 145, 145, 147, 115, 143, 153, 157, 168,
    148, 148, 148, 143, 142, 139, 140, 137, 138, 139, 148, 133, 158, 147, 158,  92,
    119, 143, 132, 142, 137, 145, 135, 133, 132, 144, 122, 119, 141, 134, 141, 141,
    137, 111, 143, 145, 145, 133, 125, 129, 122, 125, 113, 140, 128, 140,  84, 151,
    141, 171, 159, 167, 165, 176, 157, 156, 163, 171, 144, 143, 168, 161, 170, 171,
    165, 130, 169, 173, 174, 161, 148, 146, 144, 151, 127, 120, 107, 120,  96,   0,
     97,  43,  73,  51,  47,  46,  45,  57,  53,  42,  22,  36,  44,  50,  37,  41,
     57,  40,  41,  50,  93,  35,  40,  30,  61,  75,  42,  40,  80,  75,  30,  82,
    128,  69,  47,  61,  75,  48,  53,  56,  53,  90,  36,  85,  52,  60,  44,  34,
     64,  66,  63,  57,  66,  64,  76,  13,  70,  28,  65,  49,  61,  62,  67,  42,
      8,   8, 128, 101,  59,  67,  24,   8,  24,  36,  21,  29,  38,   8,  38,  30,
     88,  70,   0,  13,  13,   8,   0,  47,  30,  30,   8,   0,   8,   0,   0,   0,
     53,  44,  99,  40,  45,  54,  47,  43,  43,  48,   8,   0,   0,   8,   0,  35,
     19,   0,   0,  19,  16,   8,  13,   0,   0,   0,  13,   0,   8,  24,   0,   0,
};
// clang-format on

// The frequency of each byte as the table gives it, or as a sample of the text to be searched
// does (a byte it lacks counts as the rarest).
using ByteFrequencies = std::array<uint8_t, 256>;
ByteFrequencies FrequenciesOf(std::string_view sample) {
    if (sample.size() < 4096) return kByteFrequency;
    std::array<uint64_t, 256> counts{};
    for (const char c : sample) ++counts[static_cast<unsigned char>(c)];
    ByteFrequencies f{};
    for (size_t i = 0; i < 256; ++i)
        f[i] = uint8_t(std::min(255.0, std::round(std::log2(double(counts[i]) + 1) * 8)));
    return f;
}

// A byte's frequency as a literal search compares it: both cases of a letter when case is
// ignored.
int Frequency(const ByteFrequencies& f, unsigned char c, bool ignoreCase) {
    if (ignoreCase && c >= 'a' && c <= 'z') return std::max(f[c], f[c - 32u]);
    return f[c];
}

class LiteralMatcher final : public Matcher {
  public:
    LiteralMatcher(std::string needle, bool ignoreCase, bool word,
                   const ByteFrequencies& frequencies = kByteFrequency)
        : needle_(std::move(needle)), ignoreCase_(ignoreCase), word_(word) {
        if (ignoreCase_)
            for (char& c : needle_) c = char(Lower(static_cast<unsigned char>(c)));
        // The two rarest positions, in order.
        size_t a = 0;
        const auto frequency = [&](size_t i) {
            return Frequency(frequencies, Byte(i), ignoreCase_);
        };
        for (size_t i = 1; i < needle_.size(); ++i)
            if (frequency(i) < frequency(a)) a = i;
        size_t b = a == 0 && needle_.size() > 1 ? 1 : 0;
        for (size_t i = 0; i < needle_.size(); ++i)
            if (i != a && frequency(i) < frequency(b)) b = i;
        first_ = std::min(a, b);
        second_ = needle_.size() > 1 ? std::max(a, b) : first_;
    }

    std::optional<MatchSpan> Find(std::string_view text, size_t from, uint64_t*) const override {
        while (true) {
            const size_t at = FindFrom(text, from);
            if (at == std::string_view::npos) return std::nullopt;
            const MatchSpan span{at, at + needle_.size()};
            if (!word_ || WordBounded(text, span.start, span.end)) return span;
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
        if (text.size() < m) return std::string_view::npos;
        const size_t last = text.size() - m; // the last start that fits
        size_t i = from;
#if defined(__x86_64__)
        if (__builtin_cpu_supports("avx2")) {
            const size_t at = FindWide(text, i, last);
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
    struct WideBytes {
        __m256i a, b, aUp, bUp;
    };
    // The starts among 32 at `p` where both chosen bytes match, as bits.
    __attribute__((target("avx2"), always_inline)) uint32_t Hits(const char* p,
                                                                 const WideBytes& w) const {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + first_));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + second_));
        __m256i hitX = _mm256_cmpeq_epi8(x, w.a), hitY = _mm256_cmpeq_epi8(y, w.b);
        if (ignoreCase_) {
            hitX = _mm256_or_si256(hitX, _mm256_cmpeq_epi8(x, w.aUp));
            hitY = _mm256_or_si256(hitY, _mm256_cmpeq_epi8(y, w.bUp));
        }
        return uint32_t(_mm256_movemask_epi8(_mm256_and_si256(hitX, hitY)));
    }

    // Compares the two chosen bytes of the pattern at 128 starts a step; `i` is left at the
    // first start it did not look at.
    __attribute__((target("avx2"))) size_t FindWide(std::string_view text, size_t& i,
                                                    size_t last) const {
        const char* data = text.data();
        const unsigned char x0 = Byte(first_), y0 = Byte(second_);
        const auto upper = [](unsigned char c) { return char(c >= 'a' && c <= 'z' ? c - 32 : c); };
        const WideBytes w{_mm256_set1_epi8(char(x0)), _mm256_set1_epi8(char(y0)),
                          _mm256_set1_epi8(upper(x0)), _mm256_set1_epi8(upper(y0))};
        const auto check = [&](size_t at, uint32_t mask) {
            for (; mask; mask &= mask - 1)
                if (Equal(data + at + size_t(__builtin_ctz(mask))))
                    return at + size_t(__builtin_ctz(mask));
            return std::string_view::npos;
        };
        while (i + 128 <= last + 1) {
            const uint32_t h0 = Hits(data + i, w), h1 = Hits(data + i + 32, w);
            const uint32_t h2 = Hits(data + i + 64, w), h3 = Hits(data + i + 96, w);
            if (h0 | h1 | h2 | h3) {
                for (const auto& [at, mask] :
                     {std::pair{i, h0}, {i + 32, h1}, {i + 64, h2}, {i + 96, h3}})
                    if (const size_t found = check(at, mask); found != std::string_view::npos)
                        return found;
            }
            i += 128;
        }
        for (; i + 32 <= last + 1; i += 32)
            if (const size_t at = check(i, Hits(data + i, w)); at != std::string_view::npos)
                return at;
        return std::string_view::npos;
    }
#endif

    std::string needle_;
    bool ignoreCase_, word_;
    size_t first_ = 0, second_ = 0;
};

class RegexMatcher final : public Matcher {
  public:
    // `options`: PCRE2's own, as the caller reads the pattern (UTF-8 text).
    static std::unique_ptr<RegexMatcher> Compile(const std::string& pattern, bool ignoreCase,
                                                 bool word, std::string* error,
                                                 uint32_t options = 0, bool crlf = false) {
        // Whole words through PCRE2's own option, which reads the pattern as written (\Q,
        // comments, alternatives), rather than text wrapped around it.
        pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
        if (!context) {
            if (error) *error = "no memory for the pattern";
            return nullptr;
        }
        if (word) pcre2_set_compile_extra_options(context, PCRE2_EXTRA_MATCH_WORD);
        // A CR LF line's text ends before its CR: $ (and what ends a line) sees the pair.
        if (crlf) pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
        int code = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* compiled =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_MULTILINE | (ignoreCase ? PCRE2_CASELESS : 0u) | options, &code,
                          &offset, context);
        pcre2_compile_context_free(context);
        if (!compiled) {
            std::array<PCRE2_UCHAR, 256> message{};
            pcre2_get_error_message(code, message.data(), message.size());
            if (error) *error = reinterpret_cast<const char*>(message.data());
            return nullptr;
        }
        // Without the JIT (a machine it does not support) the interpreter matches the same.
        pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
        return std::unique_ptr<RegexMatcher>(new RegexMatcher(compiled, word, crlf));
    }
    ~RegexMatcher() override { pcre2_code_free(code_); }

    std::optional<MatchSpan> Find(std::string_view text, size_t from,
                                  uint64_t* tooComplex) const override {
        while (from <= text.size()) {
            const Result r = Match(text, from);
            // The pattern went past its limits somewhere from here on: line by line, so that
            // only the lines where it does are passed over.
            if (r.tooComplex) return FindByLines(text, from, tooComplex);
            if (!r.span) return std::nullopt;
            const MatchSpan span = *r.span;
            const auto [start, end] = LineAround(text, span.start);
            if (span.end <= end) {
                if (WholeWord(text, span)) return span;
                from = span.start + 1;
                continue;
            }
            // The match went past its line's end: match again within the line alone.
            if (auto inLine = FindInLine(text, start, end, span.start, tooComplex)) return inLine;
            from = NextLine(text, end);
        }
        return std::nullopt;
    }

  private:
    RegexMatcher(pcre2_code* code, bool word, bool crlf) : code_(code), word_(word), crlf_(crlf) {}

    struct Result {
        std::optional<MatchSpan> span;
        bool tooComplex = false; // a limit of the match (its steps, depth, heap, stack) was hit
    };
    Result Match(std::string_view text, size_t from) const {
        // Match data for the overall match only, one per thread.
        struct Data {
            pcre2_match_data* p = pcre2_match_data_create(1, nullptr);
            ~Data() { pcre2_match_data_free(p); }
        };
        thread_local Data data;
        const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                   from, 0, data.p, nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) return {};
        if (rc < 0) return {std::nullopt, true};
        const PCRE2_SIZE* pair = pcre2_get_ovector_pointer(data.p);
        return {MatchSpan{pair[0], std::max(pair[0], pair[1])}};
    }

    // [start, end) of the line that holds offset `at` of the text, without its line end (the
    // CR of a CR LF line too).
    std::pair<size_t, size_t> LineAround(std::string_view text, size_t at) const {
        const char* data = text.data();
        const char* before = data + std::min(at, text.size());
        while (before > data && before[-1] != '\n') --before;
        const auto* lineEnd = static_cast<const char*>(
            std::memchr(data + at, '\n', text.size() - std::min(at, text.size())));
        size_t end = lineEnd ? size_t(lineEnd - data) : text.size();
        if (crlf_ && lineEnd && end > size_t(before - data) && data[end - 1] == '\r' && at < end)
            --end;
        return {size_t(before - data), end};
    }

    // The start of the line after the one that ends at `end` (its CR LF, or its LF).
    size_t NextLine(std::string_view text, size_t end) const {
        return end + (crlf_ && end < text.size() && text[end] == '\r' ? 2 : 1);
    }

    // PCRE2's word boundaries know ASCII only; here bytes above 0x7F are letters too, as in the
    // literal search: a boundary lies between a word byte and a byte that is not one.
    bool WholeWord(std::string_view text, MatchSpan span) const {
        if (!word_) return true;
        const auto word = [&](size_t i) {
            return i < text.size() && IsWordByte(static_cast<unsigned char>(text[i]));
        };
        const auto boundary = [&](size_t i) { return (i > 0 && word(i - 1)) != word(i); };
        return boundary(span.start) && boundary(span.end);
    }

    // The first whole-word match in the line [start, end) from `from`; a line on which the
    // pattern goes past its limits is counted and has none.
    std::optional<MatchSpan> FindInLine(std::string_view text, size_t start, size_t end,
                                        size_t from, uint64_t* tooComplex) const {
        const std::string_view line = text.substr(start, end - start);
        for (size_t at = from - start; at <= line.size();) {
            const Result r = Match(line, at);
            if (r.tooComplex) {
                if (tooComplex) ++*tooComplex;
                return std::nullopt;
            }
            if (!r.span) return std::nullopt;
            const MatchSpan span{r.span->start + start, r.span->end + start};
            if (WholeWord(text, span)) return span;
            at = r.span->start + 1;
        }
        return std::nullopt;
    }

    std::optional<MatchSpan> FindByLines(std::string_view text, size_t from,
                                         uint64_t* tooComplex) const {
        while (from <= text.size()) {
            const auto [start, end] = LineAround(text, from);
            if (auto span = FindInLine(text, start, end, from, tooComplex)) return span;
            if (end >= text.size()) break;
            from = NextLine(text, end);
        }
        return std::nullopt;
    }

    pcre2_code* code_;
    bool word_, crlf_;
};

// A regular expression with the literals one of which each of its matches holds: the literals
// are searched for a block at a time, and the expression runs only on a line that holds one,
// from the line's start, so that a match that begins before its literal is found too.
class PrefilteredMatcher final : public Matcher {
  public:
    PrefilteredMatcher(std::unique_ptr<Matcher> regex, const std::vector<std::string>& literals,
                       bool ignoreCase, const ByteFrequencies& frequencies)
        : regex_(std::move(regex)) {
        for (const std::string& l : literals) {
            literals_.emplace_back(l, ignoreCase, false, frequencies);
            longest_ = std::max(longest_, l.size());
        }
    }

    std::optional<MatchSpan> Find(std::string_view text, size_t from,
                                  uint64_t* tooComplex) const override {
        while (from < text.size()) {
            const size_t candidate = FirstCandidate(text, from);
            if (candidate == std::string_view::npos) return std::nullopt;
            const char* data = text.data();
            const char* lineStart = data + candidate;
            while (lineStart > data + from && lineStart[-1] != '\n') --lineStart;
            const auto* nl = static_cast<const char*>(
                std::memchr(data + candidate, '\n', text.size() - candidate));
            const size_t lineEnd = nl ? size_t(nl - data) : text.size();
            if (auto span =
                    regex_->Find(text.substr(0, lineEnd), size_t(lineStart - data), tooComplex))
                return span;
            from = lineEnd + 1;
        }
        return std::nullopt;
    }

  private:
    // The earliest start of any literal at or after `from`, looked for in blocks that stay in
    // the cache while each literal is searched in them.
    size_t FirstCandidate(std::string_view text, size_t from) const {
        constexpr size_t kBlock = 64 * 1024;
        for (size_t block = from; block < text.size(); block += kBlock) {
            const size_t end = std::min(text.size(), block + kBlock + longest_ - 1);
            size_t best = std::string_view::npos;
            for (const LiteralMatcher& l : literals_) {
                // Only a start before the best so far can improve on it.
                const size_t limit = best == std::string_view::npos ? end : best + longest_;
                if (const auto span = l.Find(text.substr(0, std::min(end, limit)), block, nullptr);
                    span && span->start < best)
                    best = span->start;
            }
            if (best != std::string_view::npos) return best;
        }
        return std::string_view::npos;
    }

    std::unique_ptr<Matcher> regex_;
    std::vector<LiteralMatcher> literals_;
    size_t longest_ = 0;
};

// The lines in which another matcher finds nothing: each as an empty match at its start. The
// next match of the other is looked for once, and every line before its line is one.
class InvertedMatcher final : public Matcher {
  public:
    explicit InvertedMatcher(std::unique_ptr<Matcher> inner) : inner_(std::move(inner)) {}

    std::optional<MatchSpan> Find(std::string_view text, size_t from,
                                  uint64_t* tooComplex) const override {
        Kept kept;
        return Find(text, from, tooComplex, kept);
    }
    // A scan asks for the lines of a block one after another: the inner match found for one
    // serves the lines before it, so that the block is searched for the inner pattern once,
    // not once a line.
    std::optional<MatchSpan> Find(std::string_view text, size_t from, uint64_t* tooComplex,
                                  Kept& kept) const override {
        const char* data = text.data();
        // A line is taken from its start: a start inside a line begins with the next one.
        size_t at = from;
        if (at > 0 && at <= text.size() && data[at - 1] != '\n') {
            const auto* nl =
                static_cast<const char*>(std::memchr(data + at, '\n', text.size() - at));
            if (!nl) return std::nullopt;
            at = size_t(nl - data) + 1;
        }
        while (at < text.size()) {
            // What was found from an earlier place holds while it lies at or after this one;
            // none found holds for a text of the same size.
            const bool holds = kept.valid && at >= kept.from &&
                               (kept.match ? kept.match->start >= at : kept.size == text.size());
            if (!holds) kept = Kept{true, at, text.size(), inner_->Find(text, at, tooComplex)};
            const std::optional<MatchSpan>& match = kept.match;
            size_t matchLine = text.size();
            if (match) {
                matchLine = match->start;
                while (matchLine > at && data[matchLine - 1] != '\n') --matchLine;
            }
            if (at < matchLine) return MatchSpan{at, at};
            const auto* nl = static_cast<const char*>(
                std::memchr(data + match->start, '\n', text.size() - match->start));
            if (!nl) return std::nullopt;
            at = size_t(nl - data) + 1;
        }
        return std::nullopt;
    }

  private:
    std::unique_ptr<Matcher> inner_;
};

// The match and the line around it, in a block that starts at file offset `base`.
FileMatch Around(std::string_view block, uint64_t base, MatchSpan span) {
    const char* data = block.data();
    const char* start = data + span.start;
    while (start > data && start[-1] != '\n') --start;
    const auto* end =
        static_cast<const char*>(std::memchr(data + span.start, '\n', block.size() - span.start));
    return FileMatch{base + uint64_t(start - data), base + span.start, base + span.end,
                     base + (end ? uint64_t(end - data) : block.size())};
}

} // namespace

std::vector<std::string> RequiredLiterals(std::string_view pattern) {
    // Characters that stand for something else unescaped.
    const auto meta = [](char c) { return std::strchr("\\^$.|?*+()[]{}", c) != nullptr; };
    // The end of the group or class that begins at `i`, or npos when it has none.
    const auto closeClass = [&](size_t i) {
        size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '^') ++j;
        if (j < pattern.size() && pattern[j] == ']') ++j; // a ']' first is itself
        for (; j < pattern.size(); ++j) {
            if (pattern[j] == '\\')
                ++j;
            else if (pattern[j] == '[' && j + 1 < pattern.size() && pattern[j + 1] == ':') {
                const size_t end = pattern.find(":]", j + 2);
                if (end == std::string_view::npos) return std::string_view::npos;
                j = end + 1;
            } else if (pattern[j] == ']')
                return j;
        }
        return std::string_view::npos;
    };
    const auto closeGroup = [&](size_t i) {
        int depth = 0;
        for (size_t j = i; j < pattern.size(); ++j) {
            if (pattern[j] == '\\')
                ++j;
            else if (pattern[j] == '[') {
                j = closeClass(j);
                if (j == std::string_view::npos) return j;
            } else if (pattern[j] == '(')
                ++depth;
            else if (pattern[j] == ')' && --depth == 0)
                return j;
        }
        return std::string_view::npos;
    };
    // Options set inside the pattern change what its letters match; quoting changes what is
    // meta: neither is followed.
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == 'Q') return {};
            ++i;
        } else if (pattern[i] == '(' && i + 1 < pattern.size() && pattern[i + 1] == '?' &&
                   !(i + 2 < pattern.size() && pattern[i + 2] == ':')) {
            return {};
        }
    }
    // A group around the whole pattern: its inside.
    while (pattern.size() >= 2 && pattern.front() == '(' && closeGroup(0) == pattern.size() - 1)
        pattern = pattern.substr(pattern.starts_with("(?:") ? 3 : 1,
                                 pattern.size() - (pattern.starts_with("(?:") ? 4 : 2));
    // The alternatives at the top.
    std::vector<std::string_view> alternatives;
    size_t begin = 0;
    for (size_t i = 0; i <= pattern.size(); ++i) {
        if (i == pattern.size() || pattern[i] == '|') {
            alternatives.push_back(pattern.substr(begin, i - begin));
            begin = i + 1;
        } else if (pattern[i] == '\\') {
            ++i;
        } else if (pattern[i] == '[' || pattern[i] == '(') {
            i = pattern[i] == '[' ? closeClass(i) : closeGroup(i);
            if (i == std::string_view::npos) return {};
        }
    }
    std::vector<std::string> literals;
    for (const std::string_view alt : alternatives) {
        std::string run, longest;
        const auto endRun = [&] {
            if (run.size() > longest.size()) longest = run;
            run.clear();
        };
        for (size_t i = 0; i < alt.size();) {
            // One item: a character that stands for itself, or something else.
            std::optional<char> literal;
            if (alt[i] == '\\') {
                if (i + 1 >= alt.size()) return {};
                const char c = alt[i + 1];
                // Classes and assertions of one letter; a letter or digit that takes more
                // after it (\x41, \p{L}, \1, \g{1}) is not followed.
                if (!std::isalnum(static_cast<unsigned char>(c)))
                    literal = c;
                else if (!std::strchr("dDwWsSbBhHvVRAzZGKtnrfea", c))
                    return {};
                i += 2;
            } else if (alt[i] == '[' || alt[i] == '(') {
                const size_t close = alt[i] == '[' ? closeClass(i) : closeGroup(i);
                if (close == std::string_view::npos) return {};
                i = close + 1;
            } else if (meta(alt[i]) && alt[i] != '{') {
                ++i; // . ^ $ and quantifiers without an item
            } else {
                literal = alt[i++];
            }
            // Its quantifier: how often it must occur.
            bool optional = false, repeated = false;
            if (i < alt.size() && (alt[i] == '?' || alt[i] == '*' || alt[i] == '+')) {
                optional = alt[i] != '+';
                repeated = true;
                ++i;
            } else if (i < alt.size() && alt[i] == '{') {
                const size_t close = alt.find('}', i);
                const std::string_view inside =
                    close == std::string_view::npos ? "" : alt.substr(i + 1, close - i - 1);
                const bool quantifier =
                    !inside.empty() &&
                    inside.find_first_not_of("0123456789,") == std::string_view::npos;
                if (quantifier) {
                    optional = inside[0] == ',' || inside[0] == '0';
                    repeated = true;
                    i = close + 1;
                }
            }
            if (repeated && i < alt.size() && (alt[i] == '?' || alt[i] == '+')) ++i; // lazy
            if (literal && !optional) {
                run += *literal;
                if (repeated) endRun();
            } else {
                endRun();
            }
        }
        endRun();
        if (longest.size() < 2) return {};
        if (std::find(literals.begin(), literals.end(), longest) == literals.end())
            literals.push_back(longest);
    }
    // Many literals cost more to look for than the expression does.
    if (literals.size() > 8) return {};
    return literals;
}

bool IgnoresCase(const SearchOptions& options) {
    switch (options.letterCase) {
    case SearchOptions::Case::Sensitive:
        return false;
    case SearchOptions::Case::Insensitive:
        return true;
    case SearchOptions::Case::Smart:
        break;
    }
    return !HasCapital(options.pattern);
}

std::string SampleOf(const SourceReader& reader, size_t each) {
    std::string sample;
    if (!reader.ok()) return sample;
    const uint64_t size = reader.Size();
    for (const uint64_t at : {uint64_t(0), size / 2, size > each ? size - each : 0}) {
        std::string part;
        reader.Read(at, each, part);
        sample += part;
        if (size <= each) break;
    }
    return sample;
}

std::unique_ptr<Matcher> CompileMatcher(const SearchOptions& options, std::string* error,
                                        std::string_view sample) {
    if (options.invert) {
        SearchOptions plain = options;
        plain.invert = false;
        std::unique_ptr<Matcher> inner = CompileMatcher(plain, error, sample);
        if (!inner) return nullptr;
        return std::make_unique<InvertedMatcher>(std::move(inner));
    }
    if (options.pattern.empty()) {
        if (error) *error = "the pattern is empty";
        return nullptr;
    }
    if (!options.regex && options.pattern.find('\n') != std::string::npos) {
        if (error) *error = "a pattern cannot hold a line end";
        return nullptr;
    }
    const bool ignoreCase = IgnoresCase(options);
    // Letters beyond ASCII in a pattern that ignores case are matched by their Unicode case
    // (UTF-8 text; bytes that are not UTF-8 match nothing), by the expression engine.
    const bool unicodeCase = ignoreCase && !IsAscii(options.pattern) && IsUtf8(options.pattern);
    const ByteFrequencies frequencies = FrequenciesOf(sample);
    if (!options.regex && !unicodeCase)
        return std::make_unique<LiteralMatcher>(options.pattern, ignoreCase, options.word,
                                                frequencies);
    // A literal becomes an expression of itself: every ASCII character that is not a letter or
    // a digit escaped.
    std::string expression;
    if (options.regex) {
        expression = options.pattern;
    } else {
        for (const char c : options.pattern) {
            if ((c & 0x80) == 0 && !std::isalnum(static_cast<unsigned char>(c))) expression += '\\';
            expression += c;
        }
    }
    const uint32_t flags = unicodeCase ? PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF : 0u;
    auto regex =
        RegexMatcher::Compile(expression, ignoreCase, options.word, error, flags, options.crlf);
    if (!regex) return nullptr;
    std::vector<std::string> literals =
        options.regex ? RequiredLiterals(options.pattern) : std::vector{options.pattern};
    // With Unicode case, only bytes whose every case is ASCII stay in the literals: k and s
    // have a case beyond ASCII too (KELVIN SIGN, LONG S).
    if (unicodeCase) {
        for (std::string& literal : literals) {
            std::string longest, run;
            for (const char c : literal + '\x80') {
                const unsigned char b = static_cast<unsigned char>(c);
                if (b < 0x80 && !std::strchr("kKsS", c)) {
                    run += c;
                    continue;
                }
                if (run.size() > longest.size()) longest = run;
                run.clear();
            }
            literal = longest;
        }
        if (std::any_of(literals.begin(), literals.end(),
                        [](const std::string& l) { return l.size() < 2; }))
            literals.clear();
    }
    if (literals.empty()) return regex;
    return std::make_unique<PrefilteredMatcher>(std::move(regex), literals, ignoreCase,
                                                frequencies);
}

namespace {

// What the scans below share as they go: how far they have read in order, the lines too
// complex for the pattern, why one failed, and whom to tell.
struct ScanState {
    ScanState(const SourceReader& r, const Matcher& m, const std::atomic<bool>& s)
        : reader(r), matcher(m), stop(s) {}
    const SourceReader& reader;
    const Matcher& matcher;
    const std::atomic<bool>& stop;
    std::atomic<uint64_t> tooComplex{0};
    std::mutex lock;
    std::string why; // of the first failure
    std::function<void(uint64_t reached)> progress;
    void Fail(const std::string& reason) {
        std::lock_guard hold(lock);
        if (why.empty()) why = reason;
    }
};

// A match for the scan's owner, who says whether the scan goes on, and from where (at least
// past the match's start; the scan's own next place when left alone).
using FoundMatch = std::function<bool(const FileMatch&, uint64_t& from)>;

// Scans [from, to) forward on this thread; `found` is called for each match in file order.
// `reached` follows the scan; `tell` is called at each block's end.
ScanEnd ScanForward(ScanState& state, uint64_t from, uint64_t to, const std::atomic<bool>& stop,
                    std::atomic<uint64_t>& reached, const FoundMatch& found, bool tell) {
    const Matcher& matcher = state.matcher;
    const auto cut = [&] {
        state.Fail("the file was cut while it was searched");
        return ScanEnd::Failed;
    };
    const auto told = [&](uint64_t at) {
        reached.store(at, std::memory_order_relaxed);
        if (tell && state.progress) state.progress(at);
    };
    uint64_t base = from; // the range's first byte, a line start
    size_t want = kRangeBytes;
    size_t clean = 0; // bytes from base known to hold no line end
    while (base < to) {
        if (stop.load(std::memory_order_relaxed)) return ScanEnd::Stopped;
        const size_t length = size_t(std::min<uint64_t>(want, to - base));
        const MappedRange map(state.reader, base, length);
        if (!map) {
            state.Fail(map.error());
            return ScanEnd::Failed;
        }
        const std::string_view range = map.view();
        // The block ends after the range's last line end; the rest begins the next range. It
        // is looked for back from the end a piece at a time, between looks at a stop, and not
        // again where a smaller range had none.
        size_t whole = length;
        if (base + length < to) {
            whole = 0;
            bool stopped = false;
            if (!Guarded([&] {
                    for (size_t end = length; end > clean && whole == 0;) {
                        if (stop.load(std::memory_order_relaxed)) {
                            stopped = true;
                            return;
                        }
                        const size_t begin = end - std::min(end - clean, kPieceBytes);
                        if (const void* nl = memrchr(range.data() + begin, '\n', end - begin))
                            whole = size_t(static_cast<const char*>(nl) - range.data()) + 1;
                        end = begin;
                    }
                }))
                return cut();
            if (stopped) return ScanEnd::Stopped;
            if (whole == 0) clean = length;
        }
        if (whole == 0) {
            if (want < kLongestLine) {
                want *= 2; // no line end in the range: a longer one
                told(base + length);
                continue;
            }
            whole = length;
        }
        const std::string_view block = range.substr(0, whole);
        Matcher::Kept kept; // of this block's pieces, each a longer start of it
        // Searched in pieces of whole lines, so that a stop is seen within a piece's time.
        for (size_t at = 0, end = 0; at < whole;) {
            if (at >= end) {
                if (stop.load(std::memory_order_relaxed)) return ScanEnd::Stopped;
                end = std::min(whole, at + kPieceBytes);
                if (end < whole && !Guarded([&] {
                        const void* nl = std::memchr(block.data() + end, '\n', whole - end);
                        end = nl ? size_t(static_cast<const char*>(nl) - block.data()) + 1 : whole;
                    }))
                    return cut();
            }
            const std::string_view piece = block.substr(0, end);
            std::optional<FileMatch> match;
            uint64_t costly = 0;
            if (!Guarded([&] {
                    if (const auto span = matcher.Find(piece, at, &costly, kept))
                        match = Around(block, base, *span);
                }))
                return cut();
            if (costly) state.tooComplex += costly;
            if (!match) {
                at = end;
                continue;
            }
            uint64_t next = match->start + 1;
            if (!found(*match, next)) return ScanEnd::Finished;
            at = size_t(std::max(next, match->start + 1) - base);
        }
        base += whole;
        want = kRangeBytes;
        clean = 0;
        told(base);
    }
    return ScanEnd::Finished;
}

} // namespace

unsigned ScanThreads() {
    // The cores this process may run on (a container's or taskset's share), not the machine's.
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int n = sched_getaffinity(0, sizeof cores, &cores) == 0
                      ? CPU_COUNT(&cores)
                      : int(std::thread::hardware_concurrency());
    return unsigned(std::clamp(n, 1, 8));
}

namespace {

// Where a piece that begins at `at` starts: the first line start at or after it, looked for
// as far as the longest line the scanner takes whole (a longer line is cut there, as a single
// scan cuts it), and no further than `to`. Later `at`s give later starts, so that the pieces
// keep every line once and in order. A stop makes it give up (at `to`).
// A read that fails gives up too, with the scan failed.
uint64_t PieceStart(ScanState& state, uint64_t at, uint64_t to, const std::atomic<bool>& stop) {
    char chunk[64 * 1024];
    const uint64_t limit = std::min(to, at + kLongestLine);
    // The byte before `at` ends a line: `at` starts one.
    for (uint64_t p = at - 1; p < limit;) {
        if (stop.load(std::memory_order_relaxed)) return to;
        const ReadResult got =
            state.reader.Read(p, chunk, size_t(std::min<uint64_t>(sizeof chunk, limit - p)));
        if (got.failed()) state.Fail(got.error);
        if (got.bytes == 0) return to;
        if (const void* nl = std::memchr(chunk, '\n', got.bytes))
            return std::min(limit, p + uint64_t(static_cast<const char*>(nl) - chunk) + 1);
        p += got.bytes;
    }
    return limit;
}

// The matches of [from, to) forward, to `deliver` in file order a batch at a time: each piece's
// first match with `firstOnly`, else the first match of each matching line; `deliver` returns
// whether it wants more. Over pieces on `threads` workers, as ScanRequest says.
using Deliver = std::function<bool(std::vector<FileMatch>&)>;
ScanEnd ScanInPieces(ScanState& state, uint64_t from, uint64_t to, unsigned threads, bool firstOnly,
                     uint64_t pieceBytes, const Deliver& deliver) {
    const std::atomic<bool>& stop = state.stop;
    std::atomic<uint64_t> reached{from};
    const uint64_t kPiece = std::max<uint64_t>(pieceBytes, 1);
    // Each piece's matches: the first, or one a line.
    const auto keep = [firstOnly](std::vector<FileMatch>& into) {
        return [&into, firstOnly](const FileMatch& m, uint64_t& next) {
            into.push_back(m);
            next = m.lineEnd + 1;
            return !firstOnly;
        };
    };
    // A range whose first megabyte holds no line end (a binary file, lines of many megabytes)
    // is scanned alone: finding its pieces' edges would cost more than the workers save.
    const auto hasLines = [&] {
        std::string head;
        state.reader.Read(from, std::min<size_t>(size_t(1) << 20, size_t(to - from)), head);
        return head.find('\n') != std::string::npos;
    };
    if (threads <= 1 || to <= from || to - from < 2 * kPiece || !hasLines()) {
        // Alone: the matches go out a few thousand at a time.
        std::vector<FileMatch> batch;
        bool more = true;
        const ScanEnd end = ScanForward(
            state, from, to, stop, reached,
            [&](const FileMatch& m, uint64_t& next) {
                batch.push_back(m);
                if (firstOnly) return false;
                if (batch.size() >= 4096) {
                    more = deliver(batch);
                    batch.clear();
                }
                next = m.lineEnd + 1;
                return more;
            },
            true);
        if (!batch.empty()) deliver(batch);
        return end;
    }
    // Piece i covers the lines that start in [from + i * kPiece, from + (i + 1) * kPiece).
    const size_t pieces = size_t((to - from + kPiece - 1) / kPiece);
    struct Piece {
        std::atomic<bool> stop{false}, done{false};
        std::atomic<bool> whole{false}; // scanned to its end, or to its first match
        std::atomic<uint64_t> reached{0};
        uint64_t start = 0, end = 0;
        ScanEnd result = ScanEnd::Finished;
        std::vector<FileMatch> matches;
    };
    std::vector<Piece> piece(pieces);
    // Where each piece starts, found once: a piece's end is the next one's start.
    std::vector<std::atomic<uint64_t>> starts(pieces + 1);
    for (auto& start : starts) start = UINT64_MAX;
    starts[0] = from;
    starts[pieces] = to;
    const auto startOf = [&](size_t i, const std::atomic<bool>& halt) {
        uint64_t at = starts[i].load();
        if (at == UINT64_MAX) {
            at = PieceStart(state, from + i * kPiece, to, halt);
            if (!halt.load()) starts[i] = at; // a stopped look found nothing to keep
        }
        return at;
    };
    // Pieces are taken no further ahead of the ones handed out than the workers can hold.
    std::atomic<size_t> next{0}, winner{SIZE_MAX}, handed{0};
    const size_t ahead = size_t(threads) * 2;
    const auto work = [&] {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= pieces) return;
            Piece& p = piece[i];
            while (i >= handed.load() + ahead && !p.stop.load() && !stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (i > winner.load() || p.stop.load() || stop.load(std::memory_order_relaxed)) {
                p.done = true;
                continue;
            }
            p.start = startOf(i, p.stop);
            p.end = startOf(i + 1, p.stop);
            p.reached = p.start;
            if (p.start < p.end)
                p.result =
                    ScanForward(state, p.start, p.end, p.stop, p.reached, keep(p.matches), false);
            p.whole = p.result == ScanEnd::Finished && !p.stop.load();
            if (firstOnly && !p.matches.empty()) {
                // The pieces after this one need not go on.
                size_t w = winner.load();
                while (i < w && !winner.compare_exchange_weak(w, i)) {
                }
                for (size_t j = i + 1; j < pieces; ++j) piece[j].stop = true;
            }
            p.done = true;
        }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
    // Hands the pieces out in order as they are done, until a piece could not be read or the
    // receiver wants no more; the pieces after that are stopped.
    ScanEnd end = ScanEnd::Finished;
    bool wanted = true;
    const auto handOut = [&] {
        for (size_t i = handed.load(); wanted && end == ScanEnd::Finished && i < pieces;) {
            Piece& p = piece[i];
            if (!p.done.load()) break;
            if (!p.whole) {
                if (p.result == ScanEnd::Failed) end = ScanEnd::Failed;
                break; // stopped: after the first match, or by the owner
            }
            if (!p.matches.empty()) wanted = deliver(p.matches);
            std::vector<FileMatch>().swap(p.matches);
            handed = ++i;
        }
        if (!wanted || end != ScanEnd::Finished)
            for (Piece& p : piece) p.stop = true;
    };
    // Watches for a stop, hands out, and tells how far the pieces done in order have got.
    for (bool running = true; running;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (stop.load(std::memory_order_relaxed))
            for (Piece& p : piece) p.stop = true;
        handOut();
        running = false;
        uint64_t at = from;
        bool inOrder = true;
        for (const Piece& p : piece) {
            if (!p.done) running = true;
            if (inOrder) {
                at = p.whole ? std::max(at, p.end) : std::max(at, p.reached.load());
                inOrder = p.whole;
            }
        }
        if (state.progress) state.progress(at);
    }
    for (std::thread& t : workers) t.join();
    if (stop.load()) return ScanEnd::Stopped;
    handOut();
    if (end != ScanEnd::Finished) return end;
    {
        // A piece's start that could not be read ended the piece before it early.
        std::lock_guard hold(state.lock);
        if (!state.why.empty()) return ScanEnd::Failed;
    }
    if (state.progress) state.progress(to);
    return ScanEnd::Finished;
}

// The last match in a line that starts in [floor, before), scanning back from `before` (a
// line start, or the end) block by block; `floor` is a line start.
ScanEnd ScanBackward(ScanState& state, uint64_t floor, uint64_t before,
                     std::optional<FileMatch>* last) {
    const std::atomic<bool>& stop = state.stop;
    const Matcher& matcher = state.matcher;
    const auto cut = [&] {
        state.Fail("the file was cut while it was searched");
        return ScanEnd::Failed;
    };
    last->reset();
    uint64_t end = before;
    size_t want = kBlockBytes; // small: the previous match is most often near
    while (end > floor) {
        if (stop.load(std::memory_order_relaxed)) return ScanEnd::Stopped;
        const uint64_t start = end - std::min<uint64_t>(want, end - floor);
        const MappedRange map(state.reader, start, size_t(end - start));
        if (!map) {
            state.Fail(map.error());
            return ScanEnd::Failed;
        }
        const std::string_view range = map.view();
        // The block begins after the first line end in it, unless it begins at the floor:
        // the line cut at its start is searched whole with the next block.
        size_t skip = 0;
        if (start > floor) {
            const char* nl = nullptr;
            if (!Guarded([&] {
                    nl = static_cast<const char*>(std::memchr(range.data(), '\n', range.size()));
                }))
                return cut();
            const bool wholeLine = nl && nl + 1 < range.data() + range.size();
            if (!wholeLine && want < kLongestLine) {
                want *= 2; // no whole line in the block: read further back
                continue;
            }
            skip = wholeLine ? size_t(nl - range.data()) + 1 : 0;
        }
        const std::string_view block = range.substr(skip);
        Matcher::Kept kept;
        for (size_t at = 0; at < block.size();) {
            std::optional<FileMatch> match;
            uint64_t costly = 0;
            if (!Guarded([&] {
                    if (const auto span = matcher.Find(block, at, &costly, kept))
                        match = Around(block, start + skip, *span);
                }))
                return cut();
            if (costly) state.tooComplex += costly;
            if (!match) break;
            *last = match;
            // The next line: the first match of the last matching line is kept.
            at = size_t(match->lineEnd - (start + skip)) + 1;
        }
        if (*last) return ScanEnd::Finished;
        end = start + skip;
        want = kBlockBytes;
        if (state.progress) state.progress(end);
    }
    return ScanEnd::Finished;
}

} // namespace

ScanEnd Scan(const ScanRequest& request, ScanSink& sink) {
    static const std::atomic<bool> kNever{false};
    const auto tell = [&](ScanEnd end, const std::string& why) {
        sink.End(end, why);
        return end;
    };
    if (!request.source || !request.matcher) return tell(ScanEnd::Failed, "no source or pattern");
    if (!request.source->ok()) return tell(ScanEnd::Failed, request.source->error());
    ScanState state(*request.source, *request.matcher, request.stop ? *request.stop : kNever);
    state.progress = [&](uint64_t reached) {
        sink.Progress(reached, state.tooComplex.load(std::memory_order_relaxed));
        if (request.notice) request.notice->Tick();
    };
    ScanEnd end = ScanEnd::Finished;
    if (request.direction == ScanRequest::Direction::Backward) {
        std::optional<FileMatch> last;
        end = ScanBackward(state, request.from, request.to, &last);
        if (end == ScanEnd::Finished && last) sink.Matches(std::span(&*last, 1));
    } else {
        const bool first = request.want == ScanRequest::Want::First;
        end = ScanInPieces(state, request.from, request.to, std::max(request.workers, 1u), first,
                           request.pieceBytes, [&](std::vector<FileMatch>& matches) {
                               if (first && matches.size() > 1) matches.resize(1);
                               return sink.Matches(matches) && !first;
                           });
    }
    if (end == ScanEnd::Finished)
        sink.Progress(request.direction == ScanRequest::Direction::Backward ? request.from
                                                                            : request.to,
                      state.tooComplex.load());
    std::lock_guard hold(state.lock);
    return tell(end, end == ScanEnd::Failed ? state.why : std::string());
}

FileSearch::FileSearch(std::shared_ptr<const Source> source, std::shared_ptr<const Matcher> matcher,
                       uint64_t from, bool backward, std::function<void()> finished,
                       std::function<void()> progress, bool wrap, Elsewhere elsewhere)
    : matcher_(std::move(matcher)), elsewhere_(std::move(elsewhere)),
      finished_(std::move(finished)), notice_(std::move(progress)), scan_(std::move(source)) {
    from = std::min(from, scan_.size());
    reached_ = from;
    scan_.Start([this, from, backward, wrap] { Run(from, backward, wrap); });
}

void FileSearch::Cancel() {
    scan_.Stop();
}

namespace {

// Keeps the one match a search wants, and follows how far it has got.
class FirstMatchSink final : public ScanSink {
  public:
    FirstMatchSink(std::optional<FileMatch>& match, std::atomic<uint64_t>& reached)
        : match_(match), reached_(reached) {}
    bool Matches(std::span<const FileMatch> matches) override {
        if (!matches.empty()) {
            match_ = matches.front();
            reached_.store(matches.front().lineStart, std::memory_order_relaxed);
        }
        return false;
    }
    void Progress(uint64_t reached, uint64_t tooComplex) override {
        if (!match_) reached_.store(reached, std::memory_order_relaxed);
        tooComplex_ = tooComplex;
    }
    void End(ScanEnd, const std::string& why) override { why_ = why; }
    uint64_t tooComplex_ = 0;
    std::string why_;

  private:
    std::optional<FileMatch>& match_;
    std::atomic<uint64_t>& reached_;
};

} // namespace

void FileSearch::Run(uint64_t from, bool backward, bool wrap) {
    const uint64_t size = scan_.size();
    ScanEnd end = ScanEnd::Finished;
    uint64_t costly = 0;
    ScanRequest request;
    request.source = &scan_.reader();
    request.matcher = matcher_.get();
    request.direction =
        backward ? ScanRequest::Direction::Backward : ScanRequest::Direction::Forward;
    request.want = ScanRequest::Want::First;
    request.stop = &scan_.stopping();
    request.workers = ScanThreads();
    request.notice = &notice_;
    for (int pass = 0; pass < (wrap ? 2 : 1) && end == ScanEnd::Finished && !result_.match;
         ++pass) {
        wrapping_ = pass == 1;
        result_.wrapped = pass == 1;
        // Forward from `from` to the end, then from the start; backward to the start, then
        // back from the end.
        const bool before = backward == (pass == 0);
        request.from = before ? 0 : from;
        request.to = before ? from : size;
        if (FindElsewhere(request.from, request.to, backward)) continue;
        FirstMatchSink sink(result_.match, reached_);
        end = Scan(request, sink);
        costly += sink.tooComplex_;
        result_.error = sink.why_;
    }
    result_.failed = end == ScanEnd::Failed;
    result_.tooComplex = costly;
    if (!result_.match) result_.wrapped = false;
    done_.store(true, std::memory_order_release);
    if (finished_) finished_();
}

bool FileSearch::FindElsewhere(uint64_t from, uint64_t to, bool backward) {
    if (!elsewhere_.find || to <= from) return false;
    const FirstLine found = elsewhere_.find(from, to, backward, &scan_.stopping());
    if (!found.made) return false;
    result_.way = elsewhere_.way;
    if (!found.lineStart) return true; // none there
    // The match in the line found, as a scan of the line here finds it.
    std::string line;
    const SourceReader& reader = scan_.reader();
    for (size_t want = 64 * 1024;; want *= 4) {
        if (reader.Read(*found.lineStart, want, line).failed()) return false;
        if (line.find('\n') != std::string::npos || line.size() < want || want >= kLongestLine)
            break;
    }
    line.resize(std::min(line.find('\n'), line.size()));
    const std::optional<MatchSpan> span = matcher_->Find(line, 0);
    if (!span) return false; // grep's line is no match here: scanned here instead
    FileMatch match;
    match.lineStart = *found.lineStart;
    match.start = match.lineStart + span->start;
    match.end = match.lineStart + span->end;
    match.lineEnd = match.lineStart + line.size();
    result_.match = match;
    reached_.store(match.lineStart, std::memory_order_relaxed);
    return true;
}

MatchList::MatchList(std::shared_ptr<const Source> source, std::shared_ptr<const Matcher> matcher,
                     std::function<void()> changed, Elsewhere elsewhere)
    : matcher_(std::move(matcher)), elsewhere_(std::move(elsewhere)), changed_(changed),
      notice_(std::move(changed)), scan_(std::move(source)) {
    size_ = scan_.size();
    merged_ = MergedFileOf(scan_.reader().source());
    if (merged_) {
        scan_.Start([this] { ScanMerged(); });
        return;
    }
    scan_.Start([this] { Scan(0, scan_.size()); });
}

namespace {

// Lists each matching line's start past the last listed, under the list's lock.
class ListingSink final : public ScanSink {
  public:
    ListingSink(std::function<void(std::span<const FileMatch>)> add, std::atomic<uint64_t>& reached,
                std::atomic<uint64_t>& tooComplex)
        : add_(std::move(add)), reached_(reached), tooComplex_(tooComplex) {}
    bool Matches(std::span<const FileMatch> matches) override {
        add_(matches);
        return true;
    }
    void Progress(uint64_t reached, uint64_t tooComplex) override {
        reached_.store(reached, std::memory_order_relaxed);
        tooComplex_.store(base_ + tooComplex, std::memory_order_relaxed);
    }
    void End(ScanEnd, const std::string& why) override { why_ = why; }
    uint64_t base_ = 0; // lines too complex before this scan
    std::string why_;

  private:
    std::function<void(std::span<const FileMatch>)> add_;
    std::atomic<uint64_t>& reached_;
    std::atomic<uint64_t>& tooComplex_;
};

} // namespace

void MatchList::Scan(uint64_t from, uint64_t to) {
    // Lines are listed as they are found, a few thousand per lock.
    uint64_t last = 0;
    bool any = false;
    {
        std::lock_guard hold(lock_);
        any = count_ > 0;
        if (any) {
            const Block& b = blocks_.back();
            last = b.base + b.offsets.back();
        }
    }
    // Listed elsewhere (a remote file's host) where that can be.
    if (elsewhere_.list) {
        if (const auto starts = elsewhere_.list(from, to, &scan_.stopping())) {
            {
                std::lock_guard hold(lock_);
                for (const uint64_t start : *starts)
                    if (!any || start > last) Add(start);
                way_ = elsewhere_.way;
            }
            reached_ = to;
            failed_ = false;
            done_.store(true, std::memory_order_release);
            if (changed_) changed_();
            return;
        }
        std::lock_guard hold(lock_);
        way_ = elsewhere_.here;
    }
    ListingSink sink(
        [&](std::span<const FileMatch> matches) {
            std::lock_guard hold(lock_);
            for (const FileMatch& m : matches)
                if (!any || m.lineStart > last) Add(m.lineStart);
        },
        reached_, tooComplex_);
    sink.base_ = tooComplex_.load();
    // A piece's lines at a time, in file order, on several workers over a large file.
    ScanRequest request;
    request.source = &scan_.reader();
    request.from = from;
    request.to = to;
    request.matcher = matcher_.get();
    request.stop = &scan_.stopping();
    request.workers = ScanThreads();
    request.notice = &notice_;
    const ScanEnd end = lp::Scan(request, sink);
    failed_ = end == ScanEnd::Failed;
    error_ = sink.why_;
    done_.store(true, std::memory_order_release);
    if (changed_) changed_(); // the end is always told
}

bool MatchList::Extend(uint64_t size) {
    if (!Done() || failed_ || !scan_.reader().ok()) return false;
    if (merged_) { // each source's new lines, put among the others by their times
        size_ = size;
        done_.store(false, std::memory_order_release);
        scan_.Start([this] { ScanMerged(); });
        return true;
    }
    const uint64_t old = Size();
    if (size <= old) return true;
    // The line the old end cut is scanned again from its start: its match may be new.
    uint64_t from = 0;
    std::string tail;
    const uint64_t tailAt = old - std::min<uint64_t>(old, 64 * 1024);
    if (scan_.reader().Read(tailAt, size_t(old - tailAt), tail).failed()) return false;
    if (const size_t nl = tail.rfind('\n'); nl != std::string::npos)
        from = tailAt + nl + 1;
    else if (tailAt > 0)
        from = tailAt; // a line longer than the tail: its end is what is new
    size_ = size;
    done_.store(false, std::memory_order_release);
    scan_.Start([this, from, size] { Scan(from, size); });
    return true;
}

void MatchList::Cancel() {
    scan_.Stop();
}

void MatchList::Add(uint64_t start) {
    if (blocks_.empty() || blocks_.back().offsets.size() == kBlockLines ||
        start - blocks_.back().base > UINT32_MAX) {
        blocks_.push_back(Block{count_, start, {}});
        blocks_.back().offsets.reserve(kBlockLines);
    }
    blocks_.back().offsets.push_back(uint32_t(start - blocks_.back().base));
    ++count_;
}

std::string MatchList::Way() const {
    std::lock_guard hold(lock_);
    return way_;
}

size_t MatchList::Count() const {
    std::lock_guard hold(lock_);
    return count_;
}

uint64_t MatchList::LineStart(size_t i) const {
    std::lock_guard hold(lock_);
    if (i >= count_) return 0;
    if (merged_) {
        if (const auto known = positions_.find(i); known != positions_.end()) return known->second;
        const MergedEntry& e = entries_[i];
        const uint64_t position = merged_->PositionOf(e.source(), e.start()).value_or(0);
        positions_[i] = position;
        return position;
    }
    const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), i,
                                        [](size_t n, const Block& b) { return n < b.first; });
    const Block& block = *(after - 1);
    return block.base + block.offsets[i - block.first];
}

std::string MatchList::LineText(uint64_t start, size_t limit) const {
    std::string text;
    const ReadResult got = scan_.reader().Read(start, limit, text);
    if (got.failed()) return "(" + got.error + ")";
    if (const size_t nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

std::string MatchList::EntrySource(size_t i) const {
    std::lock_guard hold(lock_);
    return merged_ && i < count_ ? merged_->InputName(entries_[i].source()) : std::string();
}

std::optional<int64_t> MatchList::EntryInstant(size_t i) const {
    std::lock_guard hold(lock_);
    if (!merged_ || i >= count_ || entries_[i].ms == INT64_MIN) return std::nullopt;
    return entries_[i].ms;
}

std::string MatchList::EntryText(size_t i, size_t limit) const {
    if (!merged_) return LineText(LineStart(i), limit);
    MergedEntry e{};
    {
        std::lock_guard hold(lock_);
        if (i >= count_) return {};
        e = entries_[i];
    }
    const std::vector<MergeInput> inputs = merged_->Inputs();
    const SourceReader reader(inputs[e.source()].source);
    std::string text;
    const ReadResult got = reader.Read(e.start(), limit, text);
    if (got.failed()) return "(" + got.error + ")";
    if (const size_t nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

std::vector<bool> MatchList::Rows(size_t rows, uint64_t size) const {
    std::vector<bool> marked(rows, false);
    if (rows == 0 || size == 0) return marked;
    std::lock_guard hold(lock_);
    if (merged_) {
        // By time over the merge's span: a merge's bytes come at about the pace of its times,
        // and the places in it are found only when asked for.
        const double first = double(merged_->FirstInstant());
        const double span = std::max(double(merged_->LastInstant()) - first, 1.0);
        for (const MergedEntry& e : entries_) {
            const double share = std::clamp((double(e.ms) - first) / span, 0.0, 1.0);
            marked[std::min(size_t(share * double(rows)), rows - 1)] = true;
        }
        return marked;
    }
    for (const Block& b : blocks_)
        for (const uint32_t offset : b.offsets) {
            const uint64_t start = b.base + offset;
            const double share = double(start) / double(size);
            marked[std::min(size_t(share * double(rows)), rows - 1)] = true;
        }
    return marked;
}

size_t MatchList::MemoryBytes() const {
    std::lock_guard hold(lock_);
    size_t bytes = blocks_.capacity() * sizeof(Block) + entries_.capacity() * sizeof(MergedEntry) +
                   positions_.size() * 2 * sizeof(uint64_t);
    for (const Block& b : blocks_) bytes += b.offsets.capacity() * sizeof(uint32_t);
    return bytes;
}

} // namespace lp
