// The page: its two buffer sets, filling them from the file, and painting them.
#pragma once

#include <cstdint>

#include "view_slot.h"

namespace linepane {

// The largest size of a page block: sizes are 16-bit quantities.
constexpr int32_t kMaxBlock = 65535;

int16_t MeasureView(ViewSlot& view);
int16_t AllocPageBuffers(ViewSlot& view);
int16_t FillPage(ViewSlot& view);

void PaintPage(ViewSlot& view);
void PaintLine(uint16_t hdc, const ViewSlot& view, int16_t n, const char* slot);
void DrawMarkIndicator(const ViewSlot& view, int16_t n);
void EraseView(const ViewSlot& view);

inline uint16_t OtherSet(const ViewSlot& view) { return view.ActiveSet ^ 1; }

} // namespace linepane
