// A range of a file held while it is read: a file whose bytes are made as they are read (a
// compressed file's decoded view) has the range made and kept until the hold goes; a plain file
// holds nothing and costs nothing.
#pragma once

#include <cstdint>

#include "w16.h"

namespace lp {

class HeldBytes {
  public:
    HeldBytes(int fd, uint64_t offset, uint64_t count)
        : hold_(w16HoldFileBytes(fd, int64_t(offset), int64_t(count))) {}
    ~HeldBytes() { w16ReleaseFileBytes(hold_); }
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;
    // False when the range could not be made: reading it would read what is not there.
    explicit operator bool() const { return hold_ >= 0; }

  private:
    int64_t hold_;
};

} // namespace lp
