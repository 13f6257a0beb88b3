// Where decoding a compressed file can start again: points of its decoded bytes, in order, each
// with what it takes to decode from there (a gzip file's checkpoints, an xz file's blocks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace lp {

// How a decoding from a point ended: whole up to where it was asked, or why not.
struct DecodeResult {
    enum class Status {
        Done,
        Refused,    // the output refused a piece (it says why: a full disk)
        Invalid,    // the data is not valid there
        Cut,        // the data ends before it should
        ReadFailed, // the compressed file could not be read
        NoMemory,
    };
    Status status = Status::Done;
    std::string why; // "the gzip data is not valid at byte 1,234: invalid distance too far back"
    explicit operator bool() const { return status == Status::Done; }
    static DecodeResult Failed(Status status, std::string why) { return {status, std::move(why)}; }
};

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
    // `until`, handing them to `out`; how it ended. Its reads, and its buffers, go through the
    // platform's fault switches.
    virtual DecodeResult Decode(int fd, size_t point, uint64_t until, const Output& out) const = 0;
    // The memory the points take.
    virtual uint64_t Bytes() const = 0;
};

} // namespace lp
