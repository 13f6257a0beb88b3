// Asking the user for a file, a colour and a font, and handing the choice back as a string or
// a colour value.
#include <cstdio>
#include <cstring>
#include <string>

#include "export_guard.h"
#include "host_services.h"
#include "linepane.h"
#include "locks.h"
#include "w16_far_mapping.h"

namespace {

// Each dialog function fills a zeroed common-dialog structure, gives it far addresses of local
// buffers, runs the dialog and turns what it left there into a result. The FarMapping objects are
// locals declared before the dialog call, so they outlive it. A cancelled dialog gives an empty
// host string for a file or font and -1 for a colour.
constexpr uint32_t kBuffer = 256;

using Far = w16::FarMapping;

// The text must not be null and must be shorter than 65,536 characters, as the length is narrowed
// to 16 bits.
uint32_t Result(const char* text) {
    return host::HostCreateString(text, static_cast<uint16_t>(std::strlen(text)));
}

bool Empty(const char* s) {
    return !s || !*s;
}

} // namespace

using linepane::WindowDC;

extern "C" {

uint32_t SELECTAFILE(uint16_t owner, const char* title, const char* initialDir,
                     const char* fileName, const char* defaultExt, const char* filter) {
    return w16::Guard<uint32_t>(0, [&]() -> uint32_t {
        char file[kBuffer] = {}, fileTitle[kBuffer] = {}, filterArea[kBuffer] = {};
        // A longer initial name is cut, so that the buffer always holds a terminated text.
        if (!Empty(fileName)) std::strncpy(file, fileName, kBuffer - 1);
        const size_t filterLength = filter ? std::strlen(filter) : 0;
        // At most 255 characters pass, which with the terminating zero exactly fill filterArea.
        if (filterLength >= kBuffer) return Result("Filter too long");

        const char* shownTitle = Empty(title) ? "Select A File" : title;
        // The mapped size includes the terminating zero, which the dialog needs to find the end of
        // the text.
        Far titleFar(shownTitle, uint32_t(std::strlen(shownTitle) + 1));
        Far dirFar(Empty(initialDir) ? nullptr : initialDir,
                   Empty(initialDir) ? 0 : uint32_t(std::strlen(initialDir) + 1));
        Far extFar(Empty(defaultExt) ? nullptr : defaultExt,
                   Empty(defaultExt) ? 0 : uint32_t(std::strlen(defaultExt) + 1));
        Far fileFar(file, kBuffer), titleBufferFar(fileTitle, kBuffer);
        OPENFILENAME ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = owner;
        ofn.lpstrTitle = titleFar;
        ofn.lpstrInitialDir = dirFar;
        ofn.lpstrDefExt = extFar;
        ofn.lpstrFile = fileFar;
        ofn.nMaxFile = kBuffer;
        ofn.lpstrFileTitle = titleBufferFar;
        ofn.nMaxFileTitle = kBuffer;
        Far filterFar(filterLength ? filterArea : nullptr, kBuffer);
        if (filterLength) {
            // The last character separates descriptions and patterns wherever it stands.
            std::memcpy(filterArea, filter, filterLength + 1);
            // The separator is saved before the loop overwrites it. "Text|*.txt|" becomes two
            // zero-terminated texts, and the copied terminator after the last one supplies the
            // second zero that ends the filter list.
            const char separator = filterArea[filterLength - 1];
            for (size_t i = 0; i < filterLength; ++i)
                if (filterArea[i] == separator) filterArea[i] = 0;
            ofn.lpstrFilter = filterFar;
            ofn.nFilterIndex = 1;
        }
        // Cancelling and a dialog failure both end here.
        if (!GetOpenFileName(&ofn)) return host::HostCreateString(nullptr, 0);

        // nFileOffset is where the file name begins in the path, so the first k characters are the
        // directory with its trailing backslash. The minimum keeps k inside the text.
        const size_t pathLength = std::strlen(file),
                     k = std::min<size_t>(ofn.nFileOffset, pathLength);
        const size_t titleLength = std::strlen(fileTitle);
        // The 3 covers two spaces and the terminating zero. For C:\DOCS\A.TXT with the title
        // A.TXT, that is 13 + 8 + 5 + 3 = 29 bytes.
        const uint32_t size = uint32_t(pathLength + k + titleLength + 3);
        const linepane::GlobalBlock h(linepane::kCopyFlags, size);
        if (!h) return Result("-1");
        linepane::BlockLock<char> copy(h.get());
        char* p = copy.get();
        std::memcpy(p, file, pathLength);
        p[pathLength] = ' ';
        std::memcpy(p + pathLength + 1, file, k);
        p[pathLength + 1 + k] = ' ';
        // The title's zero is copied along, because lstrlen below measures the joined text by it.
        std::memcpy(p + pathLength + k + 2, fileTitle, titleLength + 1);
        return host::HostCreateString(p, static_cast<uint16_t>(lstrlen(p)));
    });
}

int32_t SELECTPICCOLOR(uint16_t hwnd, int16_t which) {
    return w16::Guard<int32_t>(LP_NO_MEMORY, [&]() -> int32_t {
        uint32_t start;
        {
            // The inner block ends the device context's life before the dialog opens.
            WindowDC dc(hwnd);
            start = which != 0 ? GetTextColor(dc.get()) : GetBkColor(dc.get());
        }
        uint32_t custom[16];
        std::fill(std::begin(custom), std::end(custom), 0x00FFFFFFu); // white
        Far customFar(custom, sizeof custom);
        CHOOSECOLOR cc{};
        cc.lStructSize = sizeof cc;
        cc.hwndOwner = hwnd;
        cc.rgbResult = start;
        cc.lpCustColors = customFar;
        // CC_RGBINIT makes the dialog start on rgbResult; CC_PREVENTFULLOPEN disables the part
        // that defines custom colours.
        cc.Flags = CC_RGBINIT | CC_PREVENTFULLOPEN;
        // A colour value has a zero top byte, so -1 cannot be mistaken for one.
        return ChooseColor(&cc) ? int32_t(cc.rgbResult) : -1;
    });
}

uint32_t SELECTPICFONT(uint16_t hwnd) {
    return w16::Guard<uint32_t>(0, [&]() -> uint32_t {
        LOGFONT font{};
        {
            WindowDC dc(hwnd);
            // Selecting a stock font returns the font that was selected before, which is how the
            // current one is learned. It is selected again once its description has been read.
            const uint16_t current = SelectObject(dc.get(), GetStockObject(SYSTEM_FONT));
            GetObject(current, sizeof font, &font);
            SelectObject(dc.get(), current);
        }
        Far fontFar(&font, sizeof font);
        CHOOSEFONT cf{};
        cf.lStructSize = sizeof cf;
        cf.hwndOwner = hwnd;
        cf.lpLogFont = fontFar;
        cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT;
        cf.nFontType = SCREEN_FONTTYPE;
        ChooseFont(&cf);
        // The structure starts zeroed, so a point size of 0 means that no font was chosen; the
        // dialog's return value is not used.
        if (cf.iPointSize == 0) return host::HostCreateString(nullptr, 0);
        // The face name is read as a zero-terminated text below, so its last byte is forced to
        // zero.
        font.lfFaceName[LF_FACESIZE - 1] = 0;
        // The size is in tenths of a point: 12 points in bold gives "FACE: 120 BOLD ", with the
        // trailing space kept.
        std::string text =
            std::string(font.lfFaceName) + ": " + std::to_string(cf.iPointSize) + " ";
        if (cf.nFontType & BOLD_FONTTYPE) text += "BOLD ";
        if (cf.nFontType & ITALIC_FONTTYPE) text += "ITALIC";
        return Result(text.c_str());
    });
}

} // extern "C"
