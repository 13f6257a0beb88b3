// Matchers against a plain search of the same bytes, and scans of files whose lines cross the
// scanner's blocks, forward, backward and around the ends.
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <thread>
#include <tuple>
#include <unistd.h>

#include "page_matches.h"
#include "test_files.h"
#include "text_search.h"

using namespace lp;

namespace {

std::shared_ptr<const Matcher> Compile(SearchOptions options) {
    std::string error;
    auto m = CompileMatcher(options, &error);
    EXPECT_TRUE(m) << error;
    return m;
}

SearchOptions Literal(std::string p) {
    return SearchOptions{std::move(p)};
}
SearchOptions Regex(std::string p) {
    SearchOptions o{std::move(p)};
    o.regex = true;
    return o;
}
SearchOptions Word(SearchOptions o) {
    o.word = true;
    return o;
}
SearchOptions WithCase(SearchOptions o, SearchOptions::Case c) {
    o.letterCase = c;
    return o;
}

TEST(Matcher, FirstMatchOfEachKind) {
    using C = SearchOptions::Case;
    const std::string pad(40, '.'); // puts matches past the first 32 starts, where the wide
                                    // comparison looks
    struct Row {
        SearchOptions options;
        std::string text;
        std::optional<std::pair<size_t, size_t>> span;
    } rows[] = {
        {Literal("error"), "no Error but error", std::pair{3u, 8u}}, // smart: no capital
        {Literal("error"), pad + "ERROR", std::pair{40u, 45u}},
        {Literal("Error"), "error ERROR Error", std::pair{12u, 17u}},
        {WithCase(Literal("error"), C::Sensitive), "ERROR", std::nullopt},
        {WithCase(Literal("ERROR"), C::Insensitive), pad + "error", std::pair{40u, 45u}},
        {Word(Literal("err")), "error err_x err", std::pair{12u, 15u}},
        {Word(Literal("err")), pad + "err.", std::pair{40u, 43u}},
        {Word(Literal("err")),
         "\xC3\xA9"
         "err",
         std::nullopt}, // a letter of UTF-8 before
        {Literal("x"), "abc\nx", std::pair{4u, 5u}},
        {Literal("abcdef"), "abcde", std::nullopt},
        {Regex("t[io]me?out"), pad + "timout", std::pair{40u, 46u}},
        {Regex("[^x]+y"), "ab\ncy", std::pair{3u, 5u}}, // never across a line end
        {Regex("^cd"), "abcd\ncd", std::pair{5u, 7u}},
        {Regex("b$"), "ab\nc", std::pair{1u, 2u}},
        {Regex("warn"), "WARN", std::pair{0u, 4u}},
        {Regex("W[a-z]rn"), "warn Warn", std::pair{5u, 9u}},
        {Word(Regex("id=\\d+")), "xid=1 id=22", std::pair{6u, 11u}},
        {Word(Regex("on")), "one\xC3\xA9on on", std::pair{8u, 10u}},
        // Whole words by the matcher's own option: the pattern keeps its meaning.
        {Word(Regex("\\Qa.b")), "xa.b a.b", std::pair{5u, 8u}},
        {Word(Regex("(?x)a # a comment")), "ba a", std::pair{3u, 4u}},
        {Word(Regex("cat|dog")), "cats dog", std::pair{5u, 8u}},
    };
    for (const Row& row : rows) {
        const auto m = Compile(row.options);
        ASSERT_TRUE(m);
        const auto span = m->Find(row.text, 0);
        if (!row.span) {
            EXPECT_FALSE(span) << row.options.pattern << " in " << row.text;
        } else {
            ASSERT_TRUE(span) << row.options.pattern << " in " << row.text;
            EXPECT_EQ(std::pair(span->start, span->end), *row.span) << row.options.pattern;
        }
    }
}

TEST(Prefilter, TheLiteralsEveryMatchMustHold) {
    using L = std::vector<std::string>;
    const std::pair<const char*, L> rows[] = {
        {"ERROR|WARN|FATAL", L{"ERROR", "WARN", "FATAL"}},
        {"(ERROR|WARN|FATAL)", L{"ERROR", "WARN", "FATAL"}},
        {"(?:error|warn)", L{"error", "warn"}},
        {"timeout after [0-9]+ ms", L{"timeout after "}},
        {"user=\\w+ logged in", L{" logged in"}},
        {"colou?r", L{"colo"}},
        {"ab+c", L{"ab"}},
        {"x{2,}yz", L{"yz"}},
        {"a.b\\.cd", L{"b.cd"}},
        {"[abc]+def|gh(ij)*kl", L{"def", "gh"}},
        {"^\\d{4}-\\d\\d-\\d\\d took \\d+ ms$", L{" took "}},
        {"error(s)? on disk", L{" on disk"}},
        {"a|bc", L{}},            // an alternative of one character
        {"[0-9]+", L{}},          // no literal at all
        {"(?i)error", L{}},       // options inside the pattern
        {"\\Qa.b\\E", L{}},       // quoting
        {"\\x41BC", L{}},         // an escape that takes more after it
        {"(a|b)cd|(e)", L{}},     // the second alternative has none
        {"ab(cd|ef)gh", L{"ab"}}, // of two runs as long, the first
    };
    for (const auto& [pattern, literals] : rows)
        EXPECT_EQ(RequiredLiterals(pattern), literals) << pattern;
}

TEST(Prefilter, FindsWhatTheExpressionAloneFinds) {
    // Lines of words where the literals of the patterns come in every case, alone, together
    // and at the ends of lines; the expression alone (options inside it keep the prefilter
    // off) is the reference, match by match from every start.
    const char* words[] = {"ERROR",    "error",  "Warn",   "warn",  "FATAL",
                           "took",     "12",     "ms",     "disk",  "on",
                           "user=bob", "logged", "in",     "x",     "timeout",
                           "after",    "345",    "colour", "color", "\xC3\xA9t\xC3\xA9"};
    std::mt19937 rng(12);
    std::string text;
    for (int line = 0; line < 3000; ++line) {
        for (int w = int(rng() % 9); w > 0; --w) text += std::string(words[rng() % 20]) + " ";
        text += "\n";
        if (line % 100 == 0)
            text += "job took 12 ms\ntimeout after 345\nTIMEOUT AFTER 7\nUser=bob logged in\ncolor "
                    "in\nX disk\n";
    }
    const char* patterns[] = {"ERROR|WARN|FATAL",     "warn|fatal",       "\\w+ took \\d+ ms",
                              "timeout after [0-9]+", "user=\\w+ logged", "colou?r (on|in)",
                              "(?:error|disk)",       "^warn |^x disk$"};
    using C = SearchOptions::Case;
    for (const char* pattern : patterns) {
        for (const C c : {C::Sensitive, C::Insensitive, C::Smart}) {
            SCOPED_TRACE(std::string(pattern) + " case " + std::to_string(int(c)));
            const auto fast = Compile(WithCase(Regex(pattern), c));
            const auto plain = Compile(WithCase(Regex(std::string("(?-x)") + pattern), c));
            ASSERT_FALSE(RequiredLiterals(pattern).empty());
            size_t matches = 0;
            for (size_t from = 0; from <= text.size();) {
                const auto a = fast->Find(text, from), b = plain->Find(text, from);
                ASSERT_EQ(a.has_value(), b.has_value()) << "from " << from;
                if (!a) break;
                ASSERT_EQ(std::pair(a->start, a->end), std::pair(b->start, b->end));
                ++matches;
                from = a->start + 1;
            }
            EXPECT_GT(matches, 20u);
        }
    }
}

TEST(Matcher, LettersBeyondAsciiIgnoreTheirCaseInUtf8) {
    using C = SearchOptions::Case;
    const std::string pad(70, '.'); // past the prefilter's first looks
    struct Row {
        SearchOptions options;
        std::string text;
        std::optional<size_t> start;
    } rows[] = {
        // Smart case: no capital, so case is ignored, beyond ASCII too.
        {Literal("straße"), pad + "STRAẞE", pad.size()},
        {Literal("straße"), pad + "Straße", pad.size()},
        {Literal("ελληνικά"), pad + "ΕΛΛΗΝΙΚΆ", pad.size()},
        // A capital beyond ASCII makes smart case match case.
        {Literal("Ελληνικά"), pad + "ελληνικά", std::nullopt},
        {Literal("Ελληνικά"), pad + "Ελληνικά", pad.size()},
        {WithCase(Literal("ÉTÉ"), C::Insensitive), "un été", 3u},
        // The letters whose other case is beyond ASCII: the long s, the Kelvin sign.
        {Literal("ſtraße"), pad + "STRASSE straße", pad.size() + 8},
        {Literal("straße"), pad + "ſtraße", pad.size()},
        {Regex("δ[α-ωά-ώ]+ος"), pad + "ΔΡΌΜΟΣ δρόμος", pad.size()},
        {Word(Literal("été")), "étés été", 7u},
        // Bytes that are not UTF-8 match nothing and stop nothing.
        {Literal("été"), "\xff\xfe ÉTÉ", 3u},
        // ASCII patterns keep the byte search: the Kelvin sign is not a k there.
        {Literal("kelvin"),
         "\xE2\x84\xAA"
         "elvin kelvin",
         9u},
    };
    for (const Row& row : rows) {
        const auto m = Compile(row.options);
        ASSERT_TRUE(m) << row.options.pattern;
        const auto span = m->Find(row.text, 0);
        ASSERT_EQ(span.has_value(), row.start.has_value())
            << row.options.pattern << " in " << row.text;
        if (span) {
            EXPECT_EQ(span->start, *row.start) << row.options.pattern << " in " << row.text;
        }
    }
}

TEST(Matcher, InvertedFindsTheLinesWithoutAMatch) {
    const std::string text = "error one\nfine\n\nerror two error\nalso fine\nerror\nlast fine";
    // The line starts without "error", as a plain loop over the lines finds them.
    std::vector<size_t> expected;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        if (text.substr(start, end - start).find("error") == std::string::npos)
            expected.push_back(start);
        start = end + 1;
    }
    for (SearchOptions o : {Literal("error"), Regex("err(or)?")}) {
        o.invert = true;
        const auto m = Compile(o);
        std::vector<size_t> found;
        for (size_t at = 0; const auto span = m->Find(text, at);) {
            EXPECT_EQ(span->start, span->end) << "an empty match at the line's start";
            found.push_back(span->start);
            at = span->start + 1; // inside the line: the next line is looked at
        }
        EXPECT_EQ(found, expected) << o.pattern;
    }
}

