// Time stamps of each format, times typed by the user, and the line at a time found by
// bisection: with lines without stamps, short runs out of order, before the first and after
// the last, and over a sparse file larger than 4 GiB.
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "source.h"
#include "source_times.h"
#include "test_files.h"
#include "time_histogram.h"
#include "time_stamps.h"
#include "time_zones.h"

using namespace lp;

namespace {

int64_t At(const char* text) {
    const auto ms = ParseTime(text, 2026, 0);
    EXPECT_TRUE(ms) << text;
    return ms.value_or(0);
}

} // namespace

TEST(TimeStamps, EachFormatIsReadAndRecognisedFromASample) {
    struct Row {
        const char* line;
        StampFormat format;
        const char* time; // as TimeText writes it
    } rows[] = {
        {"2026-12-21 09:01:45.123 INFO start", StampFormat::Iso, "2026-12-21 09:01:45.123"},
        {"2026-12-21T09:01:45Z worker up", StampFormat::Iso, "2026-12-21 09:01:45.000"},
        {"2026-12-21T09:01:45.5+01:00 x", StampFormat::Iso, "2026-12-21 09:01:45.500"},
        {"[2026-12-21 09:01:45,042] WARN y", StampFormat::Iso, "2026-12-21 09:01:45.042"},
        {"2026-12-21 09:01 short", StampFormat::Iso, "2026-12-21 09:01:00.000"},
        {"Dec 21 09:01:45 host sshd[1]: hello", StampFormat::Syslog, "2026-12-21 09:01:45.000"},
        {"Dec  1 00:00:01 host cron[2]: run", StampFormat::Syslog, "2026-12-01 00:00:01.000"},
        {"10.0.0.1 - - [21/Dec/2026:09:01:45 +0000] \"GET / HTTP/1.1\" 200", StampFormat::WebLog,
         "2026-12-21 09:01:45.000"},
        {"1766307705 event", StampFormat::EpochSeconds, "2025-12-21 09:01:45.000"},
        {"1766307705.25 event", StampFormat::EpochSeconds, "2025-12-21 09:01:45.250"},
        {"1766307705123 event", StampFormat::EpochSeconds, "2025-12-21 09:01:45.123"},
    };
    for (const Row& row : rows) {
        const StampReader reader{row.format, 2026};
        const auto stamp = StampOf(reader, row.line);
        ASSERT_TRUE(stamp) << row.line;
        EXPECT_EQ(TimeText(stamp->ms), row.time) << row.line;
        // A sample of such lines, with a line without a stamp, is known by its format.
        const std::string sample =
            std::string(row.line) + "\n  at a stack frame\n" + row.line + "\n";
        const auto detected = DetectStamps(sample, 2026);
        ASSERT_TRUE(detected) << row.line;
        EXPECT_EQ(int(detected->format), int(row.format)) << row.line;
    }
    // Not stamps: text, a number too small, a bad date.
    for (const char* line :
         {"hello world", "12345 items", "2026-13-01 10:00:00 x", "Dec 41 10:00:00"})
        for (const StampFormat f : {StampFormat::Iso, StampFormat::Syslog, StampFormat::WebLog,
                                    StampFormat::EpochSeconds})
            EXPECT_FALSE(StampOf(StampReader{f, 2026}, line)) << line;
    EXPECT_FALSE(DetectStamps("no\nstamps\nhere\n", 2026));
}

TEST(TimeStamps, TimesTypedInAnyFormatOrInPart) {
    const int64_t day = At("2026-12-21");
    EXPECT_EQ(TimeText(day), "2026-12-21 00:00:00.000");
    EXPECT_EQ(At("2026-12-21 09:00"), day + 9 * 3600000);
    EXPECT_EQ(At("2026-12-21T09:00:30.5"), day + 9 * 3600000 + 30500);
    EXPECT_EQ(At("Dec 21 09:00"), day + 9 * 3600000);
    EXPECT_EQ(At("[21/Dec/2026:09:00:00 +0000]"), day + 9 * 3600000);
    EXPECT_EQ(At("1766307705"), At("2025-12-21 09:01:45"));
    // A time of day alone is that time on the day given.
    EXPECT_EQ(ParseTime("03:00", 2026, day), day + 3 * 3600000);
    EXPECT_EQ(ParseTime(" 03:00:15 ", 2026, day), day + 3 * 3600000 + 15000);
    for (const char* bad : {"", "yesterday", "25:00", "2026-12-21 9", "12"})
        EXPECT_FALSE(ParseTime(bad, 2026, day)) << bad;
}

