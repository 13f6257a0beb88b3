/*
 * Tracks which stretches of decoded data are present in a file, decodes missing ones again on
 * demand and punches out idle ones when over budget. The pass reports progress through Wrote,
 * PointAdded and PassEnded, while readers come in through the hold and release callbacks set on
 * the file. Both sides share the run table, byte count and use clock under one mutex, which Hold
 * gives up while Make decodes.
 */
#include "decoded_runs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace lp {

DecodedRuns::DecodedRuns(int file, int source, const DecodingPoints& index, uint64_t budget)
    : file_(file), source_(source), index_(index), budget_(budget) {
    maker_.context = this;
    maker_.hold = [](void* self, int64_t offset, int64_t count) {
        return static_cast<DecodedRuns*>(self)->Hold(offset, count);
    };
    maker_.release = [](void* self, int64_t hold) {
        static_cast<DecodedRuns*>(self)->Release(hold);
    };
    w16SetFileMaker(file_, &maker_);
}

DecodedRuns::~DecodedRuns() {
    // Waits for the calls under way; readers left with the file read it as it is.
    w16SetFileMaker(file_, nullptr);
}

uint64_t DecodedRuns::RunEnd(size_t i) const {
    return i + 1 < runs_.size() ? RunStart(i + 1) : end_;
}

void DecodedRuns::Wrote(uint64_t end) {
    std::lock_guard hold(lock_);
    end_ = end;
}

// The index must already have the new point, since its offset is read here as the end of the
// previous run.
void DecodedRuns::PointAdded() {
    std::lock_guard hold(lock_);
    // The run the pass was writing is whole, and there.
    if (!runs_.empty()) kept_ += RunStart(runs_.size()) - RunStart(runs_.size() - 1);
    runs_.push_back(Run{State::There, 0, ++clock_});
    // Without this the finished run would keep the stamp from when it was begun and could go too
    // early.
    if (runs_.size() > 1) runs_[runs_.size() - 2].used = clock_;
    Evict();
}

void DecodedRuns::PassEnded() {
    std::lock_guard hold(lock_);
    ended_ = true;
    if (!runs_.empty()) kept_ += end_ - RunStart(runs_.size() - 1);
    Evict();
}

int64_t DecodedRuns::Hold(int64_t offset, int64_t count) {
    std::unique_lock lock(lock_);
    const uint64_t from = uint64_t(std::max<int64_t>(offset, 0));
    // Both terms are at most INT64_MAX, so the unsigned sum cannot wrap.
    const uint64_t to = std::min(from + uint64_t(std::max<int64_t>(count, 0)), end_);
    // Past what the pass has decoded nothing is read: the hold holds no run.
    size_t first = 1, last = 0;
    if (from < to && !runs_.empty()) {
        first = index_.PointAt(from);
        // The index may already have a point that PointAdded has not yet announced, so the last
        // run is capped to the table.
        last = std::min(index_.PointAt(to - 1), runs_.size() - 1);
    }
    for (size_t i = first; i <= last && first <= last; ++i) {
        made_.wait(lock, [&] { return runs_[i].state != State::Making; });
        Run& run = runs_[i];
        // Counted before the lock is given up, so that Evict passes over this run and those
        // already gathered.
        ++run.holds;
        run.used = ++clock_;
        if (run.state == State::There) continue;
        run.state = State::Making;
        // Make takes the same non-recursive mutex, and other readers and the pass can go on during
        // the decoding.
        lock.unlock();
        std::string why = Make(i);
        lock.lock();
        const bool made = why.empty();
        // Indexed afresh because PointAdded may have moved the vector's elements meanwhile. After
        // a failure, a woken waiter finds Absent and tries for itself.
        runs_[i].state = made ? State::There : State::Absent;
        made_.notify_all();
        if (!made) {
            failure_ = std::move(why);
            --runs_[i].holds;
            if (i > first) LetGo(first, i - 1);
            return 0;
        }
        kept_ += RunEnd(i) - RunStart(i);
        ++remade_;
    }
    // Ids start at 1, which leaves 0 to mean failure.
    const int64_t id = nextHold_++;
    holds_[id] = {first, last};
    Evict();
    return id;
}

std::string DecodedRuns::Make(size_t i) {
    uint64_t at, end;
    {
        std::lock_guard hold(lock_);
        at = RunStart(i);
        end = RunEnd(i);
    }
    const uint64_t first = at;
    std::string written; // why a write failed
    const DecodeResult decoded = index_.Decode(source_, i, end, [&](const char* bytes, size_t n) {
        if (w16WriteAt(file_, bytes, int64_t(n), int64_t(at)) < 0) {
            written = std::strerror(errno); // a full disk: the run is not there
            return false;
        }
        at += n;
        return true;
    });
    if (decoded) return {};
    // A failed write also stops the decoding, so its reason goes ahead of the decoder's.
    const std::string why = !written.empty() ? written : decoded.why;
    return "decoded bytes " + std::to_string(first) + " to " + std::to_string(end) +
           " could not be made again: " + why;
}

std::string DecodedRuns::Failure(bool take) {
    std::lock_guard hold(lock_);
    return take ? std::exchange(failure_, {}) : failure_;
}

void DecodedRuns::Release(int64_t hold) {
    std::lock_guard lock(lock_);
    auto it = holds_.find(hold);
    if (it == holds_.end()) return;
    const auto [first, last] = it->second;
    holds_.erase(it);
    if (first <= last) LetGo(first, last);
    Evict();
}

void DecodedRuns::LetGo(size_t first, size_t last) {
    for (size_t i = first; i <= last; ++i) --runs_[i].holds;
}

// Needs the lock held. When every candidate is held it returns over budget, and a later Release
// tries again.
void DecodedRuns::Evict() {
    while (kept_ > budget_) {
        // The least lately used whole run that nothing holds.
        size_t oldest = runs_.size();
        for (size_t i = 0; i < runs_.size(); ++i) {
            const Run& s = runs_[i];
            if (s.state == State::There && s.holds == 0 && Whole(i) &&
                (oldest == runs_.size() || s.used < runs_[oldest].used))
                oldest = i;
        }
        if (oldest == runs_.size()) return;
        // Only the blocks wholly inside the run: a block shared with the next run keeps
        // that run's bytes.
        constexpr uint64_t kBlock = 4096;
        // Start rounds up and end rounds down: a run from 5000 to 20000 punches 8192 to 16384, yet
        // kept_ falls by the full 15000.
        const uint64_t start = (RunStart(oldest) + kBlock - 1) / kBlock * kBlock;
        const uint64_t end = RunEnd(oldest) / kBlock * kBlock;
        if (end > start && ::fallocate(file_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                       off_t(start), off_t(end - start)) != 0) {
            // A file system that cannot punch keeps everything, as a whole spool does.
            budget_ = UINT64_MAX;
            return;
        }
        runs_[oldest].state = State::Absent;
        kept_ -= RunEnd(oldest) - RunStart(oldest);
    }
}

uint64_t DecodedRuns::Remade() const {
    std::lock_guard hold(lock_);
    return remade_;
}

} // namespace lp
