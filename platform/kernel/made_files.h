// Files whose bytes are made as they are read (the platform's side of w16SetFileMaker).
#pragma once

#include <cstdint>

namespace w16 {

// Whether the file open as `fd` has a maker.
bool IsMadeFile(int fd);
// Holds [offset, offset + count) of the file open as `fd`: a hold to let go (> 0), 0 for a
// file without a maker, -1 when the maker could not make the range.
int64_t HoldBytes(int fd, int64_t offset, int64_t count);
void ReleaseBytes(int64_t hold);

} // namespace w16
