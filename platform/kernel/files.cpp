// Files with signed 16-bit handles. Each handle keeps its own 64-bit position, and reads and
// writes use pread/pwrite at it, so a seek costs no system call and a read exactly one.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "export_guard.h"
#include "faults.h"
#include "made_files.h"
#include "w16.h"
#include "w16_test.h"

namespace w16 {
// Both the handle reads and w16ReadAt count down this one switch. Armed with 3, it lets two of
// those calls pass (3 to 2, 2 to 1) and fails the third.
FaultSwitch g_failReads;
FaultSwitch g_failWrites;
// The two write paths differ when this fires: Write halves the count and reports the shorter
// length as a success, while w16WriteAt writes half and then fails with ENOSPC.
FaultSwitch g_shortWrites;
FaultSwitch g_failOpen;
FaultSwitch g_failFileSize;
} // namespace w16

namespace {

// One slot of the handle table. An `fd` below 0 marks the slot as free, and `pos` counts from
// `base`, not from the start of the underlying file.
struct OpenedFile {
    int fd = -1;
    int64_t pos = 0;
    // A window onto a larger file: position 0 is the byte at `base`, and no byte at or past
    // `limit` (from the base) is read. A plain file has base 0 and no limit (-1).
    int64_t base = 0;
    int64_t limit = -1;
    // The file's bytes are made as they are read: each read holds its range.
    bool made = false;
};

// The windows onto files that OpenFile opens by their names: "\x01window\x01" and a number.
struct FileWindow {
    // Kept by name and opened afresh by each OpenFile, so a relative path is resolved at that time
    // and not when the window is made.
    std::string path;
    int64_t base = 0;
    int32_t length = 0;
};
constexpr const char* kWindowPrefix = "\x01window\x01";
// Allocated once and never destroyed, so the table stays usable while static objects are torn down
// at exit.
std::map<int, FileWindow>& g_windows = *new std::map<int, FileWindow>;
// Goes up only, so the name of a closed window does not come to mean a later one.
int g_nextWindow = 1;

// Accepts a name only if a number follows the prefix and nothing follows the number. On null,
// OpenFile goes on to treat the name as an ordinary path. The pointer holds until that window is
// erased, since map nodes do not move.
const FileWindow* FindWindowByName(const char* name) {
    const size_t prefix = std::strlen(kWindowPrefix);
    if (std::strncmp(name, kWindowPrefix, prefix) != 0) return nullptr;
    char* end = nullptr;
    const long id = std::strtol(name + prefix, &end, 10);
    if (end == name + prefix || *end) return nullptr;
    auto it = g_windows.find(int(id));
    return it == g_windows.end() ? nullptr : &it->second;
}

// DOS handed out handles from 5 up; 0 to 4 belonged to the standard devices.
constexpr int kFirstHandle = 5;
// Limits the table's size, not the handle: the last index is 32766, which still fits a signed
// 16-bit handle.
constexpr int kMaxHandles = 32767;
std::vector<OpenedFile>& g_files = *new std::vector<OpenedFile>;
int g_openFiles = 0;

// Slots 0 to 4 are never filled, so those handles give null just as closed ones do. Don't keep the
// pointer across StoreHandle, which may grow the vector and move its slots.
OpenedFile* Find(int16_t h) {
    if (h < 0 || static_cast<size_t>(h) >= g_files.size()) return nullptr;
    OpenedFile& f = g_files[size_t(h)];
    return f.fd >= 0 ? &f : nullptr;
}

// Takes the lowest free slot before it grows the table, so a closed handle's number is soon used
// again. On HFILE_ERROR the descriptor still belongs to the caller, who must close it. Whether the
// file has a maker is settled here, once for the life of the handle.
int16_t StoreHandle(int fd, int64_t base = 0, int64_t limit = -1) {
    if (g_files.size() < kFirstHandle) g_files.resize(kFirstHandle);
    for (size_t h = kFirstHandle; h < g_files.size(); ++h) {
        if (g_files[h].fd < 0) {
            g_files[h] = OpenedFile{fd, 0, base, limit, w16::IsMadeFile(fd)};
            return static_cast<int16_t>(h);
        }
    }
    if (g_files.size() >= kMaxHandles) return HFILE_ERROR;
    g_files.push_back(OpenedFile{fd, 0, base, limit, w16::IsMadeFile(fd)});
    return static_cast<int16_t>(g_files.size() - 1);
}

// The DOS error code of a failed open: "path not found" when the folder itself is missing.
uint16_t DosError(int err, const char* name) {
    switch (err) {
    case ENOENT: {
        std::string folder(name);
        size_t slash = folder.find_last_of('/');
        // A bare name lies in the current folder, so only the file itself can be missing.
        if (slash == std::string::npos) return 2;
        // For "/x" the slash is at 0 and one character is kept, giving "/" instead of an empty
        // path. For "a/b" the folder is "a".
        folder.resize(slash == 0 ? 1 : slash);
        struct stat st;
        return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 2 : 3;
    }
    case ENOTDIR:
        return 3;
    case EMFILE:
    case ENFILE:
        return 4;
    default:
        return 5;
    }
}

int16_t FailOpen(OFSTRUCT* of, uint16_t code) {
    if (of) of->nErrCode = code;
    return HFILE_ERROR;
}

// Goes on after short reads until `count` bytes are in or the file ends, so a result below `count`
// means end of file. An error part of the way gives -1, though the buffer may already hold some
// bytes.
int64_t ReadAt(int fd, void* buffer, int64_t count, int64_t pos) {
    auto* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, p + done, static_cast<size_t>(count - done), pos + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

// Gives either the full count or -1. Bytes written before an error stay in the file, and a pwrite
// that makes no progress counts as a failure, which keeps the loop from spinning.
int64_t WriteAt(int fd, const void* buffer, int64_t count, int64_t pos) {
    auto* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = pwrite(fd, p + done, static_cast<size_t>(count - done), pos + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += n;
    }
    return done;
}

// A descriptor's read or write of `count` bytes at `offset` that can be made; else errno is
// EINVAL.
bool ValidRange(int fd, const void* buffer, int64_t count, int64_t offset) {
    if (fd >= 0 && count >= 0 && offset >= 0 && (count == 0 || buffer)) return true;
    errno = EINVAL;
    return false;
}

int32_t Read(int16_t h, void* buffer, int64_t count) {
    OpenedFile* f = Find(h);
    if (!f || count < 0 || (count > 0 && !buffer)) return -1;
    // Checked after the arguments, so a call with a bad handle or buffer does not use up the
    // countdown.
    if (w16::g_failReads.Fires()) return -1;
    // With a limit of 100 and a position of 90, a request for 20 becomes 10. At position 120 the
    // difference is -20 and the count becomes 0, which reads as end of file. The clamp needs
    // `count` >= 0, checked above.
    if (f->limit >= 0) count = std::clamp<int64_t>(f->limit - f->pos, 0, count);
    // Must follow the clamp, so that no byte outside the window is asked of the maker. The offset
    // is the one in the underlying file.
    const int64_t hold = f->made ? w16::HoldBytes(f->fd, f->base + f->pos, count) : 0;
    if (hold < 0) return -1;
    int64_t n = ReadAt(f->fd, buffer, count, f->base + f->pos);
    // Let go before the result is looked at, so a failed read does not leave its range held. A
    // hold of 0 is ignored.
    w16::ReleaseBytes(hold);
    if (n < 0) return -1;
    f->pos += n;
    return static_cast<int32_t>(n);
}

int32_t Write(int16_t h, const void* buffer, int64_t count) {
    OpenedFile* f = Find(h);
    if (!f || count < 0 || (count > 0 && !buffer) || f->limit >= 0) return -1; // windows read
    if (w16::g_failWrites.Fires()) return -1;
    // A count of 9 becomes 4, and the position below moves by 4, so the caller can go on from
    // there.
    if (w16::g_shortWrites.Fires()) count /= 2;
    // `base` plays no part here: windows were refused above, and a plain file has base 0.
    int64_t n = WriteAt(f->fd, buffer, count, f->pos);
    if (n < 0) return -1;
    f->pos += n;
    return static_cast<int32_t>(n);
}

} // namespace

extern "C" {

int16_t OpenFile(const char* name, OFSTRUCT* of, uint16_t mode) {
    return w16::Guard<int16_t>(int16_t(-1), [&]() -> int16_t {
        if (of) {
            // Clearing comes first, so nErrCode is 0 after a successful open, and the strncpy
            // below, which leaves the last byte alone, always ends in a zero.
            std::memset(of, 0, sizeof *of);
            of->cBytes = sizeof *of;
            of->fFixedDisk = 1;
        }
        if (!name || !*name) return FailOpen(of, 2);
        if (of) {
            std::strncpy(of->szPathName, name, sizeof of->szPathName - 1);
        }
        if (w16::g_failOpen.Fires()) return FailOpen(of, 5);
        if (const FileWindow* window = FindWindowByName(name)) {
            // A window reads only.
            if ((mode & 3) != OF_READ || (mode & OF_CREATE)) return FailOpen(of, 5);
            const int fd = open(window->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return FailOpen(of, DosError(errno, window->path.c_str()));
            const int16_t h = StoreHandle(fd, window->base, window->length);
            // The table is full, which is reported with the same code as running out of
            // descriptors.
            if (h == HFILE_ERROR) {
                close(fd);
                return FailOpen(of, 4);
            }
            ++g_openFiles;
            return h;
        }
        int flags = O_CLOEXEC;
        switch (mode & 3) {
        case OF_READ:
            flags |= O_RDONLY;
            break;
        case OF_WRITE:
            flags |= O_WRONLY;
            break;
        // Takes both remaining values of the two low bits, 2 and 3, as read and write.
        default:
            flags |= O_RDWR;
            break;
        }
        if (mode & OF_CREATE) {
            flags |= O_CREAT | O_TRUNC;
            // POSIX leaves O_TRUNC with a read-only open undefined, so a file created for reading
            // is opened for both.
            if ((mode & 3) == OF_READ) flags = (flags & ~O_ACCMODE) | O_RDWR;
        }
        // Without blocking: opening a FIFO would wait for its other end. Only regular files and
        // character devices, which read like files, are taken.
        int fd = open(name, flags | O_NONBLOCK, 0666);
        if (fd < 0) return FailOpen(of, DosError(errno, name));
        struct stat st;
        if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
            close(fd);
            return FailOpen(of, 5);
        }
        int16_t h = StoreHandle(fd);
        if (h == HFILE_ERROR) {
            close(fd);
            return FailOpen(of, 4);
        }
        ++g_openFiles;
        return h;
    });
}

int16_t _lclose(int16_t hFile) {
    return w16::Guard<int16_t>(int16_t(-1), [&]() -> int16_t {
        OpenedFile* f = Find(hFile);
        if (!f) return HFILE_ERROR;
        // The slot is cleared whatever close reports, so the handle is dead after this call even
        // when the result is HFILE_ERROR.
        int rc = close(f->fd);
        *f = OpenedFile{};
        --g_openFiles;
        return rc == 0 ? 0 : HFILE_ERROR;
    });
}

// Only the stored position changes. It may lie past the end of the file, and a refused seek leaves
// it where it was.
int32_t _llseek(int16_t hFile, int32_t offset, int16_t origin) {
    return w16::Guard<int32_t>(int32_t(-1), [&]() -> int32_t {
        OpenedFile* f = Find(hFile);
        if (!f) return HFILE_ERROR;
        int64_t base;
        switch (origin) {
        case 0:
            base = 0;
            break;
        case 1:
            base = f->pos;
            break;
        case 2: {
            struct stat st;
            if (fstat(f->fd, &st) != 0) return HFILE_ERROR;
            // The end of a window is the nearer of its own end and the file's. With base 900,
            // limit 200 and a file of 1000 bytes, it is 100.
            base =
                f->limit >= 0 ? std::clamp<int64_t>(st.st_size - f->base, 0, f->limit) : st.st_size;
            break;
        }
        default:
            return HFILE_ERROR;
        }
        // Added in 64 bits, so a position near INT32_MAX plus a large offset is seen as out of
        // range instead of wrapping.
        int64_t pos = base + offset;
        if (pos < 0 || pos > INT32_MAX) return HFILE_ERROR;
        f->pos = pos;
        return static_cast<int32_t>(pos);
    });
}

int32_t _hread(int16_t hFile, void* buffer, int32_t count) {
    return w16::Guard<int32_t>(int32_t(-1),
                               [&]() -> int32_t { return Read(hFile, buffer, count); });
}

int32_t _hwrite(int16_t hFile, const void* buffer, int32_t count) {
    return w16::Guard<int32_t>(int32_t(-1),
                               [&]() -> int32_t { return Write(hFile, buffer, count); });
}

uint16_t _lread(int16_t hFile, void* buffer, uint16_t count) {
    return w16::Guard<uint16_t>(uint16_t(0xFFFF), [&]() -> uint16_t {
        int32_t n = Read(hFile, buffer, count);
        return n < 0 ? 0xFFFF : static_cast<uint16_t>(n);
    });
}

uint16_t _lwrite(int16_t hFile, const void* buffer, uint16_t count) {
    return w16::Guard<uint16_t>(uint16_t(0xFFFF), [&]() -> uint16_t {
        // A count of zero cuts or extends the file to the current position, which _hwrite with
        // zero does not do. On a window it fails, because the descriptor is open for reading only.
        if (count == 0) {
            OpenedFile* f = Find(hFile);
            if (!f || w16::g_failWrites.Fires() || ftruncate(f->fd, f->pos) != 0) return 0xFFFF;
            return 0;
        }
        int32_t n = Write(hFile, buffer, count);
        return n < 0 ? 0xFFFF : static_cast<uint16_t>(n);
    });
}

// _lclose does not sync, so a caller that needs the data on disk must call this while the handle
// is still open.
int16_t w16CommitFile(int16_t hFile) {
    return w16::Guard<int16_t>(int16_t(-1), [&]() -> int16_t {
        OpenedFile* f = Find(hFile);
        return f && fsync(f->fd) == 0 ? 0 : -1;
    });
}

// An existing `to` is replaced. Open handles go on with the file they opened, since they hold
// descriptors and not names.
int16_t w16RenameFile(const char* from, const char* to) {
    return w16::Guard<int16_t>(int16_t(-1), [&]() -> int16_t {
        return from && to && std::rename(from, to) == 0 ? 0 : -1;
    });
}

int16_t w16DeleteFile(const char* name) {
    return w16::Guard<int16_t>(int16_t(-1),
                               [&]() -> int16_t { return name && ::unlink(name) == 0 ? 0 : -1; });
}

int32_t w16FileSize(int16_t hFile) {
    return w16::Guard<int32_t>(int32_t(-1), [&]() -> int32_t {
        OpenedFile* f = Find(hFile);
        if (!f) return -1;
        // Counts only calls with a live handle, as the check above returns first.
        if (w16::g_failFileSize.Fires()) return -1;
        struct stat st;
        if (fstat(f->fd, &st) != 0 || st.st_size < 0) return -1;
        // A window is as long as it was made, or as much of it as the file still holds.
        const int64_t size =
            f->limit >= 0 ? std::clamp<int64_t>(st.st_size - f->base, 0, f->limit) : st.st_size;
        // A size that does not fit 32 bits fails here; w16FileSize64 can report it, but by path.
        if (size > INT32_MAX) return -1;
        return static_cast<int32_t>(size);
    });
}

// For this and the setters below, a new value replaces what was left of the countdown, and zero or
// less disarms the switch.
void w16FailReads(int n) {
    w16::Guard([&] { w16::g_failReads.Arm(n); });
}
void w16FailWrites(int n) {
    w16::Guard([&] { w16::g_failWrites.Arm(n); });
}
void w16ShortWrites(int n) {
    w16::Guard([&] { w16::g_shortWrites.Arm(n); });
}
void w16FailOpen(int n) {
    w16::Guard([&] { w16::g_failOpen.Arm(n); });
}
void w16FailFileSize(int n) {
    w16::Guard([&] { w16::g_failFileSize.Arm(n); });
}
// The window may reach past the end of the file, since only the file's kind is checked here; reads
// and sizes are cut to what is there. `size` is the room in `name`.
int w16OpenFileWindow(const char* path, int64_t base, int32_t length, char* name, int size) {
    return w16::Guard<int>(-1, [&]() -> int {
        struct stat st;
        // Every position of the window, up to its 32-bit positions' reach, is a real offset.
        if (!path || !name || base < 0 || base > INT64_MAX - INT32_MAX || length < 0 ||
            length > INT32_MAX - 3 || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
            return -1;
        const int id = g_nextWindow++;
        const std::string made = kWindowPrefix + std::to_string(id);
        // Room for the final zero is included: the prefix has 8 characters, so window 7 needs 10
        // bytes. Nothing is registered when the name does not fit.
        if (size < 0 || made.size() + 1 > size_t(size)) return -1;
        std::memcpy(name, made.c_str(), made.size() + 1);
        g_windows[id] = FileWindow{path, base, length};
        return 0;
    });
}

int w16CloseFileWindow(const char* name) {
    return w16::Guard<int>(-1, [&]() -> int {
        const FileWindow* window = name ? FindWindowByName(name) : nullptr;
        if (!window) return -1;
        // Reads the same number that FindWindowByName has just accepted. Handles already open on
        // the window go on working, as they have their own descriptor, base and limit.
        g_windows.erase(std::atoi(name + std::strlen(kWindowPrefix)));
        return 0;
    });
}

int64_t w16FileSize64(const char* path) {
    return w16::Guard<int64_t>(int64_t(-1), [&]() -> int64_t {
        struct stat st;
        return path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : -1;
    });
}

// Works on a bare descriptor: no handle position is used or moved, and no hold is taken on a made
// file's range.
int64_t w16ReadAt(int fd, void* buffer, int64_t count, int64_t offset) {
    return w16::Guard<int64_t>(int64_t(-1), [&]() -> int64_t {
        if (!ValidRange(fd, buffer, count, offset)) return -1;
        if (w16::g_failReads.Fires()) {
            errno = EIO;
            return -1;
        }
        return ReadAt(fd, buffer, count, offset);
    });
}

int64_t w16WriteAt(int fd, const void* buffer, int64_t count, int64_t offset) {
    return w16::Guard<int64_t>(int64_t(-1), [&]() -> int64_t {
        if (!ValidRange(fd, buffer, count, offset)) return -1;
        if (w16::g_failWrites.Fires()) {
            errno = ENOSPC;
            return -1;
        }
        // Reached only if g_failWrites did not fire, so a call failed by that switch does not move
        // this countdown.
        if (w16::g_shortWrites.Fires()) {
            // Half is written, and the rest fails as a full disk does.
            const int64_t half = WriteAt(fd, buffer, count / 2, offset);
            // A real error in writing the half keeps its own errno.
            if (half >= 0) errno = ENOSPC;
            return -1;
        }
        return WriteAt(fd, buffer, count, offset);
    });
}

// Each call counts as one allocation. The result is the reverse of the switch: 0 on the call
// chosen to fail, otherwise 1.
int w16MayAllocate(void) {
    return w16::Guard<int>(1, [] { return w16::g_failAllocation.Fires() ? 0 : 1; });
}

// A switch that has fired is back at zero and no longer counted, so 0 means that no planned
// failure is still waiting.
int w16ArmedFaults(void) {
    int armed = 0;
    for (const w16::FaultSwitch* s : {&w16::g_failAllocation, &w16::g_failReads, &w16::g_failWrites,
                                      &w16::g_shortWrites, &w16::g_failOpen, &w16::g_failFileSize})
        armed += s->Armed();
    return armed;
}

// Counts handles from OpenFile, windows included, that _lclose has not yet closed.
int w16OpenFiles(void) {
    return g_openFiles;
}

} // extern "C"
