// PNG snapshots of a window's client area.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <png.h>

#include "export_guard.h"
#include <vector>

#include "drawing_target.h"

using namespace w16;

namespace {

// libpng writes into memory; the file is saved whole from there.
void Append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<png_byte>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void Flush(png_structp) {}

// The client area encoded as a PNG in memory; false for no such window or a failed encoding.
bool EncodeWindowPng(uint16_t hwnd, std::vector<png_byte>* encoded) {
    DrawingTarget window;
    if (!WindowTarget(hwnd, &window) || window.width == 0 || window.height == 0) return false;
    const DrawingTarget* w = &window;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> row(size_t(w->width) * 3);
    bool ok = false;
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, encoded, Append, Flush);
        png_set_IHDR(png, info, png_uint_32(w->width), png_uint_32(w->height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        // Fast: a page of text compresses well with the simplest filter at the lowest level,
        // and the encoding then costs about as much as painting the page.
        png_set_compression_level(png, 1);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_write_info(png, info);
        for (int y = 0; y < w->height; ++y) {
            const uint32_t* src = w->Row(y);
            for (int x = 0; x < w->width; ++x) {
                // Colour values hold red in the low byte.
                const uint32_t c = w->redHigh ? DrawingTarget::SwapRedBlue(src[x]) : src[x];
                row[size_t(x) * 3] = c & 0xFF;
                row[size_t(x) * 3 + 1] = (c >> 8) & 0xFF;
                row[size_t(x) * 3 + 2] = (c >> 16) & 0xFF;
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (ok && encoded->size() > size_t(INT32_MAX)) {
        errno = EFBIG;
        return false;
    }
    return ok;
}

} // namespace

// The PNG is put together in memory and saved whole: a full disk or a failed write leaves no
// partial file (and the file that was there, if any), with errno saying why.
extern "C" int w16SaveWindowPng(uint16_t hwnd, const char* path) {
    return w16::Guard<int>(-1, [&]() -> int {
        std::vector<png_byte> encoded;
        if (!path || !EncodeWindowPng(hwnd, &encoded)) return -1;
        return w16SaveFileWhole(path, encoded.data(), int32_t(encoded.size())) == 0 ? 0 : -1;
    });
}

extern "C" int32_t w16WindowPng(uint16_t hwnd, void* buffer, int32_t capacity) {
    return w16::Guard<int32_t>(-1, [&]() -> int32_t {
        std::vector<png_byte> encoded;
        if (capacity < 0 || (capacity > 0 && !buffer) || !EncodeWindowPng(hwnd, &encoded))
            return -1;
        if (encoded.size() <= size_t(capacity))
            std::copy(encoded.begin(), encoded.end(), static_cast<png_byte*>(buffer));
        return int32_t(encoded.size());
    });
}
