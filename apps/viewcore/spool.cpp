#include "spool.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "scan_thread.h"
#include "w16.h"
#include "xz_blocks.h"

namespace lp {
namespace {

// The folder of private files: for a pipe the user's runtime folder, else the temporary one.
// A compressed file's decoded bytes are as large as the file decoded and known in advance to be
// large: they go to the temporary folder, else /var/tmp, which outlive no reboot either but are
// usually on a disk, where the runtime folder is in memory.
std::string SpoolFolder(Compression compression) {
    const bool decoded = compression != Compression::None;
    const char* runtime = decoded ? nullptr : std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return runtime;
    if (const char* temporary = std::getenv("TMPDIR"); temporary && *temporary) return temporary;
    return decoded ? "/var/tmp" : "/tmp";
}

} // namespace

std::string SizeText(uint64_t bytes) {
    char text[32];
    if (bytes < 1000)
        std::snprintf(text, sizeof text, "%u bytes", unsigned(bytes));
    else if (bytes < 1000 * 1000)
        std::snprintf(text, sizeof text, "%.1f KB", double(bytes) / 1000.0);
    else if (bytes < uint64_t(1000) * 1000 * 1000)
        std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    else
        std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / 1e9);
    return text;
}

std::optional<uint64_t> ParseSize(const std::string& text) {
    size_t digits = 0;
    uint64_t value = 0;
    for (; digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]));
         ++digits) {
        if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + uint64_t(text[digits] - '0');
    }
    if (digits == 0 || value == 0) return std::nullopt;
    std::string unit = text.substr(digits);
    if (unit.size() == 2 && (unit[1] == 'B' || unit[1] == 'b')) unit.pop_back();
    int shift = 0;
    if (unit.size() > 1) return std::nullopt;
    if (unit.size() == 1) {
        const char* units = "KMGT";
        const char* at = std::strchr(units, std::toupper(static_cast<unsigned char>(unit[0])));
        if (!at || !*at) return std::nullopt;
        shift = 10 * int(at - units + 1);
    }
    if (shift > 0 && value > (UINT64_MAX >> shift)) return std::nullopt;
    return value << shift;
}

bool Spool::MakeFile(Compression compression, const SpoolLimits& limits) {
    const std::string folder = SpoolFolder(compression);
    // What it may take of the file system: a tenth of the free space, at most 20 GB, unless
    // told; never the last 5% of the whole.
    struct statvfs room {};
    if (::statvfs(folder.c_str(), &room) == 0) {
        const uint64_t free = uint64_t(room.f_bavail) * room.f_frsize;
        floorBytes_ = uint64_t(room.f_blocks) * room.f_frsize / 20;
        maxBytes_ =
            limits.maxBytes ? limits.maxBytes : std::min<uint64_t>(free / 10, uint64_t(20) << 30);
    } else {
        maxBytes_ = limits.maxBytes ? limits.maxBytes : uint64_t(20) << 30;
    }
    limitText_ = limits.maxBytes ? "its limit of " + SizeText(maxBytes_) + " (--spool-max)"
                                 : "its limit of " + SizeText(maxBytes_) +
                                       " (a tenth of the free space; --spool-max sets another)";
    // Unlinked from the start: nothing is left behind however the program ends.
    file_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (file_ < 0) {
        std::string templ = folder + "/linepane-spool-XXXXXX";
        file_ = ::mkostemp(templ.data(), O_CLOEXEC);
        if (file_ >= 0) ::unlink(templ.c_str());
    }
    if (file_ < 0) {
        error_ = "cannot keep " + name_ + " in " + folder + ": " + std::strerror(errno);
        ended_ = true;
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        return false;
    }
    path_ = "/proc/self/fd/" + std::to_string(file_);
    return true;
}

