// The page: its two buffer sets, filling them from the file, and painting them.
#pragma once

#include <cstdint>

#include "locks.h"
#include "view_slot.h"

namespace linepane {

// The largest size of a page block: sizes are 16-bit quantities.
constexpr int32_t kMaxBlock = 65535;
// The largest file a view relates: every position up to FileSize + 3, where a page or a line
// move can leave NextPos, is then a signed 32-bit value.
constexpr int32_t kMaxFileSize = INT32_MAX - 3;

// Reads up to `count` bytes of the view's file from 1-based `position`: the number read; 0 for
// a position below 1 or at or past kMaxFileSize + 1; -1 when the seek or the read fails.
int32_t ReadViewFile(const ViewSlot& view, int32_t position, void* buffer, int32_t count);

// Each gives Status::Ok or what failed; a failed measure leaves the view to its caller to
// release.
Status MeasureView(ViewSlot& view);
Status AllocPageBuffers(ViewSlot& view);
Status FillPage(ViewSlot& view);

void PaintPage(ViewSlot& view);
void PaintLine(uint16_t hdc, const ViewSlot& view, int16_t n, const char* slot);
// How many records of the table, from the first, colour every place they occur (0: none).
int16_t EveryPlaceOf(const ViewSlot& view);
void SetEveryPlaceOf(const ViewSlot& view, int16_t count);
void DrawMarkIndicator(const ViewSlot& view, int16_t n);
void EraseView(const ViewSlot& view);
// Paints one line that a line move brought into view, with the indicator when its position
// is the marked one.
void PaintNewLine(const ViewSlot& view, int16_t n, const char* slot, int32_t position);

// The start of the line before `position` (1 or more), its text written into the LineWidth
// bytes of `slot`; NoFile when nothing can be read before the position, NoMemory without a
// working buffer.
PositionResult FindPreviousLine(const ViewSlot& view, int32_t position, char* slot);

// Reads the range from MarkPos to the end of the line at `position` (clamped into the file)
// into a new block; `position` receives its length. No block when nothing is copied.
GlobalBlock ReadCopyRange(ViewSlot& view, int32_t& position);

inline uint16_t OtherSet(const ViewSlot& view) {
    return view.ActiveSet ^ 1;
}

} // namespace linepane
