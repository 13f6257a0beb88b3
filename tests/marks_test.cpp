/*
 * Relates a five-line file to a six-line page and checks, by reading pixels back, what the marking
 * and repainting calls draw. Column n of page line m starts at x = n * charWidth and y = (m - 1) *
 * lineHeight, to the right of a blank margin one character wide. Marks are drawn over the finished
 * picture and last until REWRITEPIC paints the page again, so several tests repaint between two
 * checks. Many checks read just the top pixel row of a line, which glyphs leave free, so it shows
 * the plain or inverted background.
 */
#include "view_fixture.h"

using namespace lptest;
using namespace linepane;

namespace {

// Colours hold red in the low byte and blue in the high one.
constexpr uint32_t kWhite = 0xFFFFFF, kGreen = 0x00FF00, kRed = 0x0000FF;

class Marks : public ViewTest {
  protected:
    void SetUp() override {
        ViewTest::SetUp();
        ASSERT_EQ(Relate("line one\r\nline two\r\nline three\r\nline four\r\nline five\r\n", 12, 6),
                  54);
    }
    // The first column's top left pixel is white until an indicator inverts it to black.
    bool Marked(int n) { return Px(charWidth, (n - 1) * lineHeight) == 0; }
};

} // namespace

TEST_F(Marks, MarkLineRecordsThePositionAndDrawsTheIndicator) {
    EXPECT_EQ(MARKLINE(hwnd, 2), 2);
    EXPECT_EQ(View().MarkPos, 11);
    EXPECT_TRUE(Marked(2));
    EXPECT_EQ(MARKLINE(hwnd, 5), 5);
    EXPECT_EQ(View().MarkPos, 44);
    EXPECT_TRUE(Marked(2)) << "the earlier indicator stays until the page is painted";
    EXPECT_TRUE(Marked(5));
    REWRITEPIC(hwnd);
    EXPECT_FALSE(Marked(2));
    EXPECT_TRUE(Marked(5));
    // Position and indicator can disagree: this call records 44 again while it removes the
    // indicator from the screen.
    EXPECT_EQ(MARKLINE(hwnd, 5), 5);
    EXPECT_FALSE(Marked(5)) << "a second drawing inverts it back";
    EXPECT_EQ(View().MarkPos, 44);
}

TEST_F(Marks, MarkLineRefusalsClearTheMark) {
    for (int16_t n : {int16_t(0), int16_t(-1), int16_t(7), int16_t(6)}) { // 6: empty line
        // Sets MarkPos to 1 first, so the 0 expected below can come only from the refusal.
        MARKLINE(hwnd, 1);
        EXPECT_EQ(MARKLINE(hwnd, n), 0) << n;
        EXPECT_EQ(View().MarkPos, 0) << n;
    }
    EXPECT_EQ(MARKLINE(999, 1), 0);
}

TEST_F(Marks, MarkAreaInvertsExactlyTheCellsOfItsColumns) {
    MARKAREA(hwnd, 2, 6, 3); // "two"
    const int top = lineHeight, bottom = 2 * lineHeight - 1;
    EXPECT_TRUE(Any(charWidth * 6, top, charWidth * 9, bottom, 0));
    EXPECT_FALSE(Any(charWidth * 6, top, charWidth * 9, bottom, kWhite) &&
                 All(charWidth * 6, top, charWidth * 9, top + 1, kWhite))
        << "the top row of the area is the old text colour";
    EXPECT_TRUE(All(charWidth * 6, top, charWidth * 9, top + 1, 0));
    EXPECT_TRUE(All(charWidth * 5, top, charWidth * 6, top + 1, kWhite));
    EXPECT_TRUE(All(charWidth * 9, top, charWidth * 10, top + 1, kWhite));
    EXPECT_TRUE(All(0, bottom, 400, bottom + 1, kWhite)) << "the bottom is the last row excluded";
    const auto once = Pixels();
    // Unlike MARKLINE's indicator, an area marked twice must not turn back to its old colours.
    MARKAREA(hwnd, 2, 6, 3);
    EXPECT_EQ(Pixels(), once) << "the same picture both times";
    // The last column, and nothing for a count or column of 0.
    MARKAREA(hwnd, 1, 12, 1);
    EXPECT_TRUE(All(charWidth * 12, 0, charWidth * 13, 1, 0));
    auto before = Pixels();
    for (auto [n, j, k] : {std::tuple{1, 0, 3}, {1, 3, 0}, {0, 1, 1}, {7, 1, 1}, {1, 13, 1}})
        MARKAREA(hwnd, int16_t(n), int16_t(j), int16_t(k));
    MARKAREA(999, 1, 1, 1);
    EXPECT_EQ(Pixels(), before);
}

