/*
 * Calls a 16-bit-style window API and checks what comes back: return values, live-object counts,
 * and pixels read from the window after drawing, scrolling, resizing or freezing it. Most tests
 * build on a fixture that gives them a new 320 by 120 window, one device context and the measured
 * character cell, so expected positions are computed from cell sizes. The shared-pixel tests
 * compare a window whose frame lies in a memory file with an ordinary one given the same drawing.
 * Hooks and providers outlive the call that sets them, so tests that pass pointers to locals must
 * clear them before returning.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <png.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "handle_table.h"
#include "pixel_probes.h"
#include "test_files.h"
#include "w16.h"
#include "w16_test.h"
#include "w16_utf8.h"

namespace {

// Colours are 0xBBGGRR, with red in the low byte. A window that shares its pixels holds red and
// blue the other way round, so values read from it must be swapped before they are compared with
// these.
constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0, kRed = 0x0000FF, kBlue = 0xFF0000;

// Holds the window, its context and the cell size for one test. A test may release hdc and put a
// new context there, for example after changing the code page; TearDown then releases whichever
// one hdc holds.
class Window : public ::testing::Test {
  protected:
    // The order matters: the context needs the window and the metrics need the context. A failed
    // ASSERT here makes googletest skip the test body, so tests can rely on a nonzero window and
    // measured cw and ch.
    void SetUp() override {
        hwnd = w16CreateWindow("PictureBox", 320, 120);
        ASSERT_NE(hwnd, 0);
        hdc = GetDC(hwnd);
        TEXTMETRIC tm;
        ASSERT_TRUE(GetTextMetrics(hdc, &tm));
        cw = tm.tmAveCharWidth;
        ch = tm.tmHeight;
    }
    // The context goes before the window it belongs to. A test that replaces hdc must therefore
    // leave a context of this same window in it.
    void TearDown() override {
        ReleaseDC(hwnd, hdc);
        w16DestroyWindow(hwnd);
    }
    uint32_t Px(int x, int y) { return lptest::PixelAt(hwnd, x, y); }
    std::vector<uint32_t> Snapshot() { return lptest::AllPixels(hwnd); }
    // Right and bottom are exclusive, as in All(0, 0, 320, 120), which covers the whole client
    // area; a strip one pixel wide is written l, l + 1.
    bool All(int l, int t, int r, int b, uint32_t color) {
        return lptest::AllOf(hwnd, l, t, r, b, color);
    }
    bool Any(int l, int t, int r, int b, uint32_t color) {
        return lptest::AnyOf(hwnd, l, t, r, b, color);
    }
    // Whether the column range holds ink (a pixel that is not the background) on the text rows.
    bool Ink(int l, int r, int y, uint32_t back) {
        // Scans rows y to y + ch - 1 and columns l to r - 1 and stops at the first pixel that
        // differs from the background. An antialiased edge counts as ink too, since the comparison
        // is exact.
        for (int yy = y; yy < y + ch; ++yy)
            for (int x = l; x < r; ++x)
                if (Px(x, yy) != back) return true;
        return false;
    }
    uint16_t hwnd = 0, hdc = 0;
    int cw = 0, ch = 0;
};

} // namespace

TEST_F(Window, NewPictureBoxIsWhiteWithTheDefaultMonospaceFace) {
    EXPECT_TRUE(All(0, 0, 320, 120, kWhite));
    LOGFONT lf;
    // SelectObject returns the object it replaces, so selecting a stock font is how the test gets
    // the handle of the font the context started with.
    uint16_t font = SelectObject(hdc, GetStockObject(SYSTEM_FONT));
    ASSERT_NE(font, 0);
    EXPECT_EQ(GetObject(font, sizeof lf, &lf), 50);
    EXPECT_STREQ(lf.lfFaceName, "DejaVu Sans Mono");
    // A negative height asks for a character height of 16 pixels; a positive one would ask for the
    // height of the cell, as the font test further down does with 30.
    EXPECT_EQ(lf.lfHeight, -16);
    EXPECT_EQ(lf.lfWeight, 400);
    // Puts the first font back, and the returned handle proves that the stock font had really been
    // selected meanwhile.
    EXPECT_EQ(SelectObject(hdc, font), GetStockObject(SYSTEM_FONT));
    RECT rc;
    GetClientRect(hwnd, &rc);
    EXPECT_EQ(rc.right, 320);
    EXPECT_EQ(rc.bottom, 120);
    EXPECT_EQ(rc.left, 0);
    EXPECT_GT(cw, 0);
    EXPECT_GE(ch, 16);
}

TEST_F(Window, OpaqueCellsCoverExactlyTheTextExtent) {
    SetBkColor(hdc, kRed);
    int32_t ext = TabbedTextOut(hdc, 10, 5, "Hello", 5, 0, nullptr, 10);
    // The result packs two numbers: the width in the low 16 bits and the height in the high 16.
    int width = ext & 0xFFFF;
    EXPECT_EQ(width, 5 * cw);
    EXPECT_EQ(ext >> 16, ch);
    EXPECT_EQ(GetTabbedTextExtent(hdc, "Hello", 5, 0, nullptr) & 0xFFFF, uint32_t(width));
    EXPECT_FALSE(Any(10, 5, 10 + width, 5 + ch, kWhite)) << "every cell pixel is painted";
    // These four strips, one pixel thick, lie directly left of, right of, above and below the text
    // box. A background fill that is off by one in either direction would put red into one of
    // them.
    EXPECT_TRUE(All(9, 0, 10, 120, kWhite));
    EXPECT_TRUE(All(10 + width, 0, 11 + width, 120, kWhite));
    EXPECT_TRUE(All(0, 4, 320, 5, kWhite));
    EXPECT_TRUE(All(0, 5 + ch, 320, 6 + ch, kWhite));
    EXPECT_TRUE(Any(10, 5, 10 + width, 5 + ch, kRed));
    EXPECT_TRUE(Any(10, 5, 10 + width, 5 + ch, kBlack));

    // The background colour is still red here, so the absence of red below can come only from the
    // mode. The text goes to row 60, clear of the first line.
    SetBkMode(hdc, TRANSPARENT);
    TabbedTextOut(hdc, 10, 60, "Hello", 5, 0, nullptr, 10);
    EXPECT_FALSE(Any(10, 60, 10 + width, 60 + ch, kRed)) << "transparent: no background";
    EXPECT_TRUE(Any(10, 60, 10 + width, 60 + ch, kBlack));
}

TEST_F(Window, TabsStopEveryEightAverageWidthsFromTheOrigin) {
    SetBkColor(hdc, kBlue);
    // Origin inside the window.
    int32_t ext = TabbedTextOut(hdc, 20, 0, "ab\tW", 4, 0, nullptr, 20);
    // "ab" ends at column 2, the tab runs on to the stop at column 8, and W fills column 8, so the
    // text is 9 cells wide.
    EXPECT_EQ(ext & 0xFFFF, 9 * cw);
    EXPECT_TRUE(All(20 + 2 * cw, 0, 20 + 8 * cw, ch, kBlue)) << "the gap is background";
    EXPECT_TRUE(Ink(20 + 8 * cw, 20 + 9 * cw, 0, kBlue)) << "W at the stop";
    // Text and origin left of the window: the stop lies at origin + 8 widths, on screen.
    TabbedTextOut(hdc, int16_t(-3 * cw), int16_t(2 * ch), "ab\tW", 4, 0, nullptr, int16_t(-3 * cw));
    // The origin is at column -3, so the stop lies at -3 + 8 = 5. The visible part of the gap is
    // columns 0 to 4, and W stands in column 5.
    EXPECT_TRUE(All(0, 2 * ch, 5 * cw, 3 * ch, kBlue));
    EXPECT_TRUE(Ink(5 * cw, 6 * cw, 2 * ch, kBlue));
    // An origin other than x: stops count from the origin.
    ext = TabbedTextOut(hdc, int16_t(3 * cw), int16_t(4 * ch), "\tW", 2, 0, nullptr, 0);
    // The text starts at column 3 with the origin at 0. The tab reaches column 8 and W ends at 9,
    // and the width counts from the start of the text: 9 - 3 = 6.
    EXPECT_EQ(ext & 0xFFFF, 6 * cw);
    EXPECT_TRUE(Ink(8 * cw, 9 * cw, 4 * ch, kBlue));
    // Measuring takes no origin, so stops count from the start of the text: W ends at column 9 and
    // the last tab carries on to 16.
    EXPECT_EQ(GetTabbedTextExtent(hdc, "ab\tW\t", 5, 0, nullptr) & 0xFFFF, uint32_t(16 * cw));
    // A slot padded far past the window's right edge, as a page's are: measured whole, its runs
    // of spaces too, drawn or not.
    for (const int16_t x : {int16_t(0), int16_t(300)}) {
        // The slot is 1 + 37 + 1 + 100 + 1 = 140 characters. At x = 300 nearly the whole of it
        // falls outside the 320-pixel window, yet the returned width must be the same as at x = 0.
        const std::string slot = "a" + std::string(37, ' ') + "b" + std::string(100, ' ') + "c";
        EXPECT_EQ(TabbedTextOut(hdc, x, 0, slot.c_str(), int16_t(slot.size()), 0, nullptr, x) &
                      0xFFFF,
                  uint32_t(slot.size()) * uint32_t(cw))
            << x;
    }
}

TEST_F(Window, Utf8CharactersTakeTheCellsTheyShould) {
    ASSERT_EQ(w16SetWindowCodePage(hwnd, 65001), 0);
    ReleaseDC(hwnd, hdc);
    hdc = GetDC(hwnd); // a context takes the window's code page when it is made
    struct Case {
        const char* name;
        std::string bytes;
        // The width expected in cells, for measuring and drawing alike. A tab counts up to its
        // stop, so the mark after a tab takes 8 + 1 = 9.
        int cells;
    } cases[] = {
        {"2-byte", "\xC3\xA9", 1},
        {"3-byte", "\xE2\x82\xAC", 1},
        {"wide", "\xE4\xB8\xAD", 2},
        // Emoji that show as pictures take two cells whether a font has them or not (then
        // their box is two cells wide); a symbol that shows as text takes one.
        {"a rocket", "\xF0\x9F\x9A\x80", 2},
        {"a face of 2021", "\xF0\x9F\xAB\xA0", 2},
        {"high voltage", "\xE2\x9A\xA1", 2},
        {"a sun as text", "\xE2\x98\x80", 1},
        {"combining", "e\xCC\x81", 1},
        {"invalid byte", "\xFF", 1},
        {"cut sequence", "\xE4\xB8", 2},
        {"control byte", "\x01", 1},
        {"ASCII", "ab", 2},
        // Marks with no character before them: measured as drawn, a cell.
        {"a mark alone", "\xCC\x81", 1},
        {"two marks alone", "\xCC\x81\xCC\x88", 1},
        {"a mark after a tab", "\t\xCC\x88", 9},
    };
    // Measuring and drawing are checked against the same number, because a caller places the next
    // text by the measured width; if the two differed, text would overlap or leave gaps.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int16_t n = int16_t(c.bytes.size());
        EXPECT_EQ(GetTabbedTextExtent(hdc, c.bytes.data(), n, 0, nullptr) & 0xFFFF,
                  uint32_t(c.cells * cw));
        SetBkColor(hdc, kBlue);
        SetTextColor(hdc, kWhite);
        EXPECT_EQ(TabbedTextOut(hdc, 0, 0, c.bytes.data(), n, 0, nullptr, 0) & 0xFFFF,
                  c.cells * cw);
        EXPECT_TRUE(Ink(0, c.cells * cw, 0, kBlue)) << "it shows";
        EXPECT_TRUE(All(c.cells * cw, 0, 320, ch, kWhite)) << "nothing past its cells";
        SetBkColor(hdc, kWhite);
        // Twelve white spaces wipe the row for the next case. The widest case takes nine cells, so
        // nothing of it stays behind to be mistaken for the ink or the overrun of the next one.
        ExtTextOut(hdc, 0, 0, ETO_OPAQUE, nullptr, "            ", 12, nullptr);
    }
    // In code page 1252 the same bytes are one cell each.
    ASSERT_EQ(w16SetWindowCodePage(hwnd, 1252), 0);
    // A second context is needed because hdc was made under code page 65001 and keeps it.
    uint16_t other = GetDC(hwnd);
    EXPECT_EQ(GetTabbedTextExtent(other, "\xE4\xB8\xAD", 3, 0, nullptr) & 0xFFFF, uint32_t(3 * cw));
    ReleaseDC(hwnd, other);
    // An unsupported code page is refused with -1.
    EXPECT_EQ(w16SetWindowCodePage(hwnd, 437), -1);
}

// The decoder has three kinds of result: the length of a valid sequence, 0 for bytes that cannot
// be a character, and -1 for a sequence that is right so far but ends too early. E4 B8 gives -1,
// while E4 41 41 gives 0 because its second byte is no continuation. Overlong forms (C0 AF, E0 80
// 80), the surrogate ED A0 80 and F4 90 80 80, which is past U+10FFFF, give 0.
TEST(Utf8, OneDecoderForEveryReader) {
    struct Case {
        std::string bytes;
        int length;
        uint32_t cp;
    } cases[] = {
        {"a", 1, 'a'},
        {"\xC3\xA9", 2, 0xE9},
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\x80", 0, 0},
        {"\xC0\xAF", 0, 0},
        {"\xE0\x80\x80", 0, 0},
        {"\xED\xA0\x80", 0, 0},
        {"\xF4\x90\x80\x80", 0, 0},
        {"\xE4\xB8", -1, 0},
        {"\xE4\x41\x41", 0, 0},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        uint32_t cp = 0;
        EXPECT_EQ(w16Utf8Next(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                              c.bytes.size(), &cp),
                  c.length);
        // The code point is compared for valid sequences alone; for 0 and -1 the length is the
        // whole answer checked here.
        if (c.length > 0) {
            EXPECT_EQ(cp, c.cp);
        }
    }
}

TEST_F(Window, WhatIsDrawnStaysWithinWhatIsMeasuredForAnyBytes) {
    ASSERT_EQ(w16SetWindowCodePage(hwnd, 65001), 0);
    ReleaseDC(hwnd, hdc);
    hdc = GetDC(hwnd);
    // Bytes that begin, continue or break sequences, marks, wide characters and tabs.
    const std::string pieces[] = {
        "a",    "\t",   "\xCC\x81", "\xE2\x80\x8B",     "\xE4\xB8\xAD", "\xFF",
        "\xC3", "\x80", "\x01",     "\xF0\x9F\x98\x80", "\xCD",         "\xE0\xA4\xBF"};
    // A fixed seed gives the same 400 strings on every run, so a failure can be repeated. Taking
    // remainders of the raw generator, instead of a library distribution, keeps the sequence the
    // same across standard libraries too.
    std::mt19937 rng(3);
    for (int round = 0; round < 400; ++round) {
        std::string text;
        // One to five pieces are joined at random, so a sequence can be cut by the next piece or
        // completed by it: C3 followed by 80 is one valid character, C3 followed by "a" is not.
        for (int k = int(rng() % 5) + 1; k > 0; --k) text += pieces[rng() % std::size(pieces)];
        SCOPED_TRACE(::testing::PrintToString(text));
        const int width =
            int(GetTabbedTextExtent(hdc, text.data(), int16_t(text.size()), 0, nullptr) & 0xFFFF);
        // Without a background the blue strokes are what changes the white window, so a stroke
        // outside the measured width shows up as a pixel that is not white.
        SetBkMode(hdc, TRANSPARENT);
        SetTextColor(hdc, kBlue);
        // Drawing starts at x = 20 to leave a margin on the left, where a mark placed back over a
        // missing character would show.
        EXPECT_EQ(TabbedTextOut(hdc, 20, 0, text.data(), int16_t(text.size()), 0, nullptr, 20) &
                      0xFFFF,
                  width);
        ASSERT_TRUE(All(0, 0, 20, ch, kWhite)) << "nothing before it";
        ASSERT_TRUE(All(20 + width, 0, 320, ch, kWhite)) << "nothing past its extent " << width;
        SetBkMode(hdc, OPAQUE);
        SetBkColor(hdc, kWhite);
        RECT all{0, 0, 320, int16_t(ch)};
        // A count of 0 with a rectangle is a plain fill. It clears the row, so strokes of one
        // round cannot be taken for those of the next.
        ExtTextOut(hdc, 0, 0, ETO_OPAQUE, &all, nullptr, 0, nullptr);
    }
}

TEST_F(Window, AFrozenWindowKeepsItsPixelsAndItsContextsWork) {
    TabbedTextOut(hdc, 0, 0, "MM", 2, 0, nullptr, 0);
    // The copy is taken after drawing, so that an erase or a scroll that got through would change
    // pixels and be seen; on a blank window neither would.
    const auto before = Snapshot();
    ASSERT_EQ(w16FreezeWindow(hwnd, 1), 0);
    // This context is made while the window is frozen and is used again after the thaw, where the
    // same call that drew nothing must draw.
    uint16_t dc = GetDC(hwnd);
    ASSERT_NE(dc, 0) << "contexts are made as ever";
    TEXTMETRIC tm{};
    EXPECT_TRUE(GetTextMetrics(dc, &tm));
    EXPECT_EQ(tm.tmHeight, ch);
    TabbedTextOut(dc, 0, int16_t(ch), "WW", 2, 0, nullptr, 0);
    ScrollWindow(hwnd, 0, int16_t(-ch), nullptr, nullptr);
    UpdateWindow(hwnd);
    SendMessage(hwnd, WM_ERASEBKGND, dc, 0);
    RECT box{};
    EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 320);
    EXPECT_EQ(Snapshot(), before) << "nothing drawn, scrolled or erased";
    ASSERT_EQ(w16FreezeWindow(hwnd, 0), 0);
    TabbedTextOut(dc, 0, int16_t(ch), "WW", 2, 0, nullptr, 0);
    EXPECT_NE(Snapshot(), before);
    ReleaseDC(hwnd, dc);
    // A handle that names no window is answered with -1.
    EXPECT_EQ(w16FreezeWindow(4321, 1), -1);
}

TEST_F(Window, ClipRegionKeepsTheLeftMarginUntouched) {
    RECT box;
    EXPECT_EQ(GetClipBox(hdc, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 320);
    // The region leaves out the first cell, columns 0 to cw - 1. The text still starts at x = 0,
    // so its first M must be cut away whole while the other seven are drawn.
    uint16_t rgn = CreateRectRgn(int16_t(cw), 0, box.right, box.bottom);
    SelectClipRgn(hdc, rgn);
    SetBkColor(hdc, kRed);
    TabbedTextOut(hdc, 0, 0, "MMMMMMMM", 8, 0, nullptr, 0);
    EXPECT_TRUE(All(0, 0, cw, ch, kWhite));
    EXPECT_FALSE(Any(cw, 0, 8 * cw, ch, kWhite));
    EXPECT_EQ(GetClipBox(hdc, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, cw);
    // Selecting 0 takes the region out of the context before the region is deleted; the drawing
    // after it shows that clipping has ended.
    SelectClipRgn(hdc, 0);
    DeleteObject(rgn);
    TabbedTextOut(hdc, 0, int16_t(2 * ch), "MMMMMMMM", 8, 0, nullptr, 0);
    EXPECT_FALSE(Any(0, 2 * ch, cw, 3 * ch, kWhite)) << "no region: the margin is drawn";
}

TEST_F(Window, ExtTextOutFillsExactlyItsRectangleAndDrawsTabsAsCharacters) {
    SetBkColor(hdc, kRed);
    RECT r{30, 10, 90, 40};
    ExtTextOut(hdc, 30, 12, ETO_OPAQUE, &r, "a\tb", 3, nullptr);
    // The rectangle covers columns 30 to 89 and rows 10 to 39, as its right and bottom edges are
    // exclusive. The strips checked next are the column or row just outside each side.
    EXPECT_FALSE(Any(30, 10, 90, 40, kWhite));
    EXPECT_TRUE(All(29, 0, 30, 120, kWhite));
    EXPECT_TRUE(All(90, 0, 91, 120, kWhite));
    EXPECT_TRUE(All(0, 9, 320, 10, kWhite));
    EXPECT_TRUE(All(0, 40, 320, 41, kWhite));
    // No tab expansion: the third byte is drawn in the third cell.
    EXPECT_TRUE(Ink(30 + 2 * cw, 30 + 3 * cw, 12, kRed));
}

TEST_F(Window, DottedInvertingLineDrawnTwiceRestoresEveryPixel) {
    TabbedTextOut(hdc, 0, 0, "some text under the line", 24, 0, nullptr, 0);
    auto before = Snapshot();
    uint16_t pen = CreatePen(PS_DOT, 1, kBlack);
    uint16_t oldPen = SelectObject(hdc, pen);
    // This mode writes NOT (pen XOR pixel). With a black pen, which is 0, that is the inverse of
    // the pixel: white 0xFFFFFF becomes 0 and the second pass turns it back. With the colour order
    // left aside, no copy of the old pixels is needed to remove the line.
    int16_t oldMode = SetROP2(hdc, R2_NOTXORPEN);
    EXPECT_EQ(oldMode, R2_COPYPEN);
    MoveTo(hdc, 5, 8);
    LineTo(hdc, 100, 8);
    // The snapshot is stored row by row, so pixel (x, y) is element y * 320 + x. The mask drops
    // the top byte that the inversion also sets.
    EXPECT_EQ(Px(5, 8), ~before[8 * 320 + 5] & 0xFFFFFF) << "a dot inverts";
    EXPECT_EQ(Px(6, 8), before[8 * 320 + 6]) << "a gap keeps";
    EXPECT_EQ(Px(100, 8), before[8 * 320 + 100]) << "the end point is not drawn";
    EXPECT_EQ(Px(4, 8), before[8 * 320 + 4]);
    // LineTo leaves the position at the line's end, so it has to be set again. Starting at the
    // same point also puts the dots on the same pixels; otherwise the second pass would invert the
    // gaps.
    MoveTo(hdc, 5, 8);
    LineTo(hdc, 100, 8);
    EXPECT_EQ(Snapshot(), before);
    // The old pen goes back in first, so the new one is not deleted while the context still uses
    // it.
    SelectObject(hdc, oldPen);
    SetROP2(hdc, oldMode);
    DeleteObject(pen);
}

TEST_F(Window, ScrollMovesPixelsAndUpdatePaintsTheUncoveredStrip) {
    int w, h;
    w16WindowPixels(hwnd, &w, &h);
    // Gives each row its own number as its colour, so after a scroll the value of a pixel tells
    // which row it came from.
    auto paintRows = [&] {
        for (int y = 0; y < h; ++y) {
            RECT r{0, int16_t(y), int16_t(w), int16_t(y + 1)};
            SetBkColor(hdc, uint32_t(y));
            ExtTextOut(hdc, 0, 0, ETO_OPAQUE, &r, "", 0, nullptr);
        }
    };
    paintRows();
    ScrollWindow(hwnd, 0, -10, nullptr, nullptr);
    // Scrolling up by 10 puts old row y + 10 at row y. With 120 rows, row 109 shows 119, and rows
    // 110 to 119 are uncovered.
    for (int y = 0; y < h - 10; ++y) ASSERT_EQ(Px(7, y), uint32_t(y + 10)) << y;
    UpdateWindow(hwnd);
    EXPECT_TRUE(All(0, h - 10, w, h, kWhite));
    EXPECT_EQ(Px(0, h - 11), uint32_t(h - 1));

    // Numbers the rows afresh, so that the partial scroll starts from known values and not from
    // the result of the first one.
    paintRows();
    RECT scroll{0, 0, int16_t(w), 30};
    ScrollWindow(hwnd, 0, 10, &scroll, nullptr);
    UpdateWindow(hwnd);
    // The rectangle's pixels move down and cover what lay below it; the rest stays.
    EXPECT_TRUE(All(0, 0, w, 10, kWhite));
    // Rows 0 to 29 move to 10 to 39. Old rows 30 to 39 are overwritten, rows 0 to 9 are uncovered
    // and painted white, and from row 40 on nothing changes.
    for (int y = 10; y < 40; ++y) EXPECT_EQ(Px(3, y), uint32_t(y - 10)) << y;
    for (int y = 40; y < h; ++y) EXPECT_EQ(Px(3, y), uint32_t(y)) << "below the moved pixels";
    UpdateWindow(hwnd); // nothing left to paint
    EXPECT_EQ(Px(3, 40), 40u);
    // A clip rectangle keeps pixels outside it as they are.
    paintRows();
    RECT clip{0, 0, int16_t(w), 20};
    ScrollWindow(hwnd, 0, 10, &scroll, &clip);
    UpdateWindow(hwnd);
    // The clip covers rows 0 to 19. Row 15 lies inside and gets old row 5; row 25 lies outside and
    // keeps 25, where the unclipped scroll would have put 15.
    EXPECT_EQ(Px(3, 15), 5u);
    EXPECT_EQ(Px(3, 25), 25u);
}

namespace {
// What the scroll hook last received. The rectangle is copied by value, so the test can look at it
// after the scroll has returned.
struct ScrollSeen {
    int calls = 0, dx = 0, dy = 0;
    RECT area{};
    uint32_t topLeft = 0; // the frame's pixel at (0, 0) when the hook ran
};
// Receives the test's record through the user pointer and reads a pixel from inside the hook,
// which is what shows whether the hook runs before or after the pixels move.
void SeeScroll(uint16_t hwnd, int dx, int dy, const RECT* area, void* user) {
    auto* seen = static_cast<ScrollSeen*>(user);
    ++seen->calls;
    seen->dx = dx;
    seen->dy = dy;
    seen->area = *area;
    seen->topLeft = lptest::PixelAt(hwnd, 0, 0);
}
} // namespace

TEST_F(Window, TheScrollHookHearsOfAMoveBeforeThePixelsMoveAndNoChangeIsReportedForThem) {
    RECT top{0, 0, 320, 10};
    SetBkColor(hdc, 0x112233);
    // Marks rows 0 to 9 with a colour of their own before the hooks are set, so this fill is not
    // counted as a change.
    ExtTextOut(hdc, 0, 0, ETO_OPAQUE, &top, "", 0, nullptr);
    ScrollSeen seen;
    int changes = 0;
    w16SetWindowScrollHook(&SeeScroll, &seen);
    // A lambda without captures converts to the plain function pointer the hook needs; the counter
    // therefore travels through the user pointer.
    w16SetWindowChangeHook([](uint16_t, const RECT*, void* n) { ++*static_cast<int*>(n); },
                           &changes);
    ScrollWindow(hwnd, 0, 10, nullptr, nullptr);
    // Both hooks hold addresses of locals, so they are cleared before the checks and before the
    // test can return.
    w16SetWindowScrollHook(nullptr, nullptr);
    w16SetWindowChangeHook(nullptr, nullptr);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.dy, 10);
    // The scroll was given no rectangle, and the hook is told the whole client area, 120 rows
    // high.
    EXPECT_EQ(seen.area.bottom, 120);
    EXPECT_EQ(seen.topLeft, 0x112233u) << "the hook runs while the frame still shows the old rows";
    EXPECT_EQ(Px(0, 10), 0x112233u);
    EXPECT_EQ(changes, 0);
}

TEST_F(Window, EachWindowsOwnHooksHearOfItAloneWithItsOwnValue) {
    // One record for each window. Both windows use the same two functions, so the user pointer
    // alone decides which record is counted up.
    struct Heard {
        int changes = 0, scrolls = 0;
    } a, b;
    const uint16_t other = w16CreateWindow("PictureBox", 100, 50);
    const auto change = [](uint16_t, const RECT*, void* user) {
        ++static_cast<Heard*>(user)->changes;
    };
    const auto scroll = [](uint16_t, int, int, const RECT*, void* user) {
        ++static_cast<Heard*>(user)->scrolls;
    };
    ASSERT_EQ(w16SetWindowHooks(hwnd, change, scroll, &a), 0);
    ASSERT_EQ(w16SetWindowHooks(other, change, scroll, &b), 0);
    EXPECT_EQ(w16SetWindowHooks(4242, change, scroll, &b), -1);
    TabbedTextOut(hdc, 0, 0, "a", 1, 0, nullptr, 0);
    ScrollWindow(hwnd, 0, 5, nullptr, nullptr);
    // The text makes one change and the scroll one scroll. If the moved pixels were reported as a
    // change too, this would be 2.
    EXPECT_EQ(a.changes, 1) << "the text; the moved pixels are the scroll hook's";
    EXPECT_EQ(a.scrolls, 1);
    EXPECT_EQ(b.changes + b.scrolls, 0) << "the other window heard nothing";
    // The hooks point to a, which ends with this test body, while TearDown destroys the window
    // later; without this line a late call would write to a dead object.
    w16SetWindowHooks(hwnd, nullptr, nullptr, nullptr);
    w16DestroyWindow(other);
}

TEST_F(Window, SettersReturnThePreviousValueAndLastUntilRelease) {
    uint32_t bk = SetBkColor(hdc, kRed);
    uint32_t tx = SetTextColor(hdc, kBlue);
    EXPECT_EQ(bk, kWhite);
    EXPECT_EQ(tx, kBlack);
    // Setting the old value back returns the value it replaces, which shows that the first call
    // had taken effect.
    EXPECT_EQ(SetBkColor(hdc, bk), kRed);
    EXPECT_EQ(SetTextColor(hdc, tx), kBlue);
    EXPECT_EQ(GetBkColor(hdc), kWhite);
    EXPECT_EQ(GetTextColor(hdc), kBlack);
    EXPECT_EQ(SetBkMode(hdc, TRANSPARENT), OPAQUE);
    // Colours belong to the context: hdc turns red, but a context made afterwards starts from the
    // window's own colours.
    SetBkColor(hdc, kRed);
    uint16_t other = GetDC(hwnd);
    EXPECT_EQ(GetBkColor(other), kWhite) << "a new context has the window's colours";
    EXPECT_EQ(GetBkMode(other), OPAQUE);
    ReleaseDC(hwnd, other);
    // The text colour comes first and the background second. The values are read back through a
    // context made after the call.
    w16SetWindowColors(hwnd, kBlue, kRed);
    other = GetDC(hwnd);
    EXPECT_EQ(GetTextColor(other), kBlue);
    EXPECT_EQ(GetBkColor(other), kRed);
    ReleaseDC(hwnd, other);
}

TEST_F(Window, FontChangeChangesTheMetricsAndAMissingFaceIsAnError) {
    ASSERT_EQ(w16SetWindowFont(hwnd, "DejaVu Sans Mono", 24, 1, 0), 0);
    // The new font is read through a context made after the change; hdc keeps being used further
    // down with the measurements from SetUp as the smaller size to compare with.
    uint16_t dc2 = GetDC(hwnd);
    TEXTMETRIC tm;
    GetTextMetrics(dc2, &tm);
    EXPECT_GT(tm.tmHeight, ch);
    EXPECT_GT(tm.tmAveCharWidth, cw);
    EXPECT_EQ(tm.tmWeight, 700);
    ReleaseDC(hwnd, dc2);
    // Both failures return -1: a face that is not installed, and a window that does not exist.
    // Neither falls back to another font.
    EXPECT_EQ(w16SetWindowFont(hwnd, "No Such Face Anywhere", 16, 0, 0), -1);
    EXPECT_EQ(w16SetWindowFont(999, "DejaVu Sans Mono", 16, 0, 0), -1);
    dc2 = GetDC(hwnd);
    GetTextMetrics(dc2, &tm);
    EXPECT_GT(tm.tmHeight, ch) << "a failed change keeps the font";
    ReleaseDC(hwnd, dc2);
    // A logical font made by a caller, by cell height.
    LOGFONT lf{};
    lf.lfHeight = 30;
    std::strcpy(lf.lfFaceName, "DejaVu Sans Mono");
    uint16_t font = CreateFontIndirect(&lf);
    ASSERT_NE(font, 0);
    uint16_t old = SelectObject(hdc, font);
    GetTextMetrics(hdc, &tm);
    // The positive height asks for a 30-pixel cell; one pixel either way is allowed because the
    // size of a scaled font is rounded.
    EXPECT_NEAR(tm.tmHeight, 30, 1);
    // The old font is selected again before the new one is deleted, as with the pen in the line
    // test.
    SelectObject(hdc, old);
    DeleteObject(font);
    std::strcpy(lf.lfFaceName, "Nothing Like This");
    EXPECT_EQ(CreateFontIndirect(&lf), 0);
}

TEST_F(Window, EraseBackgroundFillsTheClientAreaInTheBackgroundColour) {
    TabbedTextOut(hdc, 0, 0, "text", 4, 0, nullptr, 0);
    w16SetWindowColors(hwnd, kBlack, kBlue);
    // hdc was made before the window's colours were set, yet the erase must fill with the window's
    // new background. The result 1 says that the message was handled.
    EXPECT_EQ(SendMessage(hwnd, WM_ERASEBKGND, hdc, 0), 1);
    EXPECT_TRUE(All(0, 0, 320, 120, kBlue));
}

// Uses positions at the ends of the 16-bit range, where adding a text width or a tab stop would
// overflow if it were done in 16 bits and could bring the drawing back into view.
TEST_F(Window, DrawingFarOutsideTheWindowTouchesNothing) {
    auto before = Snapshot();
    SetBkColor(hdc, kRed);
    TabbedTextOut(hdc, 32000, 10, "abc", 3, 0, nullptr, 32000);
    TabbedTextOut(hdc, -32768, -32768, "abc\tdef", 7, 0, nullptr, -32768);
    TabbedTextOut(hdc, 10, 32760, "abc", 3, 0, nullptr, 0);
    RECT far{-32768, -32768, -30000, -30000};
    ExtTextOut(hdc, -32768, -32768, ETO_OPAQUE, &far, "x", 1, nullptr);
    MoveTo(hdc, -32768, 500);
    LineTo(hdc, 32767, 500);
    EXPECT_EQ(Snapshot(), before);
    // A negative count is answered with 0 and not taken as a length.
    EXPECT_EQ(TabbedTextOut(hdc, 0, 0, "abc", -1, 0, nullptr, 0), 0);
}

TEST_F(Window, ResizeKeepsWhatFitsAndFillsTheRestWithTheBackground) {
    SetBkColor(hdc, kRed);
    TabbedTextOut(hdc, 0, 0, "MM", 2, 0, nullptr, 0);
    ASSERT_EQ(w16ResizeWindow(hwnd, 400, 200), 0);
    // The two cells were painted opaque in red with black text, so a white pixel among them would
    // mean that the old picture was lost.
    EXPECT_FALSE(Any(0, 0, 2 * cw, ch, kWhite));
    EXPECT_TRUE(All(320, 0, 400, 200, kWhite));
    RECT rc;
    GetClientRect(hwnd, &rc);
    EXPECT_EQ(rc.right, 400);
    EXPECT_EQ(w16ResizeWindow(hwnd, -1, 5), -1);
    // Through windows without pixels and back.
    for (auto [w, h] : {std::pair{0, 200}, {0, 0}, {400, 0}, {0, 50}, {50, 50}}) {
        ASSERT_EQ(w16ResizeWindow(hwnd, w, h), 0);
        GetClientRect(hwnd, &rc);
        EXPECT_EQ(rc.right, w);
        EXPECT_EQ(rc.bottom, h);
    }
    EXPECT_TRUE(All(0, 0, 50, 50, kWhite));
}

TEST_F(Window, ResizesInPlaceOrNotAndKeepEveryPixelThatFits) {
    // Sizes that shrink, change shape within the frame buffer (narrower and higher, wider and
    // lower) and grow past it; after each the pixels equal a copy of the old ones.
    ASSERT_EQ(w16ResizeWindow(hwnd, 300, 200), 0);
    int w = 0, h = 0;
    // The test writes into the frame directly. The pointer holds until the next resize, which may
    // move the frame, so it is fetched again after each one.
    uint32_t* p = const_cast<uint32_t*>(w16WindowPixels(hwnd, &w, &h));
    // Multiplying the index by a large odd number gives neighbouring pixels unlike colours, so a
    // row copied to the wrong place or with the wrong width is noticed.
    for (int i = 0; i < w * h; ++i) p[i] = (uint32_t(i) * 2654435761u) & 0xFFFFFF;
    for (auto [nw, nh] : {std::pair{200, 150}, {100, 290}, {290, 100}, {250, 120}, {350, 260}}) {
        // The old pixels are copied before the resize, since a resize in place may overwrite them.
        // The old width is needed as well: pixel (x, y) was at y * ow + x and is afterwards at y *
        // w + x.
        const std::vector<uint32_t> before(p, p + size_t(w) * size_t(h));
        const int ow = w, oh = h;
        ASSERT_EQ(w16ResizeWindow(hwnd, nw, nh), 0);
        p = const_cast<uint32_t*>(w16WindowPixels(hwnd, &w, &h));
        ASSERT_EQ(w, nw);
        ASSERT_EQ(h, nh);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(p[y * w + x] & 0xFFFFFF,
                          x < ow && y < oh ? before[size_t(y * ow + x)] & 0xFFFFFF : kWhite)
                    << nw << "x" << nh << " at " << x << "," << y;
    }
}

namespace {
// Text in two colours and opaque, a tab, an inverting line, a fill, a scroll and its strip:
// the drawing that reads pixels back as well as the drawing that only writes them.
void DrawAll(uint16_t hwnd) {
    // Uses a context of its own and sets every colour and mode before it matters, so two windows
    // given this call receive the same drawing whatever state other contexts are in.
    const uint16_t dc = GetDC(hwnd);
    SetTextColor(dc, kRed);
    SetBkColor(dc, 0x30A050);
    SetBkMode(dc, OPAQUE);
    TabbedTextOut(dc, 3, 2, "opaque\ttext", 11, 0, nullptr, 3);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kBlue);
    TabbedTextOut(dc, 3, 30, "over \x01 it", 9, 0, nullptr, 3);
    const RECT r{200, 40, 260, 70};
    SetBkColor(dc, 0x123456);
    ExtTextOut(dc, 0, 0, ETO_OPAQUE, &r, "", 0, nullptr);
    // Inverting has to read each pixel before writing it, so this line would come out differently
    // if a frame with swapped colours were read in the wrong order.
    SetROP2(dc, R2_NOTXORPEN);
    MoveTo(dc, 0, 35);
    LineTo(dc, 300, 38);
    // Moves the picture up by 7 rows, and the update then paints the strip of 7 rows left at the
    // bottom.
    ScrollWindow(hwnd, 0, -7, nullptr, nullptr);
    UpdateWindow(hwnd);
    ReleaseDC(hwnd, dc);
}
} // namespace

TEST_F(Window, ASharedWindowDrawsTheSamePictureInTheDisplaysOrderInItsMemoryFile) {
    const uint16_t shared = w16CreateWindow("PictureBox", 320, 120);
    ASSERT_NE(shared, 0);
    // Before its pixels are shared, a window has no file to give, and the call returns -1.
    EXPECT_EQ(w16WindowPixelFile(shared, nullptr), -1);
    ASSERT_EQ(w16ShareWindowPixels(shared), 0);
    DrawAll(hwnd);
    DrawAll(shared);
    // Exchanges red and blue and keeps green: 0x30A050 becomes 0x50A030. Applied twice it gives
    // the first value again, so it serves both directions.
    const auto swap = [](uint32_t v) {
        return (v & 0xFF00) | ((v >> 16) & 0xFF) | ((v & 0xFF) << 16);
    };
    const std::vector<uint32_t> mine = Snapshot(), theirs = lptest::AllPixels(shared);
    ASSERT_EQ(mine.size(), theirs.size());
    for (size_t i = 0; i < mine.size(); ++i) ASSERT_EQ(swap(theirs[i] & 0xFFFFFF), mine[i]) << i;
    // The file holds the pixels themselves, as a ring from the window's start (the drawing
    // scrolled it), and the snapshot reads colours again.
    size_t bytes = 0;
    const int file = w16WindowPixelFile(shared, &bytes);
    ASSERT_GE(file, 0);
    ASSERT_GE(bytes, theirs.size() * 4);
    void* mapped = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, file, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    // The start is counted in pixels and not bytes, and the ring is the whole file, which may be
    // larger than the picture. Pixel p is therefore at (start + p) % ring, where the wrap falls at
    // the end of the file.
    const size_t start = w16WindowPixelStart(shared), ring = bytes / 4;
    const auto* held = static_cast<const uint32_t*>(mapped);
    for (size_t p = 0; p < theirs.size(); ++p) ASSERT_EQ(held[(start + p) % ring], theirs[p]) << p;
    munmap(mapped, bytes);
    TempDir dir;
    ASSERT_EQ(w16SaveWindowPng(hwnd, dir.File("a.png").c_str()), 0);
    ASSERT_EQ(w16SaveWindowPng(shared, dir.File("b.png").c_str()), 0);
    // The two files must match byte for byte although the frames store their colours in opposite
    // order, so saving has to allow for that order.
    EXPECT_EQ(ReadAll(dir.File("a.png")), ReadAll(dir.File("b.png")));
    // Growing past the file gives a new one that keeps the picture.
    ASSERT_EQ(w16ResizeWindow(shared, 640, 240), 0);
    size_t grown = 0;
    ASSERT_GE(w16WindowPixelFile(shared, &grown), 0);
    EXPECT_GE(grown, size_t(640 * 240 * 4));
    EXPECT_EQ(lptest::PixelAt(shared, 3, 0), swap(Px(3, 0)));
    EXPECT_EQ(lptest::PixelAt(shared, 500, 200), kWhite);
    w16DestroyWindow(shared);
}

TEST_F(Window, ASharedWindowsRingOfRowsShowsWhatMovingEveryRowWouldAfterAnyScrolls) {
    // The model: a window that keeps its pixels privately and moves every row of a scroll.
    // The same drawing, scrolls (whole, of a part, sideways, large), resizes and repaints go
    // to both; after each step the shared window's pixels are the model's, colour for colour.
    const auto swap = [](uint32_t v) {
        return (v & 0xFF00) | ((v >> 16) & 0xFF) | ((v & 0xFF) << 16);
    };
    std::mt19937 rng(7);
    // The second size is odd in width and height, so its rows meet the end of the ring at other
    // places than those of the first.
    for (const auto& [width, height] : {std::pair{320, 120}, std::pair{333, 97}}) {
        const uint16_t model = w16CreateWindow("PictureBox", width, height);
        const uint16_t shared = w16CreateWindow("PictureBox", width, height);
        ASSERT_EQ(w16ShareWindowPixels(shared), 0);
        // Updated from the shared window at the end of each step, so the random positions of the
        // next step lie within the size the windows have by then.
        int w = width, h = height;
        bool turned = false;
        for (int step = 0; step < 400; ++step) {
            // The random values are drawn before the loop over the two windows. Drawn inside it,
            // model and shared window would receive different steps and the comparison would mean
            // nothing.
            const int what = int(rng() % 11);
            const int cut = int(rng() % 24);
            const int dy = int(rng() % 41) - 20;
            const uint32_t colour = rng() & 0xFFFFFF;
            const int x = int(rng() % uint32_t(w)), y = int(rng() % uint32_t(h));
            for (const uint16_t target : {model, shared}) {
                const uint16_t dc = GetDC(target);
                if (what < 4) {
                    ScrollWindow(target, 0, int16_t(dy), nullptr, nullptr);
                } else if (what == 4) {
                    const RECT part{0, 5, int16_t(w), int16_t(h - 3)};
                    ScrollWindow(target, 0, int16_t(dy), &part, nullptr);
                } else if (what == 8) {
                    // The page's whole lines, a part row below them.
                    const RECT lines{0, 0, int16_t(w), int16_t(h - cut)};
                    ScrollWindow(target, 0, int16_t(dy), &lines, nullptr);
                } else if (what == 5) {
                    ScrollWindow(target, int16_t(dy), int16_t(dy / 2), nullptr, nullptr);
                } else if (what == 6) {
                    // Moves by all but two rows, up or down, so that nearly the whole picture is
                    // uncovered at once.
                    ScrollWindow(target, 0, int16_t(dy > 0 ? h - 2 : 2 - h), nullptr, nullptr);
                } else if (what == 7 && step % 5 == 0) {
                    // The new size is counted from the starting size and not the present one, so
                    // it stays within 20 pixels of it however many resizes follow. Other steps
                    // with the value 7 fall through to drawing.
                    w16ResizeWindow(target, std::max(8, width + dy), std::max(8, height - dy));
                } else {
                    SetBkColor(dc, colour);
                    const RECT r{int16_t(x), int16_t(y), int16_t(x + 40), int16_t(y + 9)};
                    ExtTextOut(dc, 0, 0, ETO_OPAQUE, &r, "", 0, nullptr);
                    // The text takes the inverse of the fill colour, so it stands out from the
                    // rectangle it is drawn over.
                    SetTextColor(dc, colour ^ 0xFFFFFF);
                    SetBkMode(dc, TRANSPARENT);
                    TabbedTextOut(dc, int16_t(x), int16_t(y), "row\ttext", 8, 0, nullptr, 0);
                }
                // A repaint now and then: the pixels a scroll uncovers count before it too.
                if (step % 3 == 0) UpdateWindow(target);
                ReleaseDC(target, dc);
            }
            int mw = 0, mh = 0;
            // Both pointers are fetched again in each step, since a scroll or resize can change
            // where a frame begins.
            const uint32_t* m = w16WindowPixels(model, &mw, &mh);
            const uint32_t* p = w16WindowPixels(shared, &w, &h);
            ASSERT_EQ(mw, w);
            ASSERT_EQ(mh, h);
            for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
                ASSERT_EQ(swap(p[i] & 0xFFFFFF), m[i] & 0xFFFFFF)
                    << width << "x" << height << " step " << step << " (" << what << ") pixel "
                    << i;
            // Remembers whether the ring's start ever left 0. Without this the test could pass
            // with a frame that had not turned at all, and the wrap would go untested.
            turned = turned || w16WindowPixelStart(shared) > 0;
        }
        EXPECT_TRUE(turned) << "the ring turned";
        w16DestroyWindow(model);
        w16DestroyWindow(shared);
    }
}

// Pages of [from, from + bytes) that the process has mapped now (the present bit of its page
// map).
size_t MappedPages(const void* from, size_t bytes) {
    // The kernel's page map has one 64-bit entry for each virtual page. The function returns 0
    // when the map cannot be opened.
    const int map = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (map < 0) return 0;
    // Turns the address into a page number; its entry lies 8 bytes times that number into the
    // file. Pages are taken to be 4096 bytes.
    const uintptr_t first = reinterpret_cast<uintptr_t>(from) / 4096;
    std::vector<uint64_t> entries((bytes + 4095) / 4096);
    const ssize_t got = pread(map, entries.data(), entries.size() * 8, off_t(first * 8));
    close(map);
    size_t present = 0;
    // Shifting by 63 leaves just the top bit, 1 for a present page. After a short read only the
    // entries received are counted, and after a failed one none.
    for (size_t i = 0; got > 0 && i < size_t(got) / 8; ++i) present += entries[i] >> 63;
    return present;
}

TEST_F(Window, ARingTurnedRoundMapsEachPageOfItsFileOnce) {
    // Line moves down, as a pager makes them: the page's lines but the last move up a line, and
    // the new last line is drawn. The frame's file is mapped twice, one mapping after the other;
    // a page mapped through both would count twice in the process's memory.
    const uint16_t shared = w16CreateWindow("PictureBox", 640, 481);
    ASSERT_EQ(w16ShareWindowPixels(shared), 0);
    size_t bytes = 0;
    ASSERT_GE(w16WindowPixelFile(shared, &bytes), 0);
    const uint16_t dc = GetDC(shared);
    // The window is 481 rows high and the lines take 480, so one part row at the bottom stays out
    // of the scroll.
    const RECT lines{0, 0, 640, 480};
    for (int move = 0; move < 200; ++move) {
        // 200 moves of 16 rows make 3200 rows, more than six times the height of the frame, so the
        // ring has reason to pass its end repeatedly.
        ScrollWindow(shared, 0, -16, &lines, nullptr);
        const std::string text = "line " + std::to_string(move);
        // The new last line starts at 480 - 16 = 464, in the strip the scroll has just uncovered.
        TabbedTextOut(dc, 0, 464, text.c_str(), int16_t(text.size()), 0, nullptr, 0);
        UpdateWindow(shared);
    }
    ReleaseDC(shared, dc);
    int w = 0, h = 0;
    const uint32_t* frame = w16WindowPixels(shared, &w, &h);
    const size_t start = w16WindowPixelStart(shared);
    ASSERT_GT(start, 0u) << "the ring turned";
    // The frame pointer stands at the ring's start inside the mapping, so going back by that many
    // pixels gives the beginning of the first mapping.
    const uint32_t* first = frame - start;
    // Turned forward, the second mapping keeps its pages (lines are drawn there without a
    // fault): a few lines' pages near the turn stay mapped twice, not the frame.
    const size_t pages = bytes / 4096;
    // The range covers both mappings. For a file of 301 pages the limit is 301 + 37 = 338, while
    // mapping each page twice would give 602.
    EXPECT_LE(MappedPages(first, 2 * bytes), pages + pages / 8);
    w16DestroyWindow(shared);
}

TEST_F(Window, AFrameMadeAheadGoesToTheFirstSharedWindowOfAboutItsSize) {
    // Gives the size of the window's file, or 0 when it has none. The tests tell by this size
    // whether a window took the prepared frame or made a smaller file.
    const auto fileBytes = [](uint16_t window) {
        size_t bytes = 0;
        return w16WindowPixelFile(window, &bytes) >= 0 ? bytes : 0;
    };
    // 400 * 300 * 4 = 480000 bytes, rounded up to whole pages of 4096: 118 pages, or 483328 bytes.
    const size_t ahead = (size_t(400) * 300 * 4 + 4095) / 4096 * 4096;
    ASSERT_EQ(w16PrepareWindowPixels(400, 300), 0);
    // Far smaller: a file of its own, and the one made ahead stays for a window that fits it.
    const uint16_t small = w16CreateWindow("PictureBox", 0, 0);
    ASSERT_EQ(w16ShareWindowPixels(small), 0);
    ASSERT_EQ(w16ResizeWindow(small, 100, 80), 0);
    EXPECT_LT(fileBytes(small), ahead);
    // A window that has grown to a little less than the size given takes it, and its pixels are
    // the background, shown as a shared window shows them.
    const uint16_t page = w16CreateWindow("PictureBox", 0, 0);
    ASSERT_EQ(w16ShareWindowPixels(page), 0);
    // The window is made empty and gets its size after sharing. Its own 390 * 290 * 4 = 452400
    // bytes would need just 111 pages, so a file of 118 shows that the prepared one was taken.
    ASSERT_EQ(w16ResizeWindow(page, 390, 290), 0);
    EXPECT_EQ(fileBytes(page), ahead);
    EXPECT_EQ(lptest::PixelAt(page, 389, 289), kWhite);
    // Taken once: the next window makes its own.
    const uint16_t next = w16CreateWindow("PictureBox", 0, 0);
    ASSERT_EQ(w16ShareWindowPixels(next), 0);
    ASSERT_EQ(w16ResizeWindow(next, 390, 290), 0);
    EXPECT_LT(fileBytes(next), ahead);
    // One let go is not taken.
    ASSERT_EQ(w16PrepareWindowPixels(400, 300), 0);
    // Asking for 0 by 0 gives up the frame prepared on the line before, so the window that follows
    // has to make its own file.
    ASSERT_EQ(w16PrepareWindowPixels(0, 0), 0);
    const uint16_t last = w16CreateWindow("PictureBox", 0, 0);
    ASSERT_EQ(w16ShareWindowPixels(last), 0);
    ASSERT_EQ(w16ResizeWindow(last, 390, 290), 0);
    EXPECT_LT(fileBytes(last), ahead);
    EXPECT_EQ(w16PrepareWindowPixels(-1, 5), -1);
    for (const uint16_t window : {small, page, next, last}) w16DestroyWindow(window);
}

TEST_F(Window, AWindowDestroyedWhileAFrameIsPreparedLeavesItsFileToTheNext) {
    const auto fileBytes = [](uint16_t window) {
        size_t bytes = 0;
        return w16WindowPixelFile(window, &bytes) >= 0 ? bytes : 0;
    };
    // Makes a window in the order the prepared frame needs: create it empty, share it, then size
    // it. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    const auto sharedWindow = [](int width, int height) {
        const uint16_t window = w16CreateWindow("PictureBox", 0, 0);
        EXPECT_EQ(w16ShareWindowPixels(window), 0);
        EXPECT_EQ(w16ResizeWindow(window, width, height), 0);
        return window;
    };
    const size_t ahead = (size_t(400) * 300 * 4 + 4095) / 4096 * 4096;
    ASSERT_EQ(w16PrepareWindowPixels(400, 300), 0);
    const uint16_t first = sharedWindow(390, 290);
    ASSERT_EQ(fileBytes(first), ahead);
    const uint16_t dc = GetDC(first);
    const RECT all{0, 0, 390, 290};
    SetBkColor(dc, 0);
    // Paints the frame black, so that pixels left over from this window would show in the next one
    // that takes over its file.
    ExtTextOut(dc, 0, 0, ETO_OPAQUE, &all, "", 0, nullptr);
    ReleaseDC(first, dc);
    ASSERT_EQ(lptest::PixelAt(first, 0, 0), 0u);
    w16DestroyWindow(first);
    // Its file, drawn on, serves the next window of about its size, which shows the background.
    const uint16_t second = sharedWindow(380, 290);
    // The size 380 by 290 would need 108 pages of its own, so a file of 118 can only be the one
    // the first window left.
    EXPECT_EQ(fileBytes(second), ahead);
    EXPECT_EQ(lptest::PixelAt(second, 0, 0), kWhite);
    EXPECT_EQ(lptest::PixelAt(second, 379, 289), kWhite);
    // Once let go, a window destroyed keeps its file no more.
    ASSERT_EQ(w16PrepareWindowPixels(0, 0), 0);
    w16DestroyWindow(second);
    const uint16_t third = sharedWindow(380, 290);
    EXPECT_LT(fileBytes(third), ahead);
    w16DestroyWindow(third);
}

TEST_F(Window, SnapshotIsAValidPngOfTheClientSize) {
    SetTextColor(hdc, kRed);
    TabbedTextOut(hdc, 4, 4, "red\ttext", 8, 0, nullptr, 4);
    SetTextColor(hdc, kBlue);
    TabbedTextOut(hdc, 4, int16_t(4 + ch), "blue\ttext", 9, 0, nullptr, 4);
    TempDir dir;
    std::string path = dir.File("w.png");
    ASSERT_EQ(w16SaveWindowPng(hwnd, path.c_str()), 0);
    png_image image{};
    // libpng's simplified interface requires the version to be set and the rest of the structure
    // to be zero before reading begins.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    EXPECT_EQ(image.width, 320u);
    EXPECT_EQ(image.height, 120u);
    // The format has to be chosen between the two read calls: PNG_IMAGE_SIZE works out the buffer
    // from it, here 3 bytes for each pixel.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    EXPECT_EQ(rgb[0], 255); // the white corner
    bool sawRed = false, sawBlue = false;
    for (size_t i = 0; i < rgb.size(); i += 3) {
        // Looks for nearly pure colours, because antialiased edges mix with white. Finding both
        // also shows that red and blue were not exchanged in the file.
        sawRed |= rgb[i] > 200 && rgb[i + 1] < 60 && rgb[i + 2] < 60;
        sawBlue |= rgb[i] < 60 && rgb[i + 1] < 60 && rgb[i + 2] > 200;
    }
    EXPECT_TRUE(sawRed);
    EXPECT_TRUE(sawBlue);
    EXPECT_EQ(w16SaveWindowPng(hwnd, dir.File("no/such/dir.png").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    // A disk that runs full part of the way leaves the file that was there, and no other.
    const std::string before = ReadAll(path);
    // Makes the save that follows run out of space; it is set again before the second save. The
    // first time a file exists and must survive, the second time none exists and none may appear.
    w16ShortWrites(1);
    EXPECT_EQ(w16SaveWindowPng(hwnd, path.c_str()), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(ReadAll(path), before);
    w16ShortWrites(1);
    EXPECT_EQ(w16SaveWindowPng(hwnd, dir.File("new.png").c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(dir.File("new.png")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("")),
                            std::filesystem::directory_iterator()),
              1)
        << "no partial or temporary file is left";
}

namespace {
// A slot that counts how many slots exist, to see the table's memory.
struct Counted {
    static inline int alive = 0;
    int value = 0;
    Counted() { ++alive; }
    Counted(const Counted& o) : value(o.value) { ++alive; }
    Counted& operator=(const Counted&) = default;
    ~Counted() { --alive; }
};
// Tells the table which slots are free. A slot with value 0 is free, so setting the value is what
// makes a handle live and clearing it is what gives it back.
bool Unset(const Counted& c) {
    return c.value == 0;
}
} // namespace

TEST(HandleTables, HandOutRoundRobinSkipLiveHandlesAndHoldOnlyChunksInUse) {
    auto owned = std::make_unique<w16::HandleTable<Counted, Unset>>();
    auto& table = *owned;
    EXPECT_EQ(Counted::alive, 0) << "no slot before a handle is taken";
    const uint16_t kept = table.Take();
    EXPECT_EQ(kept, 1);
    table[kept].value = 7;
    uint16_t last = kept;
    // Two laps of short-lived handles: each the next one, never 0, never the kept one.
    for (int i = 0; i < 2 * 65536; ++i) {
        const uint16_t h = table.Take();
        ASSERT_NE(h, 0);
        ASSERT_NE(h, kept);
        // Handles go up by one, pass over the kept one and wrap from 65535 to 1, as 0 is no
        // handle. With 1 kept, the handle after 65535 is 2.
        ASSERT_EQ(h, last == 65535 ? (kept == 1 ? 2 : 1) : last + 1 == kept ? last + 2 : last + 1);
        // Taking a handle does not make it live: it is found once its slot holds a value, and no
        // longer after the value is cleared.
        ASSERT_EQ(table.Find(h), nullptr);
        table[h].value = 1;
        ASSERT_NE(table.Find(h), nullptr);
        table[h].value = 0;
        last = h;
        // At most 768 slots may exist at a time, though the loop goes through all the handles
        // twice.
        ASSERT_LE(Counted::alive, 3 * 256) << "chunks left behind are given back";
    }
    ASSERT_NE(table.Find(kept), nullptr);
    EXPECT_EQ(table.Find(kept)->value, 7);
    EXPECT_EQ(table.Find(0), nullptr);
}

TEST(WindowClasses, HandlesAreNeverZeroAndUnknownClassesAreRefused) {
    EXPECT_EQ(w16CreateWindow("Button", 10, 10), 0);
    EXPECT_EQ(w16CreateWindow(nullptr, 10, 10), 0);
    // Counts are compared with the number at the start, so windows from elsewhere in the process
    // do not matter.
    int live = w16LiveWindows();
    uint16_t a = w16CreateWindow("PictureBox", 1, 1);
    uint16_t b = w16CreateWindow("ListBox", 1, 1);
    EXPECT_NE(a, 0);
    EXPECT_NE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(w16LiveWindows(), live + 2);
    EXPECT_EQ(w16DestroyWindow(a), 0);
    // Destroying a handle a second time is refused with -1, and the handle gives no context any
    // more.
    EXPECT_EQ(w16DestroyWindow(a), -1);
    EXPECT_FALSE(w16IsWindow(a));
    EXPECT_EQ(GetDC(a), 0);
    w16DestroyWindow(b);
    EXPECT_EQ(w16LiveWindows(), live);
}

TEST(ListBox, AddStringStoresTextsInOrderAndReturnsTheirIndex) {
    uint16_t lb = w16CreateWindow("ListBox", 100, 100);
    const char* names[] = {"first", "SECOND", ""};
    for (int i = 0; i < 3; ++i) {
        // A message parameter has 32 bits and cannot carry a 64-bit pointer, so the text is mapped
        // to a 32-bit address first. The length includes the closing zero.
        uint32_t far = w16MapFar(names[i], uint32_t(std::strlen(names[i]) + 1));
        EXPECT_EQ(SendMessage(lb, LB_ADDSTRING, 0, far), i);
        // The mapping ends straight after the message, and the texts are still read correctly
        // later, so the list cannot depend on the address.
        w16UnmapFar(far);
    }
    EXPECT_EQ(SendMessage(lb, LB_ADDSTRING, 0, 0x12340000), -1) << "an address that maps nothing";
    // The refused text was not added: the count stays at 3 and index 3 has no item.
    EXPECT_EQ(w16ListBoxCount(lb), 3);
    EXPECT_EQ(SendMessage(lb, LB_GETCOUNT, 0, 0), 3);
    EXPECT_STREQ(w16ListBoxItem(lb, 0), "first");
    EXPECT_STREQ(w16ListBoxItem(lb, 1), "SECOND");
    EXPECT_STREQ(w16ListBoxItem(lb, 2), "");
    EXPECT_EQ(w16ListBoxItem(lb, 3), nullptr);
    w16DestroyWindow(lb);
}

namespace {
int g_clipboardChanges = 0;
void CountChange(void*) {
    ++g_clipboardChanges;
}

// Makes a block holding the text and its closing zero. The caller owns it until SetClipboardData
// takes it; from then on the clipboard frees it.
uint16_t TextBlock(const char* text) {
    uint16_t h = GlobalAlloc(0x2042, uint32_t(std::strlen(text) + 1));
    std::strcpy(static_cast<char*>(GlobalLock(h)), text);
    GlobalUnlock(h);
    return h;
}
} // namespace

TEST(Clipboard, BlocksPassToTheClipboardAndAreFreedExactlyOnce) {
    w16SetClipboardHook(CountChange, nullptr);
    int live = w16LiveBlocks();
    ASSERT_TRUE(OpenClipboard(1));
    EXPECT_FALSE(OpenClipboard(2)) << "another window cannot open it meanwhile";
    EmptyClipboard();
    uint16_t h = TextBlock("copied text");
    EXPECT_EQ(SetClipboardData(CF_TEXT, h), h);
    CloseClipboard();
    // Emptying and setting within one opening count as one change.
    EXPECT_EQ(g_clipboardChanges, 1);
    EXPECT_STREQ(w16ClipboardText(), "copied text");
    EXPECT_EQ(w16LiveBlocks(), live + 1);

    ASSERT_TRUE(OpenClipboard(2));
    uint16_t second = TextBlock("second");
    SetClipboardData(CF_TEXT, second); // replaces, freeing the first block
    EXPECT_EQ(w16LiveBlocks(), live + 1);
    EmptyClipboard();
    EXPECT_EQ(w16LiveBlocks(), live);
    EmptyClipboard();
    EXPECT_EQ(w16LiveBlocks(), live) << "nothing is freed twice";
    // GlobalFree returns 0 when it succeeds and the handle itself when it fails, so getting the
    // handle back means that the clipboard had already freed the block.
    EXPECT_EQ(GlobalFree(second), second) << "the block is gone";
    CloseClipboard();
    EXPECT_EQ(w16ClipboardText(), nullptr);
    EXPECT_EQ(g_clipboardChanges, 2);

    // Makes the next opening fail and no more: the first call below is refused, the second
    // succeeds.
    w16FailClipboardOpen(1);
    EXPECT_FALSE(OpenClipboard(1));
    EXPECT_TRUE(OpenClipboard(1));
    CloseClipboard();
    EXPECT_EQ(g_clipboardChanges, 2) << "no change, no notice";
    w16SetClipboardHook(nullptr, nullptr);
}

namespace {
// Writes what it was asked into the string behind the user pointer, such as "9:Q:1" for owner 9,
// text Q and type 1, and answers 2, which MessageBox must hand to its caller unchanged.
int AnswerCancel(uint16_t owner, const char* text, const char*, uint16_t type, void* user) {
    *static_cast<std::string*>(user) =
        std::to_string(owner) + ":" + text + ":" + std::to_string(type);
    return 2;
}
} // namespace

TEST(MessageBoxes, DefaultRecordsAndAnswersOkAndAProviderAnswersInstead) {
    int boxes = w16MessageBoxCount(), beeps = w16BeepCount();
    MessageBeep(MB_ICONEXCLAMATION);
    EXPECT_EQ(MessageBox(7, "Text here", "Caption", MB_OK | MB_ICONEXCLAMATION), IDOK);
    EXPECT_EQ(w16MessageBoxCount(), boxes + 1);
    EXPECT_EQ(w16BeepCount(), beeps + 1);
    EXPECT_STREQ(w16LastMessageBoxText(), "Text here");
    EXPECT_STREQ(w16LastMessageBoxCaption(), "Caption");
    // The type is recorded as it was passed: MB_OK is 0, so 0x30 is the icon flag alone.
    EXPECT_EQ(w16LastMessageBoxType(), 0x30);
    std::string seen;
    w16SetMessageBoxProvider(AnswerCancel, &seen);
    EXPECT_EQ(MessageBox(9, "Q", "C", 1), 2);
    EXPECT_EQ(seen, "9:Q:1");
    // The provider holds the address of a local string, so it is taken out before that string
    // ends.
    w16SetMessageBoxProvider(nullptr, nullptr);
}

TEST(GdiObjects, ContextsRegionsAndPensAreReleased) {
    int live = w16LiveGdiObjects();
    uint16_t hwnd = w16CreateWindow("PictureBox", 10, 10);
    int withWindow = w16LiveGdiObjects(); // the window's font
    uint16_t dc = GetDC(hwnd);
    uint16_t rgn = CreateRectRgn(0, 0, 5, 5);
    uint16_t pen = CreatePen(PS_DOT, 1, 0);
    // The three are the context, the region and the pen; contexts count among the objects as well.
    EXPECT_EQ(w16LiveGdiObjects(), withWindow + 3);
    DeleteObject(rgn);
    DeleteObject(pen);
    // A second delete or release returns 0 and must not lower the count again, which the
    // comparison with withWindow confirms.
    EXPECT_EQ(DeleteObject(pen), 0);
    EXPECT_EQ(ReleaseDC(hwnd, dc), 1);
    EXPECT_EQ(ReleaseDC(hwnd, dc), 0);
    EXPECT_EQ(w16LiveGdiObjects(), withWindow);
    // Deleting a stock object reports success but does nothing, so the handle can still be fetched
    // afterwards.
    EXPECT_EQ(DeleteObject(GetStockObject(SYSTEM_FONT)), 1) << "stock objects stay";
    EXPECT_NE(GetStockObject(SYSTEM_FONT), 0);
    w16DestroyWindow(hwnd);
    // Destroying the window also gives back the font that was counted with it, which brings the
    // count to where it began.
    EXPECT_EQ(w16LiveGdiObjects(), live);
}
