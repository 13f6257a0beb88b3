// A picture of a log over time: the lines that fall in each stretch of time, and the matching
// lines among them. It is estimated from samples of the time at places of the file, taken on a
// worker thread in rounds that grow, so that a coarse picture comes at once on a file of any
// size and sharpens; where the line index has counted, its counts replace the estimates.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "scan_thread.h"
#include "time_stamps.h"

namespace lp {

// The sampler of a log's times: the time at places of the source, taken in rounds on a worker.
class TimeSampler {
  public:
    // Samples the source as it is now; `notice` is called on the worker's thread as rounds of
    // samples come in.
    TimeSampler(std::shared_ptr<const Source> source, const StampReader& reader,
                std::function<void()> notice);
    ~TimeSampler();
    TimeSampler(const TimeSampler&) = delete;
    TimeSampler& operator=(const TimeSampler&) = delete;

    // The samples so far, by position (and by time, short disorder aside).
    std::vector<TimeSample> Samples() const;
    bool Done() const { return done_; }
    // Why the sampling stopped short: a read that failed; empty when none did.
    std::string error() const;
    // The size of the file sampled.
    uint64_t size() const { return scan_.size(); }

    static constexpr size_t kMostSamples = 4096;

  private:
    void Run();

    StampReader reader_;
    std::function<void()> notice_;
    mutable std::mutex mutex_;
    std::vector<TimeSample> samples_;
    std::string error_;
    std::atomic<bool> done_{false};
    ScanThread scan_; // last: its worker stops before the members it uses go
};

struct Histogram {
    int64_t first = 0; // the first bucket's start, ms
    int64_t width = 1; // ms a bucket spans
    int64_t last = 0;  // the time of the last line sampled (the file's last, once sampled)
    std::vector<double> lines, matches;
    // A merge's lines, source by source (their sum is `lines`); empty for any other file.
    std::vector<std::vector<double>> sources;
    int64_t BucketStart(size_t i) const { return first + int64_t(i) * width; }
    // The bucket that holds time `ms`, within the histogram.
    size_t BucketOf(int64_t ms) const;
};

// The time of the line at 0-based `position`, between the samples around it.
std::optional<int64_t> TimeAtPosition(std::span<const TimeSample> samples, uint64_t position);

// The lines in [from, to) (0-based positions) when they are known exactly, as the line index
// knows them once it has counted that far.
using LinesBetween = std::function<std::optional<uint64_t>(uint64_t from, uint64_t to)>;

// Up to `buckets` buckets from the first sample's time to the last's. The lines between two
// samples are spread evenly over the time between them; the lines before the first go to the
// first bucket and those after the last to the last. `matches`: the first bytes of matching
// lines, each counted `matchWeight` times (a long list is given as every k-th line).
// `span`, when given, sets the first and the last time in place of the samples' (the common
// span of several sources); with `clip`, lines and matches outside it are left out (a stretch
// zoomed in on) instead of counted in the first and last buckets.
Histogram BuildHistogram(std::span<const TimeSample> samples, uint64_t size, size_t buckets,
                         const LinesBetween& exact, std::span<const uint64_t> matches = {},
                         double matchWeight = 1,
                         std::optional<std::pair<int64_t, int64_t>> span = std::nullopt,
                         bool clip = false);

} // namespace lp
