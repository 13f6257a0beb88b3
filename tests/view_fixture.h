// A picture box with a related file, and access to the view's page for checks.
#pragma once

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "host_strings.h"
#include "linepane.h"
#include "page.h"
#include "pixel_probes.h"
#include "test_files.h"
#include "vbhost.h"
#include "view_slot.h"
#include "w16.h"
#include "w16_test.h"

namespace lptest {

// The default face's line height and character width.
inline TEXTMETRIC DefaultMetrics() {
    uint16_t w = w16CreateWindow("PictureBox", 10, 10);
    uint16_t dc = GetDC(w);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    ReleaseDC(w, dc);
    w16DestroyWindow(w);
    return tm;
}

inline std::string HostText(uint32_t s) {
    return lp::TakeHostString(s);
}

class ViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LIBMAIN(1, 1, 0, "");
        TEXTMETRIC tm = DefaultMetrics();
        lineHeight = tm.tmHeight;
        charWidth = tm.tmAveCharWidth;
        blocks = w16LiveBlocks();
        files = w16OpenFiles();
    }
    void TearDown() override {
        // A window may have more than one view: each close ends one.
        for (uint16_t w : windows) {
            while (linepane::FindViewSlot(w)) CLOSEPICFILE(w);
            w16DestroyWindow(w);
        }
        EXPECT_EQ(w16LiveBlocks(), blocks) << "every block of the views is freed";
        EXPECT_EQ(w16OpenFiles(), files);
    }

    // A picture box of `lines` page lines (plus `extraRows` pixel rows) and `width` pixels.
    uint16_t Window(int lines, int width = 400, int extraRows = 0) {
        uint16_t w = w16CreateWindow("PictureBox", width, lines * lineHeight + extraRows);
        windows.push_back(w);
        return w;
    }
    // Relates `content` to a new window of `lines` lines; returns RELATEFILETOPIC's result.
    // The view of the window before is closed first.
    int32_t Relate(const std::string& content, int16_t lineWidth, int lines, int width = 400) {
        if (hwnd) CLOSEPICFILE(hwnd);
        hwnd = Window(lines, width);
        path = dir.Write("f" + std::to_string(windows.size()) + ".txt", content);
        return RELATEFILETOPIC(path.c_str(), hwnd, lineWidth);
    }
    // Gives the clipboard's block back, so that the count of live blocks holds.
    void ClearClipboard() {
        OpenClipboard(1);
        EmptyClipboard();
        CloseClipboard();
    }
    linepane::ViewSlot& View() { return *linepane::FindViewSlot(hwnd); }

    std::vector<int32_t> Entries(int set = -1) {
        linepane::ViewSlot& v = View();
        auto* p = static_cast<int32_t*>(GlobalLock(v.hLinePos[set < 0 ? v.ActiveSet : set]));
        std::vector<int32_t> out(p, p + v.PageLines);
        GlobalUnlock(v.hLinePos[set < 0 ? v.ActiveSet : set]);
        return out;
    }
    std::string Slots(int set = -1) {
        linepane::ViewSlot& v = View();
        uint16_t h = v.hLineText[set < 0 ? v.ActiveSet : set];
        auto* p = static_cast<char*>(GlobalLock(h));
        std::string out(p, size_t(v.LineWidth) * size_t(v.PageLines));
        GlobalUnlock(h);
        return out;
    }
    // Slot n (1-based) of the active set.
    std::string Slot(int n) {
        return Slots().substr(size_t(n - 1) * size_t(View().LineWidth), size_t(View().LineWidth));
    }
    // The byte after the last slot of both text buffers.
    bool BuffersTerminated() {
        linepane::ViewSlot& v = View();
        for (uint16_t h : v.hLineText) {
            auto* p = static_cast<char*>(GlobalLock(h));
            bool zero = p[GlobalSize(h) - 1] == 0 &&
                        GlobalSize(h) == uint32_t(v.LineWidth) * uint32_t(v.PageLines) + 1;
            GlobalUnlock(h);
            if (!zero) return false;
        }
        return true;
    }

    uint32_t Px(int x, int y) { return PixelAt(hwnd, x, y); }
    bool Any(int l, int t, int r, int b, uint32_t color) { return AnyOf(hwnd, l, t, r, b, color); }
    bool All(int l, int t, int r, int b, uint32_t color) { return AllOf(hwnd, l, t, r, b, color); }
    std::vector<uint32_t> Pixels() { return AllPixels(hwnd); }

    TempDir dir;
    std::string path;
    uint16_t hwnd = 0;
    std::vector<uint16_t> windows;
    int lineHeight = 0, charWidth = 0, blocks = 0, files = 0;
};

} // namespace lptest
