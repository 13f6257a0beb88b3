#include "decoders.h"

#include <algorithm>
#include <bzlib.h>
#include <cstring>
#include <fcntl.h>
#include <lzma.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>
#include <zstd.h>

namespace lp {
namespace {

// 1 MB, the most `out` gets in one call; it fits the 32-bit counts of zlib and bzip2.
constexpr size_t kOut = size_t(1) << 20;

class GzipDecoder final : public Decoder {
  public:
    GzipDecoder() { inflateInit2(&z_, 15 + 16); }
    ~GzipDecoder() override { inflateEnd(&z_); }
    bool Feed(const char* bytes, size_t n,
              const std::function<bool(const char*, size_t)>& out) override {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
        z_.avail_in = uInt(n);
        while (z_.avail_in > 0) {
            // A member ended and bytes follow: zero bytes (a padded copy) end the data, as
            // gzip takes them; other bytes begin the next member, or are no gzip data.
            if (ended_) {
                while (z_.avail_in > 0 && *z_.next_in == 0) {
                    ++z_.next_in;
                    --z_.avail_in;
                    ++fed_;
                }
                if (z_.avail_in == 0) break;
                if (*z_.next_in != 0x1F) {
                    error_ = "the bytes at byte " + std::to_string(fed_) +
                             ", after the last gzip member, are no gzip data";
                    return false;
                }
                inflateReset(&z_);
                ended_ = false;
            }
            const uInt before = z_.avail_in;
            z_.next_out = reinterpret_cast<Bytef*>(buffer_.data());
            z_.avail_out = uInt(buffer_.size());
            const int rc = inflate(&z_, Z_NO_FLUSH);
            fed_ += before - z_.avail_in;
            const size_t made = buffer_.size() - z_.avail_out;
            if (made > 0 && !out(buffer_.data(), made)) return false;
            if (rc == Z_STREAM_END) {
                ended_ = true;
                continue;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                error_ = std::string("the gzip data is not valid: ") + (z_.msg ? z_.msg : "");
                return false;
            }
            if (rc == Z_BUF_ERROR && made == 0) break;
        }
        return true;
    }
    bool Whole() const override { return ended_; }

  private:
    z_stream z_{};
    bool ended_ = false;
    uint64_t fed_ = 0; // the compressed bytes taken so far
    std::vector<char> buffer_ = std::vector<char>(kOut);
};

class ZstdDecoder final : public Decoder {
  public:
    ZstdDecoder() : stream_(ZSTD_createDStream()) { ZSTD_initDStream(stream_); }
    ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }
    bool Feed(const char* bytes, size_t n,
              const std::function<bool(const char*, size_t)>& out) override {
        ZSTD_inBuffer in{bytes, n, 0};
        while (in.pos < in.size) {
            ZSTD_outBuffer o{buffer_.data(), buffer_.size(), 0};
            // After a frame ends, the next call starts on the following one by itself, so no reset
            // is needed.
            const size_t rc = ZSTD_decompressStream(stream_, &o, &in);
            if (ZSTD_isError(rc)) {
                error_ = std::string("the zstd data is not valid: ") + ZSTD_getErrorName(rc);
                return false;
            }
            // Set anew by each call: a second frame that is cut short turns it back to false.
            whole_ = rc == 0; // a frame ended here
            if (o.pos > 0 && !out(buffer_.data(), o.pos)) return false;
        }
        return true;
    }
    bool Whole() const override { return whole_; }

