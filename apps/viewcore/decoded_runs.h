// The decoded bytes of a compressed file, kept in a private file as runs between its decoding
// points, without keeping them all: the pass writes each run as it decodes it, a reader holds
// the runs of the range it reads (through the platform's file makers), and a run that is not
// there is decoded again from its point. Runs that nothing holds go once more than `budget` bytes
// are there, the least lately used first, their blocks punched out of the file: the file keeps
// about `budget` bytes however large the decoded data, and its size is always the whole.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "decoding_points.h"
#include "w16.h"

namespace lp {

class DecodedRuns {
  public:
    // `file` is the private file, `source` the compressed file, both open for as long as this is.
    DecodedRuns(int file, int source, const DecodingPoints& index, uint64_t budget);
    ~DecodedRuns();
    DecodedRuns(const DecodedRuns&) = delete;
    DecodedRuns& operator=(const DecodedRuns&) = delete;

    // The pass's news: it has written up to decoded offset `end`; a point was added (the run
    // before it is whole); it ended (the last run is whole).
    void Wrote(uint64_t end);
    void PointAdded();
    void PassEnded();

    // Makes [offset, offset + count) readable and keeps it so until Release: a hold (> 0), or
    // 0 when a run could not be made (the disk is full, the data is not valid there), with
    // the reason kept for Failure.
    int64_t Hold(int64_t offset, int64_t count);
    void Release(int64_t hold);
    // How many runs were decoded again.
    uint64_t Remade() const;
    // Why the last run that could not be made failed; empty when none has. With `take`, the
    // reason is cleared.
    std::string Failure(bool take);

  private:
    enum class State { Absent, Making, There };
    struct Run {
        State state = State::There; // the pass writes each run
        int holds = 0;
        uint64_t used = 0; // when it was last held
    };
    uint64_t RunStart(size_t i) const { return index_.PointOffset(i); }
    uint64_t RunEnd(size_t i) const;
    bool Whole(size_t i) const { return i + 1 < runs_.size() || ended_; }
    // Decodes run i again into the file: empty, or why it could not.
    std::string Make(size_t i);
    void LetGo(size_t first, size_t last);
    void Evict();

    const int file_, source_;
    const DecodingPoints& index_;
    uint64_t budget_;
    W16FileMaker maker_{};
    mutable std::mutex lock_;
    std::condition_variable made_;
    std::vector<Run> runs_;
    uint64_t end_ = 0, kept_ = 0, clock_ = 0, remade_ = 0;
    bool ended_ = false;
    std::string failure_;
    std::map<int64_t, std::pair<size_t, size_t>> holds_;
    int64_t nextHold_ = 1;
};

} // namespace lp
