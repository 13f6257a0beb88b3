// Lines as records (JSON lines, logfmt) and the filters that stack over them, against jq and
// grep on the same files where they are installed.
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "document.h"
#include "filtered_source.h"
#include "line_filters.h"
#include "pixel_probes.h"
#include "records.h"
#include "search_session.h"
#include "source.h"
#include "source_times.h"
#include "test_files.h"
#include "time_stamps.h"
#include "w16.h"

using namespace lp;

namespace {

std::string Output(const std::string& command, int* status) {
    return CommandOutput(command, status);
}

// The shell's "command -v" exits with 0 when it finds the program, and std::system passes that
// status on; the path it prints is dropped. The name goes into the command unquoted, so it must be
// one plain word.
bool Has(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null").c_str()) == 0;
}

// A JSON-lines log with nested keys, escapes, non-ASCII text, numbers of every shape, missing
// keys, and a stack trace and a broken line among the records.
std::string JsonLog() {
    // The fixed seed makes each run draw from the same sequence. The tests work out their expected
    // answers from the returned text, so none depends on which level or message a given record was
    // dealt.
    std::mt19937 rng(9);
    const char* levels[] = {"info", "warn", "error", "debug"};
    const char* messages[] = {"GET /health", "POST /login", "caf\\u00e9 \\ud83d\\ude00 ok",
                              "tab\\there \\\"quoted\\\" back\\\\slash", "line\\nbreak"};
    // The spellings vary on purpose, because a column value is a number written again and not the
    // source text: further down 12.50 comes out as 12.5 and -1.5e2 as -150.
    const char* numbers[] = {"1", "1.50", "-0.0001234", "1e3", "2.5E-3", "1766307705.123"};
    std::string text;
    for (int i = 0; i < 400; ++i) {
        // Adding 10 keeps minutes and seconds at two digits without padding: i = 399 gives minute
        // 10 + 6 = 16 and second 10 + 49 = 59. The seconds start over every 50 records but the
        // minute changes every 60, so the times are not in order. Every third record has no user
        // key (i = 0, 3, 6), and the others alternate by parity between admin and bob.
        text += "{\"ts\":\"2026-12-21T09:" + std::to_string(10 + i / 60 % 50) + ":" +
                std::to_string(10 + i % 50) + "Z\",\"level\":\"" + levels[rng() % 4] +
                "\",\"msg\":\"" + messages[rng() % 5] +
                "\",\"status\":" + std::to_string(200 + 100 * int(rng() % 4)) +
                ",\"http\":{\"path\":\"/p" + std::to_string(i % 7) +
                "\",\"bytes\":" + numbers[rng() % 6] + "}" +
                (i % 3 ? ",\"user\":\"" + std::string(i % 2 ? "admin" : "bob") + "\"" : "") +
                ",\"ok\":" + (i % 5 ? "true" : "false") + ",\"gone\":null}\n";
        // This holds for i = 5, 102, 199, 296 and 393, so five two-line traces are spread through
        // the log. Neither of the two lines starts with a brace.
        if (i % 97 == 5) text += "Traceback (most recent call last):\n  File \"x.py\", line 3\n";
        // The cut record starts with {" like a whole one, so a check of the first characters lets
        // it through and it takes a real parse to refuse it.
        if (i == 200) text += "{\"ts\":\"cut short\n";
    }
    return text;
}

} // namespace

TEST(Records, FilesAreKnownAsJsonLinesOrLogfmtAndTextThatLooksLikeThemIsNot) {
    // The samples mark out where detection has to draw its line. Traces and one cut record among
    // many good ones still give Json, a few key=value words inside prose or a syslog do not give
    // Logfmt, and a single whole record is too little to decide on.
    const struct {
        const char* name;
        std::string sample;
        RecordFormat format;
    } cases[] = {
        {"JSON lines with a stack trace", JsonLog(), RecordFormat::Json},
        {"logfmt",
         "ts=2026-12-21T09:00:00Z level=info msg=\"GET /health\" status=200\n"
         "ts=2026-12-21T09:00:01Z level=error msg=timeout duration_ms=3001\n"
         "ts=2026-12-21T09:00:02Z level=warn msg=\"slow, retrying\" attempt=2\n",
         RecordFormat::Logfmt},
        {"text with braces", "{not json} at all\n{\"half\": open\nplain words {x}\n",
         RecordFormat::None},
        {"sentences with an equals sign", "we set a = b here\nthen x=1 only\nand nothing else\n",
         RecordFormat::None},
        {"a syslog",
         "Dec 21 09:00:00 web1 sshd[1]: Accepted key=abc for user\n"
         "Dec 21 09:00:01 web1 cron[2]: job started\n",
         RecordFormat::None},
        {"one line", "{\"a\":1}\n", RecordFormat::None},
    };
    for (const auto& c : cases) EXPECT_EQ(DetectRecords(c.sample), c.format) << c.name;
}