Spool::Spool(int input, std::string name, std::function<void()> notice, Compression compression,
             SpoolLimits limits, std::shared_ptr<const Source> from)
    : from_(std::move(from)), name_(std::move(name)), compression_(compression), input_(input) {
    if (!MakeFile(compression, limits)) return;
    // A gzip file leaves points as it is decoded; an xz file of several blocks has them.
    struct stat st;
    const bool status = ::fstat(input_, &st) == 0;
    device_ = status && S_ISCHR(st.st_mode);
    inputRegular_ = status && S_ISREG(st.st_mode);
    if (status && S_ISREG(st.st_mode)) {
        inputModified_ = int64_t(st.st_mtime);
        inputSize_ = int64_t(st.st_size);
        inputChangedNs_ = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        if (compression == Compression::Gzip) {
            auto gzip = std::make_unique<GzipIndex>(limits.pointSpacing);
            gzip_ = gzip.get();
            points_ = std::move(gzip);
        } else if (compression == Compression::Xz) {
            points_ = XzBlocks::Read(input_);
        }
    }
    if (points_) runs_ = std::make_unique<DecodedRuns>(file_, input_, *points_, limits.keptBytes);
    worker_ = std::thread([this, notice = std::move(notice)] { Run(notice); });
}

Spool::Spool(const std::string& fifo, std::string name, std::function<void()> notice,
             SpoolLimits limits)
    : name_(std::move(name)), fifo_(fifo), compression_(Compression::None) {
    if (!MakeFile(Compression::None, limits)) return;
    waiting_ = true;
    worker_ = std::thread([this, notice = std::move(notice)] {
        const int fd = ::open(fifo_.c_str(), O_RDONLY | O_CLOEXEC);
        waiting_.store(false, std::memory_order_release);
        if (fd < 0) {
            {
                std::lock_guard hold(lock_);
                error_ = name_ + " could not be opened: " + std::strerror(errno);
            }
            ended_.store(true, std::memory_order_release);
            if (notice) notice();
            return;
        }
        input_ = fd;
        Run(notice);
    });
}

Spool::~Spool() {
    stop_ = true;
    // A worker still waiting in the FIFO's open is let go by a writer that comes and goes.
    if (waiting_.load(std::memory_order_acquire) && worker_.joinable()) {
        while (waiting_.load(std::memory_order_acquire)) {
            const int writer = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
            if (writer < 0 && errno != ENXIO) break; // the FIFO is gone: nothing to wait for
            std::this_thread::yield();
        }
    }
    if (worker_.joinable()) worker_.join();
    runs_.reset(); // before the files it reads go
    if (input_ >= 0) ::close(input_);
    if (file_ >= 0) ::close(file_);
}

