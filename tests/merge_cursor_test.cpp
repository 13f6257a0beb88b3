// The merge of several logs by time against the stable sort of their records.
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "document.h"
#include "host_strings.h"
#include "linepane.h"
#include "merge_cursor.h"
#include "merged_search.h"
#include "merged_source.h"
#include "source.h"
#include "test_files.h"
#include "text_search.h"
#include "time_stamps.h"
#include "w16.h"

using namespace lp;

namespace {

// Three logs of three stamp formats over the same hour, with stack traces (lines without a
// stamp) after some lines, equal times across the files, and a first line without a stamp.
struct Logs {
    TempDir dir;
    std::vector<std::string> paths, texts;
    // Each record as the merge must give it, in the order of their files.
    std::vector<MergedRecord> records;
    std::vector<MergeInput> inputs;
};

std::string Two(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

void MakeLogs(Logs& logs) {
    // Stamps without a zone are in the local one: UTC here, as the web log's +0000.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::mt19937 rng(11);
    const char* months = "Dec";
    for (int f = 0; f < 3; ++f) {
        std::string text = f == 1 ? "a banner line without a stamp\n" : "";
        int second = 0;
        for (int i = 0; i < 400; ++i) {
            second += int(rng() % 3); // equal times within and across the files
            const int minute = second / 60 % 60, s = second % 60;
            std::string line;
            if (f == 0)
                line = "2026-12-21 09:" + Two(minute) + ":" + Two(s) + ".000 iso line " +
                       std::to_string(i);
            else if (f == 1)
                line = std::string(months) + " 21 09:" + Two(minute) + ":" + Two(s) +
                       " host app: syslog line " + std::to_string(i);
            else
                line = "10.0.0.1 - - [21/Dec/2026:09:" + Two(minute) + ":" + Two(s) +
                       " +0000] \"GET /" + std::to_string(i) + " HTTP/1.1\" 200 5";
            text += line + (f == 2 && i % 7 == 0 ? "\r\n" : "\n");
            if (rng() % 9 == 0) text += "    at frame one\n    at frame two\n";
        }
        logs.paths.push_back(logs.dir.Write("log" + std::to_string(f), text));
        logs.texts.push_back(text);
    }
    for (size_t f = 0; f < 3; ++f) {
        const std::optional<StampReader> stamps = DetectStamps(logs.texts[f], 2026);
        ASSERT_TRUE(stamps) << f;
        logs.inputs.push_back({MakeFileSource(logs.paths[f]), *stamps});
        // The records: a stamped line and the lines without a stamp after it.
        const std::string& text = logs.texts[f];
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at) + 1;
            std::string_view line(text.data() + at, end - at - 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            const std::optional<Stamp> stamp = StampOf(*stamps, line);
            if (stamp || logs.records.empty() || logs.records.back().source != f)
                logs.records.push_back({f, at, end, stamp ? stamp->ms : MergeCursor::kNoStamp});
            else
                logs.records.back().end = end;
            at = end;
        }
    }
    std::stable_sort(logs.records.begin(), logs.records.end(),
                     [](const MergedRecord& a, const MergedRecord& b) { return a.ms < b.ms; });
}

// The merge of the logs, with few pages kept and a short reach from the cuts met, so that
// reads bisect.
std::shared_ptr<Source> MergeOf(const Logs& logs) {
    std::string error;
    std::shared_ptr<Source> merged =
        MakeMergedSource(logs.inputs, {"log0", "log1", "log2"}, &error, {128 * 1024, 8 * 1024});
    EXPECT_TRUE(merged) << error;
    return merged;
}

// The records' texts in time order, as the merge must read: a last line without its end gets
// one.
std::string SortedText(const Logs& logs) {
    std::string sorted;
    for (const MergedRecord& r : logs.records) {
        sorted += logs.texts[r.source].substr(r.start, r.end - r.start);
        if (r.end == logs.texts[r.source].size() && sorted.back() != '\n') sorted += '\n';
    }
    return sorted;
}

} // namespace