TEST_F(Marks, MarkAreaOverUtf8InvertsExactlyTheCellsOfItsCharacters) {
    hwnd = Window(2);
    ASSERT_EQ(w16SetWindowCodePage(hwnd, 65001), 0);
    // The literal is split because a hex escape takes every hex digit after it: "\xADb" would be
    // read as one escape.
    path = dir.Write("u.txt", "a\xE4\xB8\xAD"
                              "b\xC3\xA9"
                              "c\r\n");
    ASSERT_EQ(RELATEFILETOPIC(path.c_str(), hwnd, 12), 10);
    // Bytes 2 to 4 are one wide character: cells 2 and 3.
    MARKAREA(hwnd, 1, 2, 3);
    EXPECT_TRUE(All(charWidth * 2, 0, charWidth * 4, 1, 0)) << "both cells of the wide one";
    EXPECT_TRUE(All(charWidth, 0, charWidth * 2, 1, kWhite));
    EXPECT_TRUE(All(charWidth * 4, 0, charWidth * 5, 1, kWhite));
    // Bytes 6 and 7 are one 2-byte character: cell 5.
    MARKAREA(hwnd, 1, 6, 2);
    EXPECT_TRUE(All(charWidth * 5, 0, charWidth * 6, 1, 0));
    EXPECT_TRUE(All(charWidth * 6, 0, charWidth * 7, 1, kWhite));
}

TEST_F(Marks, MarkAreaPlacesTabsExpandedAndIgnoresTheHorizontalValue) {
    ASSERT_EQ(Relate("a\tb\r\n", 20, 2), 5);
    // The tab alone: as wide as a tab measured from the area's own first character.
    MARKAREA(hwnd, 1, 2, 1);
    // The tab starts at cell 2 and is 8 cells wide when measured from itself, so it ends at cell
    // 10.
    EXPECT_TRUE(All(2 * charWidth, 0, 10 * charWidth, 1, 0));
    EXPECT_TRUE(All(10 * charWidth, 0, 11 * charWidth, 1, kWhite));
    REWRITEPIC(hwnd);
    SETHORIZVALUE(hwnd, 1, 0);
    MARKAREA(hwnd, 1, 3, 1); // "b" where it stands with HorizValue 0
    // Measured from the start of the line, "a" fills cell 1 and the tab reaches only to cell 9,
    // where "b" stands.
    EXPECT_TRUE(All(9 * charWidth, 0, 10 * charWidth, 1, 0));
}

TEST_F(Marks, MarkAreaRunningPastTheBufferStopsAtItsEnd) {
    MARKAREA(hwnd, 6, 1, 32000);
    EXPECT_TRUE(All(charWidth, 5 * lineHeight, 13 * charWidth, 5 * lineHeight + 1, 0));
    MARKAREA(hwnd, 1, 11, 5); // runs on into the next slot
    // Columns 11 and 12 are followed by the first three bytes of slot 2, all drawn on row 1,
    // beyond the slot's own right edge at cell 13.
    EXPECT_TRUE(All(11 * charWidth, 0, 16 * charWidth, 1, 0));
}

TEST_F(Marks, RewritePicLinePaintsTheSlotInTheGivenColoursWithoutHighlights) {
    uint32_t a = vbArrayCreate(1, 1);
    uint32_t s = vbStringCreate("two", 3);
    HighlightEntry e{0, 0, kGreen, 0, s, 0};
    std::memcpy(vbArrayElement(a, 1), &e, sizeof e);
    STOREHIGHLIGHTS(hwnd, a);
    // The array and string are gone before any painting, so the green expected below rests on what
    // STOREHIGHLIGHTS kept.
    vbArrayFree(a);
    vbStringFree(s);
    REWRITEPIC(hwnd);
    const int top = lineHeight;
    EXPECT_TRUE(Any(charWidth * 6, top, charWidth * 9, top + lineHeight, kGreen));
    // The first colour is the background and the second the text, as the all-red top row below
    // shows.
    EXPECT_EQ(REWRITEPICLINE(hwnd, 2, kRed, kWhite), 0);
    EXPECT_FALSE(Any(charWidth, top, charWidth * 13, top + lineHeight, kGreen));
    EXPECT_TRUE(All(charWidth, top, charWidth * 13, top + 1, kRed)) << "the whole slot";
    EXPECT_TRUE(All(charWidth * 13, top, 400, top + lineHeight, kWhite)) << "nothing beyond";
    EXPECT_TRUE(All(0, top, charWidth, top + lineHeight, kWhite)) << "nor the margin";
    // A full repaint brings the highlight back: REWRITEPICLINE left the stored highlights alone.
    REWRITEPIC(hwnd);
    EXPECT_TRUE(Any(charWidth * 6, top, charWidth * 9, top + lineHeight, kGreen));
    EXPECT_EQ(REWRITEPICLINE(hwnd, 0, kRed, kWhite), -5);
    EXPECT_EQ(REWRITEPICLINE(hwnd, 7, kRed, kWhite), -5);
    EXPECT_EQ(REWRITEPICLINE(999, 1, kRed, kWhite), -4);
}
