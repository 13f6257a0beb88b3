#include "filtered_source.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "kept_pages.h"
#include "source_times.h"
#include "text_search.h"
#include "time_stamps.h"
#include "time_zones.h"

namespace lp {

namespace {

constexpr size_t kRead = 1 << 20;

class FilteredSource final : public Source, public FilteredFile {
  public:
    FilteredSource(std::shared_ptr<Source> source, std::vector<LineFilter> filters,
                   FilterStack stack, std::optional<ColumnLayout> layout, std::string zone,
                   std::string fileZone, std::optional<StampReader> stamps, int file)
        : source_(std::move(source)), filters_(std::move(filters)), stack_(std::move(stack)),
          layout_(std::move(layout)), zone_(std::move(zone)), fileZone_(std::move(fileZone)),
          stamps_(std::move(stamps)), file_(file), path_("/proc/self/fd/" + std::to_string(file)) {
        const uint64_t first = FilterFirstPiece();
        worker_ = std::thread([this, first] { Run(first); });
    }
    ~FilteredSource() override {
        stop_ = true;
        if (worker_.joinable()) worker_.join();
        ::close(file_);
    }

    const std::string& Path() const override { return path_; }
    std::string Name() const override { return source_->Name(); }
    SourceKind Kind() const override { return SourceKind::Pipe; }
    uint64_t Size() const override { return size_.load(std::memory_order_acquire); }
    bool Growing() const override { return !done_.load() || source_->Growing(); }
    std::optional<int64_t> Modified() const override { return source_->Modified(); }
    SourceChange Look() override {
        const uint64_t size = Size();
        if (size == looked_) return SourceChange::None;
        looked_ = size;
        return SourceChange::Grew;
    }
    std::string MakeFailure() const override {
        std::lock_guard hold(lock_);
        return failure_;
    }
    std::string TakeMakeFailure() override {
        std::lock_guard hold(lock_);
        return std::exchange(failure_, {});
    }

    std::shared_ptr<Source> Underlying() const override { return source_; }
    const std::vector<LineFilter>& Filters() const override { return filters_; }
    const std::string& Zone() const override { return zone_; }
    const std::string& FileZone() const override { return fileZone_; }
    const std::vector<std::string>& Columns() const override {
        static const std::vector<std::string> none;
        return layout_ ? layout_->keys() : none;
    }
    uint64_t ShownLines() const override {
        std::lock_guard hold(lock_);
        return origins_.size();
    }
    uint64_t ReadLines() const override { return readLines_.load(std::memory_order_relaxed); }
    bool Done() const override { return done_.load(); }
    std::vector<std::optional<uint64_t>>
    Origins(const std::vector<uint64_t>& positions) const override {
        std::lock_guard hold(lock_);
        std::vector<std::optional<uint64_t>> out;
        for (const uint64_t p : positions) {
            const auto it = std::lower_bound(starts_.begin(), starts_.end(), p);
            out.push_back(it != starts_.end() && *it == p
                              ? std::optional(origins_[size_t(it - starts_.begin())])
                              : std::nullopt);
        }
        return out;
    }

    std::vector<ValueAt> ValuesAround(uint64_t position, size_t before, size_t after,
                                      uint64_t* from, uint64_t* to) const override {
        std::vector<ValueAt> values;
        *from = *to = position;
        if (!layout_) return values;
        std::vector<uint64_t> origins;
        {
            std::lock_guard hold(lock_);
            const size_t at = size_t(std::lower_bound(starts_.begin(), starts_.end(), position) -
                                     starts_.begin());
            const size_t first = at - std::min(at, before),
                         last = std::min(starts_.size(), at + after);
            if (first >= last) return values;
            origins.assign(origins_.begin() + long(first), origins_.begin() + long(last));
            *from = starts_[first];
            *to = last < starts_.size() ? starts_[last] : Size();
        }
        // Each line read again, a block of them at a time (a filter keeps lines that are near
        // each other), and laid out as it was for the view.
        const SourceReader reader(source_);
        std::string block, bytes;
        uint64_t blockAt = 0;
        std::vector<ValueSpan> spans;
        for (const uint64_t origin : origins) {
            std::string_view text;
            if (origin >= blockAt && origin - blockAt < block.size()) {
                text = std::string_view(block).substr(size_t(origin - blockAt));
                if (text.find('\n') == std::string_view::npos) text = {};
            }
            if (text.empty()) {
                blockAt = origin;
                if (reader.Read(origin, 64 * 1024, block).failed()) return values;
                text = block;
                if (text.find('\n') == std::string_view::npos && block.size() == 64 * 1024) {
                    if (reader.Read(origin, kRead, bytes).failed()) return values;
                    text = bytes;
                }
            }
            text = text.substr(0, text.find('\n'));
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            const std::string rezoned = zone_.empty() ? std::string() : Rezoned(text);
            const std::string row =
                layout_->Format(zone_.empty() ? text : std::string_view(rezoned), &spans);
            for (const ValueSpan& span : spans)
                values.push_back(
                    {row.substr(span.start, span.end - span.start), span.start, span.kind});
        }
        return values;
    }