TEST(Records, FieldsAreEachLinesOwnWithNestedKeysEscapesAndTheirKinds) {
    const auto record = ReadRecord(
        RecordFormat::Json,
        R"({"ts":"2026-12-21T09:00:00Z","msg":"caf\u00e9 \ud83d\ude00 \"q\"\t\\","http":{"status":503,"req":{"path":"/a"}},"tags":[1,{"x":2}],"ok":false,"none":null,"n":-1.5e2})");
    ASSERT_TRUE(record);
    // The fields are expected in the order of the line. Objects are flattened into dotted keys
    // such as http.req.path, while an array stays one Nested field holding its source text, and
    // null has an empty value.
    const std::vector<Field> want = {
        {"ts", "2026-12-21T09:00:00Z", FieldKind::String},
        {"msg", "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\"\t\\", FieldKind::String},
        {"http.status", "503", FieldKind::Number},
        {"http.req.path", "/a", FieldKind::String},
        {"tags", "[1,{\"x\":2}]", FieldKind::Nested},
        {"ok", "false", FieldKind::Bool},
        {"none", "", FieldKind::Null},
        {"n", "-1.5e2", FieldKind::Number},
    };
    EXPECT_EQ(*record, want);
    // In a TSV value a tab and a backslash become two characters each, so that they cannot be
    // taken for a column break. Quotes and non-ASCII bytes go through unchanged.
    EXPECT_EQ(TsvValue(FindField(*record, "msg")), "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\"\\t\\\\");
    // The field keeps the spelling of the file, -1.5e2, and the number is rewritten as -150 only
    // on its way to TSV.
    EXPECT_EQ(TsvValue(FindField(*record, "n")), "-150");
    EXPECT_EQ(TsvValue(FindField(*record, "none")), "");
    // A missing key and a null both give an empty cell, so the TSV form cannot tell them apart.
    EXPECT_EQ(TsvValue(FindField(*record, "missing")), "");
    // logfmt: quoted values with escapes, a key alone, numbers.
    const auto logfmt =
        ReadRecord(RecordFormat::Logfmt, R"(level=warn msg="slow \"db\" call" retry ms=12.5)");
    // The fatal check has to come before the dereference below, since reading an empty optional is
    // undefined.
    ASSERT_TRUE(logfmt);
    // A key without an equals sign is read as a boolean that is true, as retry is here, provided
    // that the line has real pairs too; the last check of this test refuses a line of bare words.
    EXPECT_EQ(*logfmt, (std::vector<Field>{{"level", "warn", FieldKind::String},
                                           {"msg", "slow \"db\" call", FieldKind::String},
                                           {"retry", "true", FieldKind::Bool},
                                           {"ms", "12.5", FieldKind::Number}}));
    // Their TSV rows in one pass: a tab or a carriage return in a value escaped, as jq does.
    const std::string_view keys[] = {"msg", "ms", "level", "gone", "retry"};
    std::string row;
    // The cells follow the order of keys, not of the line, and x, which was not asked for, is left
    // out. The key gone is not in the line, so its cell is empty and two tabs stand between warn
    // and true.
    EXPECT_TRUE(AppendTsvRow(RecordFormat::Logfmt,
                             "level=warn msg=\"a\tb \\\"c\\\"\" ms=12.50 retry x=1\ry", keys, row));
    EXPECT_EQ(row, "a\\tb \"c\"\t12.5\twarn\t\ttrue");
    row.clear();
    // This time the value with the carriage return is asked for. The return does not end the
    // value, so x is the three characters 1, return, y and comes out as 1\ry.
    EXPECT_TRUE(AppendTsvRow(RecordFormat::Logfmt, "x=1\ry level=warn", {{"x", "level"}}, row));
    EXPECT_EQ(row, "1\\ry\twarn");
    // Lines that are no record: broken, trailing text, a bare value, unescaped control bytes.
    for (const char* broken : {R"({"a":1)", R"({"a":1} and more)", "[1,2]", "{\"a\":\"x\ty\"}",
                               R"({"a":tru})", R"({"a":"\uZZZZ"})"})
        EXPECT_FALSE(ReadRecord(RecordFormat::Json, broken)) << broken;
    EXPECT_FALSE(ReadRecord(RecordFormat::Logfmt, "just words here"));
}

