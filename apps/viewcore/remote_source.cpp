#include "remote_source.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "kept_pages.h"
#include "w16.h"

namespace lp {

namespace {

// How often Look asks the host for the file's size: at most once a second.
constexpr auto kLookEvery = std::chrono::seconds(1);
// The first bytes, compared at each look: other first bytes are another file (a rotation).
constexpr size_t kFirstBytes = 4096;
// The samples an opening reads of the middle and the end (of its kind, of its times).
constexpr uint64_t kSampleBytes = 64 * 1024;

// The longest a read on this thread waits for the host; 0: as long as it takes.
thread_local std::chrono::milliseconds t_patience{0};

// The threads a fetch or a look runs on beside its caller. They are joined as they end, and all
// of them when the program ends, before the libraries they use are torn down: a thread left
// running then reads through a connection whose library is gone.
class AsideThreads {
  public:
    void Run(std::function<void()> work) {
        std::lock_guard hold(lock_);
        // Those that ended are joined first.
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->done->load(std::memory_order_acquire)) {
                it->thread.join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads_.push_back({std::thread([work = std::move(work), done] {
                                work();
                                done->store(true, std::memory_order_release);
                            }),
                            done});
    }
    ~AsideThreads() {
        std::lock_guard hold(lock_);
        for (Aside& aside : threads_) aside.thread.join();
    }

  private:
    struct Aside {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex lock_;
    std::vector<Aside> threads_;
};

AsideThreads& Aside() {
    static AsideThreads threads; // made at the first use, after the libraries it outlives
    return threads;
}

// What a look at the remote file found: its status and first bytes.
struct LookAnswer {
    RemoteStat stat;
    std::string first;
};

class RemoteSource final : public Source, public std::enable_shared_from_this<RemoteSource> {
  public:
    RemoteSource(std::shared_ptr<SshConnection> connection, RemoteAddress address,
                 SshOptions options, RemoteLimits limits)
        : connection_(std::move(connection)), address_(std::move(address)),
          options_(std::move(options)), limits_(limits) {}
    ~RemoteSource() override {
        // The maker goes first, once its calls under way are over; then the files.
        if (file_ >= 0) {
            w16SetFileMaker(file_, nullptr);
            ::close(file_);
        }
        if (remote_ > 0) connection_->CloseFile(remote_);
    }

    // Makes the private file and takes the file's status and first bytes: empty, or why not.
    std::string Start();

