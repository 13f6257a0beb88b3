/*
 * Reads files by offset and notices when a file on disk changes. FileSource only looks at its path
 * with stat, while a SourceReader opens a descriptor of its own, and both the line helpers at the
 * end read through it. In a made file a range must be held before it is read and released
 * afterwards, which SourceHold does for the reader and ReadFileAt for a bare descriptor. Failures
 * come back as text beside the bytes read, not as exceptions.
 */
#include "source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "w16.h"

namespace lp {

namespace {

// Remembers what the last stat said, under lock_, for Look to compare with the next one; the path
// never changes and is read without the lock.
class FileSource final : public Source {
  public:
    FileSource(std::string path, const struct stat& st) : path_(std::move(path)) { Saw(st); }

    const std::string& Path() const override { return path_; }
    std::string Name() const override { return path_; }
    // st_blocks counts units of 512 bytes, and 64 KiB of slack is allowed: a file of 1048576 bytes
    // with 8 blocks gives 4096 + 65536 = 69632, so it is Sparse, while one of 65536 bytes or less
    // never is.
    SourceKind Kind() const override {
        std::lock_guard hold(lock_);
        if (device_file_) return SourceKind::Device;
        // Fewer blocks than its size needs: holes that read as zeros.
        return blocks_ * 512 + 65536 < size_ ? SourceKind::Sparse : SourceKind::File;
    }
    // Asks the disk each time instead of giving size_, which is only as new as the last Look; 0
    // when the path cannot be looked at.
    uint64_t Size() const override {
        struct stat st {};
        return ::stat(path_.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
    }
    bool Growing() const override { return false; }
    std::shared_ptr<Source> Reopen() const override { return MakeFileSource(path_); }
    std::optional<int64_t> Modified() const override {
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0) return std::nullopt;
        return int64_t(st.st_mtime);
    }
    SourceChange Look() override {
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0) return SourceChange::None; // gone: as it was
        std::lock_guard hold(lock_);
        SourceChange change = SourceChange::None;
        // Identity comes first: when another file has taken the path, comparing its size with the
        // old one's means nothing.
        if (uint64_t(st.st_dev) != device_ || uint64_t(st.st_ino) != inode_)
            change = SourceChange::Replaced;
        else if (uint64_t(st.st_size) < size_)
            change = SourceChange::Cut;
        else if (uint64_t(st.st_size) > size_)
            change = SourceChange::Grew;
        // What was seen becomes the new base, so a change is told once: from 100 to 150 bytes
        // gives Grew, and the next Look None.
        SawLocked(st);
        return change;
    }

  private:
    void Saw(const struct stat& st) {
        std::lock_guard hold(lock_);
        SawLocked(st);
    }
    // For callers that hold lock_ already, as Look does; std::mutex cannot be locked twice by one
    // thread.
    void SawLocked(const struct stat& st) {
        device_ = uint64_t(st.st_dev);
        inode_ = uint64_t(st.st_ino);
        size_ = uint64_t(st.st_size);
        blocks_ = uint64_t(st.st_blocks);
        device_file_ = S_ISCHR(st.st_mode);
    }

    const std::string path_;
    mutable std::mutex lock_;
    uint64_t device_ = 0, inode_ = 0, size_ = 0, blocks_ = 0;
    bool device_file_ = false;
};

} // namespace

std::shared_ptr<Source> MakeFileSource(const std::string& path) {
    struct stat st {};
    // A path that cannot be looked at still gives a source, with all it remembers at zero; a file
    // that appears there later differs in device and inode, so Look says Replaced.
    if (::stat(path.c_str(), &st) != 0) st = {};
    return std::make_shared<FileSource>(path, st);
}

SourceReader::SourceReader(std::shared_ptr<const Source> source) : source_(std::move(source)) {
    if (source_) {
        Open(source_->Path());
    } else {
        error_ = "no source";
    }
}

SourceReader::SourceReader(const std::string& path) {
    Open(path);
}

void SourceReader::Open(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the check for a regular
    // file then turns it away.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        openedSize_ = uint64_t(st.st_size);
        made_ = w16IsMadeFile(fd_) != 0;
        posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
        return;
    }
    error_ = path + ": " + (fd_ < 0 ? std::strerror(errno) : "not a regular file");
    if (fd_ >= 0) ::close(fd_);
    // Read, Size and the destructor take a negative fd_ as not open.
    fd_ = -1;
}

SourceReader::~SourceReader() {
    if (fd_ >= 0) ::close(fd_);
}

// The size now of the file that was opened, even if its path has since come to name another;
// openedSize_ stays as it was at the open.
uint64_t SourceReader::Size() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? uint64_t(st.st_size) : 0;
}

std::string SourceReader::HoldFailure(uint64_t offset, uint64_t count) const {
    std::string why = source_ ? source_->MakeFailure() : std::string();
    if (why.empty())
        why = "bytes " + std::to_string(offset) + " to " + std::to_string(offset + count) +
              " could not be made";
    return why;
}