TEST(Matcher, BadPatternsSayWhy) {
    std::string error;
    EXPECT_FALSE(CompileMatcher(Literal(""), &error));
    EXPECT_EQ(error, "the pattern is empty");
    EXPECT_FALSE(CompileMatcher(Regex("a(b"), &error));
    EXPECT_NE(error.find("missing closing parenthesis"), std::string::npos) << error;
    // Invalid alone, and so with whole words too.
    EXPECT_FALSE(CompileMatcher(Word(Regex("cat)|(?:dog")), &error));
}

TEST(Matcher, ALineTooComplexForThePatternIsCountedAndPassedOver) {
    const std::string text = "first\n" + std::string(40, 'a') + "c\nthe needle is here\nlast\n";
    const auto m = Compile(Regex("(a|aa)+b|needle"));
    uint64_t costly = 0;
    const auto span = m->Find(text, 0, &costly);
    ASSERT_TRUE(span);
    EXPECT_EQ(text.substr(span->start, span->end - span->start), "needle");
    EXPECT_EQ(costly, 1u);
    // The file search says so, and the list lists the line.
    TempDir dir;
    const std::string path = dir.Write("costly.txt", text);
    FileSearch search(MakeFileSource(path), m, 0, false);
    while (!search.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(search.result().match);
    EXPECT_EQ(search.result().match->lineStart, 48u);
    EXPECT_EQ(search.result().tooComplex, 1u);
    MatchList list(MakeFileSource(path), m);
    while (!list.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.TooComplex(), 1u);
}

TEST(Matcher, LiteralSearchFromEveryStartEqualsAPlainSearch) {
    // A small alphabet gives many partial matches; every start and alignment is tried.
    std::mt19937 rng(5);
    std::string text;
    for (int i = 0; i < 600; ++i) text += "abAB\n"[rng() % 5];
    for (const std::string needle : {"a", "ab", "aBa", "abab", "bAbaB"}) {
        for (bool ignore : {false, true}) {
            auto options = WithCase(Literal(needle), ignore ? SearchOptions::Case::Insensitive
                                                            : SearchOptions::Case::Sensitive);
            std::string folded = text, foldedNeedle = needle;
            if (ignore) {
                for (char& c : folded) c = char(std::tolower(c));
                for (char& c : foldedNeedle) c = char(std::tolower(c));
            }
            // The bytes compared first chosen by the table, and by a sample of a text where
            // other bytes are rare.
            std::string error;
            const std::string sample = std::string(5000, 'a') + std::string(5000, 'B');
            for (const std::shared_ptr<const Matcher>& m :
                 {Compile(options),
                  std::shared_ptr<const Matcher>(CompileMatcher(options, &error, sample))}) {
                for (size_t from = 0; from <= text.size(); ++from) {
                    const size_t want = folded.find(foldedNeedle, from);
                    const auto got = m->Find(text, from);
                    ASSERT_EQ(got ? got->start : std::string::npos, want) << needle << " " << from;
                }
            }
        }
    }
}

// A file of lines of random lengths, a few longer than the scanner's block, with "needle"
// placed in some of them, at the blocks' edges too.
class FileScanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::mt19937 rng(11);
        while (text.size() < 5'000'000) {
            const size_t length = rng() % 40 == 0 ? 1'100'000 + rng() % 900'000 : rng() % 300;
            std::string line(length, 'x');
            for (char& c : line) c = char('a' + rng() % 20); // never makes "needle" by chance
            if (length >= 6 && rng() % 7 == 0) line.replace(rng() % (length - 5), 6, "needle");
            text += line + '\n';
        }
        // Across the first block's edge.
        text.replace((1u << 20) - 3, 6, "needle");
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            if (text.substr(start, end - start).find("needle") != std::string::npos)
                matching.push_back(start);
            starts.push_back(start);
            start = end + 1;
        }
        path = dir.Write("lines.txt", text);
        matcher = Compile(Literal("needle"));
    }

    TempDir dir;
    std::string text, path;
    std::vector<uint64_t> starts, matching; // line starts: all, and those that match
    std::shared_ptr<const Matcher> matcher;
};