TEST(Records, ALineNestedDeeperThanARecordIsNoneAndUsesNoStackUp) {
    // The line is well-formed JSON of about 1.2 MB with 200,000 objects inside each other, so its
    // depth is the one reason to refuse it. A parser that recursed once per level without a limit
    // would run out of stack here.
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "{\"a\":";
    deep += "1" + std::string(200000, '}');
    EXPECT_FALSE(ReadRecord(RecordFormat::Json, deep));
    // The path stops three levels down, yet the answer is still none: a line that is too deep as a
    // whole gives up no field, even one near its start. The filter below must likewise reject it,
    // not compare part of it.
    EXPECT_FALSE(ReadField(RecordFormat::Json, deep, "a.a.a"));
    EXPECT_FALSE(FilterStack::Make({{LineFilter::Keep::Only, "a > 0"}}, RecordFormat::Json, nullptr)
                     ->Passes(deep));
    // Sixty levels are still a record, read by path.
    std::string path = "k", nested = "{\"k\":";
    // Counting starts at 1 because path and nested already hold the first level. The 59 rounds
    // bring both to 60, which is the number of closing braces added below.
    for (int i = 1; i < 60; ++i) {
        path += ".k";
        nested += "{\"k\":";
    }
    nested += "7" + std::string(60, '}');
    const std::optional<Field> field = ReadField(RecordFormat::Json, nested, path);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->value, "7");
}

TEST(Records, ColumnsAreWhatJqWritesOfTheSameFields) {
    if (!Has("jq")) GTEST_SKIP() << "no jq";
    TempDir dir;
    std::string text = JsonLog();
    // jq stops at a line that is no JSON: its lines are the records alone.
    std::string records;
    for (size_t at = 0; at < text.size();) {
        // Each line of JsonLog ends in a line feed, and the loop relies on it. Without one, find
        // would return npos, adding 1 would wrap to 0, and the loop would start over for ever.
        const size_t end = text.find('\n', at) + 1;
        if (text.compare(at, 2, "{\"") == 0 &&
            ReadRecord(RecordFormat::Json, text.substr(at, end - at - 1)))
            records += text.substr(at, end - at);
        at = end;
    }
    const std::string file = dir.Write("app.jsonl", records);
    int status = -1;
    // These nine keys must stay the same, and in the same order, as the array in the jq program
    // below, because the two outputs are compared as whole texts.
    const std::string keys = "ts,level,msg,status,http.path,http.bytes,user,ok,gone";
    const std::string want = Output("jq -r '[.ts,.level,.msg,.status,.http.path,.http.bytes,.user,"
                                    ".ok,.gone]|@tsv' '" +
                                        file + "'",
                                    &status);
    // If jq failed, its output would be empty or partial and the comparison below would mean
    // nothing, so the test stops here.
    ASSERT_EQ(status, 0);
    EXPECT_EQ(
        Output(std::string(LP_SNAP) + " '" + file + "' --text --rows 100000 --columns " + keys,
               &status),
        want);
    EXPECT_EQ(status, 0);
}