TEST(TimeStamps, SyslogDatesWellAfterTheFilesChangeAreOfTheYearBefore) {
    // A log changed on 3 January: its December lines are of the year before, the days up to a
    // month after the change (a clock ahead of the file's) of its own year.
    const int64_t changed = *ParseTime("2027-01-03 10:00", 2027, 0);
    const StampReader reader{StampFormat::Syslog, 2027, changed};
    const struct {
        const char* line;
        const char* time;
    } rows[] = {
        {"Dec 21 09:01:45 host cron[1]: run", "2026-12-21 09:01:45.000"},
        {"Feb  4 00:00:00 host cron[1]: run", "2026-02-04 00:00:00.000"},
        {"Jan  3 09:00:00 host cron[1]: run", "2027-01-03 09:00:00.000"},
        {"Feb  2 09:00:00 host cron[1]: run", "2027-02-02 09:00:00.000"},
    };
    for (const auto& row : rows) {
        const auto stamp = StampOf(reader, row.line);
        ASSERT_TRUE(stamp) << row.line;
        EXPECT_EQ(TimeText(stamp->ms), row.time) << row.line;
    }
    // A date typed reads as the stamps do; without the change, in the year given.
    EXPECT_EQ(ParseTime("Dec 21 09:01:45", 2027, 0, changed), StampOf(reader, rows[0].line)->ms);
    EXPECT_EQ(TimeText(*ParseTime("Dec 21 09:01:45", 2027, 0)), "2027-12-21 09:01:45.000");
    // 29 February of a leap year read in the year after it.
    const StampReader after{StampFormat::Syslog, 2029, *ParseTime("2029-01-10", 2029, 0)};
    EXPECT_EQ(TimeText(StampOf(after, "Feb 29 12:00:00 x")->ms), "2028-02-29 12:00:00.000");
}

namespace {

// A log of `lines` stamped lines a second apart from `start`, with stack traces after some
// and a few lines out of order; the starts of its stamped lines and their times.
struct Log {
    std::string text;
    std::vector<uint64_t> starts;
    std::vector<int64_t> times;
};
Log MakeLog(size_t lines, int64_t start, bool disorder) {
    Log log;
    std::mt19937 rng(3);
    for (size_t i = 0; i < lines; ++i) {
        int64_t t = start + int64_t(i) * 1000;
        // A short run out of order: a line stamped two seconds late.
        if (disorder && i % 97 == 50) t += 2000;
        log.starts.push_back(log.text.size());
        log.times.push_back(t);
        log.text += TimeText(t) + " worker " + std::to_string(rng() % 100) + " did a thing\n";
        if (rng() % 10 == 0) log.text += "    at frame one\n    at frame two\n";
    }
    return log;
}

// The first stamped line at or after the target, in file order.
uint64_t Reference(const Log& log, int64_t target) {
    for (size_t i = 0; i < log.times.size(); ++i)
        if (log.times[i] >= target) return log.starts[i];
    return log.starts.back();
}

} // namespace

