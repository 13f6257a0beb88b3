#include "time_stamps.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "source.h"

namespace lp {
namespace {

constexpr int64_t kDayMs = 86400000;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// Reads `n` digits at `at`; false when they are not there.
bool Digits(std::string_view s, size_t& at, size_t n, int& value) {
    if (at + n > s.size()) return false;
    value = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[at + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    at += n;
    return true;
}

bool Char(std::string_view s, size_t& at, char c) {
    if (at < s.size() && s[at] == c) {
        ++at;
        return true;
    }
    return false;
}

// The month of a three-letter English name, 1 to 12, or 0.
int Month(std::string_view s, size_t at) {
    static constexpr std::array<const char*, 12> kNames = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (at + 3 > s.size()) return 0;
    for (size_t i = 0; i < kNames.size(); ++i)
        if (s.compare(at, 3, kNames[i]) == 0) return int(i) + 1;
    return 0;
}

// The milliseconds of a fraction of a second whose digits begin at `at`, read past.
int64_t FractionMs(std::string_view s, size_t& at) {
    int64_t ms = 0;
    for (int64_t scale = 100; at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]));
         ++at, scale /= 10)
        ms += (s[at] - '0') * scale;
    return ms;
}

bool ValidDate(int y, int m, int d) {
    if (y < 1970 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap);
}

// HH:MM[:SS[.fff]] at `at` into milliseconds of the day; seconds optional when `partial`.
bool TimeOfDay(std::string_view s, size_t& at, bool partial, int64_t& ms) {
    int h = 0, mi = 0, sec = 0;
    if (!Digits(s, at, 2, h) || !Char(s, at, ':') || !Digits(s, at, 2, mi)) return false;
    size_t keep = at;
    if (Char(s, at, ':') && Digits(s, at, 2, sec)) {
        keep = at;
    } else {
        if (!partial) return false;
        at = keep;
    }
    int64_t fraction = 0;
    if (at < s.size() && (s[at] == '.' || s[at] == ',') && at + 1 < s.size() &&
        std::isdigit(static_cast<unsigned char>(s[at + 1]))) {
        ++at;
        fraction = FractionMs(s, at);
    }
    if (h > 23 || mi > 59 || sec > 60) return false;
    ms = ((int64_t(h) * 60 + mi) * 60 + std::min(sec, 59)) * 1000 + fraction;
    return true;
}

// A zone after a time, read past: Z, +HH:MM, +HHMM, +HH; its offset east of UTC, when given.
void SkipZone(std::string_view s, size_t& at, std::optional<int64_t>* zone = nullptr) {
    if (Char(s, at, 'Z')) {
        if (zone) *zone = 0;
        return;
    }
    size_t p = at;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
        const int64_t sign = s[p] == '-' ? -1 : 1;
        ++p;
        int hours = 0, minutes = 0;
        if (!Digits(s, p, 2, hours)) return;
        size_t q = p;
        if (Char(s, q, ':') && Digits(s, q, 2, minutes))
            p = q;
        else if (Digits(s, q = p, 2, minutes))
            p = q;
        else
            minutes = 0;
        at = p;
        if (zone) *zone = sign * (int64_t(hours) * 60 + minutes) * 60000;
    }
}

// YYYY-MM-DD[(T| )HH:MM[:SS[.fff]][zone]] at `at`. A time is required unless `partial`.
std::optional<int64_t> IsoAt(std::string_view s, size_t& at, bool partial,
                             std::optional<int64_t>* zone = nullptr) {
    int y = 0, m = 0, d = 0;
    if (!Digits(s, at, 4, y) || !Char(s, at, '-') || !Digits(s, at, 2, m) || !Char(s, at, '-') ||
        !Digits(s, at, 2, d) || !ValidDate(y, m, d))
        return std::nullopt;
    const int64_t day = DaysFromCivil(y, unsigned(m), unsigned(d)) * kDayMs;
    size_t p = at;
    int64_t tod = 0;
    // Seconds may be left out (a log of minutes); a time is what makes a line's stamp.
    if (p < s.size() && (s[p] == 'T' || s[p] == ' ') && (++p, TimeOfDay(s, p, true, tod))) {
        at = p;
        SkipZone(s, at, zone);
        return day + tod;
    }
    if (!partial) return std::nullopt;
    return day;
}

