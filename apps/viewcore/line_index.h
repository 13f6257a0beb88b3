// Line numbers of a file of any size without splitting it into lines: one sequential pass counts
// line ends and keeps a checkpoint (offset, lines before it) about every 64 KB, so the index of
// a gigabyte costs about 256 KB. A position's line number, or a line's first byte, is found
// from the nearest checkpoint by reading at most one checkpoint interval.
//
// The pass may run on a worker thread while the viewer asks questions: Extend appends under a
// lock, and the answers cover only what has been counted so far.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scan_thread.h"

namespace lp {

class LineIndex {
  public:
    static constexpr uint64_t kCheckpointBytes = 64 * 1024;

    // Counts the line ends of [Counted(), size) of the source. Stops early, keeping what it
    // counted, when `stop` becomes true or a read fails (error() says why); returns whether it
    // reached `size`. Calling it
    // again with a larger size continues (a growing file); a smaller size is a new file and
    // needs Reset first.
    bool Extend(const SourceReader& reader, uint64_t size, const std::atomic<bool>* stop = nullptr,
                ProgressNotice* notice = nullptr);
    void Reset();
    // Adds a checkpoint interval counted elsewhere (on a remote file's host): the `bytes` after
    // Counted(), a whole interval but for the file's last, holding `ends` line ends.
    void AddCounted(uint64_t bytes, uint64_t ends);
    // Why the count last stopped on a read that failed; empty when none did.
    std::string error() const;

    // Bytes counted so far, and the number of line ends among them.
    uint64_t Counted() const { return counted_.load(std::memory_order_acquire); }
    uint64_t LineEnds() const;

    // The 1-based number of the line that holds byte `pos`, once `pos` is counted.
    std::optional<uint64_t> LineOf(const SourceReader& reader, uint64_t pos) const;
    // The offset of the first byte of 1-based line `line`, once its start is counted.
    std::optional<uint64_t> StartOfLine(const SourceReader& reader, uint64_t line) const;

    // The line numbers of ascending positions (a page's lines): each counted on from the one
    // before when they are near, else from its checkpoint; unset where not yet counted.
    std::vector<std::optional<uint64_t>> LinesOf(const SourceReader& reader,
                                                 const std::vector<uint64_t>& sorted) const;

    size_t MemoryBytes() const;

    // What the first bytes above 0x7F that the pass met are, once it has met any: the pass
    // looks for them only when asked to (a file whose samples held none), and stops at the first.
    enum class Text { NoneYet, Utf8, Other };
    void WatchText() { watchText_.store(true, std::memory_order_relaxed); }
    bool WatchingText() const {
        return watchText_.load(std::memory_order_relaxed) && FirstNonAscii() == Text::NoneYet;
    }
    Text FirstNonAscii() const { return text_.load(std::memory_order_acquire); }
    // The interval of [at, at + n) judged, as the pass judges an interval that holds a byte
    // above 0x7F.
    void JudgeText(const char* data, size_t n);
    // Whether the pass has met an LF without a CR before it: asked for of a file whose samples
    // held only CR LF ends (a bare LF anywhere makes it an LF file).
    void WatchBareLf() { watchBareLf_.store(true, std::memory_order_relaxed); }
    bool WatchingBareLf() const {
        return watchBareLf_.load(std::memory_order_relaxed) && !BareLfFound();
    }
    bool BareLfFound() const { return bareLf_.load(std::memory_order_acquire); }
    void FoundBareLf() { bareLf_.store(true, std::memory_order_release); }

  private:
    struct Checkpoint {
        uint64_t offset;      // a multiple of kCheckpointBytes
        uint64_t linesBefore; // line ends in [0, offset)
    };
    Checkpoint Nearest(uint64_t pos) const;
    bool Failed(std::string why);

    mutable std::mutex lock_;
    std::vector<Checkpoint> checkpoints_{{0, 0}};
    uint64_t lineEnds_ = 0;
    std::string error_;
    std::atomic<uint64_t> counted_{0};
    std::atomic<bool> watchText_{false};
    std::atomic<Text> text_{Text::NoneYet};
    std::atomic<bool> watchBareLf_{false}, bareLf_{false};
};

// A line index of one file counted on a worker thread, so that the first page never waits for
// it: started when the file is opened, continued when it grows.
class BackgroundLineIndex {
  public:
    // `progress`, when given, is called on the worker thread as the count goes on (at most
    // every 30 ms) and when it reaches its size.
    explicit BackgroundLineIndex(std::shared_ptr<const Source> source,
                                 std::function<void()> progress = {})
        : progress_(progress), notice_(std::move(progress)), scan_(std::move(source)) {}
    BackgroundLineIndex(const BackgroundLineIndex&) = delete;
    BackgroundLineIndex& operator=(const BackgroundLineIndex&) = delete;

    // Counts on to `size` bytes of the file (it grew).
    void CountTo(uint64_t size);
    // Bytes counted and the size being counted to.
    uint64_t Counted() const { return index_.Counted(); }
    // The host the first count is made on, or was made on ("web1"); empty when it is made here.
    std::string CountedOn() const {
        std::lock_guard hold(wayLock_);
        return countedOn_;
    }
    uint64_t Target() const { return target_; }
    std::optional<uint64_t> LineOf(uint64_t pos) const {
        return index_.LineOf(scan_.reader(), pos);
    }
    std::optional<uint64_t> StartOfLine(uint64_t line) const {
        return index_.StartOfLine(scan_.reader(), line);
    }
    std::vector<std::optional<uint64_t>> LinesOf(const std::vector<uint64_t>& sorted) const {
        return index_.LinesOf(scan_.reader(), sorted);
    }
    const LineIndex& index() const { return index_; }
    LineIndex& index() { return index_; }

  private:
    LineIndex index_;
    uint64_t target_ = 0;
    mutable std::mutex wayLock_;
    std::string countedOn_;
    std::function<void()> progress_;
    ProgressNotice notice_;
    ScanThread scan_;
};

// The number of '\n' bytes in [data, data + n), counted 16 bytes at a time where the machine
// allows it.
uint64_t CountLineEnds(const char* data, size_t n);

// The line counts of several sources (a merge's), made one source after another on one worker
// thread: a worker a source would take the cores the window needs while its first page is
// made.
class SourceLineCounts {
  public:
    explicit SourceLineCounts(std::vector<std::shared_ptr<const Source>> sources);
    ~SourceLineCounts() { Stop(); }
    SourceLineCounts(const SourceLineCounts&) = delete;
    SourceLineCounts& operator=(const SourceLineCounts&) = delete;

    // Counts each source on to its size now (they grew).
    void CountOn();
    size_t size() const { return counts_.size(); }
    // The 1-based number of source `i`'s line that holds byte `pos`, once counted.
    std::optional<uint64_t> LineOf(size_t i, uint64_t pos) const {
        return i < counts_.size() ? counts_[i]->index.LineOf(counts_[i]->reader, pos)
                                  : std::nullopt;
    }

  private:
    void Stop();
    struct Count {
        explicit Count(std::shared_ptr<const Source> source) : reader(std::move(source)) {}
        SourceReader reader;
        LineIndex index;
    };
    std::vector<std::unique_ptr<Count>> counts_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

} // namespace lp
