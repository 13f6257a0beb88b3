/* The Visual Basic host stand-in: it owns host strings and arrays and answers the six host
 * services that the libraries call through one dispatcher, which a calling program may replace. */
#ifndef VBHOST_H
#define VBHOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VBHOST_API __attribute__((visibility("default")))

/* Service entry numbers. */
enum {
    VB_CREATE_STRING = 79,
    VB_CREATE_STORED_STRING = 20,
    VB_STRING_LENGTH = 24,
    VB_COPY_STRING = 75,
    VB_ARRAY_ELEMENT = 80,
    VB_ARRAY_BOUNDS = 81
};

/* A dispatcher receives the entry number times four and up to four 32-bit arguments, in the
 * order of the service's argument list; pointers arrive as 16:16 far addresses. */
typedef uint32_t (*VbServiceDispatcher)(uint16_t service, const uint32_t* args);

/* Installs a dispatcher (null: the default host) and returns the one it replaces. */
VBHOST_API VbServiceDispatcher vbSetDispatcher(VbServiceDispatcher dispatcher);
/* The default host's dispatcher, for a replacement that passes calls on. */
VBHOST_API uint32_t vbDefaultDispatcher(uint16_t service, const uint32_t* args);
/* The entry the libraries' service stubs call: counts the call and hands it on. */
VBHOST_API uint32_t vbCallService(uint16_t service, const uint32_t* args);

/* Calling-program API. */
VBHOST_API uint32_t vbStringCreate(const void* bytes, uint16_t length);
VBHOST_API uint16_t vbStringLength(uint32_t s);
VBHOST_API const char* vbStringBytes(uint32_t s); /* zero-terminated; "" for 0 or unknown */
VBHOST_API void vbStringFree(uint32_t s);
VBHOST_API int vbLiveStrings(void);

VBHOST_API uint32_t vbArrayCreate(int16_t lower, int16_t upper); /* 0 when upper < lower */
VBHOST_API void* vbArrayElement(uint32_t a, int16_t index);      /* 18 bytes, or null */
VBHOST_API void vbArrayFree(uint32_t a);

VBHOST_API uint32_t vbHostCalls(int entry);
VBHOST_API void vbResetHostCalls(void);

#ifdef __cplusplus
}
#endif

#endif