TEST(MergeCursor, ForwardAndBackwardTheMergeIsTheStableSortOfTheRecordsByTime) {
    Logs logs;
    MakeLogs(logs);
    MergeCursor merge(logs.inputs);
    std::vector<MergedRecord> forward, backward;
    merge.Home();
    while (const auto record = merge.Next()) forward.push_back(*record);
    EXPECT_EQ(merge.error(), "");
    ASSERT_EQ(forward.size(), logs.records.size());
    for (size_t i = 0; i < forward.size(); ++i) ASSERT_EQ(forward[i], logs.records[i]) << i;
    merge.End();
    while (const auto record = merge.Previous()) backward.push_back(*record);
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(backward.size(), logs.records.size());
    for (size_t i = 0; i < backward.size(); ++i) ASSERT_EQ(backward[i], logs.records[i]) << i;
}

TEST(MergeCursor, AtATimeTheMergeGoesOnAndBackAsTheSortedRecordsDo) {
    Logs logs;
    MakeLogs(logs);
    MergeCursor merge(logs.inputs);
    std::mt19937 rng(5);
    const int64_t first = logs.records[1].ms, last = logs.records.back().ms;
    for (int k = 0; k < 20; ++k) {
        const int64_t at = first + int64_t(rng() % uint64_t(last - first + 2000));
        // The first sorted record stamped at or after the time, and the ones around it.
        const size_t i = size_t(std::find_if(logs.records.begin(), logs.records.end(),
                                             [&](const MergedRecord& r) { return r.ms >= at; }) -
                                logs.records.begin());
        merge.Seek(at);
        const std::vector<uint64_t> cut = merge.Cut();
        for (size_t n = 0; n < 12; ++n) {
            const auto record = merge.Next();
            ASSERT_EQ(record.has_value(), i + n < logs.records.size()) << at;
            if (record) {
                ASSERT_EQ(*record, logs.records[i + n]) << at << " +" << n;
            }
        }
        merge.SetCut(cut);
        for (size_t n = 1; n <= 12 && n <= i; ++n) {
            const auto record = merge.Previous();
            ASSERT_TRUE(record) << at;
            ASSERT_EQ(*record, logs.records[i - n]) << at << " -" << n;
        }
    }
}

TEST(MergedSource, ReadAnywhereItIsTheSortedRecordsOneAfterAnother) {
    Logs logs;
    MakeLogs(logs);
    const std::string expected = SortedText(logs);
    const std::shared_ptr<Source> merged = MergeOf(logs);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->Size(), expected.size());
    EXPECT_EQ(merged->Name(), "log0 + log1 + log2");
    // Reads anywhere: most far from the cuts met, so found by bisection over time.
    const SourceReader reader(merged);
    std::mt19937 rng(8);
    for (int i = 0; i < 60; ++i) {
        const uint64_t at = rng() % expected.size(), n = 1 + rng() % 9000;
        std::string bytes;
        ASSERT_FALSE(reader.Read(at, n, bytes).failed()) << merged->MakeFailure();
        ASSERT_EQ(bytes, expected.substr(at, n)) << "at " << at;
    }
    std::string whole;
    ASSERT_FALSE(reader.Read(0, expected.size() + 10, whole).failed());
    EXPECT_TRUE(whole == expected);
}

