// Fuzzes the highlight file loader: any bytes as a highlight file, loaded into a view whose page
// holds keywords, then painted, so that loaded offsets are followed too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "host_values.h"
#include "linepane.h"
#include "vbhost.h"
#include "w16.h"
#include "w16_test.h"

namespace {
uint16_t g_hwnd = 0;
std::string g_file;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/lpfuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    const std::string text = std::string(folder) + "/page.txt";
    g_file = std::string(folder) + "/input.hl";
    FILE* f = std::fopen(text.c_str(), "wb");
    std::fputs("alpha beta\r\n\tgamma KEY delta\r\nzz\r\n\r\nlast line\r\n", f);
    std::fclose(f);
    LIBMAIN(1, 1, 0, "");
    g_hwnd = w16CreateWindow("PictureBox", 200, 100);
    if (RELATEFILETOPIC(text.c_str(), g_hwnd, 40) < 0) std::abort();
    std::atexit([] {
        CLOSEPICFILE(g_hwnd);
        w16DestroyWindow(g_hwnd);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(g_file.c_str(), "wb");
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    const int16_t count = TESTHIGHLIGHTS(g_file.c_str());
    // Mostly an array that fits the count word; the first byte sometimes picks a lower bound
    // of 0 or 2 to reach the other paths.
    const int16_t upper = count >= 1 && count <= LP_MAX_HIGHLIGHTS ? count : 1;
    const int16_t lower =
        size > 0 && data[0] % 7 == 0 ? 0 : (size > 0 && data[0] % 11 == 0 ? 2 : 1);
    const uint32_t array = vbArrayCreate(lower, upper < lower ? lower : upper);
    const int blocks = w16LiveBlocks();
    LOADHIGHLIGHTS(g_hwnd, g_file.c_str(), array);
    REWRITEPIC(g_hwnd);
    for (int16_t i = 1; i <= upper; ++i) vbStringFree(lp::ElementOf(array, i).Text);
    vbArrayFree(array);
    // The loader keeps at most a table and a pool.
    if (w16LiveBlocks() > blocks + 2 || w16OpenFiles() != 1) std::abort();
    return 0;
}
