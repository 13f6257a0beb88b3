// The bytes of a pipe or a device, kept in a private file as they arrive, so that the engine
// reads them as it reads a growing file: an unlinked file in $XDG_RUNTIME_DIR (else $TMPDIR,
// else /tmp; a compressed file's decoded bytes in $TMPDIR, else /var/tmp), named for the
// engine and the scans by /proc/self/fd. Memory stays flat however
// much arrives: the bytes go through one buffer. A gzip file's decoded bytes are indexed as
// they are decoded, as are an xz file's of several blocks by its blocks, and kept only in part
// (decoded_runs.h): the private file holds about 128 MB of them however large the whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "decoded_runs.h"
#include "decoders.h"
#include "gzip_index.h"
#include "scan_thread.h"
#include "source.h"

namespace lp {

// How the decoded bytes of a file with decoding points are kept: a gzip file's point every
// `pointSpacing` decoded bytes (a run is decoded again in some 7 ms, and the points take some
// 0.4% of the decoded size; an xz file's points are its blocks), and about `keptBytes` of them
// in the private file.
struct SpoolLimits {
    uint64_t pointSpacing = uint64_t(2) << 20;
    uint64_t keptBytes = uint64_t(128) << 20;
    // The most a spool writes to its file system (0: the smaller of a tenth of its free space
    // and 20 GB); it stops before that, or before the file system is 95% full, and keeps what
    // it holds.
    uint64_t maxBytes = 0;
};

// "20G", "512M", "64k", "1000": a size in bytes for --spool-max (K, M, G and T are powers of
// 1024); none for anything else, or 0.
std::optional<uint64_t> ParseSize(const std::string& text);

class Spool {
  public:
    // Reads `input` (which it takes over and closes) on a worker thread until it ends.
    // `notice` is called on that thread as bytes arrive (at most every 30 ms) and at the end;
    // `name` is what the status calls the source ("standard input").
    // With a compression, the bytes kept are the input decoded.
    // Without a compression, what arrives is looked at first: a compressed stream (gzip, zstd,
    // xz, bzip2, known by its first bytes) is kept decoded.
    // `from`: what `input` reads, kept for as long as the spool (a remote file's pages).
    Spool(int input, std::string name, std::function<void()> notice = {},
          Compression compression = Compression::None, SpoolLimits limits = {},
          std::shared_ptr<const Source> from = nullptr);
    // A FIFO, opened on the worker thread: its open waits for a writer, which the caller's
    // thread never does. Until one comes, WaitingForWriter().
    Spool(const std::string& fifo, std::string name, std::function<void()> notice = {},
          SpoolLimits limits = {});
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // The spool file's name, or empty when it could not be made (error() says why).
    const std::string& path() const { return path_; }
    const std::string& name() const { return name_; }
    uint64_t Bytes() const { return bytes_.load(std::memory_order_acquire); }
    bool Ended() const { return ended_.load(std::memory_order_acquire); }
    bool WaitingForWriter() const { return waiting_.load(std::memory_order_acquire); }
    // What the bytes kept were decoded from (None: kept as they came).
    Compression compression() const { return compression_.load(std::memory_order_acquire); }
    // When a file decoded was last changed (seconds since 1970); unset for a pipe.
    std::optional<int64_t> InputModified() const { return inputModified_; }
    // Whether a file decoded has been written to since the spool began (its size or change
    // time differ): parts let go cannot be decoded again from it.
    bool InputRewritten() const;
    // Whether the input is a device (else a pipe or a file).
    bool FromDevice() const { return device_; }
    // Why the last range that could not be made again failed (a full disk, the archive cut at
    // byte N); empty when none failed. With `take`, cleared: the status says it once.
    std::string MakeFailure(bool take) const;
    // Why the spool stopped before its input ended (a full disk, a read that failed); empty
    // while it goes on or when the input ended.
    std::string error() const;
    // "standard input: 12.3 MB, still arriving", "... 12.3 MB, ended"; of a compressed file
    // "syslog.2.gz (gzip): 12.3 MB decoded, decoding"; or why it stopped.
    std::string StatusText() const;

    // Of a gzip file or an xz file of several blocks: the decoding points and their memory (0
    // for any other source).
    size_t Points() const { return points_ ? points_->Points() : 0; }
    uint64_t IndexBytes() const { return points_ ? points_->Bytes() : 0; }
    // How many runs were decoded again for a read.
    uint64_t Remade() const { return runs_ ? runs_->Remade() : 0; }

  private:
    // Makes the private file; false, with the error set and the spool ended, when it cannot.
    bool MakeFile(Compression compression, const SpoolLimits& limits);
    void Run(std::function<void()> notice);
    // The pass over a gzip file, which leaves its points as it goes.
    void RunIndexed(ProgressNotice& progress, std::string& why,
                    const std::function<bool(const char*, size_t)>& keep);

    std::shared_ptr<const Source> from_; // first: it goes after everything that reads it
    std::string name_, path_, fifo_;
    std::atomic<Compression> compression_;
    std::optional<int64_t> inputModified_;
    int64_t inputSize_ = 0, inputChangedNs_ = 0; // of a file decoded, when the spool began
    int input_ = -1, file_ = -1;
    bool inputRegular_ = false; // read at a position (a file), not as a stream
    uint64_t inputAt_ = 0;
    bool device_ = false;
    std::atomic<uint64_t> bytes_{0};
    std::atomic<bool> ended_{false}, stop_{false}, waiting_{false};
    uint64_t maxBytes_ = 0;   // what the spool writes at most
    uint64_t floorBytes_ = 0; // the free space of its file system it leaves
    std::string limitText_;   // why it stops there: "--spool-max 20.0 GB"
    mutable std::mutex lock_;
    std::string error_;
    // A file with decoding points keeps its decoded bytes as runs, not all of them.
    std::unique_ptr<DecodingPoints> points_;
    GzipIndex* gzip_ = nullptr; // the points, of a gzip file
    size_t addedPoints_ = 0;    // the points whose runs have begun
    std::unique_ptr<DecodedRuns> runs_;
    std::thread worker_;
};

// The bytes of a spool as a source, which takes the spool over: its pass goes on for as long as
// the source lasts.
std::shared_ptr<Source> MakeSpoolSource(std::unique_ptr<Spool> spool);
// The spool behind a source made by MakeSpoolSource, else null.
const Spool* SpoolOf(const Source& source);
// The compression whose magic bytes begin the source (None for one that cannot be read).
Compression CompressionOfSource(const std::shared_ptr<const Source>& source);
// The source decoded (a compressed remote file): a spool reading it, which keeps it.
std::shared_ptr<Source> DecodedSource(const std::shared_ptr<const Source>& source,
                                      Compression compression, std::function<void()> notice = {},
                                      SpoolLimits limits = {});

// "12.3 MB": a size as the status writes it.
std::string SizeText(uint64_t bytes);

} // namespace lp
