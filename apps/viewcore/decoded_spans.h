// The decoded bytes of a compressed file, kept in a private file as spans between its decoding
// points, without keeping them all: the pass writes each span as it decodes it, a reader holds
// the spans of the range it reads (through the platform's file makers), and a span that is not
// there is decoded again from its point. Spans that nothing holds go once more than `budget` bytes
// are there, the least lately used first, their blocks punched out of the file: the file keeps
// about `budget` bytes however large the decoded data, and its size is always the whole.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "decoding_points.h"
#include "w16.h"

namespace lp {

class DecodedSpans {
  public:
    // `file` is the private file, `source` the gzip file, both open for as long as this is.
    DecodedSpans(int file, int source, const DecodingPoints& index, uint64_t budget);
    ~DecodedSpans();
    DecodedSpans(const DecodedSpans&) = delete;
    DecodedSpans& operator=(const DecodedSpans&) = delete;

    // The pass's news: it has written up to decoded offset `end`; a point was added (the span
    // before it is whole); it ended (the last span is whole).
    void Wrote(uint64_t end);
    void PointAdded();
    void PassEnded();

    // Makes [offset, offset + count) readable and keeps it so until Release: a hold (> 0), or
    // 0 when a span could not be made (the disk is full, the data is not valid there).
    int64_t Hold(int64_t offset, int64_t count);
    void Release(int64_t hold);
    // How many spans were decoded again.
    uint64_t Remade() const;

  private:
    enum class State { Absent, Making, There };
    struct Span {
        State state = State::There; // the pass writes each span
        int holds = 0;
        uint64_t used = 0; // when it was last held
    };
    uint64_t SpanStart(size_t i) const { return index_.PointOffset(i); }
    uint64_t SpanEnd(size_t i) const;
    bool Whole(size_t i) const { return i + 1 < spans_.size() || ended_; }
    bool Make(size_t i);
    void LetGo(size_t first, size_t last);
    void Evict();

    const int file_, source_;
    const DecodingPoints& index_;
    uint64_t budget_;
    W16FileMaker maker_{};
    mutable std::mutex lock_;
    std::condition_variable made_;
    std::vector<Span> spans_;
    uint64_t end_ = 0, kept_ = 0, clock_ = 0, remade_ = 0;
    bool ended_ = false;
    std::map<int64_t, std::pair<size_t, size_t>> holds_;
    int64_t nextHold_ = 1;
};

} // namespace lp