TEST(MergedSource, GoingToATimeInAMergeLandsOnTheFirstRecordAtOrAfterIt) {
    Logs logs;
    MakeLogs(logs);
    const std::shared_ptr<Source> merged = MergeOf(logs);
    ASSERT_TRUE(merged);
    // Each record's position in the merge: the sum of the records before it.
    std::vector<uint64_t> at(1, 0);
    for (const MergedRecord& r : logs.records)
        at.push_back(at.back() + (r.end - r.start) +
                     (r.end == logs.texts[r.source].size() && logs.texts[r.source].back() != '\n'));
    const uint16_t hwnd = w16CreateWindow("PictureBox", 500, 300);
    {
        Document doc(hwnd, Document::Options{});
        ASSERT_TRUE(doc.Open(merged));
        std::mt19937 rng(4);
        for (int k = 0; k < 8; ++k) {
            const size_t i = 1 + rng() % (logs.records.size() - 60);
            const int64_t ms = logs.records[i].ms;
            const size_t first =
                size_t(std::find_if(logs.records.begin(), logs.records.end(),
                                    [&](const MergedRecord& r) { return r.ms >= ms; }) -
                       logs.records.begin());
            ASSERT_TRUE(doc.GoToTime(TimeText(ms))) << doc.StatusText();
            EXPECT_EQ(uint64_t(doc.TopPosition() - 1), at[first]) << TimeText(ms);
            // The status's time: the top record's own, whatever its source's format.
            EXPECT_EQ(doc.TopTime(), logs.records[first].ms) << TimeText(ms);
        }
    }
    w16DestroyWindow(hwnd);
}

TEST(MergedSource, SearchAndTheMatchListFindTheMergesLinesInItsOrderFromItsSources) {
    Logs logs;
    MakeLogs(logs);
    std::string expected;
    std::vector<size_t> sourceOf; // of each byte of the merge
    for (const MergedRecord& r : logs.records) {
        expected += logs.texts[r.source].substr(r.start, r.end - r.start);
        if (r.end == logs.texts[r.source].size() && expected.back() != '\n') expected += '\n';
        sourceOf.resize(expected.size(), r.source);
    }
    const std::shared_ptr<Source> merged = MergeOf(logs);
    ASSERT_TRUE(merged);
    // "frame two" is only in lines without a stamp; "9" in lines of every source.
    for (const char* pattern : {"frame two", "9"}) {
        std::vector<uint64_t> starts; // the matching lines of the merge's text
        for (size_t at = 0; at < expected.size();) {
            const size_t end = expected.find('\n', at) + 1;
            if (expected.substr(at, end - at).find(pattern) != std::string::npos)
                starts.push_back(at);
            at = end;
        }
        ASSERT_GT(starts.size(), 10u);
        std::string error;
        const std::shared_ptr<const Matcher> matcher =
            CompileMatcher(SearchOptions{pattern}, &error);
        MatchList list(merged, matcher);
        while (!list.Done()) usleep(1000);
        ASSERT_FALSE(list.Failed()) << list.error();
        ASSERT_TRUE(list.Merged());
        ASSERT_EQ(list.Count(), starts.size()) << pattern;
        for (size_t i = 0; i < starts.size(); ++i) {
            const std::string line =
                expected.substr(starts[i], expected.find('\n', starts[i]) - starts[i]);
            ASSERT_EQ(list.EntryText(i), line.substr(0, line.find_last_not_of('\r') + 1)) << i;
            ASSERT_EQ(list.EntrySource(i), "log" + std::to_string(sourceOf[starts[i]])) << i;
        }
        // Places in the merge, found when asked for (the last ones first), and each line's
        // record's time.
        for (size_t i = starts.size(); i-- > 0;) ASSERT_EQ(list.LineStart(i), starts[i]) << i;
        std::vector<std::pair<uint64_t, int64_t>> records; // each record's place and time
        for (uint64_t at = 0; const MergedRecord& r : logs.records) {
            records.push_back({at, r.ms});
            at += (r.end - r.start) +
                  (r.end == logs.texts[r.source].size() && logs.texts[r.source].back() != '\n');
        }
        for (size_t i = 0; i < starts.size(); ++i) {
            const auto holding = std::prev(
                std::upper_bound(records.begin(), records.end(), std::pair{starts[i], INT64_MAX}));
            const std::optional<int64_t> instant = list.EntryInstant(i);
            if (holding->second == MergeCursor::kNoStamp) {
                EXPECT_FALSE(instant) << i;
            } else {
                EXPECT_EQ(instant, holding->second) << i;
            }
        }
        // The next and the previous matching line from anywhere, within a range, as a scan of
        // the merge's text finds them.
        std::mt19937 rng(3);
        for (int k = 0; k < 24; ++k) {
            const bool backward = k % 2 == 1;
            uint64_t from = rng() % expected.size();
            from = expected.rfind('\n', from) == std::string::npos
                       ? 0
                       : expected.rfind('\n', from) + 1; // a line start
            FileSearch find(merged, matcher, from, backward, {}, {}, false,
                            FoundInSources(merged, matcher));
            while (!find.Done()) usleep(1000);
            std::optional<uint64_t> want;
            for (const uint64_t start : starts)
                if (backward ? start < from : start >= from) {
                    want = start;
                    if (!backward) break;
                }
            const auto& got = find.result().match;
            ASSERT_EQ(got.has_value(), want.has_value()) << pattern << " from " << from;
            EXPECT_EQ(find.result().way, "in its sources");
            if (got) {
                EXPECT_EQ(got->lineStart, *want) << pattern << " from " << from;
                EXPECT_EQ(expected.substr(got->start, got->end - got->start), pattern);
            }
        }
    }
}

