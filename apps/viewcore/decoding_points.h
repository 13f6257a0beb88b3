// Where decoding a compressed file can start again: points of its decoded bytes, in order, each
// with what it takes to decode from there (a gzip file's checkpoints, an xz file's blocks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace lp {

class DecodingPoints {
  public:
    virtual ~DecodingPoints() = default;
    using Output = std::function<bool(const char*, size_t)>;

    virtual size_t Points() const = 0;
    // The decoded offset of point `i`.
    virtual uint64_t PointOffset(size_t i) const = 0;
    // The last point at or before decoded offset `offset` (0 with none).
    virtual size_t PointAt(uint64_t offset) const = 0;
    // Decodes the bytes of the file open as `fd` from point `point` up to decoded offset
    // `until`, handing them to `out`; false when the data there is not valid or `out` refused.
    virtual bool Decode(int fd, size_t point, uint64_t until, const Output& out) const = 0;
    // The memory the points take.
    virtual uint64_t Bytes() const = 0;
};

} // namespace lp
