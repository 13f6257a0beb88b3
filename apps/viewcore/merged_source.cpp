#include "merged_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>

#include "kept_pages.h"
#include "w16.h"

namespace lp {

namespace {

constexpr uint64_t kPage = 64 * 1024;
// The bisection ends once its cut lies this close before the position: the rest is stepped.
constexpr uint64_t kStepBytes = 16 * 1024;
constexpr size_t kCutsKept = 4096;

class MergedSource final : public Source, public MergedFile {
  public:
    MergedSource(std::vector<MergeInput> inputs, std::vector<std::string> names,
                 MergedLimits limits)
        : cursor_(inputs), inputs_(inputs), names_(std::move(names)), nearBytes_(limits.nearBytes),
          pages_(kPage, limits.keptBytes) {
        for (const MergeInput& input : inputs)
            readers_.push_back(std::make_unique<SourceReader>(input.source));
    }
    ~MergedSource() override {
        if (file_ >= 0) {
            w16SetFileMaker(file_, nullptr);
            ::close(file_);
        }
    }
    std::string Start();

    const std::string& Path() const override { return path_; }
    std::string Name() const override {
        std::string name;
        for (const std::string& n : names_) name += (name.empty() ? "" : " + ") + n;
        return name;
    }
    SourceKind Kind() const override { return SourceKind::Merged; }
    uint64_t Size() const override { return size_; }
    bool Growing() const override {
        for (const MergeInput& input : inputs_)
            if (input.source->Growing()) return true;
        return false;
    }
    std::optional<int64_t> Modified() const override { return modified_; }
    // Its sources grown: the merge grows with them, and its pages from where the first
    // record that changed (a new one, or a last one that went on) lies are made again.
    SourceChange Look() override;
    // A time on the first source's clock, as the merge's page reads it: the position of the
    // cut before the first record stamped at or after it.
    std::optional<TimeFound> FindTimeHere(int64_t ms) const override {
        std::lock_guard hold(lock_);
        TimeFound found;
        found.stamped = true;
        const int64_t instant = cursor_.ToInstant(0, ms);
        found.beforeFirst = instant < first_;
        found.afterLast = instant > last_;
        cursor_.Seek(instant);
        found.lineStart = OffsetOf(cursor_.Cut());
        if (!cursor_.error().empty()) {
            found.error = cursor_.error();
            return found;
        }
        // The page read next starts here: its cut is kept, not bisected for again.
        KeepCut(found.lineStart);
        return found;
    }
    std::vector<MergeInput> Inputs() const override { return inputs_; }
    std::string InputName(size_t source) const override {
        return source < names_.size() ? names_[source] : std::string();
    }
    int64_t FirstInstant() const override { return first_; }
    int64_t LastInstant() const override { return last_; }
    std::optional<uint64_t> PositionOf(size_t source, uint64_t lineStart) const override;
    // The same, under the lock.
    std::optional<uint64_t> PositionHeld(size_t source, uint64_t lineStart) const;
    std::optional<std::vector<uint64_t>> CutAt(uint64_t position) const override {
        std::lock_guard hold(lock_);
        CutBefore(position);
        if (!cursor_.error().empty()) return std::nullopt;
        return cursor_.Cut();
    }
    std::vector<MergedSpan> Spans(uint64_t from, uint64_t to) const override;
    std::optional<int64_t> TimeAt(uint64_t position) const override {
        std::lock_guard hold(lock_);
        // The cut is kept: the status asks again after each move, a line or two further.
        KeepCut(CutBefore(std::min(position, size_)));
        const std::optional<MergedRecord> r = cursor_.Next();
        if (!r || r->ms == MergeCursor::kNoStamp) return std::nullopt;
        return cursor_.ToWall(0, r->ms);
    }
    std::string MakeFailure() const override {
        std::lock_guard hold(lock_);
        return failure_;
    }
    std::string TakeMakeFailure() override {
        std::lock_guard hold(lock_);
        return std::exchange(failure_, {});
    }

  private:
    int64_t Hold(int64_t offset, int64_t count);
    void Release(int64_t hold);
    // Writes the records that cover page `p` into the private file: empty, or why not.
    std::string Fill(size_t p);
    // Keeps the cursor's cut as the one at `position`; past the cuts kept, every other one
    // goes, so that those left still lie all over the merge.
    void KeepCut(uint64_t position) const;
    // A record's bytes in the merge: a source's last line gets a line end where it has none.
    uint64_t Length(const MergedRecord& r) const {
        return r.end - r.start + (lacksEnd_[r.source] && r.end >= sizes_[r.source] ? 1 : 0);
    }
    // The merged position of a cut.
    uint64_t OffsetOf(const std::vector<uint64_t>& cut) const;
    // Sets the cursor to the cut of the last record boundary at or before `x`; its position.
    uint64_t CutBefore(uint64_t x) const;

