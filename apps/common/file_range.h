// Copy ranges of files larger than one view's window: read from the file itself, as the engine
// reads them from a view (from the mark to the end of the far line, without its line end).
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "held_bytes.h"

namespace lp {

// Reads [offset, offset + n) of `fd` into `buffer`, resuming after short reads and
// interruptions; the count read, short only at the end of the file or on an error.
inline size_t ReadAt(int fd, char* buffer, size_t n, uint64_t offset) {
    const HeldBytes held(fd, offset, n);
    if (!held) return 0;
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, buffer + done, n - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += size_t(got);
    }
    return done;
}

// Up to n bytes of the file at `path` from 0-based `offset`: fewer at its end, none when it
// cannot be opened.
inline std::string ReadBytes(const std::string& path, uint64_t offset, size_t n) {
    std::string bytes(n, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    bytes.resize(ReadAt(fd, bytes.data(), n, offset));
    ::close(fd);
    return bytes;
}

// The 0-based offset where the line that the file's first `size` bytes end in begins: just past
// the last LF before `size` (`size` itself when byte size - 1 is an LF; 0 when there is none).
inline uint64_t LastLineStart(const std::string& path, uint64_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return size;
    char chunk[1 << 16];
    uint64_t start = 0;
    for (uint64_t end = size; end > 0;) {
        const uint64_t at = end > sizeof chunk ? end - sizeof chunk : 0;
        const size_t n = ReadAt(fd, chunk, size_t(end - at), at);
        if (n < end - at) break; // unreadable: from the start
        const void* lf = ::memrchr(chunk, '\n', n);
        if (lf) {
            start = at + uint64_t(static_cast<const char*>(lf) - chunk) + 1;
            break;
        }
        end = at;
    }
    ::close(fd);
    return start;
}

// The bytes from real position min(mark, far) to the end of the line at max(mark, far): up to
// its LF, a CR just before the LF left out; empty when the file cannot be read.
inline std::string ReadRange(const std::string& path, int64_t mark, int64_t far, bool lfEnds) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    const int64_t start = std::min(mark, far) - 1, from = std::max(mark, far) - 1;
    std::string out;
    char chunk[1 << 16];
    int64_t end = -1; // the offset of the line end
    for (int64_t at = from; end < 0;) {
        const auto n = ssize_t(ReadAt(fd, chunk, sizeof chunk, uint64_t(at)));
        if (n <= 0) {
            end = at;
            break;
        }
        for (ssize_t i = 0; i < n; ++i)
            if (chunk[i] == '\n' || (!lfEnds && chunk[i] == '\r')) {
                end = at + i;
                break;
            }
        if (end < 0) at += n;
    }
    out.resize(size_t(std::max<int64_t>(0, end - start)));
    out.resize(ReadAt(fd, out.data(), out.size(), uint64_t(start)));
    ::close(fd);
    if (lfEnds && !out.empty() && out.back() == '\r') out.pop_back();
    return out;
}

// Appends a range to a file, after the file's line end when the file exists; a failed append
// is taken back.
inline bool AppendRange(const std::string& path, const std::string& range, bool lfEnds) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    const std::string bytes = (st.st_size > 0 ? std::string(lfEnds ? "\n" : "\r\n") : "") + range;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, st.st_size + int64_t(done));
        if (n <= 0) break;
        done += size_t(n);
    }
    const bool ok = done == bytes.size();
    const bool restored = ok || ::ftruncate(fd, st.st_size) == 0;
    ::close(fd);
    return ok && restored;
}

} // namespace lp
