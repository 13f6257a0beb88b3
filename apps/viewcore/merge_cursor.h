// Several logs read as one in time order, with no index made first: each source's records (a
// stamped line with the lines without a stamp after it: a stack trace, a continuation) are
// merged k ways from a cut, one position a source. A time's cut is found by the time bisection
// in each source (FindTime); from a cut the merge steps forward (the least record after the
// cut) and backward (the greatest before it), so that a page anywhere costs a few reads a
// source. Records of equal times keep the order of their sources, then their files' order: the
// merge of sorted sources is the stable sort of all their records by time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "source.h"
#include "time_stamps.h"

namespace lp {

struct MergeInput {
    std::shared_ptr<const Source> source;
    StampReader stamps; // the source's own format (DetectStamps on its sample)
};

// One record of the merge: the bytes [start, end) of source `source`, its line ends included;
// `ms` is the instant its stamp names (ms since 1970, UTC: a stamp's zone taken off, a stamp
// without one in the local zone), or kNoStamp for lines before a source's first stamp.
struct MergedRecord {
    size_t source = 0;
    uint64_t start = 0, end = 0;
    int64_t ms = 0;
    bool operator==(const MergedRecord&) const = default;
};

// A source as the merge takes it: its stamps recognised from its samples, the year of syslog
// stamps from `modified` (seconds since 1970: the file's, or a decoded file's archive's). None,
// with the reason ("no time stamps to merge by"), for a source the merge cannot order.
std::optional<MergeInput> MergeInputOf(std::shared_ptr<const Source> source,
                                       std::optional<int64_t> modified, std::string* error);

class MergeCursor {
  public:
    static constexpr int64_t kNoStamp = INT64_MIN;

    explicit MergeCursor(std::vector<MergeInput> inputs);
    ~MergeCursor();
    MergeCursor(const MergeCursor&) = delete;
    MergeCursor& operator=(const MergeCursor&) = delete;

    size_t Sources() const { return sides_.size(); }
    // The cut before every record (Home), after every record (End), or before the first
    // record stamped at or after the instant `ms`.
    void Home();
    void End();
    void Seek(int64_t ms);
    // The same, knowing each source's place at an earlier time (`after`) and at a later one
    // (`before`): each source is looked for only between them.
    void SeekBetween(int64_t ms, const std::vector<uint64_t>& after,
                     const std::vector<uint64_t>& before);
    // The record after the cut, and the cut moved past it; none at the end (or on a failed
    // read: error() says why).
    std::optional<MergedRecord> Next();
    // The record before the cut, and the cut moved before it; none at the start.
    std::optional<MergedRecord> Previous();
    // A time as source `source`'s stamps write it (its wall clock) as an instant, and back.
    int64_t ToInstant(size_t source, int64_t wall);
    int64_t ToWall(size_t source, int64_t instant);
    // The record of source `source` that holds its line starting at `lineStart`: the stamped
    // line at or before it, and the lines without a stamp after that. None on a failed read.
    std::optional<MergedRecord> RecordHolding(size_t source, uint64_t lineStart);
    // The record of source `source` that ends at `at` (a line start, or its size).
    std::optional<MergedRecord> RecordEndingAt(size_t source, uint64_t at) {
        error_.clear();
        return RecordBefore(source, at);
    }
    // A record's bytes, from the bytes read to find it when they still hold it; valid until
    // the next call. Empty on a failed read (error() says why).
    std::string_view RecordBytes(const MergedRecord& record);
    // The sources grown since they were opened (or last resized) are read to their new ends;
    // the cut stays.
    void Resize();
    // Each source's size, as the cursor reads it.
    std::vector<uint64_t> Sizes() const;
    // The cut: each source's position.
    std::vector<uint64_t> Cut() const;
    void SetCut(const std::vector<uint64_t>& cut);
    // Why the last step failed; empty when none did.
    const std::string& error() const { return error_; }

  private:
    struct Side;
    // The record starting at `at` (a record's start) of side `i`, or ending at `at`.
    std::optional<MergedRecord> RecordAt(size_t i, uint64_t at);
    std::optional<MergedRecord> RecordBefore(size_t i, uint64_t at);
    // The line of side `i` that starts at `at`: its stamp's time, or none without one; and
    // where the next line starts.
    bool LineAt(size_t i, uint64_t at, std::optional<int64_t>& ms, uint64_t& next);
    // The first stamped line of side `i` in [at, before): its start and (in `ms`) its instant.
    std::optional<uint64_t> FirstStampedFrom(size_t i, uint64_t at, uint64_t before, int64_t& ms);
    // Where the first line of side `i` stamped at or after the instant `ms` starts (its size
    // when none is), by bisection over its positions.
    uint64_t FirstAtOrAfter(size_t i, int64_t ms, uint64_t lo, uint64_t hi);
    // The zone of side `i`'s stamps (ms east of UTC; none: the local zone), from its first.
    std::optional<int64_t> ZoneOf(size_t i);
    // Where the line ending just before `at` (a line start) begins.
    std::optional<uint64_t> LineStartBefore(size_t i, uint64_t at);
    // The bytes [at, at + n) of side `i`, from its buffer when it holds them.
    std::string_view Bytes(size_t i, uint64_t at, size_t n);

    std::vector<std::unique_ptr<Side>> sides_;
    std::string error_;
};

} // namespace lp
