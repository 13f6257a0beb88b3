// Random access into an xz file of several blocks (as a threaded xz makes them): the file's own
// index, read from its end, tells where each block starts, compressed and decoded, and a block
// decodes on its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "decoding_points.h"

namespace lp {

class XzBlocks final : public DecodingPoints {
  public:
    // The blocks of the xz file open as `fd`; null for a file of one block (nowhere to start
    // but its start), of a block over 2 MiB decoded (xz decodes some 50-100 MB a second, and a
    // jump into a block decodes it: a threaded xz's blocks of 24 MiB would take half a second;
    // such a file is kept whole), or whose index cannot be read.
    static std::unique_ptr<XzBlocks> Read(int fd);

    size_t Points() const override { return blocks_.size(); }
    uint64_t PointOffset(size_t i) const override;
    size_t PointAt(uint64_t offset) const override;
    DecodeResult Decode(int fd, size_t point, uint64_t until, const Output& out) const override;
    uint64_t Bytes() const override { return blocks_.size() * sizeof(Block); }

  private:
    struct Block {
        uint64_t in;  // the block header's offset in the file
        uint64_t out; // the decoded offset
        int check;    // the stream's check, which the block header does not say
    };
    std::vector<Block> blocks_;
};

} // namespace lp
