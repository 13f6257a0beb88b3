/* PEERLINK: Network DDE share functions. Plain C exports. */
#ifndef PEERLINK_H
#define PEERLINK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define PL_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define PL_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

/* The caller's record that VBSHAREGETINFO fills: fixed-length texts padded with spaces, no
 * terminating zeros. 808 bytes, packed, little-endian. */
#pragma pack(push, 1)
typedef struct ShareDetails {
    char Text1[256];
    char Text2[256];
    char Text3[256];
    char Counted1[15];
    char Gap1; /* not written */
    int32_t Value1;
    char Counted2[15];
    char Gap2; /* not written */
    int32_t Value2;
} ShareDetails;
#pragma pack(pop)
PL_STATIC_ASSERT(sizeof(ShareDetails) == 808, "share details are 808 bytes");
PL_STATIC_ASSERT(offsetof(ShareDetails, Counted1) == 768 && offsetof(ShareDetails, Value1) == 784 &&
                     offsetof(ShareDetails, Counted2) == 788 &&
                     offsetof(ShareDetails, Value2) == 804,
                 "the fields lie where the caller's declaration has them");

int16_t LIBMAIN(uint16_t hInstance, uint16_t dataSegment, uint16_t heapSize, const char* cmdLine);
int16_t WEP(int16_t reason);
int16_t ___EXPORTEDSTUB(void);

/* Share functions: 0, a Network DDE status, or 12 when a working block cannot be had. */
/* Sends each share name to the window as a list-box string (message 0x401). */
uint16_t VBSHAREENUM(uint16_t hwnd);
/* Fills the caller's ShareDetails (the gap bytes are not written). */
uint16_t VBSHAREGETINFO(const char* shareName, void* details);
/* Creates a share, or replaces an existing one wholesale; a refused replacement keeps the old. */
uint16_t VBSHAREUPDATE(const char* shareName, const char* text1, const char* text2,
                       const char* text3, const char* counted1, const char* counted2,
                       uint32_t value1, uint32_t value2);
uint16_t VBSHAREDEL(const char* shareName);

/* Host strings: empty on failure. */
uint32_t VBGETNODENAME(void);
uint32_t VBNDDEERROR(uint16_t code);
uint32_t VBGETDOMAINNAME(void);
/* 16 characters per server: the name (at most 15) and spaces. */
uint32_t VBGETSERVERNAMES(const char* domain);

#ifdef __cplusplus
}
#endif

#endif
