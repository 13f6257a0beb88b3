/* LINEPANE: a text-view engine that relates a text file of any size to a picture-box window of
 * the w16 stand-in. Plain C exports; window handles are 16-bit, file positions signed 32-bit
 * (1-based), strings results are host strings (see vbhost.h). */
#ifndef LINEPANE_H
#define LINEPANE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Library entry: run when the library is loaded and unloaded; may be called again. */
int16_t LIBMAIN(uint16_t hInstance, uint16_t dataSegment, uint16_t heapSize, const char* cmdLine);
int16_t WEP(int16_t reason);
int16_t ___EXPORTEDSTUB(void);

/* Ends the view of a window; 0 always. */
int16_t CLOSEPICFILE(uint16_t hwnd);

/* The n-th space-separated word of text as a host string (empty when there is none). */
uint32_t WORD(const char* text, int16_t n);
/* 1-based position of the last occurrence of the first byte of character in text, 0 if none. */
int32_t LASTOC(const char* text, const char* character);

#ifdef __cplusplus
}
#endif

#endif