    const std::string& Path() const override { return path_; }
    std::string Name() const override { return address_.Text(); }
    SourceKind Kind() const override { return SourceKind::Remote; }
    uint64_t Size() const override {
        std::lock_guard hold(lock_);
        return size_;
    }
    bool Growing() const override { return false; }
    std::optional<int64_t> Modified() const override {
        std::lock_guard hold(lock_);
        return modified_;
    }
    SourceChange Look() override;
    DataHost* Host() const override { return connection_.get(); }
    std::string HostPath() const override { return address_.path; }
    std::shared_ptr<Source> Reopen() const override {
        std::string error;
        return OpenRemoteSource(address_, options_, &error, limits_);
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
    struct Run {
        size_t first, last;
    };
    int64_t Hold(int64_t offset, int64_t count);
    void Release(int64_t hold);
    // Takes the runs of pages [first, last] that are neither there nor coming, each with the
    // pages after it up to the read ahead, and marks them coming. Under the lock.
    std::vector<Run> Claim(size_t first, size_t last);
    // Reads the runs claimed and keeps their pages, without the lock: a page is read by one
    // thread while the others read what is there. Wakes those who wait for them.
    void FetchRuns(const std::vector<Run>& runs);
    // The fetch of `runs` on a thread of its own, so that the caller's wait can end first.
    // Under the lock.
    void FetchAside(std::vector<Run> runs);
    // The file's status and first bytes now, from the host; none when it cannot be asked.
    std::optional<LookAnswer> Ask();
    // What changed, from a look's answer. Under the lock.
    SourceChange Apply(const LookAnswer& answer);

    std::shared_ptr<SshConnection> connection_;
    RemoteAddress address_;
    SshOptions options_;
    RemoteLimits limits_;
    std::string path_;
    int file_ = -1;  // the private file
    int remote_ = 0; // the remote file, open
    W16FileMaker maker_{};
    mutable std::mutex lock_;
    uint64_t size_ = 0;
    std::optional<int64_t> modified_;
    std::string first_; // the file's first bytes
    KeptPages pages_{limits_.pageBytes, limits_.keptBytes};
    std::string failure_;
    std::condition_variable arrived_; // a fetch ended
    uint64_t fetchFailures_ = 0;      // fetches that failed, and the last one's reason
    std::string fetchError_;
    std::chrono::steady_clock::time_point looked_{};
    size_t lastHeld_ = SIZE_MAX - 1; // the last page of the hold before
    bool looking_ = false;           // a look is made aside
    std::optional<LookAnswer> answer_;
};

std::string RemoteSource::Start() {
    std::string error;
    const std::optional<RemoteStat> stat = connection_->Stat(address_.path, &error);
    if (!stat) return error;
    if (!stat->regular) return address_.Text() + ": not a regular file";
    remote_ = connection_->OpenFile(address_.path, &error);
    if (remote_ == 0) return error;
    size_ = stat->size;
    modified_ = stat->modified;
    std::string why;
    file_ = MakePrivateFile(size_, &why);
    if (file_ < 0) return "cannot keep pages of " + address_.Text() + " " + why;
    path_ = "/proc/self/fd/" + std::to_string(file_);
    pages_.UseFile(file_);
    pages_.Cover(size_);
    maker_.context = this;
    maker_.hold = [](void* self, int64_t offset, int64_t count) {
        return static_cast<RemoteSource*>(self)->Hold(offset, count);
    };
    maker_.release = [](void* self, int64_t hold) {
        static_cast<RemoteSource*>(self)->Release(hold);
    };
    if (w16SetFileMaker(file_, &maker_) != 0) return "cannot serve " + address_.Text();
    // What an opening reads, in one round trip (at most 448 KB, within the requests in
    // flight): the first pages, and the pages of the samples its kind and times are judged
    // from (the start, the middle and the end, 64 KB each), the end's page among them.
    if (size_ > 0) {
        std::vector<Run> runs;
        {
            std::lock_guard hold(lock_);
            const uint64_t middle = size_ / 2 > kSampleBytes ? size_ / 2 - kSampleBytes : 0;
            const uint64_t end = size_ > kSampleBytes ? size_ - kSampleBytes : 0;
            for (const auto& [from, to] :
                 {std::pair{uint64_t(0), 2 * kSampleBytes},
                  std::pair{middle, size_ / 2 + kSampleBytes}, std::pair{end, size_}}) {
                const size_t first = size_t(from / limits_.pageBytes);
                const size_t last = size_t((std::min(to, size_) - 1) / limits_.pageBytes);
                // Claimed without the read ahead: only these pages.
                for (size_t p = first; p <= last; ++p)
                    if (!pages_[p].there && !pages_[p].coming) {
                        pages_[p].coming = true;
                        if (!runs.empty() && runs.back().last + 1 == p)
                            runs.back().last = p;
                        else
                            runs.push_back({p, p});
                    }
            }
        }
        FetchRuns(runs);
        std::lock_guard hold(lock_);
        if (fetchFailures_ > 0) return fetchError_;
    }
    first_.resize(size_t(std::min<uint64_t>(size_, kFirstBytes)));
    const ssize_t got = ::pread(file_, first_.data(), first_.size(), 0);
    first_.resize(size_t(std::max<ssize_t>(got, 0)));
    looked_ = std::chrono::steady_clock::now();
    return {};
}

int64_t RemoteSource::Hold(int64_t offset, int64_t count) {
    std::unique_lock lock(lock_);
    const uint64_t from = uint64_t(std::max<int64_t>(offset, 0));
    const uint64_t to = std::min(from + uint64_t(std::max<int64_t>(count, 0)), size_);
    size_t first = 1, last = 0; // none: past the end
    int64_t id = 0;
    if (from < to) {
        first = size_t(from / limits_.pageBytes);
        last = size_t((to - 1) / limits_.pageBytes);
        const std::chrono::milliseconds patience = t_patience;
        const auto deadline = std::chrono::steady_clock::now() + patience;
        const uint64_t failuresBefore = fetchFailures_;
        // Held from the start: a page fetched for this hold is not let go before it is used.
        id = pages_.Hold(first, last);
        const auto fail = [&](std::string why) {
            pages_.Release(id);
            failure_ = std::move(why);
            return int64_t(0);
        };
        for (;;) {
            bool all = true, coming = false;
            for (size_t i = first; i <= last; ++i) {
                all = all && pages_[i].there;
                coming = coming || pages_[i].coming;
            }
            if (all) break;
            // A fetch of these pages failed since the hold began: it fails too.
            if (!coming && fetchFailures_ != failuresBefore) return fail(fetchError_);
            if (std::vector<Run> runs = Claim(first, last); !runs.empty()) {
                if (patience.count() > 0) {
                    FetchAside(std::move(runs));
                } else {
                    lock.unlock();
                    FetchRuns(runs);
                    lock.lock();
                }
                continue;
            }
            if (patience.count() == 0) {
                arrived_.wait(lock);
            } else if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout) {
                // The page stays; the pages asked for are kept when they come.
                return fail("still waiting for " + connection_->host());
            }
        }
        for (size_t i = first; i <= last; ++i) pages_.Used(i);
        // A scan reads on from where its last hold ended, in large holds: as many pages after
        // it are fetched aside, so the link is busy while these are used. (A page's holds are
        // small: a jump's next page is no scan, and its read ahead is enough.)
        constexpr uint64_t kScanHold = 512 * 1024;
        if (first <= lastHeld_ + 1 && last >= lastHeld_ && last + 1 < pages_.size() &&
            (last - first + 1) * limits_.pageBytes >= kScanHold) {
            const size_t span = std::min<size_t>(
                std::max<size_t>(last - first + 1, size_t(limits_.aheadBytes / limits_.pageBytes)),
                size_t(limits_.keptBytes / limits_.pageBytes / 4));
            if (std::vector<Run> runs = Claim(last + 1, std::min(last + span, pages_.size() - 1));
                !runs.empty())
                FetchAside(std::move(runs));
        }
        lastHeld_ = last;
    }
    if (id == 0) id = pages_.Hold(first, last); // past the end: a hold of nothing
    pages_.Evict();
    return id;
}

void RemoteSource::Release(int64_t hold) {
    std::lock_guard lock(lock_);
    pages_.Release(hold);
    pages_.Evict();
}

std::vector<RemoteSource::Run> RemoteSource::Claim(size_t first, size_t last) {
    // A read of a page that is not there reads ahead too, up to the pages there or coming.
    const size_t ahead = size_t(std::max<uint64_t>(limits_.aheadBytes / limits_.pageBytes, 1));
    const auto free = [&](size_t i) { return !pages_[i].there && !pages_[i].coming; };
    std::vector<Run> runs;
    for (size_t i = first; i <= last; ++i) {
        if (!free(i)) continue;
        size_t end = i;
        while (end + 1 < pages_.size() && free(end + 1) && (end + 1 <= last || end + 1 < i + ahead))
            ++end;
        for (size_t p = i; p <= end; ++p) pages_[p].coming = true;
        runs.push_back({i, end});
        i = end;
    }
    return runs;
}

void RemoteSource::FetchRuns(const std::vector<Run>& runs) {
    // All the runs are read together: their requests in flight at once.
    std::vector<SshConnection::ReadPiece> pieces;
    std::vector<std::vector<char>> buffers(runs.size());
    {
        std::lock_guard hold(lock_);
        for (size_t r = 0; r < runs.size(); ++r) {
            const uint64_t at = uint64_t(runs[r].first) * limits_.pageBytes;
            const uint64_t until = std::min(uint64_t(runs[r].last + 1) * limits_.pageBytes, size_);
            buffers[r].resize(size_t(until > at ? until - at : 0));
            pieces.push_back({at, buffers[r].data(), buffers[r].size(), {}});
        }
    }
    connection_->Read(remote_, pieces);
    std::string why;
    for (size_t r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        const SshConnection::ReadPiece& read = pieces[r];
        const uint64_t at = read.offset;
        if (read.result.failed()) {
            if (why.empty()) why = read.result.error;
        } else if (w16WriteAt(file_, read.buffer, int64_t(read.result.bytes), int64_t(at)) < 0) {
            if (why.empty())
                why = "cannot keep pages of " + address_.Text() + ": " + std::strerror(errno);
        } else if (read.result.bytes < read.n && why.empty()) { // cut since its size was taken
            why = address_.Text() + " was cut while it was read";
        }
        std::lock_guard hold(lock_);
        // The pages the read reached whole (the last page of the file to its end).
        const uint64_t got = read.result.failed() ? at : at + read.result.bytes;
        for (size_t p = run.first; p <= run.last && p < pages_.size(); ++p) {
            pages_[p].coming = false;
            if (pages_[p].there || std::min(uint64_t(p + 1) * limits_.pageBytes, size_) > got)
                continue;
            pages_.Made(p);
        }
    }
    std::lock_guard hold(lock_);
    if (!why.empty()) {
        ++fetchFailures_;
        fetchError_ = std::move(why);
    }
    pages_.Evict();
    arrived_.notify_all();
}

void RemoteSource::FetchAside(std::vector<Run> runs) {
    std::shared_ptr<RemoteSource> self = weak_from_this().lock();
    if (!self) { // going: the pages are not fetched (called under the lock)
        for (const Run& run : runs)
            for (size_t p = run.first; p <= run.last; ++p) pages_[p].coming = false;
        arrived_.notify_all();
        return;
    }
    Aside().Run([self = std::move(self), runs = std::move(runs)] { self->FetchRuns(runs); });
}

std::optional<LookAnswer> RemoteSource::Ask() {
    std::string error;
    const std::optional<RemoteStat> stat = connection_->Stat(address_.path, &error);
    if (!stat) return std::nullopt; // gone, or the connection: the page stays
    LookAnswer answer{*stat, {}};
    {
        std::lock_guard hold(lock_);
        answer.first.resize(size_t(std::min<uint64_t>(stat->size, first_.size())));
    }
    // The file the name has now: another one's first bytes are a rotation.
    const ReadResult read =
        connection_->ReadNamed(address_.path, 0, answer.first.data(), answer.first.size());
    if (read.failed()) return std::nullopt;
    answer.first.resize(read.bytes);
    return answer;
}

SourceChange RemoteSource::Look() {
    const auto now = std::chrono::steady_clock::now();
    std::optional<LookAnswer> answer;
    {
        std::lock_guard hold(lock_);
        if (t_patience.count() > 0) {
            // A thread that must not wait has the look made aside, and takes its answer at
            // its next look.
            if (answer_) return Apply(*std::exchange(answer_, std::nullopt));
            if (looking_ || now - looked_ < kLookEvery) return SourceChange::None;
            std::shared_ptr<RemoteSource> self = weak_from_this().lock();
            if (!self) return SourceChange::None;
            looked_ = now;
            looking_ = true;
            Aside().Run([self = std::move(self)] {
                std::optional<LookAnswer> found = self->Ask();
                std::lock_guard done(self->lock_);
                self->answer_ = std::move(found);
                self->looking_ = false;
            });
            return SourceChange::None;
        }
        if (now - looked_ < kLookEvery) return SourceChange::None;
        looked_ = now;
    }
    answer = Ask();
    if (!answer) return SourceChange::None;
    std::lock_guard hold(lock_);
    return Apply(*answer);
}

SourceChange RemoteSource::Apply(const LookAnswer& answer) {
    const RemoteStat& stat = answer.stat;
    if (stat.size < size_) return SourceChange::Cut;
    if (answer.first != first_.substr(0, answer.first.size())) return SourceChange::Replaced;
    modified_ = stat.modified;
    if (stat.size == size_) return SourceChange::None;
    // Grown: the private file grows with it, and a last page read in part is read again.
    const size_t lastPage = pages_.empty() ? 0 : pages_.size() - 1;
    if (!pages_.empty() && size_ % limits_.pageBytes != 0 && pages_[lastPage].there &&
        pages_[lastPage].holds == 0)
        pages_.Forget(lastPage);
    size_ = stat.size;
    if (::ftruncate(file_, off_t(size_)) != 0) return SourceChange::None;
    pages_.Cover(size_);
    return SourceChange::Grew;
}

} // namespace

std::optional<std::vector<RemoteAddress>>
ExpandRemoteGlob(const RemoteAddress& address, const SshOptions& options, std::string* error) {
    const size_t slash = address.path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : address.path.substr(0, slash + 1);
    const std::string pattern =
        slash == std::string::npos ? address.path : address.path.substr(slash + 1);
    if (pattern.find_first_of("*?[") == std::string::npos) return std::vector{address};
    const std::shared_ptr<SshConnection> connection = SshConnection::Open(address, options, error);
    if (!connection) return std::nullopt;
    std::optional<std::vector<std::string>> names = connection->List(dir, error);
    if (!names) return std::nullopt;
    std::sort(names->begin(), names->end());
    std::vector<RemoteAddress> matched;
    for (const std::string& name : *names)
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0) {
            RemoteAddress file = address;
            file.path = (slash == std::string::npos ? "" : dir) + name;
            matched.push_back(file);
        }
    if (matched.empty()) {
        if (error) *error = address.Text() + ": no file matches";
        return std::nullopt;
    }
    return matched;
}

std::shared_ptr<Source> OpenRemoteSource(const RemoteAddress& address, const SshOptions& options,
                                         std::string* error, RemoteLimits limits) {
    std::shared_ptr<SshConnection> connection = SshConnection::Open(address, options, error);
    if (!connection) return nullptr;
    auto source = std::make_shared<RemoteSource>(connection, address, options, limits);
    if (std::string why = source->Start(); !why.empty()) {
        if (error) *error = why;
        return nullptr;
    }
    return source;
}

} // namespace lp

namespace lp {

void SetRemotePatience(std::chrono::milliseconds patience) {
    t_patience = patience;
}

std::chrono::milliseconds RemotePatience() {
    return t_patience;
}

} // namespace lp
