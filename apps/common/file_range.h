// Copies of ranges into files: a range appended to a file, after the file's line end.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lp {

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
