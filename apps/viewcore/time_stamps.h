// A log's time: the time stamps of its lines, recognised per file from a sample, and the line
// at a time found by bisection over byte positions, as a log's stamps grow with its positions.
// Times are milliseconds since 1970 of the stamps' wall clock, as written: a zone after a stamp
// is read past, so that a time typed is compared with the stamps as the page shows them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lp {

class SourceReader;

enum class StampFormat {
    Iso,          // 2026-12-21 09:01:45.123, 2026-12-21T09:01:45Z, with or without a zone
    Syslog,       // Dec 21 09:01:45 (the year from the file)
    WebLog,       // [21/Dec/2026:09:01:45 +0000]
    EpochSeconds, // 1766307705 or 1766307705.123 at a line's start
    Field // in a record's field (records.h): {"ts":"2026-12-21T09:01:45Z"}, time=1766307705.5
};

// No time after which syslog dates go to the year before.
constexpr int64_t kNoLatest = INT64_MAX;

struct StampReader {
    StampFormat format = StampFormat::Iso;
    int year = 1970; // for syslog stamps, which have none
    // The file's last change on the stamps' clock: a syslog date more than a month after it
    // was written in the year before (a log changed in January holds December's lines).
    int64_t latest = kNoLatest;
    // Whether the stamps run in order (short runs out of order aside): the line at a time is
    // then found by bisection, else by a look at every line in file order.
    bool ordered = true;
    // Field: the field's key ("ts", "time", "@timestamp"); its value is an ISO 8601 stamp or
    // seconds (or milliseconds) since 1970.
    std::string key = {};
};

// The stamp format most of the sample's lines begin with (a web log's stamp may come after the
// host and user), however many lines carry none; none when no line has one. Seconds since
// 1970 only when at least two run in order. Stamps that go back by more than an hour make the
// reader unordered. `year`: the
// year of syslog stamps (the file's modification year), `latest` as StampReader's.
std::optional<StampReader> DetectStamps(std::string_view sample, int year,
                                        int64_t latest = kNoLatest);

// The time of a line's stamp, and where the stamp ends in the line.
struct Stamp {
    int64_t ms = 0;
    size_t end = 0;
    size_t begin = 0; // where the stamp starts in the line
    // The zone written after it, in ms east of UTC (+01:00: 3600000); none without one.
    std::optional<int64_t> zone;
};
std::optional<Stamp> StampOf(const StampReader& reader, std::string_view line);

// A time the user gives, in any of the formats or a part of one: a date ("2026-12-21"), a date
// and a time ("2026-12-21 09:00"), or a time of day alone ("09:00:30"), which means that time
// on `day` (milliseconds since 1970 of a day's start). None when it reads as no time. A date
// without a year is in `year`, or the year before as StampReader's `latest` says.
std::optional<int64_t> ParseTime(std::string_view text, int year, int64_t day,
                                 int64_t latest = kNoLatest);

// "2026-12-21 09:01:45.123": a time as the status writes it.
std::string TimeText(int64_t ms);

// The start of a day: the time `ms` with its time of day taken away.
inline int64_t DayOf(int64_t ms) {
    constexpr int64_t kDay = 86400000;
    return ms >= 0 ? ms / kDay * kDay : (ms - kDay + 1) / kDay * kDay;
}

// Where the line at `target` starts in the source's first `size` bytes: the first stamped line
// stamped at or after it, found by bisection over byte positions, reading a few pages.
// Lines without a stamp (continuation lines, stack traces) are passed over; a short run out of
// order moves the answer by no more than the run. `reads` counts the reads when given.
struct TimeFound {
    uint64_t lineStart = 0; // the line's first byte
    bool beforeFirst = false, afterLast = false;
    bool stamped = false; // false when the file holds no stamp the reader knows
    std::string error;    // a read failed on the way: there is no answer, this is why
};
TimeFound FindTime(const SourceReader& source, uint64_t size, const StampReader& reader,
                   int64_t target, int* reads = nullptr);

// A place of a log and its time: the first stamped line at or after `from` (within a short
// look: none in a hole or a long run without stamps), and the bytes a line takes around it.
struct TimeSample {
    uint64_t position = 0; // the stamped line's first byte
    int64_t ms = 0;
    double lineBytes = 0; // the mean length of the lines read, line ends included
};
// None, with the reason in `error`, when a read fails.
std::optional<TimeSample> SampleTime(const SourceReader& source, uint64_t size,
                                     const StampReader& reader, uint64_t from,
                                     std::string* error = nullptr);
// The last stamped line of the file (within a few MB of its data's end), as a sample.
std::optional<TimeSample> LastTimeSample(const SourceReader& source, uint64_t size,
                                         const StampReader& reader, std::string* error = nullptr);

} // namespace lp
