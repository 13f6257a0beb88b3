// The bytes of a pipe or a device, kept in a private file as they arrive, so that the engine
// reads them as it reads a growing file: an unlinked file in $XDG_RUNTIME_DIR (else $TMPDIR,
// else /tmp; a compressed file's decoded bytes in $TMPDIR, else /var/tmp), named for the
// engine and the scans by /proc/self/fd. Memory stays flat however
// much arrives: the bytes go through one buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "decoders.h"

namespace lp {

class Spool {
  public:
    // Reads `input` (which it takes over and closes) on a worker thread until it ends.
    // `notice` is called on that thread as bytes arrive (at most every 30 ms) and at the end;
    // `name` is what the status calls the source ("standard input").
    // With a compression, the bytes kept are the input decoded.
    Spool(int input, std::string name, std::function<void()> notice = {},
          Compression compression = Compression::None);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // The spool file's name, or empty when it could not be made (error() says why).
    const std::string& path() const { return path_; }
    const std::string& name() const { return name_; }
    uint64_t Bytes() const { return bytes_.load(std::memory_order_acquire); }
    bool Ended() const { return ended_.load(std::memory_order_acquire); }
    // Why the spool stopped before its input ended (a full disk, a read that failed); empty
    // while it goes on or when the input ended.
    std::string error() const;
    // "standard input: 12.3 MB, still arriving", "... 12.3 MB, ended"; of a compressed file
    // "syslog.2.gz (gzip): 12.3 MB decoded, decoding"; or why it stopped.
    std::string StatusText() const;

  private:
    void Run(std::function<void()> notice);

    std::string name_, path_;
    Compression compression_;
    int input_ = -1, file_ = -1;
    std::atomic<uint64_t> bytes_{0};
    std::atomic<bool> ended_{false}, stop_{false};
    mutable std::mutex lock_;
    std::string error_;
    std::thread worker_;
};

// "12.3 MB": a size as the status writes it.
std::string SizeText(uint64_t bytes);

} // namespace lp
