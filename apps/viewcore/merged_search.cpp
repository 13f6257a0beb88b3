#include "merged_search.h"

#include <algorithm>

#include "merge_cursor.h"
#include "merged_source.h"

namespace lp {

namespace {

// Keeps the start of each matching line, or of the first only.
class StartsSink final : public ScanSink {
  public:
    explicit StartsSink(std::vector<uint64_t>& starts, std::function<void(uint64_t)> reached = {})
        : starts_(starts), reached_(std::move(reached)) {}
    bool Matches(std::span<const FileMatch> matches) override {
        for (const FileMatch& m : matches) starts_.push_back(m.lineStart);
        return true;
    }
    void Progress(uint64_t reached, uint64_t tooComplex) override {
        tooComplex_ = tooComplex;
        if (reached_) reached_(reached);
    }
    void End(ScanEnd, const std::string& why) override { why_ = why; }
    uint64_t tooComplex_ = 0;
    std::string why_;

  private:
    std::vector<uint64_t>& starts_;
    std::function<void(uint64_t)> reached_;
};

// The first matching line of [from, to) of a source (backward: the last); none when there is
// none, and `failed` when the scan could not be made.
std::optional<uint64_t> FirstIn(const SourceReader& reader, const Matcher& matcher, uint64_t from,
                                uint64_t to, bool backward, const std::atomic<bool>* stop,
                                bool& failed) {
    std::vector<uint64_t> starts;
    StartsSink sink(starts);
    ScanRequest request;
    request.source = &reader;
    request.from = from;
    request.to = to;
    request.matcher = &matcher;
    request.direction =
        backward ? ScanRequest::Direction::Backward : ScanRequest::Direction::Forward;
    request.want = ScanRequest::Want::First;
    request.stop = stop;
    request.workers = ScanThreads();
    if (Scan(request, sink) != ScanEnd::Finished) failed = true;
    if (starts.empty()) return std::nullopt;
    return starts.front();
}

// Where the line after the one that starts at `start` starts.
uint64_t LineAfter(const SourceReader& reader, uint64_t start) {
    std::string bytes;
    for (uint64_t at = start;; at += bytes.size()) {
        if (reader.Read(at, 64 * 1024, bytes).failed() || bytes.empty()) return at;
        if (const size_t nl = bytes.find('\n'); nl != std::string::npos) return at + nl + 1;
    }
}

FileSearch::FirstLine FindInSources(const MergedFile& merged, const Matcher& matcher, uint64_t from,
                                    uint64_t to, bool last, const std::atomic<bool>* stop) {
    FileSearch::FirstLine none{true, std::nullopt}, unmade{false, std::nullopt};
    const std::vector<MergeInput> inputs = merged.Inputs();
    // Forward from each source's place at `from`; backward from its place at `to`, where the
    // record that holds `to` is searched whole (its lines past `to` are passed over below).
    auto cut = merged.CutAt(last ? to : from);
    if (!cut) return unmade;
    if (last)
        for (const MergedSpan& span : merged.Spans(to, to))
            (*cut)[span.source] = std::max((*cut)[span.source], span.end);
    MergeCursor cursor(inputs);
    struct Found {
        uint64_t start;
        int64_t ms;
    };
    std::vector<std::unique_ptr<SourceReader>> readers;
    std::vector<std::optional<Found>> found(inputs.size());
    bool failed = false;
    const auto look = [&](size_t i, uint64_t a, uint64_t b) {
        found[i].reset();
        if (a >= b) return;
        const auto start = FirstIn(*readers[i], matcher, a, b, last, stop, failed);
        if (!start) return;
        const auto record = cursor.RecordHolding(i, *start);
        if (!record) {
            failed = true;
            return;
        }
        found[i] = Found{*start, record->ms};
    };
    for (size_t i = 0; i < inputs.size(); ++i) {
        readers.push_back(std::make_unique<SourceReader>(inputs[i].source));
        const uint64_t size = readers[i]->Size();
        if (last)
            look(i, 0, std::min((*cut)[i], size));
        else
            look(i, (*cut)[i], size);
        if (failed || (stop && stop->load())) return unmade;
    }
    // The least (backward: the greatest) in the merge's order: by time, then by source.
    for (;;) {
        size_t best = inputs.size();
        for (size_t i = 0; i < inputs.size(); ++i) {
            if (!found[i]) continue;
            if (best == inputs.size()) {
                best = i;
                continue;
            }
            const Found& a = *found[i];
            const Found& b = *found[best];
            if (last ? a.ms >= b.ms : a.ms < b.ms) best = i;
        }
        if (best == inputs.size()) return none;
        const Found f = *found[best];
        const std::optional<uint64_t> position = merged.PositionOf(best, f.start);
        if (!position) return unmade;
        // A line of the record that holds the range's edge, on the far side of it.
        if (!last && *position < from) {
            look(best, LineAfter(*readers[best], f.start), readers[best]->Size());
        } else if (last && *position >= to) {
            look(best, 0, f.start);
        } else if (last ? *position < from : *position >= to) {
            return none;
        } else {
            return FileSearch::FirstLine{true, position};
        }
        if (failed || (stop && stop->load())) return unmade;
    }
}

} // namespace

FileSearch::Elsewhere FoundInSources(std::shared_ptr<const Source> source,
                                     std::shared_ptr<const Matcher> matcher) {
    FileSearch::Elsewhere elsewhere;
    if (!MergedFileOf(source.get())) return elsewhere;
    elsewhere.way = "in its sources";
    elsewhere.find = [source, matcher](uint64_t from, uint64_t to, bool last,
                                       const std::atomic<bool>* stop) {
        return FindInSources(*MergedFileOf(source.get()), *matcher, from, to, last, stop);
    };
    return elsewhere;
}

void MatchList::ScanMerged() {
    const std::vector<MergeInput> inputs = merged_->Inputs();
    uint64_t done = 0, total = 0;
    std::vector<uint64_t> sizes, from = mergedScanned_;
    from.resize(inputs.size(), 0);
    for (size_t i = 0; i < inputs.size(); ++i) {
        sizes.push_back(std::max(inputs[i].source->Size(), from[i]));
        total += sizes.back() - from[i];
    }
    const double scale = total > 0 ? double(Size()) / double(total) : 1;
    std::vector<MergedEntry> entries;
    MergeCursor cursor(inputs);
    bool failed = false;
    std::string why;
    for (size_t i = 0; i < inputs.size() && !failed && !scan_.stopping().load(); ++i) {
        const SourceReader reader(inputs[i].source);
        // A grown source from the start of the line its old end cut: that line may match now
        // (listed again, it is kept once below).
        if (from[i] > 0) {
            std::string tail;
            const uint64_t tailAt = from[i] - std::min<uint64_t>(from[i], 64 * 1024);
            if (!reader.Read(tailAt, size_t(from[i] - tailAt), tail).failed() &&
                tail.back() != '\n') {
                const size_t nl = tail.rfind('\n');
                from[i] = nl == std::string::npos ? tailAt : tailAt + nl + 1;
            }
        }
        if (from[i] >= sizes[i]) continue;
        std::vector<uint64_t> starts;
        StartsSink sink(starts, [&](uint64_t reached) {
            reached_.store(uint64_t(double(done + reached) * scale), std::memory_order_relaxed);
        });
        ScanRequest request;
        request.source = &reader;
        request.from = from[i];
        request.to = sizes[i];
        request.matcher = matcher_.get();
        request.stop = &scan_.stopping();
        request.workers = ScanThreads();
        request.notice = &notice_;
        if (lp::Scan(request, sink) == ScanEnd::Failed) {
            failed = true;
            why = inputs[i].source->Name() + ": " + sink.why_;
        }
        tooComplex_ += sink.tooComplex_;
        for (const uint64_t start : starts) {
            const std::optional<MergedRecord> record = cursor.RecordHolding(i, start);
            if (!record) {
                failed = true;
                why = inputs[i].source->Name() + ": " + cursor.error();
                break;
            }
            entries.push_back(MergedEntry{record->ms, (uint64_t(i) << 48) | start});
        }
        done += sizes[i] - from[i];
    }
    // The merge's order: by time, then by source, then by place in the source.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const MergedEntry& a, const MergedEntry& b) {
                         return a.ms != b.ms ? a.ms < b.ms : a.sourceAndStart < b.sourceAndStart;
                     });
    {
        std::lock_guard hold(lock_);
        // Among those listed before: new lines may come before old ones of other sources, so
        // the places found so far are found again.
        const size_t before = entries_.size();
        entries_.insert(entries_.end(), entries.begin(), entries.end());
        const auto order = [](const MergedEntry& a, const MergedEntry& b) {
            return a.ms != b.ms ? a.ms < b.ms : a.sourceAndStart < b.sourceAndStart;
        };
        std::inplace_merge(entries_.begin(), entries_.begin() + ptrdiff_t(before), entries_.end(),
                           order);
        entries_.erase(std::unique(entries_.begin(), entries_.end(),
                                   [](const MergedEntry& a, const MergedEntry& b) {
                                       return a.sourceAndStart == b.sourceAndStart;
                                   }),
                       entries_.end());
        if (before > 0) positions_.clear();
        count_ = entries_.size();
        mergedScanned_ = sizes;
        failed_ = failed;
        error_ = why;
    }
    reached_ = Size();
    done_.store(true, std::memory_order_release);
    if (changed_) changed_();
}

} // namespace lp