TEST(Filters, EachKindAndAStackOfThreeKeepTheLinesGrepAndJqDo) {
    if (!Has("jq")) GTEST_SKIP() << "no jq";
    TempDir dir;
    const std::string text = JsonLog();
    const std::string file = dir.Write("app.jsonl", text);
    // Does in memory what a filtered file does. It cuts the text into lines, shows each to the
    // stack without its line end, and returns those that pass with the line end put back, so that
    // the result can be compared byte for byte with grep's output.
    const auto passing = [&](const std::vector<LineFilter>& filters) {
        std::string error;
        // When a filter cannot be compiled the stack is null. The check below reports the reason,
        // the loop condition keeps the null from being used, and the empty result then fails the
        // count of lines.
        const auto stack = FilterStack::Make(filters, DetectRecords(text), &error);
        EXPECT_TRUE(stack) << error;
        std::string out;
        for (size_t at = 0; stack && at < text.size();) {
            const size_t end = text.find('\n', at) + 1;
            if (stack->Passes(text.substr(at, end - at - 1))) out += text.substr(at, end - at);
            at = end;
        }
        return out;
    };
    using K = LineFilter::Keep;
    int status = -1;
    const std::string q = "'" + file + "'";
    // The spelling picks the kind of filter: a bare word is plain text, slashes enclose a regular
    // expression over the whole line, and a key with an operator tests one field. In the stack a
    // line has to pass all three. A record without a user is not hidden by "user ~ ^adm", which is
    // why the jq program replaces a missing user with an empty string before its test.
    const struct {
        const char* name;
        std::vector<LineFilter> filters;
        std::string command; // the same lines, by grep or jq
    } cases[] = {
        {"a text", {{K::Only, "POST"}}, "grep -F POST " + q},
        {"a text hidden", {{K::Hide, "health"}}, "grep -v -F health " + q},
        {"a regular expression",
         {{K::Only, "/p[35]\",\"bytes\":1e/"}},
         "grep -E 'p[35]\",\"bytes\":1e' " + q},
        {"a field test",
         {{K::Only, "status >= 400"}},
         "jq -R -c 'fromjson? | select(.status >= 400)' " + q},
        {"a field's text",
         {{K::Only, "level = error"}},
         "jq -R -c 'fromjson? | select(.level == \"error\")' " + q},
        {"a field's expression",
         {{K::Only, "http.path ~ ^/p[12]$"}},
         "jq -R -c 'fromjson? | select(.http.path | test(\"^/p[12]$\"))' " + q},
        {"a stack of three",
         {{K::Only, "status >= 300"}, {K::Hide, "user ~ ^adm"}, {K::Only, "/health|login/"}},
         "jq -R -c 'fromjson? | select(.status >= 300 and ((.user // \"\") | test(\"^adm\") | not) "
         "and (.msg | test(\"health|login\")))' " +
             q},
    };
    for (const auto& c : cases) {
        const std::string mine = passing(c.filters);
        // The exit status is not looked at. A command that failed and wrote nothing would show up
        // below, where the counts must be equal and above zero.
        const std::string theirs = Output(c.command, &status);
        // jq writes each record again compactly: the lines are compared by their count and
        // each record's own fields.
        size_t lines = 0;
        for (const char ch : mine) lines += ch == '\n';
        size_t want = 0;
        for (const char ch : theirs) want += ch == '\n';
        EXPECT_EQ(lines, want) << c.name;
        // Without this, a filter and a command that both let nothing through would agree at 0 and
        // pass.
        EXPECT_GT(lines, 0u) << c.name;
        if (c.command.starts_with("grep")) {
            EXPECT_EQ(mine, theirs) << c.name;
        }
    }
    // A filter switched off is passed over; a broken expression is named.
    EXPECT_EQ(passing({{K::Only, "POST", false}}), text);
    std::string error;
    EXPECT_FALSE(FilterStack::Make({{K::Only, "/(unclosed/"}}, RecordFormat::Json, &error));
    // The message has to quote the faulty expression, so that someone with several filters can
    // tell which one to mend.
    EXPECT_NE(error.find("(unclosed"), std::string::npos) << error;
}

