#include "source_times.h"

#include <ctime>
#include <string_view>

#include "source.h"
#include "text_search.h"
#include "time_zones.h"

namespace lp {

void SourceTimes::Detect(const SourceReader& reader, std::optional<int64_t> modified) {
    // Syslog stamps have no year: the source's modification year, and for dates well after the
    // modification, the year before.
    int year = 1970;
    int64_t latest = kNoLatest;
    if (modified) {
        tm local{};
        const time_t changed = time_t(*modified);
        if (localtime_r(&changed, &local)) {
            year = local.tm_year + 1900;
            latest = int64_t(timegm(&local)) * 1000; // the local wall clock, as stamps are
        }
    }
    const std::string sample = SampleOf(reader);
    stamps_ = DetectStamps(sample, year, latest);
    firstDay_ = 0;
    zone_.reset();
    if (!stamps_) return;
    for (size_t start = 0; start < sample.size();) {
        const size_t end = std::min(sample.find('\n', start), sample.size());
        if (const auto stamp =
                StampOf(*stamps_, std::string_view(sample).substr(start, end - start))) {
            firstDay_ = DayOf(stamp->ms);
            zone_ = stamp->zone;
            break;
        }
        start = end + 1;
    }
}

std::optional<int64_t> SourceTimes::Read(const std::string& text,
                                         std::optional<int64_t> near) const {
    // A time in a zone is an instant, read on the file's clock: its stamps' zone, else the
    // file's own zone (the local one unless set).
    if (const auto split = SplitZone(text)) {
        const std::optional<int64_t> wall = Read(split->first, near);
        if (!wall) return std::nullopt;
        const std::optional<int64_t> offset = ZoneOffsetAtWall(split->second, *wall);
        if (!offset) return std::nullopt;
        const int64_t instant = *wall - *offset;
        const std::optional<int64_t> file =
            zone_ ? zone_ : ZoneOffsetAtInstant(WallZone(), instant);
        return instant + file.value_or(0);
    }
    const StampReader reader = stamps_.value_or(StampReader{});
    int year = reader.year;
    int64_t latest = reader.latest;
    // A date typed without its year is in the year of the stamps around the page, else in that
    // of the first stamp: not the source's change, which may be a year later.
    if (stamps_ && (near || firstDay_ != 0)) {
        year = std::stoi(TimeText(near ? *near : firstDay_).substr(0, 4));
        latest = kNoLatest;
    }
    return ParseTime(text, year, firstDay_, latest);
}

TimeFound SourceTimes::Find(const SourceReader& reader, uint64_t size, int64_t ms) const {
    if (!stamps_) return TimeFound{};
    if (!reader.ok()) return TimeFound{0, false, false, false, reader.error()};
    TimeFound found = FindTime(reader, size, *stamps_, ms);
    // Stamps in the file's zone's wall clock, and a time in the hour its clock goes back: that
    // hour is in the log twice, and a bisection may land in either. The first is the time
    // meant: the first line at or after it, looked for from an hour before.
    constexpr int64_t kHour = 3600 * 1000;
    if (!found.error.empty() || found.beforeFirst || zone_ || !RepeatedWall(WallZone(), ms))
        return found;
    const TimeFound before = FindTime(reader, size, *stamps_, ms - kHour);
    if (!before.error.empty() || before.lineStart >= found.lineStart) return found;
    std::string bytes;
    for (uint64_t at = before.lineStart; at < found.lineStart;) {
        const ReadResult read =
            reader.Read(at, size_t(std::min<uint64_t>(found.lineStart - at, 1 << 20)), bytes);
        if (read.failed() || bytes.empty()) break;
        size_t used = 0;
        for (size_t nl; (nl = bytes.find('\n', used)) != std::string::npos; used = nl + 1) {
            const auto stamp = StampOf(*stamps_, std::string_view(bytes).substr(used, nl - used));
            if (stamp && stamp->ms >= ms) {
                found.lineStart = at + used;
                return found;
            }
        }
        if (used == 0) break; // a line longer than the read
        at += used;
    }
    return found;
}

} // namespace lp
