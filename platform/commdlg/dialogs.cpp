// The common dialogs: each description is read through its far addresses, the request goes to
// the provider, and the answer is written back cut to the caller's buffers.
#include <algorithm>
#include <cstring>

#include "export_guard.h"
#include "w16.h"

// The dialogs compare the caller's lStructSize with these sizes or map that many bytes, so a
// change in packing would make them refuse valid callers or misread their fields.
static_assert(sizeof(OPENFILENAME) == 72);
static_assert(sizeof(CHOOSECOLOR) == 32);
static_assert(sizeof(CHOOSEFONT) == 46);
static_assert(sizeof(LOGFONT) == 50);

namespace {

// Starts with no callbacks, and each dialog returns 0 while its own callback is null.
W16DialogProvider g_provider{};

// A zero-terminated text at a far address that ends inside its mapping, or null.
const char* Text(uint32_t far) {
    const char* p = static_cast<const char*>(w16FarToPtr(far));
    return p && std::memchr(p, 0, w16FarRemaining(far)) ? p : nullptr;
}

// Copies a text into a buffer of `size` bytes, cut so that it and its zero fit; its length.
size_t CopyCut(char* dest, uint32_t size, const char* text) {
    // A zero size has to leave here, since `size - 1` would wrap around. With size 8, a
    // 10-character text is cut to 7 bytes and its zero goes at index 7.
    if (!dest || size == 0) return 0;
    const size_t n = std::min<size_t>(strnlen(text, size - 1), size - 1);
    std::memcpy(dest, text, n);
    dest[n] = 0;
    return n;
}

// Bytes of a pair list up to and including the zero that follows its last pattern.
uint32_t FilterBytes(const char* filter, uint32_t room) {
    // Stops one byte early because each step looks at a pair. For "Text", zero, "*.txt", zero,
    // zero, the pair is found at index 10 and the result is 12. A list with no double zero inside
    // its room gives 0.
    for (uint32_t i = 0; i + 1 < room; ++i)
        if (filter[i] == 0 && filter[i + 1] == 0) return i + 2;
    return 0;
}

} // namespace

extern "C" {

void w16SetDialogProvider(const W16DialogProvider* provider) {
    // The structure is copied, so the caller's own need not outlive the call, but whatever its
    // `user` member refers to must stay valid while the provider is set.
    g_provider = provider ? *provider : W16DialogProvider{};
}

int16_t GetOpenFileName(OPENFILENAME* ofn) {
    return w16::Guard<int16_t>(int16_t(0), [&]() -> int16_t {
        if (!ofn || ofn->lStructSize != sizeof(OPENFILENAME) || !g_provider.openFile) return 0;
        char* file = static_cast<char*>(w16FarToPtrLen(ofn->lpstrFile, ofn->nMaxFile));
        char* title = static_cast<char*>(w16FarToPtrLen(ofn->lpstrFileTitle, ofn->nMaxFileTitle));
        // The path buffer is required at its full stated size. The title buffer may be missing, as
        // CopyCut skips a null destination.
        if (!file || ofn->nMaxFile == 0) return 0;
        W16FileRequest request{};
        request.owner = ofn->hwndOwner;
        request.title = Text(ofn->lpstrTitle);
        request.initialDir = Text(ofn->lpstrInitialDir);
        request.defaultExt = Text(ofn->lpstrDefExt);
        // The buffer also carries the initial name. Without a zero inside nMaxFile it is no
        // readable text, so the provider gets an empty name.
        request.fileName = strnlen(file, ofn->nMaxFile) < ofn->nMaxFile ? file : "";
        if (const char* filter = static_cast<const char*>(w16FarToPtr(ofn->lpstrFilter))) {
            request.filterBytes = FilterBytes(filter, w16FarRemaining(ofn->lpstrFilter));
            request.filter = request.filterBytes ? filter : nullptr;
        }
        request.filterIndex = ofn->nFilterIndex;
        request.flags = ofn->Flags;
        W16FileAnswer answer{};
        // A refusal returns before anything is written, leaving the caller's buffers and fields as
        // they were.
        if (!g_provider.openFile(g_provider.user, &request, &answer)) return 0;
        answer.path[sizeof answer.path - 1] = 0;
        answer.title[sizeof answer.title - 1] = 0;
        const size_t length = CopyCut(file, ofn->nMaxFile, answer.path);
        CopyCut(title, ofn->nMaxFileTitle, answer.title);
        // Clamped because the path may have been cut: an offset of 20 in a path cut to 7
        // characters becomes 7, the terminating zero.
        ofn->nFileOffset = uint16_t(std::min<size_t>(answer.nameOffset, length));
        // The search starts at the name, so a dot in a folder is not taken for an extension.
        // C:\A.B\X.TXT has its name at 7 and its extension at 9; C:\A.B\README has none and gets
        // its length, 13.
        const char* dot = std::strrchr(file + ofn->nFileOffset, '.');
        ofn->nFileExtension = uint16_t(dot ? size_t(dot - file) + 1 : length);
        return 1;
    });
}

int16_t ChooseColor(CHOOSECOLOR* cc) {
    return w16::Guard<int16_t>(int16_t(0), [&]() -> int16_t {
        if (!cc || cc->lStructSize != sizeof(CHOOSECOLOR) || !g_provider.chooseColor) return 0;
        W16ColorRequest request{};
        request.owner = cc->hwndOwner;
        request.color = cc->rgbResult;
        request.flags = cc->Flags;
        // When the colour table cannot be reached, the request keeps its zeros and the dialog
        // still runs.
        if (const void* custom = w16FarToPtrLen(cc->lpCustColors, sizeof request.customColors))
            std::memcpy(request.customColors, custom, sizeof request.customColors);
        uint32_t color = 0;
        if (!g_provider.chooseColor(g_provider.user, &request, &color)) return 0;
        // Keeps the low 24 bits: 0x01FF8040 is stored as 0x00FF8040.
        cc->rgbResult = color & 0x00FFFFFF;
        return 1;
    });
}

int16_t ChooseFont(CHOOSEFONT* cf) {
    return w16::Guard<int16_t>(int16_t(0), [&]() -> int16_t {
        if (!cf || cf->lStructSize != sizeof(CHOOSEFONT) || !g_provider.chooseFont) return 0;
        auto* font = static_cast<LOGFONT*>(w16FarToPtrLen(cf->lpLogFont, sizeof(LOGFONT)));
        if (!font) return 0;
        W16FontRequest request{};
        request.owner = cf->hwndOwner;
        request.font = *font;
        // The face name is terminated in the request's copy, so the caller's font stays untouched
        // if the dialog is refused.
        request.font.lfFaceName[LF_FACESIZE - 1] = 0;
        request.flags = cf->Flags;
        request.fontType = cf->nFontType;
        W16FontAnswer answer{};
        // Seeded with the requested font, so fields the provider leaves alone keep their values.
        answer.font = request.font;
        if (!g_provider.chooseFont(g_provider.user, &request, &answer)) return 0;
        answer.font.lfFaceName[LF_FACESIZE - 1] = 0;
        *font = answer.font;
        cf->iPointSize = answer.pointSize;
        cf->nFontType = answer.fontType;
        return 1;
    });
}

} // extern "C"
