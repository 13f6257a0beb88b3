// Measuring the window, allocating the two buffer sets and filling the page with one read.
#include <algorithm>
#include <cstring>

#include "line_scan.h"
#include "locks.h"
#include "page.h"
#include "text_mode.h"

namespace linepane {
namespace {

// Whether blocks for `lines` lines of LineWidth bytes stay within the 16-bit sizes.
bool SizesFit(int32_t lineWidth, int32_t lines) {
    return lineWidth >= 1 && lines >= 1 && lineWidth * lines + 1 <= kMaxBlock &&
           lines * 4 <= kMaxBlock;
}

} // namespace

Status MeasureView(ViewSlot& view) {
    TEXTMETRIC tm{};
    {
        WindowDC dc(view.hwnd);
        GetTextMetrics(dc.get(), &tm);
    }
    // A font without height would divide by zero below.
    view.LineHeight = tm.tmHeight > 0 ? tm.tmHeight : 1;
    view.CharWidth = tm.tmAveCharWidth;
    return AllocPageBuffers(view);
}

Status AllocPageBuffers(ViewSlot& view) {
    RECT rc;
    GetClientRect(view.hwnd, &rc);
    int16_t lines = static_cast<int16_t>(rc.bottom / view.LineHeight);
    if (lines < 1) lines = 1;
    if (!SizesFit(view.LineWidth, lines)) return Status::NoMemory;

    const uint32_t posBytes = uint32_t(lines) * 4;
    const uint32_t textBytes = uint32_t(view.LineWidth) * uint32_t(lines) + 1;
    // All four are asked for, in this order; when one fails, those obtained are freed.
    GlobalBlock fresh[4] = {{kBlockFlags, posBytes},
                            {kBlockFlags, posBytes},
                            {kBlockFlags, textBytes},
                            {kBlockFlags, textBytes}};
    for (const GlobalBlock& block : fresh)
        if (!block) return Status::NoMemory;

    const int32_t keep = std::min<int32_t>(view.PageLines, lines);
    uint16_t* owned[4] = {&view.hLinePos[0], &view.hLinePos[1], &view.hLineText[0],
                          &view.hLineText[1]};
    for (int k = 0; k < 4; ++k) {
        if (*owned[k]) {
            const int32_t bytes = k < 2 ? keep * 4 : keep * view.LineWidth;
            BlockLock<char> from(*owned[k]), to(fresh[k].get());
            if (from && to) hmemcpy(to.get(), from.get(), bytes);
        }
        GlobalBlock::Free(*owned[k]);
        *owned[k] = fresh[k].release();
    }
    view.PageLines = lines;
    view.ClientWidth = rc.right;
    return Status::Ok;
}

namespace {

// The page fill of the text mode: page line after page line, each read where the last ended.
Status FillTextPage(ViewSlot& view, BlockLock<int32_t>& entries, BlockLock<char>& text) {
    for (int32_t i = 0; i < view.PageLines; ++i) {
        char* slot = text.get() + i * view.LineWidth;
        TextLine line;
        if (view.NextPos < 1) { // before the file: nothing is read
            std::memset(slot, ' ', size_t(view.LineWidth));
            entries[i] = 0;
            continue;
        }
        if (const Status s = ReadTextLine(view, view.NextPos, slot, &line); s != Status::Ok)
            return s;
        if (line.atEnd) {
            entries[i] = 0;
            continue;
        }
        entries[i] = view.NextPos;
        view.NextPos = line.next;
    }
    return Status::Ok;
}

} // namespace

Status FillPage(ViewSlot& view) {
    BlockLock<int32_t> entries(view.hLinePos[view.ActiveSet]);
    BlockLock<char> text(view.hLineText[view.ActiveSet]);
    BlockLock<char> scratch(view.hLineText[OtherSet(view)]);
    if (!entries || !text || !scratch) return Status::NoMemory;
    if (TextModeOf(view) != 0) {
        // Filled in the other set and taken only whole: a line the mode refuses leaves the
        // page's records as they were (the caller puts NextPos back).
        BlockLock<int32_t> fresh(view.hLinePos[OtherSet(view)]);
        if (!fresh) return Status::NoMemory;
        if (const Status s = FillTextPage(view, fresh, scratch); s != Status::Ok) return s;
        view.ActiveSet = OtherSet(view);
        return Status::Ok;
    }

    const int32_t width = view.LineWidth;
    const int32_t total = width * view.PageLines;
    int32_t n = 0;
    // A position below 1 lies before the file: nothing is read there.
    if (view.NextPos >= 1) {
        n = ReadViewFile(view, view.NextPos, scratch.get(), total);
        if (n < 0) return Status::NoFile;
    }
    scratch[n < total ? n : total - 1] = CR;
    const int32_t end = view.NextPos + n;
    // The byte after the last slot is always 0, so every search below ends inside the buffer.
    const char* const limit = scratch.get() + total + 1;
    char* point = scratch.get();

    for (int32_t i = 0; i < view.PageLines; ++i) {
        char* slot = text.get() + i * width;
        std::memset(slot, ' ', size_t(width));
        if (view.NextPos >= end) {
            entries[i] = 0;
            continue;
        }
        const int32_t length = FindLineEnd(point, int32_t(limit - point));
        if (length < 0 || point[length] != CR) return Status::NoMemory;
        point[length] = 0;
        const int32_t shown = std::min<int32_t>(length, width);
        std::memcpy(slot, point, size_t(shown));
        entries[i] = view.NextPos;
        // The two bytes after the shown text are taken as the line's CR LF.
        point += shown + 2;
        view.NextPos += shown + 2;
    }
    return Status::Ok;
}

} // namespace linepane
