// The view record, the highlight record, the view table and the status codes of the view
// functions.
#pragma once

#include <bit>
#include <cstdint>

#include "linepane.h"

namespace linepane {

// The public highlight record is the library's own.
using ::HighlightEntry;

// Status codes of the view functions, returned sign-extended where a result is 32-bit.
enum class Status : int16_t {
    Ok = 0,
    NoFreeRecord = -1,
    NoFile = -2,   // cannot open, size or read; nothing to move to; highlight file unreadable
    NoMemory = -3, // allocation failed, or no CR where the page fill needs one
    NoView = -4,
    LineOutOfRange = -5,
    InvalidArgument = -6, // an extension given an argument it does not take
};
constexpr int16_t Code(Status s) {
    return static_cast<int16_t>(s);
}
// The codes callers see in linepane.h are these statuses.
static_assert(Code(Status::NoFreeRecord) == LP_NO_FREE_RECORD &&
              Code(Status::NoFile) == LP_NO_FILE && Code(Status::NoMemory) == LP_NO_MEMORY &&
              Code(Status::NoView) == LP_NO_VIEW &&
              Code(Status::InvalidArgument) == LP_INVALID_ARGUMENT &&
              Code(Status::LineOutOfRange) == LP_LINE_OUT_OF_RANGE);

// A file position, or the status that says why there is none.
struct PositionResult {
    int32_t position = 0;
    Status status = Status::Ok;
    bool ok() const { return status == Status::Ok; }
    // The position, or the status sign-extended, as the exports return them.
    int32_t Value() const { return ok() ? position : Code(status); }
};

#pragma pack(push, 1)
struct ViewSlot {
    uint16_t hwnd; // 0 marks a free record
    int16_t hFile; // -1 = no file
    int32_t FileSize;
    int32_t NextPos; // first byte after the last line on the page
    int32_t MarkPos; // 0 = no mark
    int16_t HorizValue;
    int16_t LineWidth;
    uint16_t ActiveSet; // 0 or 1
    uint16_t hLinePos[2];
    uint16_t hLineText[2];
    int16_t HighlightCount;
    int16_t HighlightPoolSize;
    uint16_t hHighlights;
    uint16_t hHighlightPool;
    int16_t PageLines;
    int16_t ClientWidth;
    int16_t LineHeight;
    int16_t CharWidth;
};

#pragma pack(pop)
static_assert(sizeof(ViewSlot) == 46);
// Records are kept in memory as they lie in files and in the caller's array: little-endian.
static_assert(std::endian::native == std::endian::little);

constexpr int kViewSlots = 19;
extern ViewSlot g_ViewTable[kViewSlots];

// The line-end pair, CR LF, stored at load and written between appended ranges.
extern char g_LineEnd[2];

ViewSlot* FindViewSlot(uint16_t hwnd);
// The first free record of the view table, or null when all are related.
ViewSlot* FindFreeViewSlot();
void ResetViewSlot(ViewSlot& view);
void ReleaseViewSlot(ViewSlot& view);

} // namespace linepane
