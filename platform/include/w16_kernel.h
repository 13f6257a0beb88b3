/* Kernel stand-in: global memory with 16-bit handles, files with 16-bit handles, 16:16 far
 * addresses, module ordinals and fault injection. */
#ifndef W16_KERNEL_H
#define W16_KERNEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define W16_API __attribute__((visibility("default")))

/* ---- Global memory ---- */
enum {
    GMEM_FIXED = 0x0000,
    GMEM_MOVEABLE = 0x0002,
    GMEM_ZEROINIT = 0x0040,
    GMEM_SHARE = 0x2000,
    GMEM_DDESHARE = 0x2000,
    GHND = 0x0042
};

/* A new block of `bytes` bytes (blocks above 64 KB are allowed); 0 on failure. */
W16_API uint16_t GlobalAlloc(uint16_t flags, uint32_t bytes);
/* The block's memory, or null for 0 or an unknown handle. Counts a lock. */
W16_API void* GlobalLock(uint16_t hMem);
/* Drops a lock; nonzero while the block is still locked. */
W16_API int16_t GlobalUnlock(uint16_t hMem);
/* 0 on success; the handle itself when it names no block (0 and freed handles are harmless). */
W16_API uint16_t GlobalFree(uint16_t hMem);
/* Size in bytes, 0 for an unknown handle. */
W16_API uint32_t GlobalSize(uint16_t hMem);

W16_API void hmemcpy(void* dest, const void* src, int32_t count);
W16_API int16_t lstrlen(const char* s);
W16_API char* lstrcpy(char* dest, const char* src);
W16_API uint16_t UnlockSegment(uint16_t segment);

/* ---- Files ---- */
enum {
    OF_READ = 0x0000,
    OF_WRITE = 0x0001,
    OF_READWRITE = 0x0002,
    OF_CREATE = 0x1000,
    HFILE_ERROR = -1
};

#pragma pack(push, 1)
typedef struct OFSTRUCT {
    uint8_t cBytes;     /* size of the record */
    uint8_t fFixedDisk; /* nonzero for a file on a fixed disk */
    uint16_t nErrCode;  /* DOS error code when the open fails: 2 file not found, 3 path not
                           found, 4 too many open files, 5 access denied */
    uint16_t Reserved1;
    uint16_t Reserved2;
    char szPathName[128];
} OFSTRUCT;
#pragma pack(pop)

/* Opens `name` (mode: OF_READ, OF_WRITE or OF_READWRITE, optionally with OF_CREATE, which creates
 * or truncates). Returns a file handle of 0 or more, or HFILE_ERROR with of->nErrCode set. Never
 * blocks: only regular files and character devices are opened (others: error 5). */
W16_API int16_t OpenFile(const char* name, OFSTRUCT* of, uint16_t mode);
W16_API int16_t _lclose(int16_t hFile);
/* Origin 0 start, 1 current, 2 end. New position, or -1 when it would leave 0..2^31-1. */
W16_API int32_t _llseek(int16_t hFile, int32_t offset, int16_t origin);
/* Bytes read (fewer at the end of the file), -1 on error. */
W16_API int32_t _hread(int16_t hFile, void* buffer, int32_t count);
W16_API int32_t _hwrite(int16_t hFile, const void* buffer, int32_t count);
/* 16-bit forms: 0xFFFF on error. A write of 0 bytes cuts the file at the current position,
 * as DOS does. */
W16_API uint16_t _lread(int16_t hFile, void* buffer, uint16_t count);
W16_API uint16_t _lwrite(int16_t hFile, const void* buffer, uint16_t count);
/* Forces the file's data to the disk; 0 or -1. */
W16_API int16_t w16CommitFile(int16_t hFile);
/* Renames (replacing the target) and deletes files by name; 0 or -1. */
W16_API int16_t w16RenameFile(const char* from, const char* to);
W16_API int16_t w16DeleteFile(const char* name);
/* Writes `size` bytes as the whole new content of the regular file `name`, all or nothing: a
 * symbolic link is followed to the file it names; the file keeps its mode and owner, and its
 * links; nothing is written to a device, FIFO, folder or socket, nor to a file that the
 * process may not write. 0, or -1 with errno set. */
W16_API int16_t w16SaveFileWhole(const char* name, const void* bytes, int32_t size);
/* Windows onto files larger than 32-bit positions reach: the bytes from `base` on, at most
 * `length` of them (up to 2^31 - 4), of the regular file `path`, under a name that OpenFile
 * opens for reading like a file of that length, whose first byte is the byte at `base`. The name
 * (at most 32 bytes) goes to `name`; several windows may be open at once. A window's size is
 * what the file holds of it. A base past 2^63 - 2^31 is refused: every 32-bit position of the
 * window must be a real offset. 0, or -1. */