TEST_F(FileScanTest, TheListHoldsEveryMatchingLineInOrder) {
    for (const auto& m : {matcher, Compile(Regex("ne+dle"))}) {
        MatchList list(MakeFileSource(path), m);
        while (!list.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(list.Failed());
        ASSERT_EQ(list.Count(), matching.size());
        for (size_t i = 0; i < matching.size(); ++i) ASSERT_EQ(list.LineStart(i), matching[i]);
        EXPECT_EQ(list.LineText(matching[0], 100000).find("needle") != std::string::npos, true);
        EXPECT_EQ(list.Reached(), text.size());
        // Where they are: a row is marked when one starts in its share of the file.
        const std::vector<bool> rows = list.Rows(100, text.size());
        for (size_t r = 0; r < 100; ++r) {
            const bool any = std::any_of(matching.begin(), matching.end(), [&](uint64_t s) {
                return size_t(double(s) / double(text.size()) * 100) == r;
            });
            EXPECT_EQ(rows[r], any) << "row " << r;
        }
    }
    // Inverted: every other line, in order.
    SearchOptions o = Literal("needle");
    o.invert = true;
    MatchList others(MakeFileSource(path), Compile(o));
    while (!others.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<uint64_t> expected;
    std::set_difference(starts.begin(), starts.end(), matching.begin(), matching.end(),
                        std::back_inserter(expected));
    ASSERT_EQ(others.Count(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(others.LineStart(i), expected[i]);
}

TEST(MatchList, AnInvertedListOfManyShortLinesReadsTheFileOnce) {
    // 2 million lines of two bytes, one of them with the pattern: the inner pattern is looked
    // for once a block, not once a line (which took minutes here).
    TempDir dir;
    std::string text;
    for (int i = 0; i < 2'000'000; ++i) text += i == 1'500'000 ? "zz\n" : "y\n";
    SearchOptions o = Literal("zz");
    o.invert = true;
    MatchList others(MakeFileSource(dir.Write("short.txt", text)), Compile(o));
    while (!others.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(others.Count(), 1'999'999u);
    EXPECT_EQ(others.LineStart(1'499'999), 2u * 1'499'999);
    EXPECT_EQ(others.LineStart(1'500'000), 2u * 1'500'000 + 3) << "the line with zz is left out";
}

TEST(MatchList, ListsOfManyBlocksGiveEveryStartBack) {
    // More lines than one block of the list holds, of lengths that vary.
    TempDir dir;
    std::string text;
    std::vector<uint64_t> starts;
    for (int i = 0; i < 20000; ++i) {
        starts.push_back(text.size());
        text += std::string(size_t(i % 37), 'x') + " hit\n";
    }
    MatchList list(MakeFileSource(dir.Write("many.txt", text)), Compile(Literal("hit")));
    while (!list.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(list.Count(), starts.size());
    for (size_t i = 0; i < starts.size(); ++i) ASSERT_EQ(list.LineStart(i), starts[i]) << i;
    EXPECT_EQ(list.LineStart(starts.size()), 0u);
    EXPECT_LT(list.MemoryBytes(), starts.size() * 5);
}

TEST_F(FileScanTest, NextAndPreviousFromAnyLineWrapAroundTheEnds) {
    ASSERT_GE(matching.size(), 3u);
    std::mt19937 rng(2);
    for (int i = 0; i < 40; ++i) {
        // The first line, the line after the last match, and lines at random.
        const uint64_t from = i == 0 ? 0
                              : i == 1
                                  ? *std::upper_bound(starts.begin(), starts.end(), matching.back())
                                  : starts[rng() % starts.size()];
        for (bool backward : {false, true}) {
            FileSearch search(MakeFileSource(path), matcher, from, backward);
            while (!search.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto& r = search.result();
            ASSERT_TRUE(r.match) << from;
            uint64_t want = 0;
            bool wrapped = false;
            if (!backward) {
                auto it = std::lower_bound(matching.begin(), matching.end(), from);
                wrapped = it == matching.end();
                want = wrapped ? matching.front() : *it;
            } else {
                auto it = std::lower_bound(matching.begin(), matching.end(), from);
                wrapped = it == matching.begin();
                want = wrapped ? matching.back() : *std::prev(it);
            }
            EXPECT_EQ(r.match->lineStart, want) << from << (backward ? " back" : " forward");
            EXPECT_EQ(r.wrapped, wrapped) << from;
            EXPECT_EQ(text.substr(r.match->start, 6), "needle");
            EXPECT_EQ(text[r.match->lineEnd], '\n');
        }
    }
}

// A sink that keeps the matches' line starts, how far the scan said it got, and its end.
struct KeepingSink final : ScanSink {
    std::function<bool(const FileMatch&)> each = [](const FileMatch&) { return true; };
    std::vector<FileMatch> matches;
    uint64_t reached = 0;
    std::optional<ScanEnd> end;
    std::string why;
    bool Matches(std::span<const FileMatch> batch) override {
        for (const FileMatch& m : batch) {
            matches.push_back(m);
            if (!each(m)) return false;
        }
        return true;
    }
    void Progress(uint64_t at, uint64_t) override { reached = at; }
    void End(ScanEnd e, const std::string& reason) override {
        end = e;
        why = reason;
    }
};

TEST(Scan, SeveralWorkersFindAndListWhatOneScanDoes) {
    // Lines of every length, some longer than a piece, matches sparse and dense by region.
    std::mt19937 rng(21);
    std::string text;
    while (text.size() < 600000) {
        const size_t length = rng() % 50 == 0 ? 5000 + rng() % 9000 : rng() % 120;
        std::string line(length, 'x');
        for (char& c : line) c = char('a' + rng() % 20);
        if (rng() % (text.size() < 300000 ? 400 : 40) == 0)
            line.insert(rng() % (line.size() + 1), "needle");
        text += line + "\n";
    }
    TempDir dir;
    const SourceReader file(dir.Write("lines.txt", text));
    ASSERT_TRUE(file.ok());
    for (const SearchOptions& o : {Literal("needle"), Regex("ne+dle|zzzz")}) {
        const auto m = Compile(o);
        for (uint64_t from = 0; from < text.size();) {
            // The first match, and every matching line, by one scan and by four workers over
            // pieces of 4 KB: the same, in file order.
            for (const auto want : {ScanRequest::Want::First, ScanRequest::Want::EachLine}) {
                ScanRequest request;
                request.source = &file;
                request.from = from;
                request.to = text.size();
                request.matcher = m.get();
                request.want = want;
                KeepingSink alone, pieces;
                ASSERT_EQ(Scan(request, alone), ScanEnd::Finished);
                request.workers = 4;
                request.pieceBytes = 4096;
                ASSERT_EQ(Scan(request, pieces), ScanEnd::Finished);
                ASSERT_EQ(alone.matches.size(), pieces.matches.size()) << "from " << from;
                for (size_t i = 0; i < alone.matches.size(); ++i)
                    EXPECT_EQ(alone.matches[i].start, pieces.matches[i].start) << "from " << from;
                if (want == ScanRequest::Want::First) {
                    EXPECT_LE(alone.matches.size(), 1u);
                }
                EXPECT_EQ(pieces.end, ScanEnd::Finished);
                EXPECT_EQ(pieces.reached, text.size());
            }
            const size_t next = text.find('\n', from + 7919);
            if (next == std::string::npos) break;
            from = next + 1;
        }
    }
}

TEST(FileSearch, NotFoundAndUnreadableFilesAreResultsNotErrors) {
    TempDir dir;
    const auto matcher = Compile(Literal("absent"));
    FileSearch none(MakeFileSource(dir.Write("a.txt", "one\ntwo\n")), matcher, 4, false);
    FileSearch missing(MakeFileSource(dir.File("missing.txt")), matcher, 0, false);
    while (!none.Done() || !missing.Done()) std::this_thread::yield();
    EXPECT_FALSE(none.result().match);
    EXPECT_FALSE(none.result().failed);
    EXPECT_FALSE(none.result().wrapped);
    EXPECT_TRUE(missing.result().failed);
    EXPECT_NE(missing.result().error.find("No such file"), std::string::npos)
        << missing.result().error;
}

TEST(Scan, AFileCutWhileItIsScannedFailsTheScanInsteadOfTheProcess) {
    // The scan reads the file through a mapping: what is cut away faults when touched.
    TempDir dir;
    std::string text;
    while (text.size() < 8'000'000) text += "a line with a needle in it\n";
    const std::string path = dir.Write("cut.txt", text);
    const SourceReader file(path);
    const auto matcher = Compile(Literal("needle"));
    ScanRequest request;
    request.source = &file;
    request.to = text.size();
    request.matcher = matcher.get();
    KeepingSink sink;
    sink.each = [&](const FileMatch&) {
        if (sink.matches.size() == 10) {
            EXPECT_EQ(::truncate(path.c_str(), 0), 0);
        }
        return true;
    };
    EXPECT_EQ(Scan(request, sink), ScanEnd::Failed);
    EXPECT_EQ(sink.end, ScanEnd::Failed);
    EXPECT_NE(sink.why.find("cut"), std::string::npos) << sink.why;
    EXPECT_LT(sink.matches.size(), text.size() / 27);
}

TEST(FileSearch, CancelStopsAScanOfGigabytesAtOnce) {
    TempDir dir;
    const std::string path = dir.File("sparse.txt");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(16) << 30), 0); // 16 GiB of zero bytes, without a match
    ::close(fd);
    FileSearch search(MakeFileSource(path), Compile(Literal("absent")), 0, false);
    // Once it is under way.
    for (int i = 0; i < 2000 && search.Reached() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(search.Done());
    const auto start = std::chrono::steady_clock::now();
    search.Cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_GT(search.Reached(), 0u);
}

} // namespace

TEST(PageMatches, TextsColouredEverywhereOnlyWhereEveryPlaceIsAMatch) {
    struct Case {
        const char* name;
        SearchOptions options;
        std::vector<std::string> lines;
        std::vector<std::string> texts;
        std::vector<std::tuple<int16_t, size_t, size_t>> overlays; // line, start, end
    };
    const std::string wide(300, 'w');
    const Case cases[] = {
        {"a literal: its text everywhere",
         Literal("fail"),
         {"fail here", "no", "a fail"},
         {"fail"},
         {}},
        {"distinct texts in page order", Regex("[0-9]+"), {"12 ab 34", "12"}, {"12", "34"}, {}},
        {"a match inside a longer one: painted by itself",
         Regex("ab+"),
         {"abb", "ab"},
         {"abb"},
         {{2, 0, 2}}},
        {"a word beside a longer one: painted by itself",
         Word(Literal("fail")),
         {"fail", "failure"},
         {},
         {{1, 0, 4}}},
        {"an empty match colours nothing", Regex("^"), {"one", "two"}, {}, {}},
        {"a text longer than a record holds", Literal(wide), {wide}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PageMatches page = FindPageMatches(*Compile(c.options), c.lines);
        EXPECT_EQ(page.texts, c.texts);
        std::vector<std::tuple<int16_t, size_t, size_t>> overlays;
        for (const auto& o : page.overlays) overlays.emplace_back(o.line, o.start, o.end);
        EXPECT_EQ(overlays, c.overlays);
    }
}
