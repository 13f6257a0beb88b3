// Moving the page by a line (the window moves the pixels, one new line is read and painted)
// and by a page (refill and repaint, overlapping by one line).
#include <cstring>

#include "export_guard.h"
#include "line_scan.h"
#include "linepane.h"
#include "locks.h"
#include "page.h"
#include "text_mode.h"

using namespace linepane;

namespace {

// Bytes of a line read for a forward move: up to its CR or a zero byte; a read without either
// takes all of a short read, or one byte less than a full one.
int32_t LineLength(const char* bytes, int32_t n, int32_t width) {
    const int32_t end = FindLineEnd(bytes, n);
    return end >= 0 ? end : n < width ? n : width - 1;
}

} // namespace

extern "C" {

int32_t SCROLLFILEFWD(uint16_t hwnd) {
    return w16::Guard<int32_t>(LP_NO_MEMORY, [&]() -> int32_t {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view) return Code(Status::NoView);
        if (view->NextPos > view->FileSize) return view->NextPos;
        const uint16_t oldSet = view->ActiveSet, newSet = OtherSet(*view);
        const int32_t lines = view->PageLines, width = view->LineWidth;
        // The text mode reads the new line first: a line it refuses, or cannot read, leaves the
        // page as it is, as the page fill refuses it. Nothing is read before the file (a resize
        // can leave NextPos at 0).
        const bool textMode = TextModeOf(*view) != 0;
        TextLine line;
        const GlobalBlock newLine(kBlockFlags, uint32_t(width));
        if (textMode) {
            BlockLock<char> slot(newLine.get());
            if (!slot) return Code(Status::NoMemory);
            if (view->NextPos >= 1) {
                if (const Status s = ReadTextLine(*view, view->NextPos, slot.get(), &line);
                    s != Status::Ok)
                    return Code(s);
            } else {
                std::memset(slot.get(), ' ', size_t(width));
            }
        }
        view->ActiveSet = newSet;
        bool readFailed = false;
        {
            BlockLock<int32_t> oldPos(view->hLinePos[oldSet]), newPos(view->hLinePos[newSet]);
            BlockLock<char> oldText(view->hLineText[oldSet]), newText(view->hLineText[newSet]);
            std::memmove(newPos.get(), oldPos.get() + 1, size_t(lines - 1) * 4);
            std::memmove(newText.get(), oldText.get() + width, size_t(lines - 1) * size_t(width));
            char* slot = newText.get() + (lines - 1) * width;
            newPos[lines - 1] = view->NextPos;
            std::memset(slot, ' ', size_t(width));

            if (textMode) {
                BlockLock<const char> read(newLine.get());
                std::memcpy(slot, read.get(), size_t(width));
                if (view->NextPos >= 1 && !line.atEnd) view->NextPos = line.next;
            } else {
                // The old set's text buffer is scratch from here on.
                // Nothing is read before the file (a resize can leave NextPos at 0).
                const int32_t n = ReadViewFile(*view, view->NextPos, oldText.get(), width);
                readFailed = n < 0;
                if (n >= 1) {
                    const int32_t length = LineLength(oldText.get(), n, width);
                    std::memcpy(slot, oldText.get(), size_t(length));
                    view->NextPos += length + 2;
                }
            }
        }
        ScrollWindow(hwnd, 0, int16_t(-view->LineHeight), nullptr, nullptr);
        UpdateWindow(hwnd);
        {
            BlockLock<const int32_t> pos(view->hLinePos[newSet]);
            BlockLock<const char> text(view->hLineText[newSet]);
            PaintNewLine(*view, int16_t(lines), text.get() + (lines - 1) * width, pos[lines - 1]);
        }
        return readFailed ? Code(Status::NoFile) : view->NextPos;
    });
}

