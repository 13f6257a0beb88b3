/* Test switches and counters of the stand-in: faults made on purpose and the live objects a
 * test counts. Exported by libw16 for tests and outside checks; no library or program includes
 * this header. */
#ifndef W16_TEST_H
#define W16_TEST_H

#include "w16.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each switch makes the n-th call from now fail (1: the next one); 0 turns it off. */
W16_API void w16FailAllocation(int n);
W16_API void w16FailReads(int n);
W16_API void w16FailWrites(int n);
W16_API void w16FailOpen(int n);
W16_API void w16FailFileSize(int n);
W16_API void w16FailClipboardOpen(int n);
/* The n-th write from now writes only half of what it is asked to and reports that. */
W16_API void w16ShortWrites(int n);
/* How many of the file and memory switches are armed and have not fired yet. */
W16_API int w16ArmedFaults(void);
/* The next call of service `ordinal` of module "NDDEAPI" or "NETAPI" returns `status` without
 * doing anything; how often one has been called. */
W16_API void w16FailService(const char* module, uint16_t ordinal, uint16_t status);
W16_API int w16ServiceCalls(const char* module, uint16_t ordinal);

/* What is alive: global memory blocks, open files, far mappings, windows, GDI objects. */
W16_API int w16LiveBlocks(void);
W16_API int w16OpenFiles(void);
W16_API int w16LiveFarMappings(void);
W16_API int w16LiveWindows(void);
W16_API int w16LiveGdiObjects(void);
/* The flags a live block was allocated with, or -1; how often the data segment was unlocked. */
W16_API int w16BlockFlags(uint16_t hMem);
W16_API int w16UnlockSegmentCalls(void);

#ifdef __cplusplus
}
#endif

#endif
