#include "filtered_source.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "kept_pages.h"
#include "source_times.h"
#include "time_stamps.h"
#include "time_zones.h"

namespace lp {

namespace {

constexpr size_t kRead = 1 << 20;

class FilteredSource final : public Source, public FilteredFile {
  public:
    FilteredSource(std::shared_ptr<Source> source, std::vector<LineFilter> filters,
                   FilterStack stack, std::optional<ColumnLayout> layout, std::string zone,
                   std::optional<StampReader> stamps, int file)
        : source_(std::move(source)), filters_(std::move(filters)), stack_(std::move(stack)),
          layout_(std::move(layout)), zone_(std::move(zone)), stamps_(std::move(stamps)),
          file_(file), path_("/proc/self/fd/" + std::to_string(file)) {
        worker_ = std::thread([this] { Run(); });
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

  private:
    // The line with its stamp written as the same instant in the zone shown.
    std::string Rezoned(std::string_view text) const {
        const std::optional<Stamp> stamp = stamps_ ? StampOf(*stamps_, text) : std::nullopt;
        // A time in a record's field written as a number stays one.
        if (!stamp || (stamps_->format == StampFormat::Field &&
                       (stamp->begin == 0 || text[stamp->begin - 1] != '"')))
            return std::string(text);
        const int64_t instant = stamp->zone
                                    ? stamp->ms - *stamp->zone
                                    : stamp->ms - ZoneOffsetAtWall("local", stamp->ms).value_or(0);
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

    // Reads the file from where it got to, and (a growing one) again as it grows.
    void Run() {
        const SourceReader reader(source_);
        std::string bytes, out;
        uint64_t at = 0;
        for (;;) {
            const ReadResult read = reader.Read(at, kRead, bytes);
            if (read.failed()) {
                std::lock_guard hold(lock_);
                failure_ = read.error;
                break;
            }
            size_t used = 0;
            std::vector<std::pair<uint64_t, uint64_t>> shown; // file start, position
            uint64_t position = Size();
            out.clear();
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
                std::string_view line(bytes.data() + used, end - used);
                std::string_view text = line;
                if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
                readLines_.fetch_add(1, std::memory_order_relaxed);
                if (stack_.Passes(text)) {
                    shown.push_back({at + used, position + out.size()});
                    if (layout_ || !zone_.empty()) {
                        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
                        const std::string rezoned = zone_.empty() ? std::string() : Rezoned(text);
                        const std::string_view shownText = zone_.empty() ? text : rezoned;
                        out += layout_ ? layout_->Format(shownText) : std::string(shownText);
                    } else {
                        out += line;
                    }
                    if (out.empty() || out.back() != '\n') out += '\n';
                }
                used = end;
                if (used >= bytes.size()) break;
            }
            if (!out.empty()) {
                if (::pwrite(file_, out.data(), out.size(), off_t(position)) !=
                    ssize_t(out.size())) {
                    std::lock_guard hold(lock_);
                    failure_ =
                        std::string("cannot keep the filtered lines: ") + std::strerror(errno);
                    break;
                }
                std::lock_guard hold(lock_);
                for (const auto& [origin, start] : shown) {
                    origins_.push_back(origin);
                    starts_.push_back(start);
                }
                size_.store(position + out.size(), std::memory_order_release);
            }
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
    std::string zone_;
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
                                           const std::string& zone) {
    const SourceReader reader(source);
    if (!reader.ok()) {
        *error = reader.error();
        return nullptr;
    }
    std::string sample;
    reader.Read(0, 256 * 1024, sample);
    const RecordFormat format = DetectRecords(sample);
    std::optional<FilterStack> stack = FilterStack::Make(filters, format, error);
    if (!stack) return nullptr;
    std::optional<ColumnLayout> layout;
    if (!columns.empty()) layout.emplace(format, columns, sample);
    std::optional<StampReader> stamps;
    if (!zone.empty()) {
        if (!ZoneOffsetAtInstant(zone, 0)) {
            *error = "\"" + zone + "\" is no time zone (UTC, local, Europe/Berlin, +05:30)";
            return nullptr;
        }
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
                                            std::move(layout), zone, std::move(stamps), file);
}

} // namespace lp
