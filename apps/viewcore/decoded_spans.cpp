#include "decoded_spans.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace lp {

DecodedSpans::DecodedSpans(int file, int source, const DecodingPoints& index, uint64_t budget)
    : file_(file), source_(source), index_(index), budget_(budget) {
    maker_.context = this;
    maker_.hold = [](void* self, int64_t offset, int64_t count) {
        return static_cast<DecodedSpans*>(self)->Hold(offset, count);
    };
    maker_.release = [](void* self, int64_t hold) {
        static_cast<DecodedSpans*>(self)->Release(hold);
    };
    w16SetFileMaker(file_, &maker_);
}

DecodedSpans::~DecodedSpans() {
    // Waits for the calls under way; readers left with the file read it as it is.
    w16SetFileMaker(file_, nullptr);
}

uint64_t DecodedSpans::SpanEnd(size_t i) const {
    return i + 1 < spans_.size() ? SpanStart(i + 1) : end_;
}

void DecodedSpans::Wrote(uint64_t end) {
    std::lock_guard hold(lock_);
    end_ = end;
}

void DecodedSpans::PointAdded() {
    std::lock_guard hold(lock_);
    // The span the pass was writing is whole, and there.
    if (!spans_.empty()) kept_ += SpanStart(spans_.size()) - SpanStart(spans_.size() - 1);
    spans_.push_back(Span{State::There, 0, ++clock_});
    if (spans_.size() > 1) spans_[spans_.size() - 2].used = clock_;
    Evict();
}

void DecodedSpans::PassEnded() {
    std::lock_guard hold(lock_);
    ended_ = true;
    if (!spans_.empty()) kept_ += end_ - SpanStart(spans_.size() - 1);
    Evict();
}

int64_t DecodedSpans::Hold(int64_t offset, int64_t count) {
    std::unique_lock lock(lock_);
    const uint64_t from = uint64_t(std::max<int64_t>(offset, 0));
    const uint64_t to = std::min(from + uint64_t(std::max<int64_t>(count, 0)), end_);
    // Past what the pass has decoded nothing is read: the hold holds no span.
    size_t first = 1, last = 0;
    if (from < to && !spans_.empty()) {
        first = index_.PointAt(from);
        last = std::min(index_.PointAt(to - 1), spans_.size() - 1);
    }
    for (size_t i = first; i <= last && first <= last; ++i) {
        made_.wait(lock, [&] { return spans_[i].state != State::Making; });
        Span& span = spans_[i];
        ++span.holds;
        span.used = ++clock_;
        if (span.state == State::There) continue;
        span.state = State::Making;
        lock.unlock();
        const bool made = Make(i);
        lock.lock();
        spans_[i].state = made ? State::There : State::Absent;
        made_.notify_all();
        if (!made) {
            --spans_[i].holds;
            if (i > first) LetGo(first, i - 1);
            return 0;
        }
        kept_ += SpanEnd(i) - SpanStart(i);
        ++remade_;
    }
    const int64_t id = nextHold_++;
    holds_[id] = {first, last};
    Evict();
    return id;
}

bool DecodedSpans::Make(size_t i) {
    uint64_t at, end;
    {
        std::lock_guard hold(lock_);
        at = SpanStart(i);
        end = SpanEnd(i);
    }
    return index_.Decode(source_, i, end, [&](const char* bytes, size_t n) {
        for (size_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(file_, bytes + done, n - done, off_t(at));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false; // a full disk: the span is not there
            done += size_t(w);
            at += uint64_t(w);
        }
        return true;
    });
}

void DecodedSpans::Release(int64_t hold) {
    std::lock_guard lock(lock_);
    auto it = holds_.find(hold);
    if (it == holds_.end()) return;
    const auto [first, last] = it->second;
    holds_.erase(it);
    if (first <= last) LetGo(first, last);
    Evict();
}

void DecodedSpans::LetGo(size_t first, size_t last) {
    for (size_t i = first; i <= last; ++i) --spans_[i].holds;
}

void DecodedSpans::Evict() {
    while (kept_ > budget_) {
        // The least lately used whole span that nothing holds.
        size_t oldest = spans_.size();
        for (size_t i = 0; i < spans_.size(); ++i) {
            const Span& s = spans_[i];
            if (s.state == State::There && s.holds == 0 && Whole(i) &&
                (oldest == spans_.size() || s.used < spans_[oldest].used))
                oldest = i;
        }
        if (oldest == spans_.size()) return;
        // Only the blocks wholly inside the span: a block shared with the next span keeps
        // that span's bytes.
        constexpr uint64_t kBlock = 4096;
        const uint64_t start = (SpanStart(oldest) + kBlock - 1) / kBlock * kBlock;
        const uint64_t end = SpanEnd(oldest) / kBlock * kBlock;
        if (end > start && ::fallocate(file_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                       off_t(start), off_t(end - start)) != 0) {
            // A file system that cannot punch keeps everything, as a whole spool does.
            budget_ = UINT64_MAX;
            return;
        }
        spans_[oldest].state = State::Absent;
        kept_ -= SpanEnd(oldest) - SpanStart(oldest);
    }
}

uint64_t DecodedSpans::Remade() const {
    std::lock_guard hold(lock_);
    return remade_;
}

} // namespace lp