// Mon DD HH:MM:SS (DD may be space-padded), in `year` or, more than a month after `latest`,
// in the year before.
std::optional<int64_t> SyslogAt(std::string_view s, size_t& at, int year, int64_t latest,
                                bool partial) {
    const int m = Month(s, at);
    if (m == 0 || at + 3 >= s.size() || s[at + 3] != ' ') return std::nullopt;
    size_t p = at + 4;
    if (p < s.size() && s[p] == ' ') ++p;
    int d = 0;
    if (!Digits(s, p, 2, d) && !Digits(s, p, 1, d)) return std::nullopt;
    if (!Char(s, p, ' ')) return std::nullopt;
    int64_t tod = 0;
    if (!TimeOfDay(s, p, partial, tod)) return std::nullopt;
    const auto msIn = [&](int y) {
        return DaysFromCivil(y, unsigned(m), unsigned(d)) * kDayMs + tod;
    };
    if (latest != kNoLatest && msIn(year) - latest > 31 * kDayMs) --year;
    if (!ValidDate(year, m, d)) return std::nullopt;
    at = p;
    return msIn(year);
}

// DD/Mon/YYYY:HH:MM:SS [zone]
std::optional<int64_t> WebAt(std::string_view s, size_t& at, bool partial,
                             std::optional<int64_t>* zone = nullptr) {
    size_t p = at;
    int d = 0, y = 0;
    if (!Digits(s, p, 2, d) || !Char(s, p, '/')) return std::nullopt;
    const int m = Month(s, p);
    if (m == 0) return std::nullopt;
    p += 3;
    if (!Char(s, p, '/') || !Digits(s, p, 4, y) || !Char(s, p, ':') || !ValidDate(y, m, d))
        return std::nullopt;
    int64_t tod = 0;
    if (!TimeOfDay(s, p, partial, tod)) return std::nullopt;
    if (p + 1 < s.size() && s[p] == ' ' && (s[p + 1] == '+' || s[p + 1] == '-')) {
        ++p;
        SkipZone(s, p, zone);
    }
    at = p;
    return DaysFromCivil(y, unsigned(m), unsigned(d)) * kDayMs + tod;
}

// Seconds (10 digits, an optional fraction) or milliseconds (13 digits) since 1970, between
// 2001 and 2286.
std::optional<int64_t> EpochAt(std::string_view s, size_t& at) {
    size_t p = at;
    int64_t v = 0;
    size_t digits = 0;
    for (; p < s.size() && std::isdigit(static_cast<unsigned char>(s[p])) && digits < 14;
         ++p, ++digits)
        v = v * 10 + (s[p] - '0');
    if (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) return std::nullopt;
    int64_t ms = 0;
    if (digits == 10) {
        ms = v * 1000;
        if (p + 1 < s.size() && s[p] == '.' && std::isdigit(static_cast<unsigned char>(s[p + 1]))) {
            ++p;
            ms += FractionMs(s, p);
        }
    } else if (digits == 13) {
        ms = v;
    } else {
        return std::nullopt;
    }
    if (ms < int64_t(978307200) * 1000) return std::nullopt;
    at = p;
    return ms;
}

} // namespace

// The time in the field `key` of a JSON or logfmt line: where its value starts, found without
// reading the whole record.
std::optional<int64_t> FieldAt(std::string_view line, const std::string& key, size_t& at,
                               std::optional<int64_t>* zone, size_t& begin) {
    size_t value = std::string_view::npos;
    if (!line.empty() && line.front() == '{') {
        // "key": then spaces; the key's quotes tell it from a value that holds its text.
        const std::string quoted = "\"" + key + "\"";
        for (size_t k = line.find(quoted); k != std::string_view::npos;
             k = line.find(quoted, k + 1)) {
            size_t p = k + quoted.size();
            while (p < line.size() && line[p] == ' ') ++p;
            if (p < line.size() && line[p] == ':') {
                ++p;
                while (p < line.size() && line[p] == ' ') ++p;
                value = p;
                break;
            }
        }
    } else {
        for (size_t k = line.find(key + "="); k != std::string_view::npos;
             k = line.find(key + "=", k + 1))
            if (k == 0 || line[k - 1] == ' ') {
                value = k + key.size() + 1;
                break;
            }
    }
    if (value == std::string_view::npos || value >= line.size()) return std::nullopt;
    if (line[value] == '"') ++value;
    begin = value;
    at = value;
    if (auto ms = IsoAt(line, at, false, zone)) return ms;
    at = value;
    return EpochAt(line, at);
}