  private:
    // The line with its stamp written as the same instant in the zone shown.
    std::string Rezoned(std::string_view text) const {
        const std::optional<Stamp> stamp = stamps_ ? StampOf(*stamps_, text) : std::nullopt;
        // A time in a record's field written as a number stays one.
        if (!stamp || (stamps_->format == StampFormat::Field &&
                       (stamp->begin == 0 || text[stamp->begin - 1] != '"')))
            return std::string(text);
        const int64_t instant =
            stamp->zone
                ? stamp->ms - *stamp->zone
                : stamp->ms - ZoneOffsetAtWall(fileZone_.empty() ? "local" : fileZone_, stamp->ms)
                                  .value_or(0);
        const int64_t offset = ZoneOffsetAtInstant(zone_, instant).value_or(0);
        std::string shown = TimeText(instant + offset);
        if (offset == 0 && (zone_ == "UTC" || zone_ == "Z")) {
            shown += 'Z';
        } else {
            const int64_t minutes = (offset < 0 ? -offset : offset) / 60000;
            char zone[16];
            std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+',
                          int(minutes / 60), int(minutes % 60));
            shown += zone;
        }
        return std::string(text.substr(0, stamp->begin)) + shown +
               std::string(text.substr(stamp->end));
    }

    // The filtered lines of a stretch of the file, as they will be kept: their text, and where
    // each starts in the file and in the text.
    struct Shown {
        std::string out;
        std::vector<std::pair<uint64_t, uint64_t>> lines; // file start, start in `out`
        uint64_t read = 0;                                // the file's lines read
    };

    // One line of the file (its line end, if any, included) that starts at `origin`.
    void Take(std::string_view line, uint64_t origin, Shown& shown) const {
        std::string_view text = line;
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        ++shown.read;
        if (!stack_.Passes(text)) return;
        shown.lines.push_back({origin, shown.out.size()});
        if (layout_ || !zone_.empty()) {
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            const std::string rezoned = zone_.empty() ? std::string() : Rezoned(text);
            const std::string_view shownText = zone_.empty() ? text : rezoned;
            shown.out += layout_ ? layout_->Format(shownText) : std::string(shownText);
        } else {
            shown.out += line;
        }
        if (shown.out.empty() || shown.out.back() != '\n') shown.out += '\n';
    }

    // Keeps the lines at the private file's end; false, with the failure kept, when it cannot.
    bool Keep(const Shown& shown) {
        readLines_.fetch_add(shown.read, std::memory_order_relaxed);
        if (shown.out.empty()) return true;
        const uint64_t position = Size();
        if (::pwrite(file_, shown.out.data(), shown.out.size(), off_t(position)) !=
            ssize_t(shown.out.size())) {
            std::lock_guard hold(lock_);
            failure_ = std::string("cannot keep the filtered lines: ") + std::strerror(errno);
            return false;
        }
        std::lock_guard hold(lock_);
        for (const auto& [origin, start] : shown.lines) {
            origins_.push_back(origin);
            starts_.push_back(position + start);
        }
        size_.store(position + shown.out.size(), std::memory_order_release);
        return true;
    }

    // Where the piece that begins at `at` starts: past the first line end at or after `at - 1`,
    // looked for as far as a line is read whole (a longer one is cut there); -1 when none is.
    static int64_t PieceStart(const SourceReader& reader, uint64_t at) {
        std::string bytes;
        for (size_t look = 64 * 1024;; look = kRead) {
            if (reader.Read(at - 1, look, bytes).failed()) return -1;
            if (const size_t nl = bytes.find('\n'); nl != std::string::npos)
                return int64_t(at + nl);
            if (look == kRead || bytes.size() < look) return -1;
        }
    }