int32_t SCROLLFILEBWD(uint16_t hwnd) {
    return w16::Guard<int32_t>(LP_NO_MEMORY, [&]() -> int32_t {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view) return Code(Status::NoView);
        const uint16_t oldSet = view->ActiveSet, newSet = OtherSet(*view);
        const int32_t lines = view->PageLines, width = view->LineWidth;
        int32_t top;
        {
            BlockLock<int32_t> oldPos(view->hLinePos[oldSet]), newPos(view->hLinePos[newSet]);
            BlockLock<char> oldText(view->hLineText[oldSet]), newText(view->hLineText[newSet]);
            if (oldPos[0] == 1) return 1;
            std::memmove(newPos.get() + 1, oldPos.get(), size_t(lines - 1) * 4);
            std::memmove(newText.get() + width, oldText.get(), size_t(lines - 1) * size_t(width));

            const int32_t earlierNext = view->NextPos;
            view->NextPos = oldPos[lines - 1] >= 1 ? oldPos[lines - 1] : view->FileSize + 1;
            int32_t origin = oldPos[0];
            if (origin < 1 && TextModeOf(*view) != 0) {
                // The page lies past the end of the file: its last line comes in.
                origin = view->FileSize + 1;
            } else if (origin < 1) {
                // The page lies past the end of the file: search back from just before its end.
                origin = view->FileSize - 1;
                if (lines >= 2) newPos[1] = origin;
            }
            const PositionResult found = FindPreviousLine(*view, origin, newText.get());
            if (!found.ok()) {
                // A failed move changes nothing, NextPos included. The text mode says why: a
                // line it refuses is NoMemory, as in the page fill.
                view->NextPos = earlierNext;
                return TextModeOf(*view) != 0 && found.status == Status::NoMemory
                           ? Code(Status::NoMemory)
                           : Code(Status::NoFile);
            }
            top = found.position;
            newPos[0] = top;
        }
        const RECT scroll{0, 0, view->ClientWidth, int16_t((lines - 1) * view->LineHeight)};
        ScrollWindow(hwnd, 0, view->LineHeight, &scroll, nullptr);
        UpdateWindow(hwnd);
        {
            BlockLock<const char> text(view->hLineText[newSet]);
            PaintNewLine(*view, 1, text.get(), top);
        }
        view->ActiveSet = newSet;
        return top;
    });
}

int32_t SCROLLFILEFWDPAGE(uint16_t hwnd) {
    return w16::Guard<int32_t>(LP_NO_MEMORY, [&]() -> int32_t {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view) return Code(Status::NoView);
        if (view->NextPos > view->FileSize) return view->NextPos;
        int32_t last = 0;
        {
            BlockLock<const int32_t> pos(view->hLinePos[view->ActiveSet]);
            for (int32_t i = view->PageLines; i >= 2 && last == 0; --i)
                if (pos[i - 1] > 0) last = pos[i - 1];
        }
        if (last == 0) return Code(Status::NoFile);
        const int32_t before = view->NextPos;
        view->NextPos = last;
        if (const Status s = FillPage(*view); s != Status::Ok) {
            // The text mode leaves the page as it was when a line of it is refused.
            if (TextModeOf(*view) != 0) view->NextPos = before;
            return Code(s);
        }
        PaintPage(*view);
        return view->NextPos;
    });
}

int32_t SCROLLFILEBWDPAGE(uint16_t hwnd) {
    return w16::Guard<int32_t>(LP_NO_MEMORY, [&]() -> int32_t {
        ViewSlot* view = FindViewSlot(hwnd);
        if (!view) return Code(Status::NoView);
        int32_t p;
        {
            BlockLock<int32_t> pos(view->hLinePos[view->ActiveSet]);
            BlockLock<char> text(view->hLineText[view->ActiveSet]);
            // A page past the end of the file: back from its last line, so that the page ends
            // with it; in the text mode from the start of that line (every page line starts at
            // a line start or a wrap point).
            const bool textMode = TextModeOf(*view) != 0;
            p = pos[0] >= 1 ? pos[0] : view->FileSize - 1;
            if (pos[0] < 1 && textMode) {
                const PositionResult last = FindPreviousLine(*view, view->FileSize + 1, text.get());
                p = last.ok() ? last.position : 1;
            }
            for (int32_t i = 1; i < view->PageLines; ++i) {
                // A failed search counts as reaching the top of the file.
                p = FindPreviousLine(*view, p, text.get()).Value();
                if (p < 2) {
                    p = 1;
                    break;
                }
            }
            // A one-line page past the end of a file of one byte or none: no position below 1
            // is stored or returned (-1 would read as a status).
            if (p < 1) p = 1;
        }
        const int32_t before = view->NextPos;
        view->NextPos = p;
        if (const Status s = FillPage(*view); s != Status::Ok) {
            if (TextModeOf(*view) != 0) view->NextPos = before;
            return Code(s);
        }
        PaintPage(*view);
        return view->NextPos;
    });
}

} // extern "C"