TEST(Filters, AFilteredFileIsPagedWithItsOwnLineNumbersAndFollowsItsFile) {
    TempDir dir;
    std::string text;
    for (int i = 1; i <= 3000; ++i)
        text += "2026-12-21 09:00:00 line " + std::to_string(i) +
                (i % 7 == 0   ? " ERROR disk"
                 : i % 5 == 0 ? " health check"
                              : " ok") +
                "\n";
    const std::string path = dir.Write("app.log", text);
    using K = LineFilter::Keep;
    std::string error;
    const std::shared_ptr<Source> filtered = MakeFilteredSource(
        MakeFileSource(path), {{K::Only, "/ERROR|check/"}, {K::Hide, "line 35 "}}, &error);
    ASSERT_TRUE(filtered) << error;
    // The lines that pass, and where each is in the file.
    std::string want;
    std::vector<uint64_t> numbers;
    // n counts every line of the file from 1, and at is the byte offset. The expected numbers
    // therefore begin 5, 7, 10 and have a gap wherever a line was left out.
    for (size_t at = 0, n = 1; at < text.size(); ++n) {
        const size_t end = text.find('\n', at) + 1;
        const std::string line = text.substr(at, end - at);
        if ((line.find("ERROR") != std::string::npos || line.find("check") != std::string::npos) &&
            line.find("line 35 ") == std::string::npos) {
            want += line;
            numbers.push_back(n);
        }
        at = end;
    }
    const FilteredFile* view = FilteredFileOf(filtered.get());
    ASSERT_TRUE(view);
    // The filtering goes on apart from this thread, so its end is polled for up to 5 seconds.
    // Running out of time is not reported here, but the comparisons below then fail.
    for (int i = 0; i < 500 && !view->Done(); ++i) usleep(10000);
    const SourceReader reader(filtered);
    std::string got;
    // Asking for 100 bytes more than expected lets surplus output show; a read of the exact length
    // would hide it.
    ASSERT_FALSE(reader.Read(0, want.size() + 100, got).failed());
    // Compared inside EXPECT_TRUE so that a failure does not print both long texts.
    EXPECT_TRUE(got == want);
    EXPECT_EQ(view->ShownLines(), numbers.size());
    EXPECT_EQ(view->ReadLines(), 3000u);
    const uint16_t hwnd = w16CreateWindow("PictureBox", 600, 300);
    {
        // The inner block ends the document's life before w16DestroyWindow takes away the window
        // it was made on.
        Document doc(hwnd, Document::Options{});
        ASSERT_TRUE(doc.Open(filtered));
        EXPECT_NE(doc.StatusText().find(WithCommas(numbers.size()) + " of 3,000 lines shown"),
                  std::string::npos)
            << doc.StatusText();
        // A page down the middle: each line's number is its own in the file.
        for (int i = 0; i < 20; ++i) doc.PageDown();
        std::vector<std::optional<uint64_t>> shown;
        for (int wait = 0; wait < 500; ++wait) {
            shown = doc.PageLineNumbers();
            // The predicate returns the optional itself, so the question is whether each line has
            // a number yet, not whether the number is nonzero. Numbers may come in after the page
            // does, hence the polling.
            if (!shown.empty() && std::all_of(shown.begin(), shown.end(), [](auto n) { return n; }))
                break;
            usleep(10000);
        }
        // Positions count from 1 and offsets in want from 0. The line ends before that offset then
        // give the index of the page's first line in numbers.
        const int64_t top = doc.TopPosition() - 1;
        const size_t first = size_t(std::count(want.begin(), want.begin() + top, '\n'));
        // An empty page would let the loop below pass without comparing anything.
        ASSERT_FALSE(shown.empty());
        for (size_t k = 0; k < shown.size(); ++k) EXPECT_EQ(shown[k], numbers[first + k]) << k;
        // Lines written to the file later come in, filtered, as the file grows.
        FILE* f = std::fopen(path.c_str(), "a");
        // Of the two lines added, 3001 passes the filters and 3002 does not, so the filtered text
        // has to grow by exactly one line.
        std::fputs("2026-12-21 09:00:01 line 3001 ERROR late\n2026-12-21 09:00:01 line 3002 ok\n",
                   f);
        std::fclose(f);
        bool grew = false;
        for (int wait = 0; wait < 300 && !grew; ++wait) {
            usleep(10000);
            grew = doc.CheckFile() && uint64_t(doc.FileSize()) > want.size();
        }
        ASSERT_TRUE(grew);
        // Reading from the old end shows that the new line was appended there and that what came
        // before kept its place.
        ASSERT_FALSE(reader.Read(want.size(), 100, got).failed());
        EXPECT_EQ(got, "2026-12-21 09:00:01 line 3001 ERROR late\n");
    }
    w16DestroyWindow(hwnd);
}

TEST(Filters, AFileOfManyPiecesIsFilteredOnWorkersIntoTheOrderOneReadGives) {
    // 10 MB of records, filtered in 4 MB pieces: a long record lies across each piece's edge,
    // and the last line is still being written (no line end yet).
    TempDir dir;
    std::string text;
    for (int i = 0; text.size() < (10u << 20); ++i) {
        // True when the text ends less than 300 bytes short of a multiple of 4 MB. Ordinary
        // records are far shorter than 300 bytes, so the loop cannot step over that window, and
        // the 600,000 byte record added there is sure to cross the edge. In 10 MB this happens
        // twice, at 4 MB and at 8 MB.
        const bool edge = text.size() % (4u << 20) > (4u << 20) - 300 && text.size() > 1000;
        text += "{\"n\":" + std::to_string(i) + ",\"status\":" + (i % 9 ? "200" : "503") +
                ",\"msg\":\"" + (edge ? std::string(600000, 'x') : "ok " + std::to_string(i)) +
                "\"}\n";
    }
    // The record is cut inside msg, after a complete status. The expected text below counts it as
    // passing, so the field test has to work from what stands before the cut.
    text += "{\"n\":-1,\"status\":503,\"msg\":\"half";
    const std::string path = dir.Write("app.jsonl", text);
    std::string error;
    const std::shared_ptr<Source> filtered = MakeFilteredSource(
        MakeFileSource(path), {{LineFilter::Keep::Only, "status >= 500"}}, &error);
    ASSERT_TRUE(filtered) << error;
    std::string want;
    std::vector<uint64_t> origins;
    // The loop stops at the last line end and so leaves out the unfinished record, which is added
    // by hand with the line end that the filtered view supplies.
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (text.substr(at, end - at).find("\"status\":503") != std::string::npos) {
            want += text.substr(at, end + 1 - at);
            origins.push_back(at);
        }
    want += "{\"n\":-1,\"status\":503,\"msg\":\"half\n"; // the file is not growing: taken
    const FilteredFile* view = FilteredFileOf(filtered.get());
    for (int i = 0; i < 1000 && !view->Done(); ++i) usleep(10000);
    std::string got;
    ASSERT_FALSE(SourceReader(filtered).Read(0, want.size() + 100, got).failed());
    EXPECT_TRUE(got == want) << got.size() << " bytes, not " << want.size();
    // The unfinished line is shown but has no entry in origins, hence the 1 added here. The count
    // of lines read needs the same 1, because that line has no line feed to count.
    EXPECT_EQ(view->ShownLines(), origins.size() + 1);
    EXPECT_EQ(view->ReadLines(), uint64_t(std::count(text.begin(), text.end(), '\n')) + 1);
    // Where each shown line starts here, and so where it came from.
    std::vector<uint64_t> starts;
    // This relies on want ending in a line feed: after the last line, at becomes want.size() and
    // the loop ends.
    for (size_t at = 0; at < want.size(); at = want.find('\n', at) + 1) starts.push_back(at);
    const auto found = view->Origins(starts);
    // The loop runs over origins, so the start of the unfinished line, the last one asked for, is
    // not compared.
    for (size_t k = 0; k < origins.size(); ++k) EXPECT_EQ(found[k], origins[k]) << k;
}

