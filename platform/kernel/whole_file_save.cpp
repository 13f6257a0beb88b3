// Saving a small file whole or not at all, without harming what the name stands for: the new
// bytes go to an exclusively created temporary file beside the real one, which then replaces
// it; where a replacement would change what the file is (its links, its owner, a folder that
// cannot take a new name), the file is written in place and its old bytes put back on failure.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "export_guard.h"
#include "faults.h"
#include "w16.h"

namespace {

// A descriptor closed when the scope ends.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links to the name of the file itself, which need not exist yet (a link to
// a file that is not there yet names the file that a save creates).
bool ResolveLinks(std::string path, std::string* out) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *out = path;
            return true;
        }
        std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
        if (n < 0) return false;
        const std::string next(target.data(), size_t(n));
        path = next[0] == '/' ? next : FolderOf(path) + "/" + next;
    }
    errno = ELOOP;
    return false;
}

// Writes all bytes at `offset`; the platform's write fault switches apply, a short write
// standing for a disk that ran full part of the way.
bool WriteAllAt(int fd, const char* bytes, size_t size, off_t offset) {
    if (w16::g_failWrites.Fires()) {
        errno = EIO;
        return false;
    }
    const bool cutShort = w16::g_shortWrites.Fires();
    const size_t wanted = cutShort ? size / 2 : size;
    for (size_t done = 0; done < wanted;) {
        const ssize_t n = ::pwrite(fd, bytes + done, wanted - done, offset + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    if (cutShort) errno = ENOSPC;
    return !cutShort;
}

bool ReadAll(int fd, std::string* out) {
    char chunk[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out->append(chunk, size_t(n));
        at += n;
    }
}

// Writes the file where it stands; a failed write puts the old bytes back.
bool SaveInPlace(const std::string& path, const char* bytes, size_t size) {
    Fd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    std::string old;
    if (!ReadAll(fd.get(), &old)) return false;
    if (WriteAllAt(fd.get(), bytes, size, 0) && ::ftruncate(fd.get(), off_t(size)) == 0 &&
        ::fsync(fd.get()) == 0)
        return fd.Close();
    const int err = errno;
    if (WriteAllAt(fd.get(), old.data(), old.size(), 0)) {
        if (::ftruncate(fd.get(), off_t(old.size())) == 0) ::fsync(fd.get());
    }
    errno = err;
    return false;
}

// Creates a new file of an unguessable name in `folder`, never through a link.
int CreateTemporary(const std::string& folder, std::string* name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return -1;
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", random[0], random[1],
                      random[2], random[3], random[4], random[5]);
        *name = folder + "/.save-" + suffix;
        const int fd =
            ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes a new file beside the real one and renames it over it. `old` is the real file's
// status when there is one. False with `inPlace` set when the file must be written in place.
bool SaveByRename(const std::string& path, const struct stat* old, const char* bytes, size_t size,
                  bool* inPlace) {
    std::string temporary;
    Fd fd(CreateTemporary(FolderOf(path), &temporary));
    if (fd.get() < 0) {
        *inPlace = old && (errno == EACCES || errno == EROFS || errno == EPERM);
        return false;
    }
    bool ok = true;
    if (old) {
        // The owner first: changing it clears the set-id bits that the mode then restores.
        if ((old->st_uid != ::geteuid() || old->st_gid != ::getegid()) &&
            ::fchown(fd.get(), old->st_uid, old->st_gid) != 0) {
            ::unlink(temporary.c_str());
            *inPlace = true;
            return false;
        }
        ok = ::fchmod(fd.get(), old->st_mode & 07777) == 0;
    }
    ok = ok && WriteAllAt(fd.get(), bytes, size, 0) && ::fsync(fd.get()) == 0 && fd.Close() &&
         ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        const int err = errno;
        ::unlink(temporary.c_str());
        errno = err;
    }
    return ok;
}

bool SaveWhole(const char* name, const char* bytes, size_t size) {
    std::string path;
    if (!ResolveLinks(name, &path)) return false;
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return false;
    if (exists) {
        if (!S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return false;
        }
        // What a plain open for writing could not write stays untouched.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return false;
        if (st.st_nlink > 1) return SaveInPlace(path, bytes, size);
    }
    bool inPlace = false;
    if (SaveByRename(path, exists ? &st : nullptr, bytes, size, &inPlace)) return true;
    return inPlace && SaveInPlace(path, bytes, size);
}

} // namespace

extern "C" {

int16_t w16SaveFileWhole(const char* name, const void* bytes, int32_t size) {
    return w16::Guard<int16_t>(int16_t(-1), [&]() -> int16_t {
        if (!name || !*name || size < 0 || (size > 0 && !bytes)) {
            errno = EINVAL;
            return -1;
        }
        return SaveWhole(name, static_cast<const char*>(bytes), size_t(size)) ? 0 : -1;
    });
}

} // extern "C"