TEST(TimeStamps, BisectionFindsTheFirstLineAtOrAfterATime) {
    TempDir dir;
    const int64_t start = At("2026-12-21 00:00:00");
    for (const bool disorder : {false, true}) {
        const Log log = MakeLog(200000, start, disorder);
        const std::string path = dir.Write(disorder ? "disorder.log" : "ordered.log", log.text);
        const SourceReader file(path);
        ASSERT_TRUE(file.ok());
        const auto reader = DetectStamps(log.text.substr(0, 65536), 2026);
        ASSERT_TRUE(reader);
        std::mt19937 rng(8);
        for (int i = 0; i < 300; ++i) {
            const int64_t target =
                start + int64_t(rng() % 200000) * 1000 + int64_t(rng() % 2) * 500;
            int reads = 0;
            const TimeFound found = FindTime(file, log.text.size(), *reader, target, &reads);
            ASSERT_TRUE(found.stamped);
            EXPECT_FALSE(found.beforeFirst || found.afterLast);
            if (!disorder) {
                EXPECT_EQ(found.lineStart, Reference(log, target)) << TimeText(target);
            } else {
                // Within the run out of order: at most a few lines from the ordered answer.
                const int64_t off = int64_t(found.lineStart) - int64_t(Reference(log, target));
                EXPECT_LT(std::abs(off), 400) << TimeText(target);
            }
            EXPECT_LT(reads, 60) << "a few pages, not the file";
        }
        // Before the first line: the first line; after the last: the last, said so.
        const TimeFound before = FindTime(file, log.text.size(), *reader, start - 5000);
        EXPECT_TRUE(before.beforeFirst);
        EXPECT_EQ(before.lineStart, 0u);
        const TimeFound after = FindTime(file, log.text.size(), *reader, start + 300000000);
        EXPECT_TRUE(after.afterLast);
        EXPECT_EQ(after.lineStart, log.starts.back());
    }
}