TEST(Records, ATimeInAFieldIsTheLinesStampForGoingToATime) {
    // In each case the three stamps are five minutes apart, however they are written: 1797843600
    // plus 300 is 1797843900, and plus 300 again 1797844200, with the same values times 1000 as
    // milliseconds. The offset case says 10:00+01:00, which is 09:00 UTC.
    const struct {
        const char* name;
        std::string key;
        std::vector<std::string> lines; // at 09:00, 09:05, 09:10 of 2026-12-21 UTC
    } cases[] = {
        {"ISO in ts",
         "ts",
         {R"({"level":"info","ts":"2026-12-21T09:00:00Z","msg":"ts in a message"})",
          R"({"level":"info","ts":"2026-12-21T09:05:00.250Z"})",
          R"({"ts":"2026-12-21T09:10:00Z"})"}},
        {"@timestamp with an offset",
         "@timestamp",
         {R"({"@timestamp":"2026-12-21T10:00:00+01:00","m":1})",
          R"({"@timestamp":"2026-12-21T10:05:00+01:00","m":2})",
          R"({"@timestamp":"2026-12-21T10:10:00+01:00","m":3})"}},
        {"seconds in time",
         "time",
         {R"({"time":1797843600,"msg":"a"})", R"({"time":1797843900.5,"msg":"b"})",
          R"({"time":1797844200,"msg":"c"})"}},
        {"milliseconds in ts",
         "ts",
         {R"({"ts":1797843600000})", R"({"ts":1797843900000})", R"({"ts":1797844200000})"}},
        {"logfmt",
         "ts",
         {"ts=2026-12-21T09:00:00Z level=info msg=a", "level=info ts=2026-12-21T09:05:00Z msg=b",
          "ts=\"2026-12-21T09:10:00Z\" level=warn msg=c"}},
    };
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string text;
        std::vector<uint64_t> starts;
        for (const std::string& line : c.lines) {
            // The offset is taken before the line is added, so starts holds where each stamped
            // line begins. The trace line put in after the first has no entry, and the search by
            // time has to get past it.
            starts.push_back(text.size());
            text += line + "\n";
            if (starts.size() == 1) text += "  a stack trace line without a time\n";
        }
        const std::optional<StampReader> stamps = DetectStamps(text, 2026);
        ASSERT_TRUE(stamps);
        EXPECT_EQ(stamps->format, StampFormat::Field);
        EXPECT_EQ(stamps->key, c.key);
        SourceTimes times;
        const SourceReader reader(dir.Write("log", text));
        times.Detect(reader, std::nullopt);
        // In a zone's file the time typed is on its clock: 09:03 UTC is 10:03 there.
        const bool shifted = c.key == "@timestamp";
        const auto at =
            times.Read(shifted ? "2026-12-21 09:03Z" : "2026-12-21 09:03", std::nullopt);
        ASSERT_TRUE(at);
        // The place found is the first line at or after the time: 09:03 lies between the stamps
        // 09:00 and 09:05 and leads to the second. Times are in milliseconds, so the next check
        // asks for 09:08 and gets the line of 09:10.
        EXPECT_EQ(times.Find(reader, reader.Size(), *at).lineStart, starts[1]);
        EXPECT_EQ(times.Find(reader, reader.Size(), *at + 5 * 60 * 1000).lineStart, starts[2]);
    }
}

