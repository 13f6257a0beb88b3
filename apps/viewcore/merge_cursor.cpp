#include "merge_cursor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "source_times.h"

namespace lp {

namespace {

// Bytes read a time going on from the last read, and after a jump (a bisection's probe); the
// longest line: past it a line is cut where the read stopped.
constexpr size_t kRead = 64 * 1024;
constexpr size_t kProbeRead = 4096;
// A bisection ends once its bounds lie this close; the rest is walked line by line.
constexpr uint64_t kWalkBytes = 8192;
constexpr size_t kLongestLine = 1 << 20;

// A wall clock time in the local zone as an instant, and the local zone's offset at an instant.
// The C library looks at the zone's file on each call, so an hour's answer is kept (zones
// change their offsets on the hour) while TZ stays as it was.
constexpr int64_t kHour = 3600 * 1000;

// Counts the changes of TZ seen.
int ZoneGeneration() {
    thread_local std::string zone = "\x01";
    thread_local int generation = 0;
    const char* now = std::getenv("TZ");
    if (zone != (now ? now : "")) {
        zone = now ? now : "";
        ++generation;
    }
    return generation;
}

int64_t FloorDiv(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

int64_t LocalInstant(int64_t wall) {
    thread_local int64_t hour = INT64_MIN, shift = 0;
    thread_local int generation = -1;
    if (ZoneGeneration() != generation || FloorDiv(wall, kHour) != hour) {
        const int64_t start = FloorDiv(wall, kHour) * kHour;
        const time_t seconds = time_t(start / 1000);
        tm t{};
        if (!gmtime_r(&seconds, &t)) return wall;
        t.tm_isdst = -1;
        const time_t instant = mktime(&t);
        if (instant == time_t(-1)) return wall;
        hour = FloorDiv(wall, kHour);
        generation = ZoneGeneration();
        shift = int64_t(instant) * 1000 - start;
    }
    return wall + shift;
}

int64_t LocalOffset(int64_t instant) {
    thread_local int64_t hour = INT64_MIN, offset = 0;
    thread_local int generation = -1;
    if (ZoneGeneration() != generation || FloorDiv(instant, kHour) != hour) {
        const time_t seconds = time_t(FloorDiv(instant, kHour) * kHour / 1000);
        tm t{};
        if (!localtime_r(&seconds, &t)) return 0;
        hour = FloorDiv(instant, kHour);
        generation = ZoneGeneration();
        offset = int64_t(t.tm_gmtoff) * 1000;
    }
    return offset;
}

} // namespace

struct MergeCursor::Side {
    MergeInput input;
    SourceReader reader;
    uint64_t size = 0;
    uint64_t at = 0; // the cut
    std::string buffer;
    uint64_t bufferAt = 0;
    // The zone its stamps are written in, once a stamp was read.
    std::optional<int64_t> zone;
    bool zoneKnown = false;
    // The records after and before the cut, once found, while the cut stays.
    std::optional<MergedRecord> ahead, behind;
    bool aheadKnown = false, behindKnown = false;