void Spool::Run(std::function<void()> notice) {
    ProgressNotice progress(notice);
    std::string why;
    if (!w16MayAllocate()) {
        {
            std::lock_guard hold(lock_);
            error_ = "the spool of " + name_ + " could not start: no memory";
        }
        ended_.store(true, std::memory_order_release);
        if (notice) notice();
        return;
    }
    std::vector<char> buffer(size_t(1) << 20);
    std::unique_ptr<Decoder> decoder = MakeDecoder(compression_);
    // What arrives as it came is looked at first: a compressed stream is decoded. Its first
    // bytes are held until they tell (at most 6, or fewer that begin no magic).
    bool sniffing = compression_ == Compression::None;
    std::string first;
    // Writes bytes at the spool's end; false, with `why` set, when the disk takes no more, or
    // the spool would pass its limit or leave its file system less than 5% free. A spool with
    // decoding points keeps only some of its bytes on disk, however many it decodes.
    // The free space is looked at every 16 MB, and the spool stops while that much is left
    // above the floor.
    constexpr uint64_t kLookEvery = uint64_t(16) << 20;
    std::optional<uint64_t> looked; // the bytes when the free space was last looked at
    const auto keep = [&](const char* bytes, size_t n) {
        if (!runs_) {
            bool full = Bytes() + n > maxBytes_;
            if (!full && floorBytes_ > 0 && (!looked || Bytes() + n - *looked >= kLookEvery)) {
                looked = Bytes();
                struct statvfs room {};
                full = ::fstatvfs(file_, &room) == 0 &&
                       uint64_t(room.f_bavail) * room.f_frsize < floorBytes_ + kLookEvery + n;
            }
            if (full) {
                why = "the spool of " + name_ + " stopped at " + SizeText(Bytes()) + ": " +
                      (Bytes() + n > maxBytes_ ? "it reached " + limitText_
                                               : std::string("its file system is 95% full"));
                return false;
            }
        }
        if (w16WriteAt(file_, bytes, int64_t(n), int64_t(Bytes())) < 0) {
            // What was written whole stays readable; the rest is not taken.
            why = "the spool of " + name_ + " stopped at " + SizeText(Bytes()) + ": " +
                  std::strerror(errno);
            return false;
        }
        bytes_.store(Bytes() + n, std::memory_order_release);
        if (runs_) {
            runs_->Wrote(Bytes());
            // The blocks of an xz file begin runs as the decoding reaches them.
            for (; !gzip_ && addedPoints_ < points_->Points() &&
                   points_->PointOffset(addedPoints_) <= Bytes();
                 ++addedPoints_)
                runs_->PointAdded();
        }
        return true;
    };
    if (gzip_) RunIndexed(progress, why, keep);
    // What the owner was last told of while the input was quiet.
    uint64_t told = 0;
    while (!gzip_ && !stop_.load(std::memory_order_relaxed)) {
        // Waits in slices, so that the owner going away is seen while the pipe is quiet.
        pollfd ready{input_, POLLIN, 0};
        const int r = ::poll(&ready, 1, 100);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 && sniffing && !first.empty()) {
            // A quiet pipe's first few bytes that might begin a magic are text after all.
            sniffing = false;
            if (!keep(first.data(), first.size())) break;
            first.clear();
        }
        if (r == 0) {
            // A pause after bytes came: the notices of a burst come at most every 30 ms, and
            // its last bytes may have come since the last one.
            if (notice && Bytes() != told) notice();
            told = Bytes();
            continue;
        }
        ssize_t n = 0;
        if (inputRegular_) {
            // A file is read at a position: a remote file's pages are made for the read.
            const ReadResult read = ReadFileAt(input_, buffer.data(), buffer.size(), inputAt_);
            if (read.failed()) {
                why = name_ + " could not be read: " + read.error;
                break;
            }
            n = ssize_t(read.bytes);
            inputAt_ += read.bytes;
        } else {
            n = ::read(input_, buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) {
                why = name_ + " could not be read: " + std::strerror(errno);
                break;
            }
        }
        if (sniffing && n > 0) {
            first.append(buffer.data(), size_t(n));
            const auto* b = reinterpret_cast<const unsigned char*>(first.data());
            if (MayBeginMagic(b, first.size())) continue;
            sniffing = false;
            const Compression c = CompressionOf(b, first.size());
            if (c != Compression::None) {
                compression_.store(c, std::memory_order_release);
                decoder = MakeDecoder(c);
            }
            const bool kept = decoder ? decoder->Feed(first.data(), first.size(), keep)
                                      : keep(first.data(), first.size());
            first.clear();
            if (!kept) {
                if (why.empty())
                    why = decoder->error() + " after " + SizeText(Bytes()) + " decoded";
                break;
            }
            progress.Tick();
            continue;
        }
        if (n == 0 && !first.empty() && !keep(first.data(), first.size())) break;
        if (n == 0) {
            // The end of the input: a compressed one must end with a whole stream.
            if (decoder && !decoder->Feed(nullptr, 0, keep) && why.empty())
                why = decoder->error() + " after " + SizeText(Bytes()) + " decoded";
            else if (decoder && why.empty() && !decoder->Whole())
                why = std::string("the ") + CompressionName(compression()) + " data of " + name_ +
                      " ends early (cut short) after " + SizeText(Bytes()) + " decoded";
            break;
        }
        const bool kept = decoder ? decoder->Feed(buffer.data(), size_t(n), keep)
                                  : keep(buffer.data(), size_t(n));
        if (!kept) {
            if (why.empty()) why = decoder->error() + " after " + SizeText(Bytes()) + " decoded";
            break;
        }
        progress.Tick();
    }
    if (runs_) runs_->PassEnded();
    {
        std::lock_guard hold(lock_);
        error_ = why;
    }
    ended_.store(true, std::memory_order_release);
    if (notice) notice();
}