ReadResult SourceReader::Read(uint64_t offset, char* buffer, size_t n) const {
    ReadResult result;
    if (fd_ < 0) {
        result.error = error_;
        return result;
    }
    if (n == 0) return result;
    // Lives until the function returns, so the range stays held while ReadHeld reads it.
    const SourceHold held(*this, offset, n);
    if (!held) {
        result.error = held.error();
        return result;
    }
    // A made file's reads go through the platform's switches, as the decoded path's do; a
    // plain file's (the line count's and the search's, beside the engine's) do not.
    if (made_) return ReadHeld(fd_, buffer, n, offset);
    // pread may give less than asked, so it is called until n bytes are in or it gives 0, the
    // file's end. A short result without an error therefore means the end was reached; after an
    // error, the bytes read before it still count.
    while (result.bytes < n) {
        const ssize_t r =
            ::pread(fd_, buffer + result.bytes, n - result.bytes, off_t(offset + result.bytes));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            result.error = "the read at byte " + std::to_string(offset + result.bytes) +
                           " failed: " + std::strerror(errno);
            break;
        }
        if (r == 0) break;
        result.bytes += size_t(r);
    }
    return result;
}

ReadResult SourceReader::Read(uint64_t offset, size_t n, std::string& out) const {
    out.resize(n);
    ReadResult result = Read(offset, out.data(), n);
    // Cut to what was read, so that no filler from the first resize is left at the end.
    out.resize(result.bytes);
    return result;
}

// Holes in a made file are pages not fetched yet, not zeros, so all of it passes for data, with
// its one hole at the end.
off_t SourceReader::DataAt(off_t at) const {
    return made_ ? at : ::lseek(fd_, at, SEEK_DATA);
}

off_t SourceReader::HoleAt(off_t at) const {
    return made_ ? ::lseek(fd_, 0, SEEK_END) : ::lseek(fd_, at, SEEK_HOLE);
}

SourceHold::SourceHold(const SourceReader& reader, uint64_t offset, uint64_t count) {
    if (!reader.made_ || count == 0) return;
    // Above 0 is a hold to give back, below 0 a failure, which Read reports without reading.
    hold_ = w16HoldFileBytes(reader.fd(), int64_t(offset), int64_t(count));
    if (hold_ < 0) error_ = reader.HoldFailure(offset, count);
}

SourceHold::~SourceHold() {
    if (hold_ > 0) w16ReleaseFileBytes(hold_);
}

ReadResult ReadFileAt(int fd, char* buffer, size_t n, uint64_t offset) {
    // A made file (a remote file's pages) has the range made first.
    const int64_t hold = n > 0 ? w16HoldFileBytes(fd, int64_t(offset), int64_t(n)) : 0;
    if (hold < 0)
        return ReadResult{0, "bytes " + std::to_string(offset) + " to " +
                                 std::to_string(offset + n) + " could not be made"};
    // The error's text is made inside this call, before the release could change errno.
    ReadResult result = ReadHeld(fd, buffer, n, offset);
    w16ReleaseFileBytes(hold);
    return result;
}

// The caller must hold the range already if the file is a made one.
ReadResult ReadHeld(int fd, char* buffer, size_t n, uint64_t offset) {
    ReadResult result;
    const int64_t got = w16ReadAt(fd, buffer, int64_t(n), int64_t(offset));
    if (got < 0)
        result.error =
            "the read at byte " + std::to_string(offset) + " failed: " + std::strerror(errno);
    else
        result.bytes = size_t(got);
    return result;
}

// Goes back from `size` in chunks of 64 KiB until one holds a line feed: for 100000 bytes it reads
// from 34464, then from 0. "ab\ncd" gives 3; "ab\n" also gives 3, its size, as the last line is
// then empty; without a line feed it is 0.
std::optional<uint64_t> LastLineStart(const SourceReader& reader, uint64_t size,
                                      std::string* error) {
    char chunk[1 << 16];
    for (uint64_t end = size; end > 0;) {
        const uint64_t at = end > sizeof chunk ? end - sizeof chunk : 0;
        const ReadResult got = reader.Read(at, chunk, size_t(end - at));
        if (got.failed() || got.bytes < end - at) {
            if (error) *error = got.failed() ? got.error : "the file was cut";
            return std::nullopt;
        }
        if (const void* lf = ::memrchr(chunk, '\n', got.bytes))
            return at + uint64_t(static_cast<const char*>(lf) - chunk) + 1;
        end = at;
    }
    return 0;
}

// Reads from the earlier of two positions, given in either order and counted from 1, to the end of
// the line that holds the later, without that line end. In "ab\ncd\nef", 4 and 1 give start 0 and
// from 3; the line feed is found at 5, and `out` is "ab\ncd".
ReadResult ReadRange(const SourceReader& reader, int64_t mark, int64_t far, bool lfEnds,
                     std::string& out) {
    out.clear();
    const int64_t start = std::min(mark, far) - 1, from = std::max(mark, far) - 1;
    char chunk[1 << 16];
    int64_t end = -1; // the offset of the line end
    for (int64_t at = from; end < 0;) {
        const ReadResult got = reader.Read(uint64_t(at), chunk, sizeof chunk);
        if (got.failed()) return got;
        // The last line has no line end, so the file's end serves as one.
        if (got.bytes == 0) {
            end = at;
            break;
        }
        for (size_t i = 0; i < got.bytes; ++i)
            if (chunk[i] == '\n' || (!lfEnds && chunk[i] == '\r')) {
                end = at + int64_t(i);
                break;
            }
        if (end < 0) at += int64_t(got.bytes);
    }
    ReadResult result =
        reader.Read(uint64_t(start), size_t(std::max<int64_t>(0, end - start)), out);
    // With lfEnds the scan passes over a carriage return, so the one of a CR LF pair is still at
    // the end of the text.
    if (lfEnds && !out.empty() && out.back() == '\r') out.pop_back();
    return result;
}

} // namespace lp