// The keys a record's time is looked for in, most usual first.
constexpr const char* kTimeKeys[] = {"ts", "time", "timestamp", "@timestamp", "t", "date"};

std::optional<Stamp> StampOf(const StampReader& reader, std::string_view line) {
    // A stamp begins the line, after a bracket or spaces at most; a web log's is the first
    // bracketed one in the line's first 120 bytes.
    size_t at = 0;
    while (at < line.size() && at < 2 && (line[at] == '[' || line[at] == ' ')) ++at;
    std::optional<int64_t> ms, zone;
    size_t begin = at;
    switch (reader.format) {
    case StampFormat::Iso:
        ms = IsoAt(line, at, false, &zone);
        break;
    case StampFormat::Syslog:
        ms = SyslogAt(line, at, reader.year, reader.latest, false);
        break;
    case StampFormat::EpochSeconds:
        ms = EpochAt(line, at);
        break;
    case StampFormat::Field:
        ms = FieldAt(line, reader.key, at, &zone, begin);
        break;
    case StampFormat::WebLog: {
        const size_t bracket = line.substr(0, 120).find('[');
        if (bracket == std::string_view::npos) return std::nullopt;
        at = begin = bracket + 1;
        ms = WebAt(line, at, false, &zone);
        break;
    }
    }
    if (!ms) return std::nullopt;
    return Stamp{*ms, at, begin, zone};
}

std::optional<StampReader> DetectStamps(std::string_view sample, int year, int64_t latest) {
    const StampFormat formats[] = {StampFormat::Iso, StampFormat::Syslog, StampFormat::WebLog,
                                   StampFormat::EpochSeconds};
    std::array<size_t, 4> counts{};
    // Of each format, the stamps in sample order: numbers count as times only when they run in
    // order, and a log whose stamps go back far is searched in file order.
    std::array<std::vector<int64_t>, 4> times;
    for (size_t start = 0; start < sample.size();) {
        size_t end = sample.find('\n', start);
        if (end == std::string_view::npos) break; // a line the sample cut
        const std::string_view line = sample.substr(start, end - start);
        start = end + 1;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        for (size_t f = 0; f < 4; ++f)
            if (const auto stamp = StampOf(StampReader{formats[f], year, latest}, line)) {
                ++counts[f];
                times[f].push_back(stamp->ms);
            }
    }
    // Records: the time in a field of theirs, when most lines have one there.
    std::optional<size_t> field;
    size_t fieldCount = 0;
    std::vector<int64_t> fieldTimes;
    for (size_t k = 0; k < std::size(kTimeKeys); ++k) {
        StampReader reader{StampFormat::Field, year, latest};
        reader.key = kTimeKeys[k];
        size_t count = 0;
        std::vector<int64_t> found;
        for (size_t start = 0; start < sample.size();) {
            const size_t end = sample.find('\n', start);
            if (end == std::string_view::npos) break;
            std::string_view line = sample.substr(start, end - start);
            start = end + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (const auto stamp = StampOf(reader, line)) {
                ++count;
                found.push_back(stamp->ms);
            }
        }
        if (count > fieldCount) {
            field = k;
            fieldCount = count;
            fieldTimes = std::move(found);
        }
    }
    // Seconds since 1970 that do not run in order are numbers, not times.
    const auto inOrder = [&](size_t f, int64_t slack) {
        for (size_t i = 1; i < times[f].size(); ++i)
            if (times[f][i] < times[f][i - 1] - slack) return false;
        return true;
    };
    if (counts[3] < 2 || !inOrder(3, 0)) counts[3] = 0;
    // The format of the most lines that carry one, however many lines carry none (a stack
    // trace, continuation lines).
    const size_t best = size_t(std::max_element(counts.begin(), counts.end()) - counts.begin());
    constexpr int64_t kHourMs = 3600000;
    if (field && fieldCount >= 2 && fieldCount > counts[best]) {
        StampReader reader{StampFormat::Field, year, latest};
        reader.key = kTimeKeys[*field];
        times[0] = fieldTimes;
        reader.ordered = inOrder(0, kHourMs);
        return reader;
    }
    if (counts[best] == 0) return std::nullopt;
    StampReader reader{formats[best], year, latest};
    // A log of two runs appended, the later first: stamps that go back by more than an hour.
    reader.ordered = inOrder(best, kHourMs);
    return reader;
}

