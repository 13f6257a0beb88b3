// Every read of a view's file goes through here: one checked seek and one read, and never a
// byte past the largest file a view relates, so that the positions after what was read stay
// within signed 32 bits whatever the file on disk has become since it was related.
#include <algorithm>

#include "page.h"
#include "w16.h"

namespace linepane {

int32_t ReadViewFile(const ViewSlot& view, int32_t position, void* buffer, int32_t count) {
    if (position < 1 || count <= 0) return 0;
    const int32_t offset = position - 1;
    if (offset >= kMaxFileSize) return 0;
    count = std::min(count, kMaxFileSize - offset);
    // A refused seek leaves the handle where the last read left it: read nothing from there.
    if (_llseek(view.hFile, offset, 0) != offset) return -1;
    return _hread(view.hFile, buffer, count);
}

} // namespace linepane
