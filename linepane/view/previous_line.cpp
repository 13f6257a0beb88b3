// The way backwards through the file: where the line before a position begins.
#include <cstring>

#include "locks.h"
#include "page.h"

namespace linepane {

int32_t FindPreviousLine(const ViewSlot& view, int32_t position, char* slot) {
    const int32_t width = view.LineWidth;
    const uint16_t h = GlobalAlloc(0x2042, uint32_t(width) + 1);
    if (!h) return Code(Status::NoMemory);
    int32_t result = Code(Status::NoFile);
    {
        BlockLock<char> buffer(h);
        const bool pastEnd = position > view.FileSize;
        int32_t start = position - width;
        int32_t length = width;
        if (start < 1) {
            start = 1;
            length = position >= 1 ? position - 1 : width;
        }
        const int32_t n = ReadViewFile(view, start, buffer.get(), length);
        if (n >= 1) {
            int32_t end = int32_t(strnlen(buffer.get(), size_t(n)));
            if (!pastEnd) {
                // The line the position stands in ends at the last CR; drop it and what follows.
                for (int32_t i = end - 1; i >= 0; --i)
                    if (buffer[i] == 13) {
                        end = i;
                        break;
                    }
            }
            int32_t begin = 0;
            for (int32_t i = end - 1; i >= 0; --i)
                if (buffer[i] == 10) {
                    begin = i + 1;
                    break;
                }
            std::memset(slot, ' ', width);
            std::memcpy(slot, buffer.get() + begin, end - begin);
            result = start + begin;
        }
    }
    GlobalFree(h);
    return result;
}

} // namespace linepane
