/* Load hooks of a library built on the stand-in: register the generated export table and run
 * the library's own LIBMAIN at load, WEP at unload. Use once per library, in a C++ file. */
#ifndef W16_MODULE_H
#define W16_MODULE_H

#include "w16.h"

#define W16_MODULE_HOOKS(MODULE, HEAP_SIZE)                                                        \
    extern "C" const W16Export MODULE##_ExportTable[];                                             \
    extern "C" const int MODULE##_ExportCount;                                                     \
    namespace {                                                                                    \
    __attribute__((constructor)) void MODULE##_Load() {                                            \
        w16RegisterModule(#MODULE, MODULE##_ExportTable, MODULE##_ExportCount);                    \
        LIBMAIN(1, 1, HEAP_SIZE, "");                                                              \
    }                                                                                              \
    __attribute__((destructor)) void MODULE##_Unload() {                                           \
        WEP(0);                                                                                    \
        w16UnregisterModule(#MODULE);                                                              \
    }                                                                                              \
    }

#endif
