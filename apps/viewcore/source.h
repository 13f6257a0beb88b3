// Every input the viewer reads, in one shape: a plain or sparse file as it lies, and the bytes
// of a pipe, a device or a compressed file kept by a spool. A source says what it is and tells
// of its changes; each thread reads it through a reader of its own, whose reads tell an error
// from the end. The engine relates the source's Path(), through the platform's files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

#include "time_stamps.h"

namespace lp {

enum class SourceKind { File, Sparse, Pipe, Device, Decoded, Remote, Merged };

// What a read gave: the bytes read, and when it stopped before the end, why. A read that is
// short without a reason met the end of the source.
struct ReadResult {
    size_t bytes = 0;
    std::string error;
    bool failed() const { return !error.empty(); }
};

// What a source has done since it was last looked at.
enum class SourceChange { None, Grew, Cut, Replaced };

// A machine that runs commands beside a source's bytes (a remote file's host): scans can go
// there instead of the bytes coming here.
class DataHost {
  public:
    virtual ~DataHost() = default;
    virtual const std::string& host() const = 0;
    // Runs `command` there, handing its output to `out` as it comes until `out` returns false
    // or `stop` is set: its exit status, or -1 with the reason in `error`.
    virtual int Exec(const std::string& command,
                     const std::function<bool(const char*, size_t)>& out, std::string* error,
                     const std::atomic<bool>* stop = nullptr) = 0;
};

class Source {
  public:
    virtual ~Source() = default;
    // The file the engine relates and readers open: the file itself, or a spool's private file.
    virtual const std::string& Path() const = 0;
    // What the status and the title call it: the file's name, "standard input".
    virtual std::string Name() const = 0;
    virtual SourceKind Kind() const = 0;
    // Its size so far, and whether it still grows by itself (a pipe, a decoding under way).
    virtual uint64_t Size() const = 0;
    virtual bool Growing() const = 0;
    // When it was last changed (seconds since 1970): a decoded file's archive's; unset for a
    // pipe.
    virtual std::optional<int64_t> Modified() const = 0;
    // Looks at it again (the owner's thread): grown, cut or replaced since the last look.
    virtual SourceChange Look() = 0;
    // The same input opened anew (after a rotation or a cut): a file by its name, a remote
    // file by its address; null where there is none to open again (a pipe).
    virtual std::shared_ptr<Source> Reopen() const { return nullptr; }
    // The machine its bytes lie on, and their path there; null for a local source.
    virtual DataHost* Host() const { return nullptr; }
    virtual std::string HostPath() const { return {}; }
    // Where the first line at or after the time `ms` (on the clock its stamps are read on)
    // starts, for a source whose positions are not in the order of one file's stamps (a merge
    // of several): it finds it itself. None for the others, which are bisected by position.
    virtual std::optional<TimeFound> FindTimeHere(int64_t ms) const {
        (void)ms;
        return std::nullopt;
    }
    // Why the last range of it that could not be made failed ("No space left on device", "the
    // gzip data is cut short at byte N"); empty when none failed. Take clears it: the status
    // says it once.
    virtual std::string MakeFailure() const { return {}; }
    virtual std::string TakeMakeFailure() { return {}; }
};

// A file as it lies (plain or sparse, or a device the engine reads as a file), by its name. A
// name that opens nothing makes a source whose readers say why.
std::shared_ptr<Source> MakeFileSource(const std::string& path);

class MappedRange;

// A thread's reading of a source: a descriptor of its own onto Path().
class SourceReader {
  public:
    explicit SourceReader(std::shared_ptr<const Source> source);
    // A file by name, as a file source.
    explicit SourceReader(const std::string& path);
    ~SourceReader();
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    // Whether it could be opened; error() says why not.
    bool ok() const { return fd_ >= 0; }
    // The open file it reads (of a file source: the file as it was when opened).
    int fd() const { return fd_; }
    const std::string& error() const { return error_; }
    const Source* source() const { return source_.get(); }
    const std::shared_ptr<const Source>& shared() const { return source_; }
    // The size when the reader was opened, and now.
    uint64_t OpenedSize() const { return openedSize_; }
    uint64_t Size() const;

    // Reads [offset, offset + n) into `buffer`: fewer bytes only at the end, or with the reason.
    ReadResult Read(uint64_t offset, char* buffer, size_t n) const;
    // The same into `out`, resized to what was read.
    ReadResult Read(uint64_t offset, size_t n, std::string& out) const;
    // Where the data (or the next hole) begins at or after `at`, as lseek's SEEK_DATA and
    // SEEK_HOLE: a made file has holes where parts were let go that read as their bytes, so it
    // is all data.
    off_t DataAt(off_t at) const;
    off_t HoleAt(off_t at) const;

  private:
    // Why a hold of its bytes failed: the maker's reason, or a plain sentence.
    std::string HoldFailure(uint64_t offset, uint64_t count) const;
    friend class MappedRange;
    friend class SourceHold;
    void Open(const std::string& path);

    std::shared_ptr<const Source> source_;
    int fd_ = -1;
    bool made_ = false;
    uint64_t openedSize_ = 0;
    std::string error_;
};

// A range of a source held while it is read: a made file has it made and kept until the hold
// goes; a plain file holds nothing and costs nothing.
class SourceHold {
  public:
    SourceHold(const SourceReader& reader, uint64_t offset, uint64_t count);
    ~SourceHold();
    SourceHold(const SourceHold&) = delete;
    SourceHold& operator=(const SourceHold&) = delete;
    // False when the range could not be made; error() says why.
    explicit operator bool() const { return hold_ >= 0; }
    const std::string& error() const { return error_; }

  private:
    int64_t hold_ = 0;
    std::string error_;
};

// Reads [offset, offset + n) of the file open as `fd` through the platform's read (and so its
// fault switches): the decoded path's reads of a compressed file. A made file (a remote file's
// pages) has the range held for the read.
ReadResult ReadFileAt(int fd, char* buffer, size_t n, uint64_t offset);
// The same of a range held already.
ReadResult ReadHeld(int fd, char* buffer, size_t n, uint64_t offset);

// The 0-based offset where the line that the source's first `size` bytes end in begins: just
// past the last LF before `size` (`size` itself when byte size - 1 is an LF; 0 with none).
// None, with the reason in `error`, when a read fails.
std::optional<uint64_t> LastLineStart(const SourceReader& reader, uint64_t size,
                                      std::string* error = nullptr);

// Into `out`, the bytes from real position min(mark, far) to the end of the line at
// max(mark, far): up to its LF, a CR just before the LF left out (and, without `lfEnds`, up to
// a CR).
ReadResult ReadRange(const SourceReader& reader, int64_t mark, int64_t far, bool lfEnds,
                     std::string& out);

} // namespace lp
