// Where the view stands, and reads that do not move it.
#include <cstring>

#include "export_guard.h"
#include "host_services.h"
#include "line_scan.h"
#include "linepane.h"
#include "locks.h"
#include "page.h"
#include "text_mode.h"

using namespace linepane;

namespace {

uint32_t EmptyString() {
    return host::HostCreateString(nullptr, 0);
}

// Page line n, a negative n meaning the last; 0 when out of range.
int16_t PageLine(const ViewSlot& view, int16_t n) {
    if (n < 0) n = view.PageLines;
    return n >= 1 && n <= view.PageLines ? n : 0;
}

int32_t Entry(const ViewSlot& view, int16_t n) {
    BlockLock<const int32_t> entries(view.hLinePos[view.ActiveSet]);
    return entries ? entries[n - 1] : 0;
}

constexpr int16_t kDefaultChunk = 5000;

} // namespace

extern "C" {

int32_t GETFILESIZE(uint16_t hwnd) {
    return w16::Guard<int32_t>(0, [&]() -> int32_t {
        ViewSlot* view = FindViewSlot(hwnd);
        return view ? view->FileSize : 0;
    });
}

int32_t GETNEXTFILEPOS(uint16_t hwnd) {
    return w16::Guard<int32_t>(LP_NO_MEMORY, [&]() -> int32_t {
        ViewSlot* view = FindViewSlot(hwnd);
        return view ? view->NextPos : Code(Status::NoView);
    });
}

int16_t GETLINENBR(uint16_t hwnd, int16_t y) {
    return w16::Guard<int16_t>(0, [&]() -> int16_t {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view) return 0;
        int16_t line = static_cast<int16_t>(y / view->LineHeight + 1);
        return line > view->PageLines ? view->PageLines : line;
    });
}

int32_t GETLINEPOS(uint16_t hwnd, int16_t n) {
    return w16::Guard<int32_t>(LP_NO_MEMORY, [&]() -> int32_t {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view) return 0;
        n = PageLine(*view, n);
        return n ? Entry(*view, n) : Code(Status::LineOutOfRange);
    });
}

uint32_t GETLINETEXT(uint16_t hwnd, int16_t n) {
    return w16::Guard<uint32_t>(0, [&]() -> uint32_t {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view) return EmptyString();
        n = PageLine(*view, n);
        if (!n || Entry(*view, n) < 1) return EmptyString();
        BlockLock<const char> text(view->hLineText[view->ActiveSet]);
        return host::HostCreateStoredString(text.get() + (n - 1) * view->LineWidth,
                                            static_cast<uint16_t>(view->LineWidth));
    });
}

uint32_t READBUFFER(uint16_t hwnd, int16_t size, int32_t position) {
    return w16::Guard<uint32_t>(0, [&]() -> uint32_t {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view) return EmptyString();
        if (size < 4) size = kDefaultChunk;
        if (position < 1) position = 1;
        if (position > view->FileSize) return EmptyString();
        const GlobalBlock h(kBlockFlags, uint32_t(size));
        if (!h) return EmptyString();
        BlockLock<char> buffer(h.get());
        const int32_t n = ReadViewFile(*view, position, buffer.get(), size - 1);
        if (n < 1) return EmptyString();
        // The chunk ends after the last LF before any zero byte, or takes all that was read.
        // The text mode ends it after its own last line end: with the control flag zero bytes
        // are characters, and without the LF flag only the LF of a CR LF ends a line.
        const uint16_t mode = TextModeOf(*view);
        const int32_t searched = mode & LP_TEXT_CONTROL ? n : BytesBeforeZero(buffer.get(), n);
        int32_t lf = FindLast(buffer.get(), searched, LF);
        if (mode != 0 && !(mode & LP_TEXT_LF))
            while (lf >= 0 && !(lf > 0 && buffer[lf - 1] == CR))
                lf = FindLast(buffer.get(), lf, LF);
        const int32_t length = lf >= 0 ? lf + 1 : n;
        // The host's answer is returned as it stands, as every string result is.
        return host::HostCreateString(buffer.get(), static_cast<uint16_t>(length));
    });
}

} // extern "C"