std::optional<int64_t> ParseTime(std::string_view text, int year, int64_t day, int64_t latest) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '[')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == ']')) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    // One of the formats, or a part of one, that takes the whole text.
    const auto whole = [&](auto parse) -> std::optional<int64_t> {
        size_t at = 0;
        const std::optional<int64_t> ms = parse(at);
        return ms && at == text.size() ? ms : std::nullopt;
    };
    if (auto ms = whole([&](size_t& at) { return IsoAt(text, at, true); })) return ms;
    if (auto ms = whole([&](size_t& at) { return SyslogAt(text, at, year, latest, true); }))
        return ms;
    if (auto ms = whole([&](size_t& at) { return WebAt(text, at, true); })) return ms;
    if (auto ms = whole([&](size_t& at) { return EpochAt(text, at); })) return ms;
    // A time of day alone: that time on the day given.
    size_t at = 0;
    int64_t tod = 0;
    if (text.size() >= 5 && TimeOfDay(text, at, true, tod) && at == text.size()) return day + tod;
    return std::nullopt;
}

std::string TimeText(int64_t ms) {
    // The civil date of a day number (the inverse of DaysFromCivil).
    const int64_t days = (ms >= 0 ? ms : ms - kDayMs + 1) / kDayMs;
    const int64_t rest = ms - days * kDayMs;
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = int64_t(yoe) + era * 400 + (m <= 2);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld.%03lld", (long long)y,
                  m, d, (long long)(rest / 3600000), (long long)(rest / 60000 % 60),
                  (long long)(rest / 1000 % 60), (long long)(rest % 1000));
    return text;
}

namespace {

// Reads the source a chunk at a time, counting the reads. A read that fails reads as nothing
// (the look ends there) and is kept: the answer is then a failure with its reason.
class Reader {
  public:
    Reader(const SourceReader& source, uint64_t size, int* reads)
        : source_(source), size_(size), reads_(reads) {}
    uint64_t size() const { return size_; }
    // Up to `n` bytes at `at`.
    std::string_view At(uint64_t at, size_t n) {
        if (reads_) ++*reads_;
        const ReadResult got = source_.Read(at, n, buffer_);
        if (got.failed() && error_.empty()) error_ = got.error;
        return buffer_;
    }
    const std::string& error() const { return error_; }
    // The first byte at or after `at` that is data, not a hole of a sparse file (`at` itself
    // where the file system does not tell); the size when only a hole follows.
    uint64_t NextData(uint64_t at) const {
        if (at >= size_) return size_;
        const off_t data = source_.DataAt(off_t(at));
        if (data < 0) return errno == ENXIO ? size_ : at;
        return std::min(uint64_t(data), size_);
    }
    // The first byte at or after `at` that is a hole (the size where there is none).
    uint64_t NextHole(uint64_t at) const {
        if (at >= size_) return size_;
        const off_t hole = source_.HoleAt(off_t(at));
        return hole < 0 ? size_ : std::min(uint64_t(hole), size_);
    }
    // Where the file's last data ends, before `end`: a sparse file may end in a hole.
    uint64_t DataEnd(uint64_t end) const {
        for (uint64_t back = uint64_t(1) << 20;; back *= 2) {
            const uint64_t from = end > back ? end - back : 0;
            uint64_t data = NextData(from);
            if (data < end) {
                // The last stretch of data in [from, end).
                for (;;) {
                    const uint64_t hole = NextHole(data);
                    if (hole >= end) return end;
                    const uint64_t next = NextData(hole);
                    if (next >= end) return hole;
                    data = next;
                }
            }
            if (from == 0) return 0;
        }
    }

