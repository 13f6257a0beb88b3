// Random access into a gzip file: a pass over it keeps, every few MB of decoded bytes, a point
// where decoding can start again (where a deflate block begins: its byte and bit, and the 32 KB
// of decoded bytes a block may refer back to, kept deflated). A range of the decoded bytes is
// then made by decoding from the point at or before it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "decoding_points.h"

namespace lp {

class GzipIndex final : public DecodingPoints {
  public:
    // A point every `spacing` decoded bytes or a little more: the next block's start after them.
    explicit GzipIndex(uint64_t spacing) : spacing_(spacing) {}

    // How a pass ended: at the end of a whole last member; stopped; `out` refused a piece; at
    // data that is not valid (or a read that failed), with `why` set; or with the data cut
    // short.
    enum class Pass { Whole, Stopped, Refused, Invalid, Short };
    // The pass: decodes the gzip file open as `fd` from its start, every
    // member, handing the decoded bytes to `out` in order and adding points as it goes; `added`
    // is told of each point.
    Pass Build(int fd, const Output& out, const std::function<void(size_t)>& added,
               const std::atomic<bool>& stop, std::string& why);
    DecodeResult Decode(int fd, size_t point, uint64_t until, const Output& out) const override;
    size_t Points() const override;
    uint64_t PointOffset(size_t i) const override;
    size_t PointAt(uint64_t offset) const override;
    uint64_t Bytes() const override;

  private:
    struct Point {
        uint64_t in = 0;  // the first whole byte of the block in the file
        int bits = 0;     // the bits of the byte before `in` that the block begins with
        uint64_t out = 0; // the decoded offset
        std::vector<unsigned char> window; // up to 32 KB decoded before, deflated
    };
    // False, adding nothing, when the window cannot be kept.
    bool Add(uint64_t in, int bits, uint64_t out, const unsigned char* window, size_t n);

    const uint64_t spacing_;
    mutable std::mutex lock_;
    std::deque<Point> points_;
    uint64_t bytes_ = 0;
};

} // namespace lp