    // The lines of `bytes`, which start at `base` in the file and end at a line end (or where
    // a line longer than a read is cut), filtered into `shown`.
    void TakeLines(std::string_view bytes, uint64_t base, Shown& shown) const {
        for (size_t used = 0; used < bytes.size();) {
            // A line longer than a read is cut there, as the reads that follow cut it.
            const size_t nl = bytes.find('\n', used);
            const size_t cut =
                std::min(nl == std::string::npos ? bytes.size() : nl + 1, used + kRead);
            Take(bytes.substr(used, cut - used), base + used, shown);
            used = cut;
        }
    }

    // A plain file's first lines filtered before the view is handed out, so that the page is
    // there when it is opened instead of a moment after. Gives where the lines left begin.
    uint64_t FilterFirstPiece() {
        if (source_->Kind() != SourceKind::File) return 0; // a read may wait
        const SourceReader reader(source_);
        const int64_t end = reader.ok() ? PieceStart(reader, 16 * 1024) : -1;
        std::string bytes;
        if (end < 0 || reader.Read(0, size_t(end), bytes).failed() || bytes.size() != uint64_t(end))
            return 0;
        Shown shown;
        TakeLines(bytes, 0, shown);
        return Keep(shown) ? uint64_t(end) : 0;
    }

    // The file as it is when the view is made, cut into pieces filtered on several workers and
    // kept in order: one worker took six times a text search's time over the same file. Gives
    // where the lines it left begin (0 for a file too small to share, or no plain file).
    uint64_t RunInPieces(uint64_t from) {
        constexpr uint64_t kPiece = 4 << 20;
        const unsigned threads = ScanThreads();
        const SourceReader reader(source_);
        if (source_->Kind() != SourceKind::File || threads < 2 || !reader.ok()) return from;
        // Piece i holds the lines that start in [starts[i], starts[i + 1]). The first pieces
        // are small, so that the first page is soon full; the last ends at a line end, so that
        // a line still being written is left to the reads that follow.
        std::vector<uint64_t> edges;
        for (uint64_t edge = 64 * 1024; edge < kPiece; edge *= 4)
            if (edge > from) edges.push_back(edge);
        for (uint64_t edge = kPiece; edge <= reader.Size(); edge += kPiece) edges.push_back(edge);
        // Each piece's start is found by the worker that takes it (and by the one before).
        const auto startOf = [&](const SourceReader& with, size_t i) {
            const int64_t start = i == 0 ? int64_t(from) : PieceStart(with, edges[i - 1]);
            return start >= 0 ? uint64_t(start) : edges[i - 1];
        };
        while (!edges.empty() &&
               (edges.back() > reader.Size() || PieceStart(reader, edges.back()) < 0))
            edges.pop_back();
        const size_t pieces = edges.size();
        if (pieces < 2) return from;
        std::vector<Shown> shown(pieces);
        std::vector<char> done(pieces, 0);
        std::mutex lock;
        std::condition_variable changed;
        size_t next = 0, kept = 0;
        bool failed = false;
        const auto work = [&] {
            const SourceReader mine(source_);
            std::string bytes;
            for (;;) {
                size_t i = 0;
                {
                    std::unique_lock hold(lock);
                    // No further ahead of the pieces kept than the workers can hold.
                    while (!stop_ && !failed && next >= kept + 2 * threads)
                        changed.wait_for(hold, std::chrono::milliseconds(20));
                    if (stop_ || failed || next >= pieces) return;
                    i = next++;
                }
                const uint64_t start = startOf(mine, i), end = startOf(mine, i + 1);
                const ReadResult read = mine.Read(start, size_t(end - start), bytes);
                const bool whole = !read.failed() && bytes.size() == end - start;
                if (whole) TakeLines(bytes, start, shown[i]);
                std::lock_guard hold(lock);
                if (!whole) {
                    std::lock_guard holdFailure(lock_);
                    failure_ = read.failed() ? read.error : "the file was cut while it was read";
                    failed = true;
                }
                done[i] = 1;
                changed.notify_all();
            }
        };
        std::vector<std::thread> workers;
        for (unsigned k = 0; k < threads; ++k) workers.emplace_back(work);
        for (; kept < pieces; ++kept) {
            std::unique_lock hold(lock);
            // A stop is told by no one: it is looked for now and then.
            while (!stop_ && !failed && !done[kept])
                changed.wait_for(hold, std::chrono::milliseconds(20));
            if (stop_ || failed) break;
            hold.unlock();
            const bool ok = Keep(shown[kept]);
            shown[kept] = Shown{};
            hold.lock();
            failed = failed || !ok;
            changed.notify_all();
        }
        {
            std::lock_guard hold(lock);
            changed.notify_all();
        }
        for (std::thread& worker : workers) worker.join();
        return failed || stop_ ? UINT64_MAX : startOf(reader, pieces);
    }

