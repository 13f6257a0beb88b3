/*
 * Keeps a fixed table of view records, searched in order by window handle, where a zero handle
 * marks a free record. LIBMAIN has to run before the searches are used, because it puts the whole
 * table into its reset state. CLOSEPICFILE finds a window's record and releases it, which closes
 * its file, frees its memory blocks and resets it for reuse.
 */
#include <cstring>
#include <initializer_list>

#include "linepane.h"
#include "locks.h"
#include "page.h"
#include "text_mode.h"
#include "view_slot.h"
#include "w16.h"

namespace linepane {

ViewSlot g_ViewTable[kViewSlots];
char g_LineEnd[2];

ViewSlot* FindViewSlot(uint16_t hwnd) {
    if (hwnd == 0) return nullptr;
    for (ViewSlot& v : g_ViewTable)
        if (v.hwnd == hwnd) return &v;
    return nullptr;
}

ViewSlot* FindFreeViewSlot() {
    for (ViewSlot& v : g_ViewTable)
        if (v.hwnd == 0) return &v;
    return nullptr;
}

void ResetViewSlot(ViewSlot& view) {
    std::memset(&view, 0, sizeof view);
    // Zero counts as an open file in ReleaseViewSlot, so the cleared field has to become -1.
    view.hFile = -1;
    SetTextModeOf(view, 0);
    SetEveryPlaceOf(view, 0);
}

void ReleaseViewSlot(ViewSlot& view) {
    if (view.hFile >= 0) _lclose(view.hFile);
    for (uint16_t h : {view.hLinePos[0], view.hLinePos[1], view.hLineText[0], view.hLineText[1],
                       view.hHighlights, view.hHighlightPool})
        GlobalBlock::Free(h);
    ResetViewSlot(view);
}

} // namespace linepane

using namespace linepane;

extern "C" {

int16_t LIBMAIN(uint16_t, uint16_t, uint16_t heapSize, const char*) {
    if (heapSize != 0) UnlockSegment(0xFFFF);
    for (ViewSlot& v : g_ViewTable) ResetViewSlot(v);
    g_LineEnd[0] = 13;
    g_LineEnd[1] = 10;
    return 1;
}

int16_t WEP(int16_t) {
    return 1;
}

int16_t ___EXPORTEDSTUB(void) {
    return 0;
}

int16_t CLOSEPICFILE(uint16_t hwnd) {
    if (ViewSlot* view = FindViewSlot(hwnd)) ReleaseViewSlot(*view);
    return 0;
}

} // extern "C"
