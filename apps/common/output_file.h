// A program's output file (a snapshot): refused when it is one of the program's inputs, written
// straight to a device, FIFO or socket, and otherwise saved whole, so that a full disk leaves
// nothing behind and the failure says the system's reason.
#pragma once

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "w16.h"

namespace lp {

// The input among `inputs` (paths, or "-" for standard input) that `output` names too, through
// links: the same device and inode. Empty when there is none, or when `output` does not exist.
inline std::string OutputInput(const std::string& output, const std::vector<std::string>& inputs) {
    struct stat out {};
    if (::stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return "";
    for (const std::string& input : inputs) {
        struct stat in {};
        const int rc = input == "-" ? ::fstat(0, &in) : ::stat(input.c_str(), &in);
        if (rc == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) return input;
    }
    return "";
}

// Writes `size` bytes to `path`; empty, or the system's reason ("No space left on device").
inline std::string WriteOutputFile(const std::string& path, const void* bytes, size_t size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 &&
        (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return std::strerror(errno);
        const char* at = static_cast<const char*>(bytes);
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::write(fd, at + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int err = n < 0 ? errno : EIO;
                ::close(fd);
                return std::strerror(err);
            }
            done += size_t(n);
        }
        return ::close(fd) == 0 ? "" : std::strerror(errno);
    }
    if (size > size_t(INT32_MAX)) return std::strerror(EFBIG);
    errno = 0;
    if (w16SaveFileWhole(path.c_str(), bytes, int32_t(size)) == 0) return "";
    return std::strerror(errno ? errno : EIO);
}

} // namespace lp
