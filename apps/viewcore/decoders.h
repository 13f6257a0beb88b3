// Compressed files, recognised by their first bytes: gzip (one member or several, as logrotate
// writes them), zstd, xz and bzip2, decoded through their own libraries as a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lp {

enum class Compression { None, Gzip, Zstd, Xz, Bzip2 };

// The compression whose magic bytes begin bytes[0, n).
Compression CompressionOf(const unsigned char* bytes, size_t n);
// Whether bytes[0, n) are too few to tell: they begin some compression's magic bytes, not whole.
bool MayBeginMagic(const unsigned char* bytes, size_t n);
// The compression of the file at `path` (None for one that cannot be read).
Compression CompressionOfFile(const std::string& path);
const char* CompressionName(Compression c);

// One stream's decoding: compressed bytes in, decoded bytes out as they come.
class Decoder {
  public:
    virtual ~Decoder() = default;
    // Decodes bytes[0, n), handing what it decodes to `out`; false, with error() set, when the
    // data is not valid.
    virtual bool Feed(const char* bytes, size_t n,
                      const std::function<bool(const char*, size_t)>& out) = 0;
    // Whether the input may end here: the last stream was whole.
    virtual bool Whole() const = 0;
    const std::string& error() const { return error_; }

  protected:
    std::string error_;
};

std::unique_ptr<Decoder> MakeDecoder(Compression c);

} // namespace lp