void Spool::RunIndexed(ProgressNotice& progress, std::string& why,
                       const std::function<bool(const char*, size_t)>& keep) {
    const auto kept = [&](const char* bytes, size_t n) {
        const bool ok = keep(bytes, n);
        progress.Tick();
        return ok;
    };
    std::string invalid;
    const GzipIndex::Pass pass = gzip_->Build(
        input_, kept, [&](size_t) { runs_->PointAdded(); }, stop_, invalid);
    if (pass == GzipIndex::Pass::Invalid)
        why = invalid + " after " + SizeText(Bytes()) + " decoded";
    else if (pass == GzipIndex::Pass::Short)
        why = "the gzip data of " + name_ + " ends early (cut short) after " + SizeText(Bytes()) +
              " decoded";
}

std::string Spool::MakeFailure(bool take) const {
    return runs_ ? runs_->Failure(take) : std::string();
}

std::string Spool::error() const {
    std::lock_guard hold(lock_);
    return error_;
}

bool Spool::InputRewritten() const {
    struct stat st {};
    return inputModified_ && input_ >= 0 && ::fstat(input_, &st) == 0 &&
           (int64_t(st.st_size) != inputSize_ ||
            int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec != inputChangedNs_);
}

std::string Spool::StatusText() const {
    if (InputRewritten())
        return name_ + " was written to since it was opened: parts not kept cannot be decoded "
                       "from it again (open it anew)";
    if (const std::string why = error(); !why.empty()) return why;
    if (WaitingForWriter()) return name_ + ": waiting for a writer";
    if (compression() != Compression::None)
        return name_ + " (" + CompressionName(compression()) + "): " + SizeText(Bytes()) +
               " decoded" + (Ended() ? "" : ", decoding");
    return name_ + ": " + SizeText(Bytes()) + (Ended() ? ", ended" : ", still arriving");
}

namespace {

// The bytes a spool keeps, as a source: its pass goes on for as long as the source lasts.
class SpoolSource final : public Source {
  public:
    explicit SpoolSource(std::unique_ptr<Spool> spool) : spool_(std::move(spool)) {}

    const std::string& Path() const override { return spool_->path(); }
    std::string Name() const override { return spool_->name(); }
    SourceKind Kind() const override {
        if (spool_->compression() != Compression::None) return SourceKind::Decoded;
        return spool_->FromDevice() ? SourceKind::Device : SourceKind::Pipe;
    }
    uint64_t Size() const override { return spool_->Bytes(); }
    bool Growing() const override { return !spool_->Ended(); }
    std::optional<int64_t> Modified() const override { return spool_->InputModified(); }
    SourceChange Look() override {
        const uint64_t now = spool_->Bytes();
        return std::exchange(looked_, now) < now ? SourceChange::Grew : SourceChange::None;
    }
    std::string MakeFailure() const override { return spool_->MakeFailure(false); }
    std::string TakeMakeFailure() override { return spool_->MakeFailure(true); }
    const Spool& spool() const { return *spool_; }

  private:
    const std::unique_ptr<Spool> spool_;
    uint64_t looked_ = 0;
};

} // namespace

std::shared_ptr<Source> MakeSpoolSource(std::unique_ptr<Spool> spool) {
    return std::make_shared<SpoolSource>(std::move(spool));
}

const Spool* SpoolOf(const Source& source) {
    const auto* spool = dynamic_cast<const SpoolSource*>(&source);
    return spool ? &spool->spool() : nullptr;
}

Compression CompressionOfSource(const std::shared_ptr<const Source>& source) {
    std::string first;
    SourceReader(source).Read(0, 6, first);
    return CompressionOf(reinterpret_cast<const unsigned char*>(first.data()), first.size());
}

std::shared_ptr<Source> DecodedSource(const std::shared_ptr<const Source>& source,
                                      Compression compression, std::function<void()> notice,
                                      SpoolLimits limits) {
    const int input = ::open(source->Path().c_str(), O_RDONLY | O_CLOEXEC);
    return MakeSpoolSource(std::make_unique<Spool>(input, source->Name(), std::move(notice),
                                                   compression, limits, source));
}

} // namespace lp