    mutable MergeCursor cursor_; // under the lock
    std::vector<MergeInput> inputs_;
    std::vector<std::unique_ptr<SourceReader>> readers_;
    std::vector<std::string> names_;
    std::vector<uint64_t> sizes_;
    std::vector<bool> lacksEnd_; // its last line has no line end: the merge gives it one
    uint64_t nearBytes_;
    std::string path_;
    int file_ = -1;
    W16FileMaker maker_{};
    uint64_t size_ = 0;
    std::optional<int64_t> modified_;
    int64_t first_ = 0, last_ = 0; // the first and last instants stamped
    mutable std::mutex lock_;
    KeptPages pages_;
    mutable std::map<uint64_t, std::vector<uint64_t>> cuts_; // cuts met, by their position
    std::string failure_;
};

std::string MergedSource::Start() {
    if (!cursor_.error().empty()) return cursor_.error();
    for (size_t i = 0; i < readers_.size(); ++i) {
        const uint64_t size = readers_[i]->Size();
        char last = '\n';
        if (size > 0) readers_[i]->Read(size - 1, &last, 1);
        sizes_.push_back(size);
        lacksEnd_.push_back(last != '\n');
        size_ += size + (last != '\n' ? 1 : 0);
        if (const auto changed = readers_[i]->source()->Modified())
            modified_ = std::max(modified_.value_or(*changed), *changed);
    }
    // The time span, for the bisection: the first and the last stamped records.
    cursor_.Home();
    while (const auto r = cursor_.Next())
        if (r->ms != MergeCursor::kNoStamp) {
            first_ = r->ms;
            break;
        }
    cursor_.End();
    if (const auto r = cursor_.Previous()) last_ = std::max(r->ms, first_);
    std::string why;
    file_ = MakePrivateFile(size_, &why);
    if (file_ < 0) return "cannot keep the merge's pages " + why;
    path_ = "/proc/self/fd/" + std::to_string(file_);
    pages_.UseFile(file_);
    pages_.Cover(size_);
    cuts_[0] = std::vector<uint64_t>(readers_.size(), 0);
    cuts_[size_] = sizes_;
    maker_.context = this;
    maker_.hold = [](void* self, int64_t offset, int64_t count) {
        return static_cast<MergedSource*>(self)->Hold(offset, count);
    };
    maker_.release = [](void* self, int64_t hold) {
        static_cast<MergedSource*>(self)->Release(hold);
    };
    if (w16SetFileMaker(file_, &maker_) != 0) return "cannot serve the merge";
    return {};
}

void MergedSource::KeepCut(uint64_t position) const {
    if (cuts_.size() >= kCutsKept) {
        bool drop = false;
        for (auto it = std::next(cuts_.begin()); it != cuts_.end();) // 0 stays
            it = (drop = !drop) ? cuts_.erase(it) : std::next(it);
    }
    cuts_[position] = cursor_.Cut();
}

uint64_t MergedSource::OffsetOf(const std::vector<uint64_t>& cut) const {
    uint64_t offset = 0;
    for (size_t i = 0; i < cut.size(); ++i)
        offset += cut[i] + (lacksEnd_[i] && cut[i] >= sizes_[i] ? 1 : 0);
    return offset;
}

uint64_t MergedSource::CutBefore(uint64_t x) const {
    // From the nearest cut met before, when near; else stepped back from one met just after
    // (a time gone to: the page before it is read next; the end); else bisected over the time
    // span.
    auto known = cuts_.upper_bound(x);
    if (known != cuts_.end() && known->first - x <= nearBytes_ &&
        known->first - x < x - std::prev(known)->first) {
        cursor_.SetCut(known->second);
        uint64_t at = known->first;
        while (at > x) {
            const std::optional<MergedRecord> r = cursor_.Previous();
            if (!r) break;
            at -= Length(*r);
        }
        if (at <= x && cursor_.error().empty()) return at;
    }
    --known; // cuts_ holds 0
    std::vector<uint64_t> cut = known->second;
    uint64_t at = known->first;
    if (x - at > nearBytes_) {
        // Over the time span by the positions the probes found: a time guessed from where x
        // lies between the bounds' positions (log times come at a fairly even pace), and every
        // other probe halfway, so that an uneven pace still ends in as many probes as halving.
        int64_t lo = first_, hi = last_ + 1;
        uint64_t loAt = 0, hiAt = size_;
        // Each source's place at lo and at hi: a probe looks for it only between them.
        std::vector<uint64_t> loCut(sizes_.size(), 0), hiCut = sizes_;
        for (int probe = 0; hi - lo > 1; ++probe) {
            int64_t mid = lo + (hi - lo) / 2;
            if (probe % 2 == 0 && hiAt > loAt) {
                const double share = double(x - std::min(x, loAt)) / double(hiAt - loAt);
                mid = std::clamp(lo + int64_t(double(hi - lo) * share), lo + 1, hi - 1);
            }
            cursor_.SeekBetween(mid, loCut, hiCut);
            const std::vector<uint64_t> there = cursor_.Cut();
            const uint64_t offset = OffsetOf(there);
            if (offset <= x) {
                lo = mid;
                loAt = offset;
                loCut = there;
                if (offset >= at) {
                    cut = there;
                    at = offset;
                }
            } else {
                hi = mid;
                hiAt = offset;
                hiCut = there;
            }
            if (offset <= x && x - offset <= kStepBytes) break;
        }
    }
    // Then record by record up to the one that holds x.
    cursor_.SetCut(cut);
    for (;;) {
        const std::optional<MergedRecord> r = cursor_.Next();
        if (!r) break;
        const uint64_t length = Length(*r);
        if (at + length > x) break;
        at += length;
        cut = cursor_.Cut();
    }
    cursor_.SetCut(cut);
    return at;
}

std::string MergedSource::Fill(size_t p) {
    const uint64_t from = uint64_t(p) * kPage, to = std::min(from + kPage, size_);
    uint64_t at = CutBefore(from);
    const uint64_t start = at;
    std::string out;
    uint64_t boundary = (start / kPage + 1) * kPage;
    while (start + out.size() < to) {
        // The cut before the first record past each page's start is kept: a read of that
        // page later starts there.
        if (start + out.size() >= boundary) {
            KeepCut(start + out.size());
            boundary = ((start + out.size()) / kPage + 1) * kPage;
        }
        const std::optional<MergedRecord> r = cursor_.Next();
        if (!r) {
            if (!cursor_.error().empty()) return cursor_.error();
            break;
        }
        const std::string_view bytes = cursor_.RecordBytes(*r);
        if (!cursor_.error().empty()) return names_[r->source] + ": " + cursor_.error();
        if (bytes.size() < r->end - r->start)
            return names_[r->source] + " was cut while it was merged";
        out += bytes;
        if (lacksEnd_[r->source] && r->end >= sizes_[r->source]) out += '\n';
    }
    at = start + out.size();
    KeepCut(at);
    if (w16WriteAt(file_, out.data(), int64_t(out.size()), int64_t(start)) < 0)
        return std::string("cannot keep the merge's pages: ") + std::strerror(errno);
    // The pages the records covered whole (the last to the end).
    for (size_t q = size_t(start / kPage); q < pages_.size(); ++q) {
        const uint64_t qFrom = uint64_t(q) * kPage, qTo = std::min(qFrom + kPage, size_);
        if (qFrom < start || qTo > at) {
            if (qFrom >= at) break;
            continue;
        }
        pages_.Made(q);
    }
    if (!pages_[p].there) return "the merge's page at " + std::to_string(from) + " was not made";
    return {};
}

std::optional<uint64_t> MergedSource::PositionOf(size_t source, uint64_t lineStart) const {
    std::lock_guard hold(lock_);
    return PositionHeld(source, lineStart);
}

SourceChange MergedSource::Look() {
    std::lock_guard hold(lock_);
    std::vector<uint64_t> old = sizes_;
    cursor_.Resize();
    const std::vector<uint64_t> now = cursor_.Sizes();
    if (now == old) return SourceChange::None;
    // A source cut: what the merge holds of it stays as it was read.
    for (size_t i = 0; i < now.size(); ++i)
        if (now[i] < old[i]) return SourceChange::None;
    // Where each grown source's last record began: it may go on in the new bytes.
    std::vector<uint64_t> changed;
    for (size_t i = 0; i < now.size(); ++i) {
        if (now[i] == old[i]) continue;
        uint64_t from = 0;
        if (old[i] > 0) {
            const std::optional<MergedRecord> last = cursor_.RecordEndingAt(i, old[i]);
            if (!last) return SourceChange::None;
            from = last->start;
        }
        changed.push_back(i);
        changed.push_back(from);
    }
    sizes_ = now;
    size_ = 0;
    for (size_t i = 0; i < now.size(); ++i) {
        char last = '\n';
        if (now[i] > 0) readers_[i]->Read(now[i] - 1, &last, 1);
        lacksEnd_[i] = last != '\n';
        size_ += now[i] + (lacksEnd_[i] ? 1 : 0);
    }
    uint64_t from = size_;
    for (size_t k = 0; k < changed.size(); k += 2)
        if (const auto position = PositionHeld(changed[k], changed[k + 1]))
            from = std::min(from, *position);
    if (::ftruncate(file_, off_t(size_)) != 0) return SourceChange::None;
    pages_.Cover(size_);
    for (size_t p = size_t(from / kPage); p < pages_.size(); ++p)
        if (pages_[p].there) pages_.Forget(p);
    cuts_.erase(cuts_.upper_bound(from), cuts_.end());
    cuts_[size_] = sizes_;
    cursor_.End();
    if (const auto r = cursor_.Previous()) last_ = std::max(r->ms, last_);
    return SourceChange::Grew;
}

std::optional<uint64_t> MergedSource::PositionHeld(size_t source, uint64_t lineStart) const {
    if (source >= sizes_.size()) return std::nullopt;
    const std::optional<MergedRecord> record = cursor_.RecordHolding(source, lineStart);
    if (!record) return std::nullopt;
    // From the cut at its time, over the records of the same time before it.
    if (record->ms == MergeCursor::kNoStamp) {
        cursor_.Home();
    } else {
        cursor_.Seek(record->ms);
    }
    if (!cursor_.error().empty()) return std::nullopt;
    uint64_t at = OffsetOf(cursor_.Cut());
    while (const std::optional<MergedRecord> r = cursor_.Next()) {
        if (r->source == source && r->start == record->start) return at + (lineStart - r->start);
        if (r->ms > record->ms && record->ms != MergeCursor::kNoStamp) break;
        at += Length(*r);
    }
    return std::nullopt;
}

std::vector<MergedSpan> MergedSource::Spans(uint64_t from, uint64_t to) const {
    std::lock_guard hold(lock_);
    std::vector<MergedSpan> spans;
    uint64_t at = CutBefore(std::min(from, size_));
    while (at < to) {
        const std::optional<MergedRecord> r = cursor_.Next();
        if (!r) break;
        spans.push_back(MergedSpan{at, r->source, r->start, r->end});
        at += Length(*r);
    }
    return spans;
}

int64_t MergedSource::Hold(int64_t offset, int64_t count) {
    std::unique_lock hold(lock_);
    const uint64_t from = uint64_t(std::max<int64_t>(offset, 0));
    const uint64_t to = std::min(from + uint64_t(std::max<int64_t>(count, 0)), size_);
    size_t first = 1, last = 0;
    if (from < to) {
        first = size_t(from / kPage);
        last = size_t((to - 1) / kPage);
        for (size_t p = first; p <= last; ++p) {
            if (pages_[p].there) continue;
            if (std::string why = Fill(p); !why.empty()) {
                failure_ = std::move(why);
                return 0;
            }
            // A scan's long hold lets the window's short ones in between its pages; a page
            // let go meanwhile is made again below.
            hold.unlock();
            std::this_thread::yield();
            hold.lock();
        }
        for (size_t p = first; p <= last; ++p)
            if (!pages_[p].there)
                if (std::string why = Fill(p); !why.empty()) {
                    failure_ = std::move(why);
                    return 0;
                }
        for (size_t p = first; p <= last; ++p) pages_.Used(p);
    }
    const int64_t id = pages_.Hold(first, last);
    pages_.Evict();
    return id;
}

void MergedSource::Release(int64_t hold) {
    std::lock_guard lock(lock_);
    pages_.Release(hold);
    pages_.Evict();
}

} // namespace

const MergedFile* MergedFileOf(const Source* source) {
    return dynamic_cast<const MergedFile*>(source);
}

std::shared_ptr<Source> MakeMergedSource(std::vector<MergeInput> inputs,
                                         std::vector<std::string> names, std::string* error,
                                         MergedLimits limits) {
    auto source = std::make_shared<MergedSource>(std::move(inputs), std::move(names), limits);
    if (std::string why = source->Start(); !why.empty()) {
        if (error) *error = why;
        return nullptr;
    }
    return source;
}

} // namespace lp