TEST(TimeStamps, LogsOfAwkwardShapesFindTheirLine) {
    TempDir dir;
    const int64_t start = At("2026-12-21 00:00:00");
    const auto line = [&](int64_t s, const std::string& text) {
        return TimeText(start + s * 1000) + " " + text + "\n";
    };
    struct Case {
        const char* name;
        std::string text;
        int64_t seconds;    // the time asked for, from the start
        std::string lineOf; // what the line found begins with
        bool afterLast = false;
    };
    std::string shortThenLong;
    for (int i = 0; i < 5; ++i) shortThenLong += line(i, "short");
    shortThenLong += line(5, std::string(1 << 20, 'L')) + line(6, "after");
    std::string stampedThenTrace;
    for (int i = 0; i < 40000; ++i) stampedThenTrace += line(i, "request");
    for (int i = 0; stampedThenTrace.size() < (6u << 20); ++i)
        stampedThenTrace += "    at com.example.Frame" + std::to_string(i) + "(Frame.java:1)\n";
    std::string twoRuns; // appended later-first: the second run is earlier
    for (int i = 0; i < 20000; ++i) twoRuns += line(86400 + i, "second run");
    for (int i = 0; i < 20000; ++i) twoRuns += line(i, "first run");
    const Case cases[] = {
        {"a stamped line of 1 MB", shortThenLong, 5, TimeText(start + 5000) + " LLL"},
        {"a tail of 4 MB without stamps", stampedThenTrace, 12000,
         TimeText(start + 12000000) + " request"},
        {"past the last stamp before the tail", stampedThenTrace, 50000,
         TimeText(start + 39999000) + " request", true},
        {"two runs, the later first", twoRuns, 600, TimeText(start + 600000) + " first run"},
        {"two runs, a time of the run first in the file", twoRuns, 86400 + 500,
         TimeText(start + 86900000) + " second run"},
        {"two runs, the earliest time", twoRuns, -10, TimeText(start) + " first run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write("case.log", c.text);
        const SourceReader file(path);
        const std::string sample = c.text.size() <= 49152
                                       ? c.text
                                       : c.text.substr(0, 16384) +
                                             c.text.substr(c.text.size() / 2, 16384) +
                                             c.text.substr(c.text.size() - 16384);
        const auto reader = DetectStamps(sample, 2026);
        ASSERT_TRUE(reader);
        const TimeFound found = FindTime(file, c.text.size(), *reader, start + c.seconds * 1000);
        EXPECT_EQ(c.text.substr(found.lineStart, c.lineOf.size()), c.lineOf);
        EXPECT_EQ(found.afterLast, c.afterLast);
    }
}

TEST(TimeStamps, FormatsAreKnownByTheLinesThatCarryThemAndDatesMustExist) {
    // One stamped line and its continuations, however many.
    for (const int continuations : {1, 2, 19}) {
        std::string text = "2026-12-21 09:00:00 ERROR failed\n";
        for (int i = 0; i < continuations; ++i) text += "    at frame " + std::to_string(i) + "\n";
        const auto reader = DetectStamps(text, 2026);
        ASSERT_TRUE(reader) << continuations;
        EXPECT_EQ(reader->format, StampFormat::Iso);
    }
    // Ten-digit numbers out of order are numbers; seconds in order are times.
    EXPECT_FALSE(DetectStamps("4021934857 a\n1293847561 b\n3847561029 c\n2938475610 d\n", 2026));
    const auto epoch = DetectStamps("1766307705 a\n1766307706 b\n1766307710 c\n", 2026);
    ASSERT_TRUE(epoch);
    EXPECT_EQ(epoch->format, StampFormat::EpochSeconds);
    EXPECT_TRUE(epoch->ordered);
    // Dates that do not exist are no times; Feb 29 of a leap year is one.
    for (const char* bad : {"2026-02-30 10:00", "2026-02-29", "2026-04-31 00:00", "2026-13-01"})
        EXPECT_FALSE(ParseTime(bad, 2026, 0)) << bad;
    EXPECT_EQ(TimeText(*ParseTime("2024-02-29 10:00", 2026, 0)), "2024-02-29 10:00:00.000");
    EXPECT_FALSE(StampOf(StampReader{StampFormat::Syslog, 2026}, "Feb 29 10:00:00 host x"));
}

TEST(TimeStamps, ASparseFileOfMoreThan4GiBWithStampedRegions) {
    // Stamped regions of 64 KB every 512 MiB over 6 GiB, zeros between them and after them.
    TempDir dir;
    const std::string path = dir.File("sparse.log");
    const int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    const int64_t start = At("2026-12-21 00:00:00");
    std::vector<std::pair<uint64_t, int64_t>> lines; // starts and times
    int64_t t = start;
    for (uint64_t region = 0; region < 12; ++region) {
        std::string block = region == 0 ? "" : "\n"; // ends the zeros before as a line
        for (int i = 0; i < 1000; ++i, t += 1000) {
            lines.emplace_back(region * (uint64_t(512) << 20) + block.size(), t);
            block += TimeText(t) + " region " + std::to_string(region) + "\n";
        }
        ASSERT_EQ(::pwrite(fd, block.data(), block.size(), off_t(region * (uint64_t(512) << 20))),
                  ssize_t(block.size()));
    }
    // And a hole at its end, past the last stamp.
    ASSERT_EQ(::ftruncate(fd, off_t(uint64_t(7) << 30)), 0);
    const uint64_t size = uint64_t(::lseek(fd, 0, SEEK_END));
    ASSERT_GT(size, uint64_t(5) << 30);
    ::close(fd);
    const SourceReader file(path);
    const StampReader reader{StampFormat::Iso, 2026};
    for (const size_t i : {size_t(0), size_t(999), size_t(1000), size_t(5500), size_t(11999)}) {
        int reads = 0;
        const TimeFound found = FindTime(file, size, reader, lines[i].second, &reads);
        EXPECT_EQ(found.lineStart, lines[i].first) << i;
        EXPECT_LT(reads, 200) << i;
    }
}

TEST(TimeHistogram, SamplesPictureTheRateOfLinesOverTimeAndTheMatchesAmongThem) {
    // Hour 9: a line every 4 s; hour 10: a line a second, with every 10th an ERROR. Lines of
    // different lengths, so that the estimate from samples is not exact.
    std::string text;
    std::vector<uint64_t> errors;
    const auto add = [&](int64_t s, bool error) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2026-12-21 %02d:%02d:%02d ", int(s / 3600),
                      int(s / 60 % 60), int(s % 60));
        if (error) errors.push_back(text.size());
        text += std::string(stamp) + (error ? "ERROR" : "INFO") + " request " +
                std::string(size_t(s % 23), 'x') + "\n";
    };
    for (int64_t s = 9 * 3600; s < 10 * 3600; s += 4) add(s, false);
    for (int64_t s = 10 * 3600; s < 11 * 3600; ++s) add(s, s % 10 == 0);
    TempDir dir;
    const std::string path = dir.Write("rates.log", text);
    std::atomic<int> notices{0};
    TimeSampler profile(MakeFileSource(path), StampReader{StampFormat::Iso, 2026},
                        [&] { ++notices; });
    for (int i = 0; i < 2000 && !profile.Done(); ++i) usleep(1000);
    ASSERT_TRUE(profile.Done());
    EXPECT_GE(notices.load(), 2) << "told of each round";
    const std::vector<TimeSample> samples = profile.Samples();
    ASSERT_GT(samples.size(), 200u);
    EXPECT_TRUE(std::is_sorted(samples.begin(), samples.end(),
                               [](auto& a, auto& b) { return a.position < b.position; }));
    // Exactly from line counts, and estimated from the samples' line lengths.
    const auto exact = [&](uint64_t from, uint64_t to) -> std::optional<uint64_t> {
        return uint64_t(std::count(text.begin() + long(from), text.begin() + long(to), '\n'));
    };
    for (const bool known : {true, false}) {
        const Histogram h = BuildHistogram(samples, text.size(), 2,
                                           known ? LinesBetween(exact) : LinesBetween{}, errors);
        ASSERT_EQ(h.lines.size(), 2u);
        EXPECT_EQ(TimeText(h.first), "2026-12-21 09:00:00.000");
        EXPECT_EQ(TimeText(h.last), "2026-12-21 10:59:59.000") << "the last line's own time";
        EXPECT_NEAR(h.lines[0], 900, known ? 2 : 60) << known;
        EXPECT_NEAR(h.lines[1], 3600, known ? 2 : 200) << known;
        EXPECT_NEAR(h.lines[0] + h.lines[1], 4500, known ? 0.5 : 250) << known;
        EXPECT_NEAR(h.matches[0], 0, 2);
        EXPECT_NEAR(h.matches[1], 360, 2);
    }
    // Finer buckets follow the rate: a bucket of the second hour holds about four times the
    // lines of one of the first.
    const Histogram fine = BuildHistogram(samples, text.size(), 120, exact);
    ASSERT_GE(fine.lines.size(), 110u);
    EXPECT_NEAR(fine.lines[10] * 4, fine.lines[100], fine.lines[100] * 0.2);
    // Matches never outnumber the lines of their stretch: a bucket with a match holds a line.
    const std::vector<uint64_t> one{errors.back()};
    const Histogram sparse = BuildHistogram(samples, text.size(), 4000, {}, one, 50);
    for (size_t i = 0; i < sparse.lines.size(); ++i)
        EXPECT_GE(sparse.lines[i], sparse.matches[i]) << i;
    // A position's time, between the samples around it.
    EXPECT_NEAR(double(TimeAtPosition(samples, errors[0]).value_or(0)),
                double(At("2026-12-21 10:00:00")), 5000);
}