TEST(MergedSource, EachPageLineShowsItsSourceAndItsOwnNumberThere) {
    Logs logs;
    MakeLogs(logs);
    const std::shared_ptr<Source> merged = MergeOf(logs);
    ASSERT_TRUE(merged);
    // Each byte of the merge: its source and its offset there.
    std::vector<std::pair<size_t, uint64_t>> origin;
    for (const MergedRecord& r : logs.records) {
        for (uint64_t at = r.start; at < r.end; ++at) origin.push_back({r.source, at});
        if (r.end == logs.texts[r.source].size() && logs.texts[r.source].back() != '\n')
            origin.push_back({r.source, r.end});
    }
    const uint16_t hwnd = w16CreateWindow("PictureBox", 500, 300);
    {
        Document doc(hwnd, Document::Options{});
        ASSERT_TRUE(doc.Open(merged));
        EXPECT_EQ(doc.SourceNames(), (std::vector<std::string>{"log0", "log1", "log2"}));
        for (const int64_t ms : {logs.records[300].ms, logs.records[900].ms}) {
            ASSERT_TRUE(doc.GoToTime(TimeText(ms)));
            std::vector<std::optional<uint64_t>> numbers;
            for (int wait = 0; wait < 500; ++wait) { // the sources are counted aside
                numbers = doc.PageLineNumbers();
                if (!numbers.empty() &&
                    std::all_of(numbers.begin(), numbers.end(), [](auto n) { return n; }))
                    break;
                usleep(10000);
            }
            const std::vector<std::optional<size_t>> sources = doc.PageSources();
            ASSERT_EQ(sources.size(), numbers.size());
            ASSERT_GT(numbers.size(), 5u);
            for (size_t n = 0; n < numbers.size(); ++n) {
                const uint64_t at = uint64_t(doc.LinePosition(int16_t(n + 1)) - 1);
                const auto [source, offset] = origin[at];
                const std::string& text = logs.texts[source];
                const uint64_t line =
                    1 + uint64_t(std::count(text.begin(), text.begin() + int64_t(offset), '\n'));
                EXPECT_EQ(sources[n], source) << n;
                EXPECT_EQ(numbers[n], line) << n;
            }
        }
    }
    w16DestroyWindow(hwnd);
}