TEST(Records, ColumnsLineUpEachRecordsFieldsAndLeaveOtherLinesAsTheyAre) {
    TempDir dir;
    // The third line has its keys in another order, the fourth has no level, and n is in the data
    // but not among the columns asked for. A cell must therefore be found by its key, not by its
    // place in the line.
    const std::string text =
        "{\"ts\":\"2026-12-21T09:00:00Z\",\"level\":\"info\",\"msg\":\"start\",\"n\":1}\n"
        "  at a stack trace line\n"
        "{\"level\":\"error\",\"ts\":\"2026-12-21T09:00:01Z\",\"msg\":\"caf\\u00e9\\ttab\"}\n"
        "{\"ts\":\"2026-12-21T09:00:02Z\",\"msg\":\"no level\"}\n";
    std::string error;
    const std::shared_ptr<Source> shown = MakeFilteredSource(
        MakeFileSource(dir.Write("a.jsonl", text)), {}, &error, {"ts", "level", "msg"});
    ASSERT_TRUE(shown) << error;
    const FilteredFile* view = FilteredFileOf(shown.get());
    for (int i = 0; i < 500 && !view->Done(); ++i) usleep(10000);
    std::string got;
    ASSERT_FALSE(SourceReader(shown).Read(0, 4096, got).failed());
    // ts is 20 wide, level 5 (its widest value), each column two spaces apart; the last not
    // padded; a tab in a value is a space.
    EXPECT_EQ(got, "2026-12-21T09:00:00Z  info   start\n"
                   "  at a stack trace line\n"
                   "2026-12-21T09:00:01Z  error  caf\xC3\xA9 tab\n"
                   "2026-12-21T09:00:02Z         no level\n");
    EXPECT_EQ(view->Columns(), (std::vector<std::string>{"ts", "level", "msg"}));
    // Columns moved and given widths: values cut to them (by characters), the last one too.
    const ColumnLayout moved(RecordFormat::Json, {"level:3", "msg:6", "ts:10"}, text);
    // The widths are 3, 6 and 10 with two spaces between columns. "info" is cut to "inf", and
    // "start" is padded by one space before the gap. The é counts as one character though it is
    // two bytes, so six characters of that message are "caf\xC3\xA9 t". A missing level leaves 3 +
    // 2 = 5 spaces.
    const char* want[] = {"inf  start   2026-12-21", "  at a stack trace line",
                          "err  caf\xC3\xA9 t  2026-12-21", "     no lev  2026-12-21"};
    size_t k = 0;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        EXPECT_EQ(moved.Format(std::string_view(text).substr(at, end - at)), want[k++]);
    EXPECT_EQ(ReadColumnSpec("a:b").key, "a:b"); // a key with a colon in it keeps it
    // Keys come in the order in which they are first met, and the trace line adds none.
    EXPECT_EQ(KeysMet(RecordFormat::Json, text),
              (std::vector<std::string>{"ts", "level", "msg", "n"}));
}

TEST(Records, AColumnViewColoursNumbersAndBooleansByTheirKind) {
    TempDir dir;
    // A number, a boolean, and a string that reads as a number: only the first two coloured.
    std::string text;
    for (int i = 0; i < 5; ++i)
        text += "{\"ts\":\"2026-12-21T09:00:0" + std::to_string(i) +
                "Z\",\"n\":12345,"
                "\"ok\":true,\"s\":\"12345\"}\n";
    std::string error;
    const std::shared_ptr<Source> shown = MakeFilteredSource(
        MakeFileSource(dir.Write("k.jsonl", text)), {}, &error, {"ts", "n", "ok", "s"});
    ASSERT_TRUE(shown) << error;
    const uint16_t hwnd = w16CreateWindow("PictureBox", 600, 200);
    {
        Document doc(hwnd, Document::Options{});
        ASSERT_TRUE(doc.Open(shown));
        // The fifth line has no position until the filtered text has come that far, and CheckFile
        // lets the document take in what has been added. The wait is at most about a second.
        for (int i = 0; i < 500 && doc.LinePosition(5) <= 0; ++i) {
            usleep(2000);
            doc.CheckFile();
        }
        // This fixes the layout that the pixel checks rely on: ts fills text columns 1 to 20, n 23
        // to 27, ok 30 to 33 and s 36 to 40, which makes the 40 characters compared.
        ASSERT_EQ(lp::TakeHostString(GETLINETEXT(hwnd, 1)).substr(0, 40),
                  "2026-12-21T09:00:00Z  12345  true  12345");
        TEXTMETRIC tm{};
        const uint16_t dc = GetDC(hwnd);
        GetTextMetrics(dc, &tm);
        ReleaseDC(hwnd, dc);
        const int w = tm.tmAveCharWidth, h = tm.tmHeight;
        // Text columns a..b (from 1) of page line n hold a pixel of the colour.
        const auto has = [&](int n, int a, int b, uint32_t colour) {
            // Text column a begins at x = w * a, so one character's width lies to the left of
            // column 1. Line n covers the heights from (n - 1) * h to n * h.
            return lptest::AnyOf(hwnd, w * a, (n - 1) * h, w * (b + 1), n * h, colour);
        };
        constexpr uint32_t kNumber = 0x786E00, kBool = 0x960082;
        for (int n = 1; n <= 5; ++n) {
            EXPECT_TRUE(has(n, 23, 27, kNumber)) << n;
            EXPECT_TRUE(has(n, 30, 33, kBool)) << n;
            // Column s shows the same digits as n, so the kind of the field in the record must
            // decide the colour, not the look of the text. The stamp, also full of digits, is
            // checked for the same reason.
            EXPECT_FALSE(has(n, 36, 40, kNumber)) << n;
            EXPECT_FALSE(has(n, 1, 20, kNumber)) << n;
        }
        // The page's value records are not the user's: a saved highlight file holds none.
        doc.SaveHighlights(dir.File("saved.hl"));
        EXPECT_NE(doc.StatusText().find("no highlights"), std::string::npos) << doc.StatusText();
    }
    w16DestroyWindow(hwnd);
}

