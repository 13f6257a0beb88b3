// WORD and LASTOC: the n-th word of a text and the last occurrence of a byte.
#include <cstring>

#include "export_guard.h"
#include "host_services.h"
#include "linepane.h"
#include "locks.h"
#include "w16.h"

namespace {

// Texts are measured in signed 16 bits: the position of a text's terminating zero must fit.
constexpr size_t kMaxTextLength = 32766;

// Length of a text that fits the 16-bit limit, or -1.
int TextLength(const char* text) {
    if (!text) return 0;
    const void* zero = std::memchr(text, 0, kMaxTextLength + 1);
    return zero ? static_cast<int>(static_cast<const char*>(zero) - text) : -1;
}

uint32_t EmptyString() {
    return host::HostCreateString(nullptr, 0);
}

} // namespace

extern "C" {

uint32_t WORD(const char* text, int16_t n) {
    return w16::Guard<uint32_t>(0, [&]() -> uint32_t {
        int length = TextLength(text);
        if (length <= 0 || n == 0) return EmptyString();

        const linepane::GlobalBlock hCopy(linepane::kFixedCopyFlags,
                                          static_cast<uint32_t>(length) + 1);
        if (!hCopy) return EmptyString();
        linepane::BlockLock<char> copy(hCopy.get());
        hmemcpy(copy.get(), text, length + 1);

        const char* p = copy.get();
        const char* word = nullptr;
        int16_t wordLength = 0;
        for (int16_t found = 0; found < (n < 1 ? 1 : n);) {
            while (*p == ' ') ++p;
            if (*p == 0) break;
            word = p;
            while (*p != ' ' && *p != 0) ++p;
            wordLength = static_cast<int16_t>(p - word);
            ++found;
            if (found < n) word = nullptr;
        }

        return word ? host::HostCreateString(word, uint16_t(wordLength)) : EmptyString();
    });
}

int32_t LASTOC(const char* text, const char* character) {
    return w16::Guard<int32_t>(0, [&]() -> int32_t {
        int length = TextLength(text);
        if (length < 0 || !text) return 0;
        char wanted = character ? character[0] : 0;
        // The terminating zero takes part in the search.
        for (int i = length; i >= 0; --i)
            if (text[i] == wanted) return i + 1;
        return 0;
    });
}

} // extern "C"