TEST(MergedSource, FollowedItShowsTheNewLinesOfEachGrowingSourceAtTheirTimes) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    TempDir dir;
    std::vector<std::string> texts(2);
    const auto line = [](int second, const std::string& what) {
        return "2026-12-21 09:" + Two(second / 60) + ":" + Two(second % 60) + ".000 " + what + "\n";
    };
    for (int i = 0; i < 40; ++i) {
        texts[0] += line(2 * i, "a " + std::to_string(i));
        texts[1] += line(2 * i + 1, "b " + std::to_string(i));
    }
    const std::vector<std::string> paths = {dir.Write("a.log", texts[0]),
                                            dir.Write("b.log", texts[1])};
    std::vector<MergeInput> inputs;
    for (const std::string& path : paths) {
        std::string error;
        inputs.push_back(*MergeInputOf(MakeFileSource(path), std::nullopt, &error));
    }
    // The merge's text as it must be: the records of both, stably sorted by time.
    const auto sorted = [&] {
        std::vector<std::pair<int64_t, std::string>> records;
        for (const std::string& text : texts)
            for (size_t at = 0; at < text.size();) {
                const size_t end = text.find('\n', at) + 1;
                const std::string one = text.substr(at, end - at);
                if (const auto stamp = StampOf(inputs[0].stamps, one.substr(0, one.size() - 1)))
                    records.push_back({stamp->ms, one});
                else
                    records.back().second += one;
                at = end;
            }
        std::stable_sort(records.begin(), records.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string out;
        for (const auto& r : records) out += r.second;
        return out;
    };
    std::string error;
    const std::shared_ptr<Source> merged = MakeMergedSource(inputs, {"a", "b"}, &error);
    ASSERT_TRUE(merged) << error;
    const uint16_t hwnd = w16CreateWindow("PictureBox", 500, 200);
    {
        Document doc(hwnd, Document::Options{});
        ASSERT_TRUE(doc.Open(merged));
        const SourceReader reader(merged);
        std::string whole;
        reader.Read(0, 1 << 20, whole); // its pages made before it grows
        doc.SetFollow(true);
        const std::shared_ptr<const Matcher> matcher = CompileMatcher(SearchOptions{"new"}, &error);
        MatchList list(merged, matcher);
        std::mt19937 rng(2);
        int a = 80, b = 81;
        for (int round = 0; round < 12; ++round) {
            // Each source grows: b lags behind a now and then (its new lines come in before
            // a's last), and a record goes on with a line without a stamp.
            for (int n = int(rng() % 3); n >= 0; --n) texts[0] += line(a += 2, "a new");
            if (round % 4 == 1) texts[0] += "    at frame\n";
            for (int n = int(rng() % 3); n >= 0; --n)
                texts[1] += line(b += round % 3 == 0 ? 1 : 3, "b new");
            for (size_t f = 0; f < 2; ++f) { // appended, as logs grow
                FILE* file = std::fopen(paths[f].c_str(), "a");
                std::fputs(texts[f].substr(size_t(std::ftell(file))).c_str(), file);
                std::fclose(file);
            }
            ASSERT_TRUE(doc.CheckFile()) << round;
            ASSERT_TRUE(doc.following());
            const std::string expected = sorted();
            ASSERT_EQ(uint64_t(doc.FileSize()), expected.size()) << round;
            ASSERT_FALSE(reader.Read(0, expected.size(), whole).failed());
            ASSERT_TRUE(whole == expected) << round;
            // The page shows the merge's last lines.
            std::vector<std::string> shown;
            for (int16_t n = 1; n <= int16_t(doc.PageLines()); ++n) {
                std::string s = TakeHostString(GETLINETEXT(hwnd, n));
                s = s.substr(0, s.find_last_not_of(' ') + 1);
                if (!s.empty()) shown.push_back(s);
            }
            ASSERT_FALSE(shown.empty());
            std::string tail;
            for (const std::string& s : shown) tail += s + "\n";
            EXPECT_EQ(expected.substr(expected.size() - tail.size()), tail) << round;
            // The match list takes the new lines in among the others.
            while (!list.Done()) usleep(1000);
            ASSERT_TRUE(list.Extend(uint64_t(doc.FileSize())));
            while (!list.Done()) usleep(1000);
            std::vector<uint64_t> starts;
            for (size_t at = 0; at < expected.size(); at = expected.find('\n', at) + 1)
                if (expected.substr(at, expected.find('\n', at) - at).ends_with(" new"))
                    starts.push_back(at);
            ASSERT_EQ(list.Count(), starts.size()) << round;
            for (size_t i = 0; i < starts.size(); ++i)
                ASSERT_EQ(list.LineStart(i), starts[i]) << round << " " << i;
        }
    }
    w16DestroyWindow(hwnd);
}