  private:
    const SourceReader& source_;
    uint64_t size_;
    int* reads_;
    std::string buffer_, error_;
};

constexpr size_t kChunk = 64 * 1024;
// How far a look for a stamped line goes past where it starts: unstamped lines (a stack
// trace) are passed over up to this. A probe of the bisection looks less far: past that it
// leaps (a hole of a sparse file, a long run without stamps).
constexpr uint64_t kLookFurthest = uint64_t(4) << 20;
constexpr uint64_t kProbeLook = 256 * 1024;

struct StampedLine {
    uint64_t start = 0, end = 0; // the line's first byte, and the byte after its line end
    int64_t ms = 0;
};

// The first stamped line that starts at or after `from` and before `before`, looked for no
// further than kLookFurthest.
std::optional<StampedLine> FirstStampedFrom(Reader& file, const StampReader& reader, uint64_t from,
                                            uint64_t before, uint64_t look = kLookFurthest) {
    const uint64_t limit = std::min({before, from + look, file.size()});
    if (from >= limit) return std::nullopt;
    // The byte before `from` says whether a line starts there.
    uint64_t at = from > 0 ? from - 1 : 0; // the file offset of text[0]
    std::string text(file.At(at, kChunk));
    size_t pos = 0;
    bool lineStart = from == 0;
    if (from > 0) {
        if (text.empty()) return std::nullopt;
        lineStart = text[0] == '\n';
        pos = 1;
    }
    for (;;) {
        if (lineStart) {
            // Enough of the line to read its stamp.
            if (text.size() - pos < 256 && at + text.size() < file.size()) {
                text = text.substr(pos) + std::string(file.At(at + text.size(), kChunk));
                at += pos;
                pos = 0;
            }
            const uint64_t start = at + pos;
            if (start >= limit) return std::nullopt;
            const size_t nl = text.find('\n', pos);
            const std::string_view line = std::string_view(text).substr(
                pos, (nl == std::string::npos ? text.size() : nl) - pos);
            if (const auto stamp = StampOf(reader, line)) {
                if (nl != std::string::npos) return StampedLine{start, at + nl + 1, stamp->ms};
                // A long line: its end is read for, without keeping its bytes.
                for (uint64_t p = at + text.size(); p < file.size();) {
                    const std::string_view more = file.At(p, kChunk);
                    if (more.empty()) break;
                    if (const size_t e = more.find('\n'); e != std::string_view::npos)
                        return StampedLine{start, p + e + 1, stamp->ms};
                    p += more.size();
                }
                return StampedLine{start, file.size(), stamp->ms};
            }
        }
        // On to the next line start: in this chunk, or the next one begins it or goes on with
        // a line.
        if (const size_t nl = text.find('\n', pos); nl != std::string::npos) {
            pos = nl + 1;
            lineStart = true;
            if (pos < text.size()) continue;
        } else {
            lineStart = false;
        }
        at += text.size();
        if (at >= limit) return std::nullopt;
        text = std::string(file.At(at, kChunk));
        pos = 0;
        if (text.empty()) return std::nullopt;
    }
}

// The last stamped line that starts before `end`, read back from it a doubling stretch at a
// time.
std::optional<StampedLine> LastStampedBefore(Reader& file, const StampReader& reader,
                                             uint64_t end) {
    for (uint64_t back = kChunk; back <= kLookFurthest; back *= 2) {
        const uint64_t from = end > back ? end - back : 0;
        const std::string text(file.At(from, size_t(end - from)));
        // Lines that start in the stretch; the first is whole only at the file's start.
        size_t pos = 0;
        if (from > 0) {
            const size_t nl = text.find('\n');
            if (nl == std::string::npos) continue;
            pos = nl + 1;
        }
        std::optional<StampedLine> last;
        for (size_t nl; pos < text.size(); pos = nl + 1) {
            nl = text.find('\n', pos);
            if (nl == std::string::npos) nl = text.size();
            if (const auto stamp = StampOf(reader, std::string_view(text).substr(pos, nl - pos)))
                last = StampedLine{from + pos, from + std::min(nl + 1, text.size()), stamp->ms};
        }
        if (last || from == 0) return last;
    }
    return std::nullopt;
}

} // namespace

