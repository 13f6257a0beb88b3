#include "gzip_index.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <zlib.h>

#include "source.h"
#include "w16.h"

namespace lp {
namespace {

constexpr size_t kWindow = 32 * 1024; // how far back a deflate block may refer
constexpr size_t kIn = 256 * 1024;
constexpr size_t kOut = size_t(1) << 20;

// An inflater that ends with its scope.
struct Inflater {
    z_stream z{};
    bool ready;
    explicit Inflater(int bits) : ready(inflateInit2(&z, bits) == Z_OK) {}
    ~Inflater() {
        if (ready) inflateEnd(&z);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

} // namespace

bool GzipIndex::Add(uint64_t in, int bits, uint64_t out, const unsigned char* window, size_t n) {
    Point p{in, bits, out, {}};
    if (!w16MayAllocate()) return false;
    if (n > 0) {
        uLongf packed = compressBound(uLong(n));
        p.window.resize(packed);
        // A window that cannot be kept (no memory) makes no point: decoding from a point
        // without the bytes it refers back to would fail.
        if (compress2(p.window.data(), &packed, window, uLong(n), 1) != Z_OK) return false;
        p.window.resize(packed);
        p.window.shrink_to_fit();
    }
    std::lock_guard hold(lock_);
    bytes_ += sizeof(Point) + p.window.size();
    points_.push_back(std::move(p));
    return true;
}

GzipIndex::Pass GzipIndex::Build(int fd, const Output& out,
                                 const std::function<void(size_t)>& added,
                                 const std::atomic<bool>& stop, std::string& why) {
    // Gzip headers and trailers are read by zlib: each member's check is verified.
    Inflater inflater(15 + 16);
    z_stream& z = inflater.z;
    if (!inflater.ready) {
        why = "no memory for the gzip decoder";
        return Pass::Invalid;
    }
    std::vector<unsigned char> input(kIn), output(kWindow + kOut);
    uint64_t read = 0, made = 0, lastPoint = 0;
    size_t have = 0;    // bytes in `output`; the last 32 KB of them refer back for the next
    bool whole = false; // the input so far ends with a whole member
    while (!stop.load(std::memory_order_relaxed)) {
        if (z.avail_in == 0) {
            const ReadResult got =
                ReadFileAt(fd, reinterpret_cast<char*>(input.data()), input.size(), read);
            if (got.failed()) {
                why = "the file could not be read: " + got.error;
                return Pass::Invalid;
            }
            if (got.bytes == 0) return whole ? Pass::Whole : Pass::Short;
            z.next_in = input.data();
            z.avail_in = uInt(got.bytes);
            read += got.bytes;
        }
        if (whole) {
            // Zero bytes after the last member (a padded copy) end the data, as gzip takes
            // them; other bytes begin the next member, or are no gzip data.
            while (z.avail_in > 0 && *z.next_in == 0) {
                ++z.next_in;
                --z.avail_in;
            }
            if (z.avail_in == 0) continue;
            if (*z.next_in != 0x1F) {
                why = "the bytes at byte " + std::to_string(read - z.avail_in) +
                      ", after the last gzip member, are no gzip data";
                return Pass::Invalid;
            }
            inflateReset(&z);
            whole = false;
        }
        if (have == output.size()) {
            std::memmove(output.data(), output.data() + have - kWindow, kWindow);
            have = kWindow;
        }
        z.next_out = output.data() + have;
        z.avail_out = uInt(output.size() - have);
        // Stops at each block's end, where a point may go.
        const int rc = inflate(&z, Z_BLOCK);
        const size_t n = output.size() - have - z.avail_out;
        if (n > 0 && !out(reinterpret_cast<const char*>(output.data() + have), n))
            return Pass::Refused;
        have += n;
        made += n;
        if (rc == Z_STREAM_END) {
            whole = true;
            continue;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            why = std::string("the gzip data is not valid: ") + (z.msg ? z.msg : "");
            return Pass::Invalid;
        }
        // At a block's end (or just after a member's header), not after the last block.
        const bool boundary = (z.data_type & 0xC0) == 0x80;
        if (boundary && (Points() == 0 || made - lastPoint >= spacing_)) {
            const size_t w = std::min(have, kWindow);
            if (Add(read - z.avail_in, z.data_type & 7, made, output.data() + have - w, w)) {
                lastPoint = made;
                if (added) added(Points() - 1);
            }
        }
    }
    return Pass::Stopped;
}

DecodeResult GzipIndex::Decode(int fd, size_t point, uint64_t until, const Output& out) const {
    using Status = DecodeResult::Status;
    Point p;
    {
        std::lock_guard hold(lock_);
        if (point >= points_.size())
            return DecodeResult::Failed(Status::Invalid,
                                        "no decoding point " + std::to_string(point));
        p = points_[point];
    }
    // From a block's start: raw deflate, primed with the bits of the byte before and the window.
    Inflater inflater(-15);
    z_stream& z = inflater.z;
    if (!inflater.ready || !w16MayAllocate())
        return DecodeResult::Failed(Status::NoMemory, "no memory for the gzip decoder");
    uint64_t at = p.in, made = p.out;
    const auto invalid = [&](const char* what) {
        return DecodeResult::Failed(Status::Invalid,
                                    "the gzip data is not valid at byte " +
                                        std::to_string(at - z.avail_in) +
                                        (what && *what ? ": " + std::string(what) : std::string()));
    };
    if (p.bits > 0) {
        char before = 0;
        const ReadResult got = ReadFileAt(fd, &before, 1, p.in - 1);
        if (got.failed()) return DecodeResult::Failed(Status::ReadFailed, got.error);
        if (got.bytes != 1) return invalid("the file ends before its point");
        inflatePrime(&z, p.bits, int(uint8_t(before) >> (8 - p.bits)));
    }
    std::vector<unsigned char> input(kIn), output(std::max(kOut, kWindow));
    if (!p.window.empty()) {
        uLongf n = uLongf(kWindow);
        if (uncompress(output.data(), &n, p.window.data(), uLong(p.window.size())) != Z_OK ||
            inflateSetDictionary(&z, output.data(), uInt(n)) != Z_OK)
            return DecodeResult::Failed(Status::NoMemory, "a decoding point's window is lost");
    }
    bool raw = true;
    std::string readError;
    // Takes the next input when all is used: false at the file's end or a failed read.
    const auto more = [&] {
        if (z.avail_in > 0) return true;
        const ReadResult got =
            ReadFileAt(fd, reinterpret_cast<char*>(input.data()), input.size(), at);
        readError = got.error;
        z.next_in = input.data();
        z.avail_in = uInt(got.bytes);
        at += got.bytes;
        return got.bytes > 0;
    };
    const auto cut = [&] {
        if (!readError.empty()) return DecodeResult::Failed(Status::ReadFailed, readError);
        return DecodeResult::Failed(Status::Cut,
                                    "the gzip data is cut short at byte " + std::to_string(at));
    };
    while (made < until) {
        const bool fed = more();
        if (!readError.empty()) return cut();
        const auto room = uInt(std::min<uint64_t>(output.size(), until - made));
        z.next_out = output.data();
        z.avail_out = room;
        const int rc = inflate(&z, Z_NO_FLUSH);
        const size_t n = room - z.avail_out;
        if (n > 0 && !out(reinterpret_cast<const char*>(output.data()), n))
            return DecodeResult::Failed(Status::Refused, {});
        made += n;
        if (rc == Z_STREAM_END) {
            if (raw) {
                // The member's 8-byte trailer, then the next member read as gzip.
                for (size_t skip = 8; skip > 0;) {
                    if (!more()) return made >= until ? DecodeResult{} : cut();
                    const size_t take = std::min<size_t>(skip, z.avail_in);
                    z.next_in += take;
                    z.avail_in -= uInt(take);
                    skip -= take;
                }
                if (inflateReset2(&z, 15 + 16) != Z_OK)
                    return DecodeResult::Failed(Status::NoMemory, "no memory for the gzip decoder");
                raw = false;
            } else {
                inflateReset(&z);
            }
            continue;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) return invalid(z.msg);
        if (n == 0 && !fed) return cut(); // the data ends early
    }
    return {};
}

size_t GzipIndex::Points() const {
    std::lock_guard hold(lock_);
    return points_.size();
}

uint64_t GzipIndex::PointOffset(size_t i) const {
    std::lock_guard hold(lock_);
    return i < points_.size() ? points_[i].out : UINT64_MAX;
}

size_t GzipIndex::PointAt(uint64_t offset) const {
    std::lock_guard hold(lock_);
    const auto after = std::upper_bound(points_.begin(), points_.end(), offset,
                                        [](uint64_t o, const Point& p) { return o < p.out; });
    return after == points_.begin() ? 0 : size_t(after - points_.begin() - 1);
}

uint64_t GzipIndex::Bytes() const {
    std::lock_guard hold(lock_);
    return bytes_;
}

} // namespace lp