W16_API int w16OpenFileWindow(const char* path, int64_t base, int32_t length, char* name, int size);
/* Ends a window: its name opens nothing more (handles already open go on reading). 0, or -1. */
W16_API int w16CloseFileWindow(const char* name);
/* Files whose bytes are made as they are read: a decoded view of a compressed file, kept in a
 * file of which only the parts read lately are there. A reader holds a range before it reads it;
 * the maker makes the range and keeps it until the hold is let go. OpenFile's handles (and
 * windows) onto such a file hold each range they read. */
typedef struct W16FileMaker {
    void* context;
    /* Makes [offset, offset + count) readable and keeps it so: a hold (> 0), or 0 when the range
     * cannot be made. */
    int64_t (*hold)(void* context, int64_t offset, int64_t count);
    void (*release)(void* context, int64_t hold);
} W16FileMaker;
/* Gives the regular file open as `fd` (every name and descriptor of it) its maker; a null maker
 * makes it a plain file again. 0, or -1. */
W16_API int w16SetFileMaker(int fd, const W16FileMaker* maker);
/* Holds [offset, offset + count) of the file open as `fd` for a read: a hold for
 * w16ReleaseFileBytes (> 0), 0 for a plain file (nothing to hold), -1 when its maker could not
 * make the range (the read must fail). */
W16_API int64_t w16HoldFileBytes(int fd, int64_t offset, int64_t count);
W16_API void w16ReleaseFileBytes(int64_t hold);
/* Whether the file open as `fd` has a maker: 1 or 0. */
W16_API int w16IsMadeFile(int fd);
/* Reads up to `count` bytes of the file open as descriptor `fd` at `offset`, resuming after
 * short reads and interruptions: the count read (short only at the end of the file), or -1
 * with errno set. It holds nothing: a reader of a made file holds the range first. Like the
 * handles' reads it answers to w16FailReads (errno EIO). */
W16_API int64_t w16ReadAt(int fd, void* buffer, int64_t count, int64_t offset);
/* Writes `count` bytes at `offset` of descriptor `fd`, resuming after short writes: `count`,
 * or -1 with errno set (ENOSPC for a write that took nothing). It answers to w16FailWrites
 * (ENOSPC) and w16ShortWrites, as the handles' writes do. */
W16_API int64_t w16WriteAt(int fd, const void* buffer, int64_t count, int64_t offset);
/* Whether the caller may go on with an allocation of its own: 0 when the allocation switch
 * (w16FailAllocation) chose this one to fail, else 1. */
W16_API int w16MayAllocate(void);
/* The size of a regular file by name, 64-bit; -1 when it cannot be taken. */
W16_API int64_t w16FileSize64(const char* path);
/* Size of the open file from its status; -1 when it cannot be taken or exceeds 2^31-1. */
W16_API int32_t w16FileSize(int16_t hFile);

/* ---- Far addresses (16:16) ----
 * Records carry 32-bit far addresses, never native pointers. A mapping of more than 64 KB takes
 * consecutive selectors, one per 64 KB tile, as huge pointers did. */
W16_API uint32_t w16MapFar(const void* p, uint32_t size);
/* The native pointer for a far address, or null when it lies outside every mapping. */
W16_API void* w16FarToPtr(uint32_t far);
/* Same, and null unless `length` bytes from the address lie inside its mapping. */
W16_API void* w16FarToPtrLen(uint32_t far, uint32_t length);
/* Bytes of the mapping from the far address to its end (0 when unmapped). */
W16_API uint32_t w16FarRemaining(uint32_t far);
W16_API void w16UnmapFar(uint32_t far);

/* ---- Modules: binding an export by ordinal ---- */
typedef struct W16Export {
    const char* name;
    uint16_t ordinal;
    void* address;
} W16Export;
W16_API void w16RegisterModule(const char* module, const W16Export* table, int count);
W16_API void w16UnregisterModule(const char* module);
/* The export `ordinal` of a loaded module, or null. */
W16_API void* w16GetProcAddress(const char* module, uint16_t ordinal);
/* The export of that name, or null. */
W16_API void* w16GetProcAddressByName(const char* module, const char* name);

#ifdef __cplusplus
}
#endif

#endif