  private:
    ZSTD_DStream* stream_;
    bool whole_ = false;
    std::vector<char> buffer_ = std::vector<char>(kOut);
};

class XzDecoder final : public Decoder {
  public:
    // The blocks of a file made by a threaded xz (the default since xz 5.6) are decoded on
    // several cores, within 96 MB of buffers (freed once decoded); a file of one block takes one
    // core. Streams one after another (xz -c a b > ab) are decoded one by one, so that what
    // follows the last is told apart: zero padding, or bytes that are no xz data.
    XzDecoder() { ready_ = Start(); }
    ~XzDecoder() override { lzma_end(&s_); }
    bool Feed(const char* bytes, size_t n,
              const std::function<bool(const char*, size_t)>& out) override {
        if (!ready_) {
            error_ = "no memory for the xz decoder";
            return false;
        }
        const auto* next = reinterpret_cast<const uint8_t*>(bytes);
        size_t left = n;
        // An empty feed is the end of the input: the decoder checks the stream is whole. A
        // stream after the first that ends before it made a byte was no stream.
        if (n == 0) {
            if (ended_) return true;
            if (!Code(next, left, LZMA_FINISH, out)) return false;
            if (!whole_ && streamStart_ > 0 && s_.total_out == 0) {
                error_ = NoXzData();
                return false;
            }
            return true;
        }
        while (left > 0) {
            if (ended_) {
                // Stream padding (zero bytes), then the next stream.
                while (left > 0 && *next == 0) ++next, --left, ++fed_;
                if (left == 0) break;
                lzma_end(&s_);
                s_ = LZMA_STREAM_INIT;
                if (!(ready_ = Start())) {
                    error_ = "no memory for the xz decoder";
                    return false;
                }
                ended_ = whole_ = false;
                streamStart_ = fed_;
            }
            if (!Code(next, left, LZMA_RUN, out)) return false;
        }
        return true;
    }
    bool Whole() const override { return whole_; }

  private:
    bool Start() {
        lzma_mt mt{};
        mt.threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        mt.memlimit_threading = uint64_t(96) << 20;
        mt.memlimit_stop = UINT64_MAX;
        return lzma_stream_decoder_mt(&s_, &mt) == LZMA_OK;
    }
    // Decodes from `next` until the input is taken or the stream ends; false with the error.
    bool Code(const uint8_t*& next, size_t& left, lzma_action action,
              const std::function<bool(const char*, size_t)>& out) {
        s_.next_in = next;
        s_.avail_in = left;
        for (;;) {
            s_.next_out = reinterpret_cast<uint8_t*>(buffer_.data());
            s_.avail_out = buffer_.size();
            const lzma_ret rc = lzma_code(&s_, action);
            const size_t made = buffer_.size() - s_.avail_out;
            fed_ += left - s_.avail_in;
            next = s_.next_in;
            left = s_.avail_in;
            if (made > 0 && !out(buffer_.data(), made)) return false;
            if (rc == LZMA_STREAM_END) {
                whole_ = ended_ = true;
                return true;
            }
            if (rc == LZMA_FORMAT_ERROR && streamStart_ > 0) {
                error_ = NoXzData();
                return false;
            }
            if (rc != LZMA_OK) {
                error_ =
                    rc == LZMA_BUF_ERROR ? "the xz data ends early" : "the xz data is not valid";
                return false;
            }
            if (s_.avail_in == 0 && s_.avail_out > 0) return true;
        }
    }

    std::string NoXzData() const {
        return "the bytes at byte " + std::to_string(streamStart_) +
               ", after the end of the xz data, are no xz data";
    }

    lzma_stream s_ = LZMA_STREAM_INIT;
    bool ready_ = false;
    bool whole_ = false, ended_ = false; // the last stream is whole; no stream runs
    uint64_t fed_ = 0, streamStart_ = 0; // compressed bytes taken; where the stream began
    std::vector<char> buffer_ = std::vector<char>(kOut);
};

class Bzip2Decoder final : public Decoder {
  public:
    Bzip2Decoder() { BZ2_bzDecompressInit(&s_, 0, 0); }
    ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&s_); }
    bool Feed(const char* bytes, size_t n,
              const std::function<bool(const char*, size_t)>& out) override {
        s_.next_in = const_cast<char*>(bytes);
        s_.avail_in = unsigned(n);
        while (s_.avail_in > 0) {
            // A stream ended and bytes follow: the next stream (bzip2 -c a b > ab).
            if (ended_) {
                // bzip2 has no reset, so the stream is closed and opened again. The unread input
                // is saved first because the fresh bz_stream clears it; its null allocators select
                // malloc and free.
                BZ2_bzDecompressEnd(&s_);
                char* next = s_.next_in;
                const unsigned left = s_.avail_in;
                s_ = bz_stream{};
                BZ2_bzDecompressInit(&s_, 0, 0);
                s_.next_in = next;
                s_.avail_in = left;
                ended_ = false;
            }
            s_.next_out = buffer_.data();
            s_.avail_out = unsigned(buffer_.size());
            const int rc = BZ2_bzDecompress(&s_);
            const size_t made = buffer_.size() - s_.avail_out;
            if (made > 0 && !out(buffer_.data(), made)) return false;
            if (rc == BZ_STREAM_END) {
                ended_ = true;
                continue;
            }
            if (rc != BZ_OK) {
                error_ = "the bzip2 data is not valid";
                return false;
            }
        }
        return true;
    }
    bool Whole() const override { return ended_; }

  private:
    bz_stream s_{};
    bool ended_ = false;
    std::vector<char> buffer_ = std::vector<char>(kOut);
};

} // namespace

