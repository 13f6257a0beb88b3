// Library entry of PEERLINK.
#include "peerlink.h"
#include "w16.h"

extern "C" {

int16_t LIBMAIN(uint16_t, uint16_t, uint16_t heapSize, const char*) {
    if (heapSize != 0) UnlockSegment(0xFFFF);
    return 1;
}

int16_t WEP(int16_t) {
    return 1;
}

int16_t ___EXPORTEDSTUB(void) {
    return 0;
}

} // extern "C"
