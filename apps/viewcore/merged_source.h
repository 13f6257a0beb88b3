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

// The merged source of `inputs` (a name for each, as the status and the title call them);
// null, with the reason in `error`, when its private file cannot be made.
std::shared_ptr<Source> MakeMergedSource(std::vector<MergeInput> inputs,
                                         std::vector<std::string> names, std::string* error,
                                         MergedLimits limits = {});

} // namespace lp