TEST(MergeCursor, StampsWithAZoneAreOrderedByTheInstantTheyName) {
    ::setenv("TZ", "Europe/Berlin", 1); // +01:00 in December
    ::tzset();
    TempDir dir;
    // Paris writes its zone, the server Z, and a local log none: 10:00:0N+01:00, 09:00:0NZ and
    // 10:00:0N local are the same instants; each keeps its order of the three.
    std::string paris, server, local;
    for (int n = 0; n < 6; ++n) {
        paris +=
            "2026-12-21T10:00:0" + std::to_string(n) + "+01:00 paris " + std::to_string(n) + "\n";
        server += "2026-12-21T09:00:0" + std::to_string(n) + "Z server " + std::to_string(n) + "\n";
        local += "2026-12-21 10:00:0" + std::to_string(n) + " local " + std::to_string(n) + "\n";
    }
    std::vector<MergeInput> inputs;
    for (const auto& [name, text] :
         {std::pair{"paris", paris}, std::pair{"server", server}, std::pair{"local", local}})
        inputs.push_back({MakeFileSource(dir.Write(name, text)), *DetectStamps(text, 2026)});
    MergeCursor merge(std::move(inputs));
    merge.Home();
    for (int n = 0; n < 6; ++n)
        for (size_t source = 0; source < 3; ++source) {
            const auto record = merge.Next();
            ASSERT_TRUE(record);
            EXPECT_EQ(record->source, source) << n;
            EXPECT_EQ(record->ms, 1797843600000 + n * 1000) << n; // 2026-12-21 09:00:0N Z
        }
    // A time on the first source's clock (10:00:03 in Paris) is the same instant in each.
    merge.Seek(merge.ToInstant(0, 1797843600000 + 3600000 + 3000));
    for (size_t source = 0; source < 3; ++source) {
        const auto record = merge.Next();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->ms, 1797843603000);
        EXPECT_EQ(record->source, source);
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

namespace {

std::string Output(const std::string& command, int* status) {
    return CommandOutput(command, status);
}

} // namespace

TEST(MergeText, ARotatedSetWithCompressedMembersReadsAsTheFilesInTimeOrder) {
    TempDir dir;
    // syslog.7.gz is the oldest, syslog the newest; two members compressed. Named newest
    // first, as a glob names them, and each member's first line stamped as the one before's
    // last: they still read in the members' order.
    std::string whole;
    std::vector<std::string> names;
    int second = 0;
    for (int member = 7; member >= 0; --member) {
        const std::string name = member == 0 ? "syslog" : "syslog." + std::to_string(member);
        std::string text;
        for (int i = 0; i < 50; ++i, second += 7)
            text += "Dec 21 " + Two(9 + second / 3600) + ":" + Two(second / 60 % 60) + ":" +
                    Two(second % 60) + " host cron[1]: line " + std::to_string(i) + " of " + name +
                    "\n";
        second -= 7; // the next member's first line has this one's last time
        dir.Write(name, text);
        const bool compressed = member == 2 || member == 3;
        if (compressed) {
            ASSERT_EQ(std::system(("gzip -n '" + dir.File(name) + "'").c_str()), 0);
        }
        names.push_back(name + (compressed ? ".gz" : ""));
        for (size_t at = 0; at < text.size();) {
            const size_t nl = text.find('\n', at);
            whole += names.back() + "\t" + text.substr(at, nl - at) + "\n";
            at = nl + 1;
        }
    }
    std::string files;
    for (auto it = names.rbegin(); it != names.rend(); ++it) files += " '" + dir.File(*it) + "'";
    int status = -1;
    const std::string all =
        Output(std::string(LP_SNAP) + " --merge" + files + " --text --rows 1000", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(all, whole);
    // From a time across a member's boundary: syslog.3.gz's last lines, then syslog.2.gz's.
    const size_t boundary = whole.find("syslog.2.gz\t");
    const size_t before = whole.rfind('\n', whole.rfind('\n', boundary - 1) - 1) + 1;
    const std::string line = whole.substr(before, whole.find('\n', before) - before);
    const std::string time = "2026-12-21 " + line.substr(line.find('\t') + 8, 8);
    const std::string some =
        Output(std::string(LP_SNAP) + " --merge" + files + " --text --rows 4 --time '" + time + "'",
               &status);
    EXPECT_EQ(status, 0);
    size_t end = before;
    for (int i = 0; i < 4; ++i) end = whole.find('\n', end) + 1;
    EXPECT_EQ(some, whole.substr(before, end - before));
    // A source without stamps is refused by name.
    dir.Write("notes.txt", "no stamps here\n");
    const std::string refused = Output(std::string(LP_SNAP) + " --merge" + files + " '" +
                                           dir.File("notes.txt") + "' --text 2>&1",
                                       &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(refused.find("notes.txt: no time stamps to merge by"), std::string::npos) << refused;
}

TEST(MergeText, TheMergedPageAnywhereIsThePageOfTheSortedRecords) {
    Logs logs;
    MakeLogs(logs);
    const std::string sorted = SortedText(logs);
    const std::string twin = logs.dir.Write("sorted.log", sorted);
    const std::string files =
        " '" + logs.paths[0] + "' '" + logs.paths[1] + "' '" + logs.paths[2] + "'";
    std::mt19937 rng(2);
    for (int i = 0; i < 4; ++i) {
        // A position at a line's start: the page there in both.
        const size_t at = i == 0 ? 0 : sorted.rfind('\n', rng() % sorted.size()) + 1;
        const std::string pos = " --pos " + std::to_string(at + 1);
        const std::string mine = logs.dir.File("merge.png"), theirs = logs.dir.File("twin.png");
        int status = -1;
        Output(std::string(LP_SNAP) + " --merge" + files + pos + " -o '" + mine + "'", &status);
        ASSERT_EQ(status, 0);
        Output(std::string(LP_SNAP) + " '" + twin + "'" + pos + " -o '" + theirs + "'", &status);
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(ReadAll(mine) == ReadAll(theirs)) << "at " << at;
    }
    // A line of the merge, the first line that holds a text, and the end, as of the same
    // lines in a file.
    for (const char* place : {" --line 333", " --search 'syslog line 217'",
                              " --line 40 --search 'at frame two'", " --follow"}) {
        const std::string mine = logs.dir.File("merge.png"), theirs = logs.dir.File("twin.png");
        int status = -1;
        Output(std::string(LP_SNAP) + " --merge" + files + place + " -o '" + mine + "'", &status);
        ASSERT_EQ(status, 0) << place;
        Output(std::string(LP_SNAP) + " '" + twin + "'" + place + " -o '" + theirs + "'", &status);
        ASSERT_EQ(status, 0) << place;
        EXPECT_TRUE(ReadAll(mine) == ReadAll(theirs)) << place;
    }
}

TEST(MergeText, AJournalReadsAsJournalctlShowsItAndMergesWithAFile) {
    const char* remote = "/lib/systemd/systemd-journal-remote";
    if (::access(remote, X_OK) != 0) GTEST_SKIP() << "no systemd-journal-remote";
    TempDir dir;
    // 60 entries in the export format: with and without an identifier or a PID, one of
    // several lines (a binary field: its length before it).
    std::string exported;
    std::mt19937 rng(3);
    uint64_t usec = 1766307705000000;
    for (int i = 0; i < 60; ++i) {
        usec += 1 + rng() % 3000000;
        exported += "__REALTIME_TIMESTAMP=" + std::to_string(usec) +
                    "\n__MONOTONIC_TIMESTAMP=" + std::to_string(1000 + i) +
                    "\n_BOOT_ID=0123456789abcdef0123456789abcdef\n_HOSTNAME=web1\n";
        exported += i % 5 ? "SYSLOG_IDENTIFIER=sshd\n" : "_COMM=cron\n";
        if (i % 3) exported += "_PID=" + std::to_string(100 + i) + "\n";
        if (i % 7 == 0) {
            const std::string message = "entry " + std::to_string(i) + " first\nand its second";
            exported += "MESSAGE\n";
            for (int b = 0; b < 8; ++b) exported += char((message.size() >> (8 * b)) & 0xFF);
            exported += message + "\n\n";
        } else {
            exported += "MESSAGE=entry " + std::to_string(i) + " accepted\n\n";
        }
    }
    const std::string journal = dir.File("test.journal");
    ASSERT_EQ(std::system((std::string(remote) + " --output=" + journal + " " +
                           dir.Write("export.txt", exported) + " 2>/dev/null")
                              .c_str()),
              0);
    int status = -1;
    const std::string want =
        Output("TZ=UTC journalctl --file " + journal + " -o short-iso", &status);
    ASSERT_EQ(status, 0);
    const std::string snap = "TZ=UTC " + std::string(LP_SNAP);
    EXPECT_EQ(Output(snap + " --journal " + journal + " --text --rows 1000", &status), want);
    EXPECT_EQ(status, 0);
    // Merged with a file: the stable sort by time, the journal's first on equal times; from a
    // time in the middle.
    std::vector<std::pair<std::string, std::string>> lines; // time, line
    for (size_t at = 0; at < want.size();) {
        const size_t nl = want.find('\n', at);
        const std::string line = want.substr(at, nl - at);
        const std::string time =
            line[0] == ' ' ? lines.back().first : line.substr(0, 10) + " " + line.substr(11, 8);
        lines.push_back({time, "test.journal\t" + line});
        at = nl + 1;
    }
    std::string file;
    for (int i = 0; i < 20; ++i) {
        const std::string time = lines[size_t(i) * 3].first;
        file += time + " file line " + std::to_string(i) + "\n";
    }
    const std::string log = dir.Write("app.log", file);
    for (size_t at = 0; at < file.size();) {
        const size_t nl = file.find('\n', at);
        lines.push_back({file.substr(at, 19), "app.log\t" + file.substr(at, nl - at)});
        at = nl + 1;
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::string from = lines[40].first;
    std::string expected;
    const size_t first = size_t(
        std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first >= from; }) -
        lines.begin());
    for (size_t i = first; i < first + 10 && i < lines.size(); ++i)
        expected += lines[i].second + "\n";
    EXPECT_EQ(
        Output(snap + " --merge " + journal + " " + log + " --text --rows 10 --time '" + from + "'",
               &status),
        expected);
    // Going to a time in the journal alone: its first entry at or after it, and on.
    {
        size_t line = 0; // the 31st entry's line; its time is its own
        for (int i = 0; i < 30; ++i) line = want.find('\n', line) + 1;
        while (want[line] == ' ') line = want.find('\n', line) + 1;
        std::string at = want.substr(line, 19);
        at[10] = ' ';
        size_t end = line;
        for (int i = 0; i < 3; ++i) end = want.find('\n', end) + 1;
        EXPECT_EQ(Output(snap + " --journal " + journal + " --text --rows 3 --time '" + at + "'",
                         &status),
                  want.substr(line, end - line))
            << at;
    }
    // The journal's own matches: only the entry of PID 101.
    const size_t pid = want.find("sshd[101]");
    const size_t start = want.rfind('\n', pid) + 1, end = want.find('\n', pid) + 1;
    EXPECT_EQ(Output(snap + " --journal " + journal + " --match _PID=101 --text", &status),
              want.substr(start, end - start));
}