TEST(TimeHistogram, LinesBeforeTheFirstSampleAndAfterTheLastFallInTheEndBuckets) {
    // Samples from t = 0 to t = 9 s at bytes 1,000 to 10,000, lines of 100 bytes: 10 lines
    // before the first sample, 10 a second between, and what lies after the last sample.
    std::vector<TimeSample> samples;
    for (int i = 0; i < 10; ++i) samples.push_back({uint64_t(1000 + i * 1000), i * 1000, 100.0});
    struct Case {
        const char* name;
        uint64_t size;
        LinesBetween exact;
        double first, last; // the lines of the first and the last bucket
    };
    const LinesBetween counted = [](uint64_t from, uint64_t to) -> std::optional<uint64_t> {
        return (to - from) / 50; // as a line count would say: lines of 50 bytes
    };
    const Case cases[] = {
        {"estimated, a long tail", 60'000, {}, 10 + 10, 10 + 500},
        {"estimated, no tail", 10'000, {}, 10 + 10, 10},
        {"counted, a long tail", 60'000, counted, 20 + 20, 20 + 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Histogram h = BuildHistogram(samples, c.size, 10, c.exact);
        ASSERT_EQ(h.lines.size(), 10u);
        // The buckets (901 ms) do not fall on the seconds: within a second's lines.
        const double second = c.exact ? 20 : 10;
        EXPECT_NEAR(h.lines.front(), c.first, second);
        EXPECT_NEAR(h.lines.back(), c.last, second);
        double total = 0;
        for (const double n : h.lines) total += n;
        EXPECT_NEAR(total, c.exact ? double(c.size) / 50 : double(c.size) / 100, 1.0)
            << "every line once";
        EXPECT_EQ(h.last, 9000);
    }
}

TEST(TimeHistogram, SourcesOfAMergeShareOneSpanAndItsBuckets) {
    // Two sources over different stretches of one hour: built over their common span, their
    // buckets are the same, and each one's lines lie where its own times are.
    std::vector<TimeSample> early, late;
    for (int i = 0; i <= 10; ++i) early.push_back({uint64_t(i * 1000), i * 60'000, 100.0});
    for (int i = 0; i <= 10; ++i)
        late.push_back({uint64_t(i * 1000), 3'000'000 + i * 60'000, 100.0});
    const std::pair<int64_t, int64_t> span{0, 3'600'000};
    const Histogram a = BuildHistogram(early, 10'000, 60, {}, {}, 1, span);
    const Histogram b = BuildHistogram(late, 10'000, 60, {}, {}, 1, span);
    ASSERT_EQ(a.lines.size(), b.lines.size());
    EXPECT_EQ(a.first, b.first);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.last, 3'600'000);
    const auto linesIn = [](const Histogram& h, int64_t from, int64_t to) {
        double n = 0;
        for (size_t i = 0; i < h.lines.size(); ++i)
            if (h.BucketStart(i) >= from && h.BucketStart(i) < to) n += h.lines[i];
        return n;
    };
    EXPECT_NEAR(linesIn(a, 0, 600'000), 100, 2);
    EXPECT_NEAR(linesIn(a, 600'000, 3'600'000), 0, 2);
    EXPECT_NEAR(linesIn(b, 3'000'000, 3'600'001), 100, 2);
    EXPECT_NEAR(linesIn(b, 0, 3'000'000), 0, 2);
}

TEST(TimeZones, OffsetsOfTheTzDatabaseAcrossSummerTimeAndTimesTypedWithAZone) {
    constexpr int64_t kHour = 3600 * 1000;
    const auto wall = [](const char* text) { return *ParseTime(text, 2026, 0, kNoLatest); };
    const struct {
        const char* zone;
        const char* wall;
        int64_t offset;
    } walls[] = {
        {"Europe/Berlin", "2026-12-21 03:00", 1 * kHour},
        {"Europe/Berlin", "2026-07-01 03:00", 2 * kHour},
        // The clock goes back at 03:00 on 25 October: 02:30 comes twice, the first in summer.
        {"Europe/Berlin", "2026-10-25 02:30", 2 * kHour},
        {"Europe/Berlin", "2026-10-25 03:30", 1 * kHour},
        // It skips 02:00 to 03:00 on 29 March: 02:30 is read with the offset before.
        {"Europe/Berlin", "2026-03-29 02:30", 1 * kHour},
        {"America/New_York", "2026-12-21 03:00", -5 * kHour},
        {"Z", "2026-12-21 03:00", 0},
        {"+05:30", "2026-12-21 03:00", 5 * kHour + 30 * 60 * 1000},
        {"-0800", "2026-12-21 03:00", -8 * kHour},
    };
    for (const auto& w : walls)
        EXPECT_EQ(ZoneOffsetAtWall(w.zone, wall(w.wall)), w.offset) << w.zone << " " << w.wall;
    EXPECT_FALSE(ZoneOffsetAtWall("Mars/Olympus", 0));
    EXPECT_FALSE(ZoneOffsetAtWall("../../etc/passwd", 0));
    const struct {
        const char* text;
        std::optional<std::pair<std::string, std::string>> split;
    } splits[] = {
        {"2026-12-21 03:00 Europe/Berlin", std::pair{"2026-12-21 03:00", "Europe/Berlin"}},
        {"2026-12-21T03:00Z", std::pair{"2026-12-21T03:00", "Z"}},
        {"09:00+01:00", std::pair{"09:00", "+01:00"}},
        {"2026-12-21 09:00 -0500", std::pair{"2026-12-21 09:00", "-0500"}},
        {"2026-12-21 09:00", std::nullopt},
        {"Dec 21 09:00:00", std::nullopt},
    };
    for (const auto& s : splits) EXPECT_EQ(SplitZone(s.text), s.split) << s.text;
    // A file stamped in UTC (+0000) gone to at a time in Berlin: an hour earlier by its stamps.
    TempDir dir;
    const std::string text = "1.2.3.4 - - [21/Dec/2026:01:00:00 +0000] \"GET / HTTP/1.1\" 200 1\n"
                             "1.2.3.4 - - [21/Dec/2026:02:00:00 +0000] \"GET / HTTP/1.1\" 200 1\n"
                             "1.2.3.4 - - [21/Dec/2026:03:00:00 +0000] \"GET / HTTP/1.1\" 200 1\n";
    const std::string log = dir.Write("web.log", text);
    SourceTimes times;
    const SourceReader reader(log);
    times.Detect(reader, std::nullopt);
    const auto ms = times.Read("2026-12-21 03:00 Europe/Berlin", std::nullopt);
    ASSERT_TRUE(ms);
    EXPECT_EQ(*ms, wall("2026-12-21 02:00"));
    EXPECT_EQ(times.Find(reader, reader.Size(), *ms).lineStart, text.find('\n') + 1);
    // A log in local time across the night the clock goes back (02:00 to 03:00 twice): a time
    // in that hour is its first.
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    std::string night;
    const auto add = [&](int from, int to, const char* tag) {
        for (int s = from * 3600; s < to * 3600; s += 2) {
            char line[64];
            std::snprintf(line, sizeof line, "2026-10-25 %02d:%02d:%02d %s\n", s / 3600,
                          s / 60 % 60, s % 60, tag);
            night += line;
        }
    };
    add(0, 3, "summer");
    add(2, 5, "winter");
    const std::string nightLog = dir.Write("night.log", night);
    SourceTimes local;
    const SourceReader nightReader(nightLog);
    local.Detect(nightReader, std::nullopt);
    for (const char* at : {"2026-10-25 02:10", "2026-10-25 02:30:01", "2026-10-25 02:59"}) {
        const TimeFound found =
            local.Find(nightReader, nightReader.Size(), *local.Read(at, std::nullopt));
        const std::string line =
            night.substr(found.lineStart, night.find('\n', found.lineStart) - found.lineStart);
        EXPECT_NE(line.find("summer"), std::string::npos) << at << ": " << line;
    }
    const TimeFound after =
        local.Find(nightReader, nightReader.Size(), *local.Read("2026-10-25 03:10", std::nullopt));
    EXPECT_EQ(night.substr(after.lineStart, 26), "2026-10-25 03:10:00 winter");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The same log read on a machine in UTC, its own zone set: the same lines.
    SourceTimes own;
    own.SetFileZone("Europe/Berlin");
    own.Detect(nightReader, std::nullopt);
    EXPECT_EQ(own.fileZone(), "Europe/Berlin");
    const struct {
        const char* time;
        const char* line;
    } asked[] = {
        {"2026-10-25 02:30", "2026-10-25 02:30:00 summer"},  // the repeated hour: its first
        {"2026-10-25 00:30Z", "2026-10-25 02:30:00 summer"}, // 02:30 +02:00
        {"2026-10-25 02:10 UTC", "2026-10-25 03:10:00 winter"},
    };
    for (const auto& a : asked) {
        const std::optional<int64_t> instant = own.Read(a.time, std::nullopt);
        ASSERT_TRUE(instant) << a.time;
        const TimeFound found = own.Find(nightReader, nightReader.Size(), *instant);
        EXPECT_EQ(night.substr(found.lineStart, 26), a.line) << a.time;
    }
}