namespace {

// A stamped line at or after `from` and before `before`: looked for at `from`, then at leaps
// that double (a hole of a sparse file is passed in a few reads), and where the look found it.
struct Probe {
    uint64_t at = 0;
    StampedLine line;
};
std::optional<Probe> ProbeFrom(Reader& file, const StampReader& reader, uint64_t from,
                               uint64_t before) {
    for (uint64_t at = from, leap = kProbeLook; at < before; at += leap, leap *= 2) {
        // Holes hold no line: the look starts at the data after them.
        at = file.NextData(at);
        if (at >= before) break;
        if (const auto line = FirstStampedFrom(file, reader, at, before, kProbeLook))
            return Probe{at, *line};
    }
    return std::nullopt;
}

// Calls `each(start, ms)` for the stamped lines from line start `from` on, in file order, a
// chunk read at a time, until it returns true: that line's start, or none at the end. A hole
// (no line end in a look) is leapt over as the probes leap; a longer line is taken by its stamp.
template <typename Each>
std::optional<uint64_t> EachStampedLine(Reader& file, const StampReader& reader, uint64_t from,
                                        Each&& each) {
    std::string text;
    uint64_t base = from; // the file offset of text[0], a line start
    for (uint64_t at = from; at < file.size();) {
        const std::string_view chunk = file.At(at, kChunk);
        if (chunk.empty()) break;
        text += chunk;
        at += chunk.size();
        size_t pos = 0;
        for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
            if (const auto stamp = StampOf(reader, std::string_view(text).substr(pos, nl - pos));
                stamp && each(base + pos, stamp->ms))
                return base + pos;
        if (at >= file.size() && pos < text.size())
            if (const auto stamp = StampOf(reader, std::string_view(text).substr(pos));
                stamp && each(base + pos, stamp->ms))
                return base + pos;
        text.erase(0, pos);
        base += pos;
        if (text.size() > kProbeLook) {
            // No line end for long: a line longer than a look, taken by its stamp, or a hole.
            // The next stamped line is looked for past it, where data begins.
            if (const auto stamp = StampOf(reader, std::string_view(text).substr(0, 512));
                stamp && each(base, stamp->ms))
                return base;
            const auto next = FirstStampedFrom(file, reader, file.NextData(at), file.size());
            if (!next) return std::nullopt;
            if (each(next->start, next->ms)) return next->start;
            text.clear();
            base = at = next->end;
        }
    }
    return std::nullopt;
}

// The start of the first line from line start `from` on stamped at or after `target`; the
// last stamped line read goes to `last` when none is.
std::optional<uint64_t> FirstAtOrAfter(Reader& file, const StampReader& reader, uint64_t from,
                                       int64_t target, uint64_t* last = nullptr) {
    return EachStampedLine(file, reader, from, [&](uint64_t start, int64_t ms) {
        if (last) *last = start;
        return ms >= target;
    });
}

// Of a log whose stamps are out of order (runs appended in another order), the first line in
// file order where the stamps come to the target from below; else, when the target is at or
// before every stamp, the line of the earliest. Every line is read.
TimeFound FindTimeUnordered(Reader& file, const StampReader& reader, int64_t target) {
    TimeFound found;
    std::optional<int64_t> before; // the stamp of the line before, once there is one
    int64_t least = INT64_MAX, most = INT64_MIN;
    uint64_t leastAt = 0, mostAt = 0;
    const auto crossing = EachStampedLine(file, reader, 0, [&](uint64_t start, int64_t ms) {
        found.stamped = true;
        if (ms < least) least = ms, leastAt = start;
        if (ms >= most) most = ms, mostAt = start;
        const bool crosses = before && *before < target && ms >= target;
        before = ms;
        return crosses;
    });
    if (crossing) {
        found.lineStart = *crossing;
    } else if (target <= least) {
        found.lineStart = leastAt;
        found.beforeFirst = target < least;
    } else {
        found.lineStart = mostAt;
        found.afterLast = true;
    }
    return found;
}

// The line at a time in the file, read through `file` (defined below).
TimeFound FindTimeIn(Reader& file, const StampReader& reader, int64_t target);

} // namespace

