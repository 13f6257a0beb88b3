// The text mode of a view, beside mode 0's reading of CR LF lines: LF line ends, lines of
// any length (cut at the line width, or wrapped over several page lines), and zero and control
// bytes as characters. Mode 0 never reaches this code.
#pragma once

#include <cstdint>

#include "view_slot.h"

namespace linepane {

uint16_t TextModeOf(const ViewSlot& view);
// Mode 0 clears the column offset.
void SetTextModeOf(const ViewSlot& view, uint16_t mode);
// The first column the slots hold, in the text mode without wrapping.
int32_t ColumnOffsetOf(const ViewSlot& view);
void SetColumnOffsetOf(const ViewSlot& view, int32_t column);

// One page line read in the text mode.
struct TextLine {
    bool atEnd = false;   // no line starts at the position: it lies past the data
    int32_t next = 0;     // where the page line after it starts
    bool wrapped = false; // the page line after it goes on with the same line
};

// Reads the page line that starts at `position` into `slot` (LineWidth bytes, its text followed
// by spaces): wrapped, the row's whole characters that fit the window; under a column offset,
// the line from that column on. NoFile when a read fails; NoMemory when the mode refuses the
// line (a long line or a zero byte without the flags that take them).
Status ReadTextLine(const ViewSlot& view, int32_t position, char* slot, TextLine* line);

// The start of the page line that holds `position` (a position past the end of the file is
// taken as FileSize + 1).
PositionResult TextLineStart(const ViewSlot& view, int32_t position);

// Where the file line holding `position` ends: the first byte of its line end, or the
// position just past the data.
PositionResult TextLineEnd(const ViewSlot& view, int32_t position);

// The line end that copies write between appended ranges.
const char* TextLineEndBytes(const ViewSlot& view, int32_t* length);

} // namespace linepane
