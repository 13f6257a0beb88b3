/* PEERLINK: Network DDE share functions. Plain C exports. */
#ifndef PEERLINK_H
#define PEERLINK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int16_t LIBMAIN(uint16_t hInstance, uint16_t dataSegment, uint16_t heapSize, const char* cmdLine);
int16_t WEP(int16_t reason);
int16_t ___EXPORTEDSTUB(void);

#ifdef __cplusplus
}
#endif

#endif