std::optional<TimeSample> SampleTime(const SourceReader& source, uint64_t size,
                                     const StampReader& reader, uint64_t from, std::string* error) {
    Reader file(source, size, nullptr);
    const auto line = FirstStampedFrom(file, reader, file.NextData(from), size, kProbeLook);
    std::optional<TimeSample> sample;
    if (line) {
        const std::string_view around = file.At(line->start, 16384);
        const size_t ends = size_t(std::count(around.begin(), around.end(), '\n'));
        const double bytes = ends > 0 ? double(around.size()) / double(ends)
                                      : double(std::max<uint64_t>(line->end - line->start, 1));
        sample = TimeSample{line->start, line->ms, bytes};
    }
    if (error) *error = file.error();
    return file.error().empty() ? sample : std::nullopt;
}

std::optional<TimeSample> LastTimeSample(const SourceReader& source, uint64_t size,
                                         const StampReader& reader, std::string* error) {
    Reader file(source, size, nullptr);
    const auto last = LastStampedBefore(file, reader, file.DataEnd(size));
    if (error) *error = file.error();
    if (!last || !file.error().empty()) return std::nullopt;
    return TimeSample{last->start, last->ms,
                      double(std::max<uint64_t>(last->end - last->start, 1))};
}

TimeFound FindTime(const SourceReader& source, uint64_t size, const StampReader& reader,
                   int64_t target, int* reads) {
    Reader file(source, size, reads);
    TimeFound found = FindTimeIn(file, reader, target);
    // A read that failed on the way leaves no answer: the reason is.
    if (!file.error().empty()) found = TimeFound{0, false, false, false, file.error()};
    return found;
}

namespace {

TimeFound FindTimeIn(Reader& file, const StampReader& reader, int64_t target) {
    const uint64_t size = file.size();
    // Stamps out of order: no bisection holds; a look at every line in file order.
    if (!reader.ordered) return FindTimeUnordered(file, reader, target);
    TimeFound found;
    const auto first = ProbeFrom(file, reader, 0, size);
    if (!first) return found;
    found.stamped = true;
    if (target <= first->line.ms) {
        found.lineStart = first->line.start;
        found.beforeFirst = target < first->line.ms;
        return found;
    }
    // The last stamped line, when it lies within a look of the end; after a longer tail without
    // stamps (a stack trace) the bisection runs to the end of the data.
    const auto last = LastStampedBefore(file, reader, file.DataEnd(size));
    if (last && last->ms < target) {
        found.lineStart = last->start;
        found.afterLast = true;
        return found;
    }
    // Every stamped line before lo is stamped before the target; the first one a probe finds
    // at or after hi, at or after it.
    uint64_t lo = first->line.end, hi = last ? last->start : file.DataEnd(size);
    uint64_t before = first->line.start; // the latest stamped line known before the target
    while (hi > lo && hi - lo > kChunk) {
        const uint64_t mid = lo + (hi - lo) / 2;
        const auto probe = ProbeFrom(file, reader, mid, hi);
        if (!probe) {
            hi = mid; // nothing stamped where the probe looked in [mid, hi)
        } else if (probe->line.ms < target) {
            lo = probe->line.end;
            before = probe->line.start;
        } else {
            hi = probe->at;
        }
    }
    // Line by line from lo: the first stamped at or after the target. Short runs out of order
    // and lines the probes leapt over are met here.
    uint64_t lastRead = before;
    if (const auto line = FirstAtOrAfter(file, reader, lo, target, &lastRead)) {
        found.lineStart = *line;
    } else if (last) {
        found.lineStart = last->start;
    } else {
        found.lineStart = lastRead;
        found.afterLast = true;
    }
    return found;
}

} // namespace

} // namespace lp