    explicit Side(MergeInput in) : input(std::move(in)), reader(input.source) {
        size = reader.ok() ? reader.Size() : 0;
    }
    void MoveTo(uint64_t cut) {
        at = cut;
        aheadKnown = behindKnown = false;
    }
};

std::optional<MergeInput> MergeInputOf(std::shared_ptr<const Source> source,
                                       std::optional<int64_t> modified, std::string* error) {
    const SourceReader reader(source);
    if (!reader.ok()) {
        if (error) *error = reader.error();
        return std::nullopt;
    }
    SourceTimes times;
    times.Detect(reader, modified);
    if (!times.stamps()) {
        if (error) *error = "no time stamps to merge by";
        return std::nullopt;
    }
    return MergeInput{std::move(source), *times.stamps()};
}

MergeCursor::MergeCursor(std::vector<MergeInput> inputs) {
    for (MergeInput& input : inputs) sides_.push_back(std::make_unique<Side>(std::move(input)));
    for (const auto& side : sides_)
        if (!side->reader.ok() && error_.empty()) error_ = side->reader.error();
}

MergeCursor::~MergeCursor() = default;

std::string_view MergeCursor::Bytes(size_t i, uint64_t at, size_t n) {
    Side& side = *sides_[i];
    n = size_t(std::min<uint64_t>(n, side.size > at ? side.size - at : 0));
    if (at >= side.bufferAt && at + n <= side.bufferAt + side.buffer.size())
        return std::string_view(side.buffer).substr(size_t(at - side.bufferAt), n);
    const bool goesOn = at >= side.bufferAt && at <= side.bufferAt + side.buffer.size();
    const ReadResult read =
        side.reader.Read(at, std::max(n, goesOn ? kRead : kProbeRead), side.buffer);
    side.bufferAt = at;
    if (read.failed()) {
        error_ = read.error;
        side.buffer.clear();
        return {};
    }
    return std::string_view(side.buffer).substr(0, std::min(n, side.buffer.size()));
}

bool MergeCursor::LineAt(size_t i, uint64_t at, std::optional<int64_t>& ms, uint64_t& next) {
    const Side& side = *sides_[i];
    // The bytes read already first (a line is most often within those read for the one
    // before, stepping either way), then a small ask, then more.
    for (size_t want = 512;; want *= 4) {
        std::string_view bytes;
        if (want == 512 && at >= side.bufferAt && at < side.bufferAt + side.buffer.size()) {
            bytes = std::string_view(side.buffer).substr(size_t(at - side.bufferAt));
            if (bytes.find('\n') == std::string_view::npos &&
                side.bufferAt + side.buffer.size() < side.size)
                bytes = Bytes(i, at, want); // the line goes on past them
        } else {
            bytes = Bytes(i, at, want);
        }
        if (bytes.empty() && at < side.size) return false;
        const size_t nl = bytes.find('\n');
        if (nl != std::string_view::npos || at + bytes.size() >= side.size ||
            want >= kLongestLine) {
            std::string_view line =
                bytes.substr(0, nl == std::string_view::npos ? bytes.size() : nl);
            next = at + (nl == std::string_view::npos ? bytes.size() : nl + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            const std::optional<Stamp> stamp = StampOf(side.input.stamps, line);
            ms = std::nullopt;
            if (stamp) {
                Side& written = *sides_[i];
                written.zone = stamp->zone;
                written.zoneKnown = true;
                ms = stamp->zone ? stamp->ms - *stamp->zone : LocalInstant(stamp->ms);
            }
            return true;
        }
    }
}

std::optional<uint64_t> MergeCursor::LineStartBefore(size_t i, uint64_t at) {
    const Side& side = *sides_[i];
    // The line before `at` ends at at - 1 with its LF (the file's last line may have none).
    uint64_t end = at;
    if (end > 0 && Bytes(i, end - 1, 1) == "\n") --end;
    while (end > 0) {
        // The bytes before `end` that the buffer holds first: a step back over the records
        // read for the one before reads nothing.
        // What is read reaches `at`, so that the line found is whole in the buffer.
        std::string_view bytes;
        uint64_t from = end;
        if (end > side.bufferAt && at <= side.bufferAt + side.buffer.size()) {
            from = side.bufferAt;
            bytes = std::string_view(side.buffer).substr(0, size_t(end - from));
        } else {
            from = end > kRead ? end - kRead : 0;
            bytes = Bytes(i, from, size_t(at - from));
            if (bytes.size() < at - from) return std::nullopt;
            bytes = bytes.substr(0, size_t(end - from));
        }
        const size_t nl = bytes.rfind('\n');
        if (nl != std::string_view::npos) return from + nl + 1;
        if (at - from >= kLongestLine) return from; // cut, as LineAt cuts it
        end = from;
    }
    return 0;
}

std::optional<MergedRecord> MergeCursor::RecordAt(size_t i, uint64_t at) {
    const Side& side = *sides_[i];
    if (at >= side.size) return std::nullopt;
    std::optional<int64_t> ms;
    uint64_t next = 0;
    if (!LineAt(i, at, ms, next)) return std::nullopt;
    MergedRecord record{i, at, next, ms.value_or(kNoStamp)};
    // The lines without a stamp after it are its own.
    while (record.end < side.size) {
        if (!LineAt(i, record.end, ms, next)) return std::nullopt;
        if (ms) break;
        record.end = next;
    }
    return record;
}

std::optional<MergedRecord> MergeCursor::RecordBefore(size_t i, uint64_t at) {
    for (uint64_t p = at; p > 0;) {
        const std::optional<uint64_t> start = LineStartBefore(i, p);
        if (!start) return std::nullopt;
        std::optional<int64_t> ms;
        uint64_t next = 0;
        if (!LineAt(i, *start, ms, next)) return std::nullopt;
        if (ms) return MergedRecord{i, *start, at, *ms};
        if (*start == 0) return MergedRecord{i, 0, at, kNoStamp};
        p = *start;
    }
    return std::nullopt;
}

std::optional<MergedRecord> MergeCursor::RecordHolding(size_t i, uint64_t lineStart) {
    error_.clear();
    for (uint64_t p = std::min(lineStart, sides_[i]->size);;) {
        std::optional<int64_t> ms;
        uint64_t next = 0;
        if (!LineAt(i, p, ms, next)) return std::nullopt;
        if (ms || p == 0) return RecordAt(i, p);
        const std::optional<uint64_t> start = LineStartBefore(i, p);
        if (!start) return std::nullopt;
        p = *start;
    }
}

void MergeCursor::Home() {
    for (auto& side : sides_) side->MoveTo(0);
}

void MergeCursor::End() {
    for (auto& side : sides_) side->MoveTo(side->size);
}

std::optional<int64_t> MergeCursor::ZoneOf(size_t i) {
    if (!sides_[i]->zoneKnown) RecordAt(i, 0); // reads up to its first stamp
    return sides_[i]->zone;
}

int64_t MergeCursor::ToInstant(size_t i, int64_t wall) {
    const std::optional<int64_t> zone = ZoneOf(i);
    return zone ? wall - *zone : LocalInstant(wall);
}

int64_t MergeCursor::ToWall(size_t i, int64_t instant) {
    const std::optional<int64_t> zone = ZoneOf(i);
    return instant + (zone ? *zone : LocalOffset(instant));
}

std::optional<uint64_t> MergeCursor::FirstStampedFrom(size_t i, uint64_t at, uint64_t before,
                                                      int64_t& ms) {
    while (at < before) {
        std::optional<int64_t> stamped;
        uint64_t next = 0;
        if (!LineAt(i, at, stamped, next)) return std::nullopt;
        if (stamped) {
            ms = *stamped;
            return at;
        }
        at = next;
    }
    return std::nullopt;
}

uint64_t MergeCursor::FirstAtOrAfter(size_t i, int64_t ms, uint64_t lo, uint64_t hi) {
    const Side& side = *sides_[i];
    // Every stamped line that starts before lo is stamped before ms; the first stamped line
    // at or after ms starts before hi, or is the first after it; it is at or before `bound`.
    hi = std::min(hi, side.size);
    lo = std::min(lo, hi);
    const uint64_t bound = hi;
    while (hi - lo > kWalkBytes) {
        const uint64_t mid = lo + (hi - lo) / 2;
        // The first line that starts after mid.
        const std::string_view bytes = Bytes(i, mid, 512);
        if (bytes.empty()) return side.size;
        const size_t nl = bytes.find('\n');
        if (nl == std::string_view::npos) { // a long line: walked
            hi = mid;
            continue;
        }
        int64_t stamped = 0;
        const auto probe = FirstStampedFrom(i, mid + nl + 1, hi, stamped);
        if (!error_.empty()) return side.size;
        if (probe && stamped < ms) {
            uint64_t next = 0;
            std::optional<int64_t> again;
            if (!LineAt(i, *probe, again, next)) return side.size;
            lo = next;
        } else {
            hi = mid;
        }
    }
    int64_t stamped = 0;
    for (uint64_t at = lo;;) {
        const auto line = FirstStampedFrom(i, at, bound, stamped);
        if (!line) return bound;
        if (stamped >= ms) return *line;
        std::optional<int64_t> again;
        if (!LineAt(i, *line, again, at)) return side.size;
    }
}

void MergeCursor::Seek(int64_t ms) {
    SeekBetween(ms, {}, {});
}

void MergeCursor::SeekBetween(int64_t ms, const std::vector<uint64_t>& after,
                              const std::vector<uint64_t>& before) {
    error_.clear();
    for (size_t i = 0; i < sides_.size(); ++i) {
        Side& side = *sides_[i];
        if (side.input.stamps.ordered) {
            side.MoveTo(FirstAtOrAfter(i, ms, i < after.size() ? after[i] : 0,
                                       i < before.size() ? before[i] : side.size));
            continue;
        }
        // Stamps out of order: the time's look over the whole file, on the source's clock.
        const TimeFound found = FindTime(side.reader, side.size, side.input.stamps, ToWall(i, ms));
        if (!found.error.empty()) error_ = found.error;
        side.MoveTo(found.afterLast ? side.size : found.lineStart);
    }
}

std::string_view MergeCursor::RecordBytes(const MergedRecord& record) {
    return Bytes(record.source, record.start, size_t(record.end - record.start));
}

void MergeCursor::Resize() {
    for (auto& side : sides_) {
        const uint64_t size = side->reader.Size();
        if (size == side->size) continue;
        side->size = size;
        side->buffer.clear(); // its end may have been read short
        side->MoveTo(std::min(side->at, size));
    }
}

std::vector<uint64_t> MergeCursor::Sizes() const {
    std::vector<uint64_t> sizes;
    for (const auto& side : sides_) sizes.push_back(side->size);
    return sizes;
}

std::vector<uint64_t> MergeCursor::Cut() const {
    std::vector<uint64_t> cut;
    for (const auto& side : sides_) cut.push_back(side->at);
    return cut;
}

void MergeCursor::SetCut(const std::vector<uint64_t>& cut) {
    for (size_t i = 0; i < sides_.size() && i < cut.size(); ++i)
        sides_[i]->MoveTo(std::min(cut[i], sides_[i]->size));
}

std::optional<MergedRecord> MergeCursor::Next() {
    error_.clear();
    std::optional<MergedRecord> least;
    for (size_t i = 0; i < sides_.size(); ++i) {
        Side& side = *sides_[i];
        if (!side.aheadKnown) {
            side.ahead = RecordAt(i, side.at);
            side.aheadKnown = error_.empty();
        }
        // Ties go to the source given first: its records come first.
        if (side.ahead && (!least || side.ahead->ms < least->ms)) least = side.ahead;
    }
    if (!least || !error_.empty()) return std::nullopt;
    Side& side = *sides_[least->source];
    side.MoveTo(least->end);
    side.behind = least;
    side.behindKnown = true;
    return least;
}

std::optional<MergedRecord> MergeCursor::Previous() {
    error_.clear();
    std::optional<MergedRecord> greatest;
    for (size_t i = 0; i < sides_.size(); ++i) {
        Side& side = *sides_[i];
        if (!side.behindKnown) {
            side.behind = RecordBefore(i, side.at);
            side.behindKnown = error_.empty();
        }
        // The mirror of Next: of equal times, the source given last goes back first.
        if (side.behind && (!greatest || side.behind->ms >= greatest->ms)) greatest = side.behind;
    }
    if (!greatest || !error_.empty()) return std::nullopt;
    Side& side = *sides_[greatest->source];
    side.MoveTo(greatest->start);
    side.ahead = greatest;
    side.aheadKnown = true;
    return greatest;
}

} // namespace lp
