// The merge of several logs by time (merge_cursor.h) as one made file the engine reads as it
// reads any file. Every record of every source lies in it once, so its size is the sum of the
// sources' sizes (and a line end for a source whose last line has none), and the position of
// a cut in it is the sum of the cut's positions: a byte position of the merge is found by
// bisecting over time for the cut whose sum lies just before it, then stepping the merge. Its
// pages are made when they are read (w16SetFileMaker), from the cut of the page before when
// the reads go on, and at most `keptBytes` of them are kept.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "merge_cursor.h"
#include "source.h"

namespace lp {

struct MergedLimits {
    uint64_t keptBytes = uint64_t(64) << 20; // the pages kept, at most about
    // A cut met this close before a position is stepped from, not bisected for.
    uint64_t nearBytes = 256 * 1024;
};

// One record as it lies in the merge: its first byte there, and where it lies in its source.
struct MergedSpan {
    uint64_t position = 0; // in the merge
    size_t source = 0;
    uint64_t start = 0, end = 0; // in the source, its line ends included
};

// What a merged source tells beyond its bytes: its sources, and where their lines lie in it.
// Each call reads the sources; any thread may make them.
class MergedFile {
  public:
    virtual ~MergedFile() = default;
    virtual std::vector<MergeInput> Inputs() const = 0;
    virtual std::string InputName(size_t source) const = 0;
    // The first and last instants stamped.
    virtual int64_t FirstInstant() const = 0;
    virtual int64_t LastInstant() const = 0;
    // Where the line of `source` that starts at `lineStart` lies in the merge; none when it
    // lies in none of its records or a read failed.
    virtual std::optional<uint64_t> PositionOf(size_t source, uint64_t lineStart) const = 0;
    // Each source's position at the last record boundary at or before `position`.
    virtual std::optional<std::vector<uint64_t>> CutAt(uint64_t position) const = 0;
    // The time of the record that holds `position`, on the first source's clock (as the merge
    // goes to times); none before the first stamp or on a failed read.
    virtual std::optional<int64_t> TimeAt(uint64_t position) const = 0;
    // The records that cover [from, to) of the merge, in its order.
    virtual std::vector<MergedSpan> Spans(uint64_t from, uint64_t to) const = 0;
};

// The merge a source is, or null for any other source.
const MergedFile* MergedFileOf(const Source* source);

// The merged source of `inputs` (a name for each, as the status and the title call them);
// null, with the reason in `error`, when its private file cannot be made.
std::shared_ptr<Source> MakeMergedSource(std::vector<MergeInput> inputs,
                                         std::vector<std::string> names, std::string* error,
                                         MergedLimits limits = {});

} // namespace lp
