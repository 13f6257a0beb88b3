// The view's highlight table and pool.
#pragma once

#include "view_slot.h"

namespace linepane {

// Releases the table and the pool; the view has no highlights afterwards.
void DiscardHighlights(ViewSlot& view);

} // namespace linepane