    // Reads the file from where it got to, and (a growing one) again as it grows.
    void Run(uint64_t from) {
        // With a page and more filtered already, the rest waits a moment: the view is opened
        // in that moment, and the workers' reads and writes slowed its opening by half.
        for (int wait = 0; wait < 10 && !stop_ && ShownLines() >= 50; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        uint64_t at = RunInPieces(from);
        const SourceReader reader(source_);
        std::string bytes;
        for (; at != UINT64_MAX;) {
            const ReadResult read = reader.Read(at, kRead, bytes);
            if (read.failed()) {
                std::lock_guard hold(lock_);
                failure_ = read.error;
                break;
            }
            size_t used = 0;
            Shown shown;
            for (;;) {
                const size_t nl = bytes.find('\n', used);
                // A line cut by the read's end waits for the next read, unless it fills it (or
                // the file ends there and is no longer growing).
                if (nl == std::string::npos) {
                    const bool last = bytes.size() < kRead && !source_->Growing();
                    if (!(used == 0 && bytes.size() == kRead) && !(last && used < bytes.size()))
                        break;
                }
                const size_t end = nl == std::string::npos ? bytes.size() : nl + 1;
                Take(std::string_view(bytes).substr(used, end - used), at + used, shown);
                used = end;
                if (used >= bytes.size()) break;
            }
            if (!Keep(shown)) break;
            at += used;
            if (stop_) break;
            if (used == 0 || bytes.size() < kRead) {
                // At the end: the lines written later are filtered as they come.
                done_ = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (stop_) break;
            }
        }
        done_ = true;
    }

    std::shared_ptr<Source> source_;
    std::vector<LineFilter> filters_;
    FilterStack stack_;
    std::optional<ColumnLayout> layout_;
    std::string zone_, fileZone_;
    std::optional<StampReader> stamps_;
    int file_;
    std::string path_;
    mutable std::mutex lock_;
    std::vector<uint64_t> origins_, starts_; // of each shown line: in the file, and here
    std::atomic<uint64_t> size_{0}, readLines_{0};
    uint64_t looked_ = 0;
    std::atomic<bool> stop_{false}, done_{false};
    std::string failure_;
    std::thread worker_; // last: it stops before the members it uses go
};

} // namespace

const FilteredFile* FilteredFileOf(const Source* source) {
    return dynamic_cast<const FilteredFile*>(source);
}

std::shared_ptr<Source> MakeFilteredSource(std::shared_ptr<Source> source,
                                           const std::vector<LineFilter>& filters,
                                           std::string* error,
                                           const std::vector<std::string>& columns,
                                           const std::string& zone, const std::string& fileZone) {
    const SourceReader reader(source);
    if (!reader.ok()) {
        *error = reader.error();
        return nullptr;
    }
    std::string sample;
    // 64 KB: a few hundred records tell the format and the columns' widths, and are soon read.
    reader.Read(0, 64 * 1024, sample);
    const RecordFormat format = DetectRecords(sample);
    std::optional<FilterStack> stack = FilterStack::Make(filters, format, error);
    if (!stack) return nullptr;
    std::optional<ColumnLayout> layout;
    if (!columns.empty()) layout.emplace(format, columns, sample);
    std::optional<StampReader> stamps;
    for (const std::string& z : {zone, fileZone})
        if (!z.empty() && !ZoneOffsetAtInstant(z, 0)) {
            *error = "\"" + z + "\" is no time zone (UTC, local, Europe/Berlin, +05:30)";
            return nullptr;
        }
    if (!zone.empty()) {
        SourceTimes times;
        times.Detect(reader, source->Modified());
        stamps = times.stamps();
    }
    const int file = MakePrivateFile(0, error);
    if (file < 0) {
        *error = "cannot keep the filtered lines " + *error;
        return nullptr;
    }
    return std::make_shared<FilteredSource>(std::move(source), filters, std::move(*stack),
                                            std::move(layout), zone, fileZone, std::move(stamps),
                                            file);
}

} // namespace lp