Compression CompressionOf(const unsigned char* b, size_t n) {
    if (n >= 2 && b[0] == 0x1F && b[1] == 0x8B) return Compression::Gzip;
    if (n >= 4 && b[0] == 0x28 && b[1] == 0xB5 && b[2] == 0x2F && b[3] == 0xFD)
        return Compression::Zstd;
    // A zstd skippable frame (as pzstd writes ahead of its frames), which zstd passes over.
    if (n >= 4 && (b[0] & 0xF0) == 0x50 && b[1] == 0x2A && b[2] == 0x4D && b[3] == 0x18)
        return Compression::Zstd;
    if (n >= 6 && std::memcmp(b,
                              "\xFD"
                              "7zXZ\0",
                              6) == 0)
        return Compression::Xz;
    if (n >= 4 && b[0] == 'B' && b[1] == 'Z' && b[2] == 'h' && b[3] >= '1' && b[3] <= '9')
        return Compression::Bzip2;
    return Compression::None;
}

bool MayBeginMagic(const unsigned char* b, size_t n) {
    static const unsigned char kMagics[][6] = {
        {0x1F, 0x8B}, {0x28, 0xB5, 0x2F, 0xFD}, {0xFD, '7', 'z', 'X', 'Z', 0}, {'B', 'Z', 'h'}};
    static const size_t kLengths[] = {2, 4, 6, 4};
    for (size_t m = 0; m < 4; ++m) {
        if (n >= kLengths[m]) continue;
        if (std::memcmp(b, kMagics[m], n) == 0) return true;
    }
    // A zstd skippable frame: 0x184D2A50 to 0x184D2A5F, little-endian.
    static const unsigned char kSkippable[] = {0x50, 0x2A, 0x4D};
    return n < 4 && n > 0 && (b[0] & 0xF0) == 0x50 &&
           std::memcmp(b + 1, kSkippable + 1, n - 1) == 0;
}

Compression CompressionOfFile(const std::string& path) {
    unsigned char first[8] = {};
    // O_NONBLOCK keeps the open from waiting on a named pipe without a writer; pread fails on a
    // pipe, which gives None.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Compression::None;
    const ssize_t n = ::pread(fd, first, sizeof first, 0);
    ::close(fd);
    // n is -1 on failure and must be tested before the cast makes it huge.
    return n > 0 ? CompressionOf(first, size_t(n)) : Compression::None;
}

const char* CompressionName(Compression c) {
    switch (c) {
    case Compression::Gzip:
        return "gzip";
    case Compression::Zstd:
        return "zstd";
    case Compression::Xz:
        return "xz";
    case Compression::Bzip2:
        return "bzip2";
    case Compression::None:
        break;
    }
    return "";
}

// Null for None, so the caller must check before calling Feed.
std::unique_ptr<Decoder> MakeDecoder(Compression c) {
    switch (c) {
    case Compression::Gzip:
        return std::make_unique<GzipDecoder>();
    case Compression::Zstd:
        return std::make_unique<ZstdDecoder>();
    case Compression::Xz:
        return std::make_unique<XzDecoder>();
    case Compression::Bzip2:
        return std::make_unique<Bzip2Decoder>();
    case Compression::None:
        break;
    }
    return nullptr;
}

} // namespace lp
