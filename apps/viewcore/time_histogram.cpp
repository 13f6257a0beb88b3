#include "time_histogram.h"

#include <algorithm>
#include <cmath>

namespace lp {

TimeSampler::TimeSampler(std::shared_ptr<const Source> source, const StampReader& reader,
                         std::function<void()> notice)
    : reader_(reader), notice_(std::move(notice)), scan_(std::move(source)) {
    if (!scan_.reader().ok()) {
        error_ = scan_.reader().error();
        done_ = true;
        return;
    }
    scan_.Start([this] { Run(); });
}

TimeSampler::~TimeSampler() {
    scan_.Stop();
}

std::vector<TimeSample> TimeSampler::Samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

std::string TimeSampler::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void TimeSampler::Run() {
    const uint64_t size = scan_.size();
    // Rounds of 64, 256, 1024 and 4096 places spread evenly over the file; a round passes the
    // places of the rounds before (i * size / n is the same place as 4i * size / 4n). The
    // last 64 KB are looked at in the first round, so that the picture reaches the end.
    // A read that fails ends the sampling, with its reason: the samples so far stay.
    std::string why;
    for (size_t n = 64; n <= kMostSamples && !scan_.stopping() && why.empty(); n *= 4) {
        std::vector<TimeSample> found;
        for (size_t i = 0; i <= n && !scan_.stopping(); ++i) {
            if (n > 64 && i % 4 == 0) continue;
            const uint64_t from = i == n ? (size > 65536 ? size - 65536 : 0)
                                         : uint64_t((unsigned __int128)size * i / n);
            if (const auto sample = SampleTime(scan_.reader(), size, reader_, from, &why))
                found.push_back(*sample);
            if (!why.empty()) break;
        }
        // The last stamped line itself, so that the picture ends at the log's last time.
        if (n == 64 && !scan_.stopping() && why.empty())
            if (const auto last = LastTimeSample(scan_.reader(), size, reader_, &why))
                found.push_back(*last);
        {
            std::lock_guard lock(mutex_);
            if (!why.empty()) error_ = why;
            samples_.insert(samples_.end(), found.begin(), found.end());
            std::sort(
                samples_.begin(), samples_.end(),
                [](const TimeSample& a, const TimeSample& b) { return a.position < b.position; });
            samples_.erase(std::unique(samples_.begin(), samples_.end(),
                                       [](const TimeSample& a, const TimeSample& b) {
                                           return a.position == b.position;
                                       }),
                           samples_.end());
        }
        if (notice_) notice_();
    }
    done_ = true;
    if (notice_) notice_();
}

size_t Histogram::BucketOf(int64_t ms) const {
    if (lines.empty() || ms <= first) return 0;
    return std::min(size_t((ms - first) / width), lines.size() - 1);
}

std::optional<int64_t> TimeAtPosition(std::span<const TimeSample> samples, uint64_t position) {
    if (samples.empty()) return std::nullopt;
    const auto after =
        std::upper_bound(samples.begin(), samples.end(), position,
                         [](uint64_t p, const TimeSample& s) { return p < s.position; });
    if (after == samples.begin()) return samples.front().ms;
    if (after == samples.end()) return samples.back().ms;
    const TimeSample& a = *(after - 1);
    const TimeSample& b = *after;
    // upper_bound gives a.position <= position < b.position, so the divisor is above zero. With
    // samples at 1000 (0 ms) and 3000 (500 ms), position 1500 has share 0.25 and gets 125 ms.
    const double share = double(position - a.position) / double(b.position - a.position);
    return a.ms + int64_t(std::llround(share * double(std::max<int64_t>(b.ms - a.ms, 0))));
}

Histogram BuildHistogram(std::span<const TimeSample> given, uint64_t size, size_t buckets,
                         const LinesBetween& exact, std::span<const uint64_t> matches,
                         double matchWeight, std::optional<std::pair<int64_t, int64_t>> within,
                         bool clip) {
    Histogram h;
    if (given.empty() || buckets == 0) return h;
    // Short runs out of order are taken as the time reached so far.
    std::vector<TimeSample> samples(given.begin(), given.end());
    for (size_t i = 1; i < samples.size(); ++i)
        samples[i].ms = std::max(samples[i].ms, samples[i - 1].ms);
    h.first = within ? within->first : samples.front().ms;
    const int64_t span = (within ? within->second : samples.back().ms) - h.first + 1;
    h.width = std::max<int64_t>((span + int64_t(buckets) - 1) / int64_t(buckets), 1);
    const size_t count = size_t((span + h.width - 1) / h.width);
    h.lines.assign(count, 0);
    h.matches.assign(count, 0);
    const auto lines = [&](uint64_t from, uint64_t to, double lineBytes) {
        if (to <= from) return 0.0;
        if (const auto known = exact ? exact(from, to) : std::nullopt) return double(*known);
        return double(to - from) / std::max(lineBytes, 1.0);
    };
    const int64_t end = h.first + int64_t(count) * h.width;
    const auto inside = [&](int64_t ms) { return !clip || (ms >= h.first && ms < end); };
    if (inside(samples.front().ms))
        h.lines.front() += lines(0, samples.front().position, samples.front().lineBytes);
    if (inside(samples.back().ms))
        h.lines.back() += lines(samples.back().position, size, samples.back().lineBytes);
    for (size_t i = 0; i + 1 < samples.size(); ++i) {
        const TimeSample &a = samples[i], &b = samples[i + 1];
        if (clip && (b.ms < h.first || a.ms >= end)) continue;
        const double n = lines(a.position, b.position, (a.lineBytes + b.lineBytes) / 2);
        const size_t first = h.BucketOf(a.ms), last = h.BucketOf(b.ms);
        if (first == last || a.ms == b.ms) {
            if (inside(a.ms)) h.lines[first] += n;
            continue;
        }
        // Spread over [a.ms, b.ms) by the share of that time each bucket holds.
        const double perMs = n / double(b.ms - a.ms);
        for (size_t k = first; k <= last; ++k) {
            const int64_t from = std::max(a.ms, h.BucketStart(k));
            const int64_t to = std::min(b.ms, h.BucketStart(k) + h.width);
            if (to > from) h.lines[k] += perMs * double(to - from);
        }
    }
    for (const uint64_t p : matches)
        if (const auto ms = TimeAtPosition(samples, p); ms && inside(*ms))
            h.matches[h.BucketOf(*ms)] += matchWeight;
    // A stretch holds at least its matching lines: the estimate of its lines never says fewer.
    for (size_t i = 0; i < count; ++i) h.lines[i] = std::max(h.lines[i], h.matches[i]);
    h.last = within ? within->second : samples.back().ms;
    return h;
}

} // namespace lp