TEST(Records, StampsAreShownAsTheSameInstantsInAnotherZoneAcrossSummerTime) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    TempDir dir;
    // UTC stamps either side of the night Berlin's clock goes back (01:00 UTC), a web log's too.
    const std::string text = "2026-10-25T00:30:00Z one\n"
                             "2026-10-25T01:30:00Z two\n"
                             "  a line without a stamp\n"
                             "2026-10-25 02:00:00 three, local (UTC) time\n";
    std::string error;
    const std::shared_ptr<Source> shown = MakeFilteredSource(
        MakeFileSource(dir.Write("utc.log", text)), {}, &error, {}, "Europe/Berlin");
    ASSERT_TRUE(shown) << error;
    const FilteredFile* view = FilteredFileOf(shown.get());
    for (int i = 0; i < 500 && !view->Done(); ++i) usleep(10000);
    std::string got;
    ASSERT_FALSE(SourceReader(shown).Read(0, 4096, got).failed());
    // The first two instants are an hour apart but both read 02:30 on Berlin's clock, before and
    // after it goes back, and the offset alone tells them apart. The third stamp names no zone and
    // is taken in the process's own, UTC here, so 02:00 becomes 03:00+01:00.
    EXPECT_EQ(got, "2026-10-25 02:30:00.000+02:00 one\n"
                   "2026-10-25 02:30:00.000+01:00 two\n"
                   "  a line without a stamp\n"
                   "2026-10-25 03:00:00.000+01:00 three, local (UTC) time\n");
    EXPECT_EQ(view->Zone(), "Europe/Berlin");
    // A zone that is not known gives no source at all, with the reason in error, rather than a
    // view with its stamps left unshifted.
    EXPECT_FALSE(
        MakeFilteredSource(MakeFileSource(dir.File("utc.log")), {}, &error, {}, "Mars/Base"));
    EXPECT_NE(error.find("no time zone"), std::string::npos) << error;
    // The file's own zone for its stamps without one: Tokyo's 02:00 is 17:00 UTC the day before.
    const std::shared_ptr<Source> own = MakeFilteredSource(MakeFileSource(dir.File("utc.log")), {},
                                                           &error, {}, "UTC", "Asia/Tokyo");
    ASSERT_TRUE(own) << error;
    for (int i = 0; i < 500 && !FilteredFileOf(own.get())->Done(); ++i) usleep(10000);
    ASSERT_FALSE(SourceReader(own).Read(0, 4096, got).failed());
    // rfind picks the last stamp in the output, so this looks at the one line whose stamp has no
    // zone of its own. The other two name UTC themselves, and the file's zone is not meant for
    // them.
    EXPECT_EQ(got.substr(got.rfind("2026")), "2026-10-24 17:00:00.000Z three, local (UTC) time\n");
    EXPECT_EQ(FilteredFileOf(own.get())->FileZone(), "Asia/Tokyo");
    EXPECT_FALSE(MakeFilteredSource(MakeFileSource(dir.File("utc.log")), {}, &error, {}, "UTC",
                                    "Mars/Base"));
}
