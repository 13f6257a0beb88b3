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

namespace lp {

namespace {

constexpr size_t kRead = 1 << 20;

class FilteredSource final : public Source, public FilteredFile {
  public:
    FilteredSource(std::shared_ptr<Source> source, std::vector<LineFilter> filters,
                   FilterStack stack, std::optional<ColumnLayout> layout, int file)
        : source_(std::move(source)), filters_(std::move(filters)), stack_(std::move(stack)),
          layout_(std::move(layout)), file_(file), path_("/proc/self/fd/" + std::to_string(file)) {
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
                    if (layout_) {
                        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
                        out += layout_->Format(text);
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
                                           const std::vector<std::string>& columns) {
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
    const int file = MakePrivateFile(0, error);
    if (file < 0) {
        *error = "cannot keep the filtered lines " + *error;
        return nullptr;
    }
    return std::make_shared<FilteredSource>(std::move(source), filters, std::move(*stack),
                                            std::move(layout), file);
}

} // namespace lp
