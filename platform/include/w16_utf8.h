/* UTF-8 as the window system reads it: one decoder for the window system, the viewer and the
 * programs, so that what is measured, drawn, judged and written out agrees. */
#ifndef W16_UTF8_H
#define W16_UTF8_H

#include <stddef.h>
#include <stdint.h>

/* The sequence at the start of bytes[0, n) (n at least 1): its length, 1 to 4, with its code
 * point in *cp; 0 when the bytes there begin no valid sequence (a continuation byte, a lead byte
 * that begins none, an overlong form, a surrogate, a code point past U+10FFFF); -1 when n cuts
 * short a sequence that is valid as far as it goes. */
static inline int w16Utf8Next(const unsigned char* bytes, size_t n, uint32_t* cp) {
    const unsigned char c = bytes[0];
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    const int want = c >= 0xC2 && c <= 0xDF   ? 2
                     : c >= 0xE0 && c <= 0xEF ? 3
                     : c >= 0xF0 && c <= 0xF4 ? 4
                                              : 0;
    if (want == 0) return 0;
    uint32_t value = c & (0x7Fu >> want);
    for (int k = 1; k < want; ++k) {
        if ((size_t)k >= n) return -1;
        const unsigned char next = bytes[k];
        if ((next & 0xC0) != 0x80) return 0;
        /* The second byte rules out overlong forms, surrogates and what passes U+10FFFF. */
        if (k == 1 && ((c == 0xE0 && next < 0xA0) || (c == 0xED && next >= 0xA0) ||
                       (c == 0xF0 && next < 0x90) || (c == 0xF4 && next >= 0x90)))
            return 0;
        value = (value << 6) | (next & 0x3Fu);
    }
    *cp = value;
    return want;
}

#endif
