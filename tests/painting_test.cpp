#include "view_fixture.h"
#include "w16_test.h"

using namespace lptest;
using namespace linepane;

namespace {

constexpr uint32_t kWhite = 0xFFFFFF, kGreen = 0x00FF00, kRed = 0x0000FF, kBlue = 0xFF0000;

class Painting : public ViewTest {
  protected:
    // Stores highlight records: column, whole line, back colour, keyword.
    struct Rec {
        int16_t column, whole;
        uint32_t back;
        const char* keyword;
    };
    void Store(std::initializer_list<Rec> recs) {
        uint32_t a = vbArrayCreate(1, int16_t(recs.size()));
        int16_t i = 1;
        for (const Rec& r : recs) {
            HighlightEntry e{r.column,
                             r.whole,
                             r.back,
                             0x000000,
                             vbStringCreate(r.keyword, uint16_t(std::strlen(r.keyword))),
                             0};
            std::memcpy(vbArrayElement(a, i++), &e, sizeof e);
            strings.push_back(e.Text);
        }
        STOREHIGHLIGHTS(hwnd, a);
        vbArrayFree(a);
        REWRITEPIC(hwnd);
    }
    void TearDown() override {
        for (uint32_t s : strings) vbStringFree(s);
        ViewTest::TearDown();
    }
    // Pixel columns of 1-based text column c, with HorizValue 0.
    int Left(int c) { return charWidth * c; }
    int Right(int c) { return charWidth * (c + 1); }
    // Whether the cells of columns a..b on page line n have the background colour.
    bool CellsHave(int n, int a, int b, uint32_t color) {
        return Any(Left(a), (n - 1) * lineHeight, Right(b), n * lineHeight, color);
    }
    std::vector<uint32_t> strings;
};

} // namespace

TEST_F(Painting, TheLeftMarginIsNeverPaintedAndPaintingErasesNothing) {
    ASSERT_EQ(Relate("WWWW\r\nWWWW\r\n", 20, 3), 12);
    EXPECT_TRUE(All(0, 0, charWidth, 3 * lineHeight, kWhite));
    // Colour the margin and the right-hand area; repainting the page keeps both.
    uint16_t dc = GetDC(hwnd);
    SetBkColor(dc, kRed);
    RECT margin{0, 0, int16_t(charWidth), int16_t(3 * lineHeight)};
    RECT right{int16_t(Right(20)), 0, 400, int16_t(3 * lineHeight)};
    ExtTextOut(dc, 0, 0, ETO_OPAQUE, &margin, "", 0, nullptr);
    ExtTextOut(dc, 0, 0, ETO_OPAQUE, &right, "", 0, nullptr);
    ReleaseDC(hwnd, dc);
    EXPECT_EQ(REWRITEPIC(hwnd), 0);
    EXPECT_TRUE(All(0, 0, charWidth, 3 * lineHeight, kRed));
    EXPECT_TRUE(All(Right(20), 0, 400, 3 * lineHeight, kRed));
    EXPECT_TRUE(Any(Left(1), 0, Right(1), lineHeight, 0)) << "column 1 right of the margin";
    EXPECT_EQ(REWRITEPIC(999), -4);
}

TEST_F(Painting, HorizontalValueShiftsTheTextByWholeColumns) {
    ASSERT_EQ(Relate("W W\r\n", 20, 1), 5);
    EXPECT_TRUE(Any(Left(1), 0, Right(1), lineHeight, 0));
    EXPECT_FALSE(Any(Left(2), 0, Right(2), lineHeight, 0));
    auto shown = [&](int cell) { return Any(Left(cell), 0, Right(cell), lineHeight, 0); };
    SETHORIZVALUE(hwnd, 1, 0);
    EXPECT_EQ(View().HorizValue, 1);
    // Column 1 now lies under the margin; column k + 1 shows in the k-th cell after it.
    EXPECT_TRUE(All(0, 0, charWidth, lineHeight, kWhite));
    EXPECT_FALSE(shown(1));
    EXPECT_TRUE(shown(2));
    EXPECT_FALSE(shown(3));
    // The same value again repaints nothing; a new value with the flag stores it only.
    auto before = Pixels();
    SETHORIZVALUE(hwnd, 1, 0);
    EXPECT_EQ(Pixels(), before);
    SETHORIZVALUE(hwnd, 0, 1);
    EXPECT_EQ(View().HorizValue, 0);
    EXPECT_EQ(Pixels(), before);
    REWRITEPIC(hwnd);
    EXPECT_TRUE(shown(3));
    SETHORIZVALUE(0, 5, 0); // no view: nothing
}

TEST_F(Painting, KeywordHighlightColoursExactlyTheKeywordCells) {
    ASSERT_EQ(Relate("abc KEY def KEY\r\nnone here\r\n", 20, 2), 28);
    Store({{0, 0, kGreen, "KEY"}});
    EXPECT_TRUE(CellsHave(1, 5, 7, kGreen));
    EXPECT_FALSE(CellsHave(1, 4, 4, kGreen));
    EXPECT_FALSE(CellsHave(1, 8, 8, kGreen));
    EXPECT_FALSE(CellsHave(1, 13, 15, kGreen)) << "only the first occurrence";
    EXPECT_FALSE(CellsHave(2, 1, 20, kGreen));
}

TEST_F(Painting, TheRecordsThatColourEveryPlaceDoSoOverTheOthers) {
    ASSERT_EQ(Relate("KEY a KEY ab KEYKEY\r\nab ab\r\n", 24, 2), 28);
    // The first two records colour every place, the first over the second; the user's record
    // after them as before: its first place.
    Store({{0, 0, kGreen, "KEY"}, {0, 0, kBlue, "EY a"}, {0, 0, kRed, "ab"}});
    EXPECT_EQ(SETEVERYPLACE(hwnd, 2), 0);
    REWRITEPIC(hwnd);
    for (const auto& [a, b] : {std::pair{1, 3}, {7, 9}, {14, 16}, {17, 19}})
        EXPECT_TRUE(All(Left(a), 1, Right(b), 2, kGreen)) << a;
    EXPECT_TRUE(CellsHave(1, 4, 5, kBlue)) << "the rest of a place under an earlier one";
    EXPECT_FALSE(CellsHave(1, 2, 3, kBlue)) << "the earlier record shows where they overlap";
    EXPECT_TRUE(CellsHave(1, 11, 12, kRed)) << "the user's record, on the first place";
    EXPECT_TRUE(CellsHave(2, 1, 2, kRed));
    EXPECT_FALSE(CellsHave(2, 4, 5, kRed)) << "and only there";
    // Back to the default: the first place of the first record.
    EXPECT_EQ(SETEVERYPLACE(hwnd, 0), 0);
    REWRITEPIC(hwnd);
    EXPECT_TRUE(CellsHave(1, 1, 3, kGreen));
    EXPECT_FALSE(CellsHave(1, 7, 9, kGreen));
    EXPECT_EQ(SETEVERYPLACE(hwnd, -1), LP_INVALID_ARGUMENT);
    EXPECT_EQ(SETEVERYPLACE(0, 1), LP_NO_VIEW);
}

TEST_F(Painting, KeywordsMeetTheSlotsPaddingAsTheyWouldAnyText) {
    // The slots are 12 wide; "end" is padded with nine spaces.
    ASSERT_EQ(Relate("the end\r\nx\r\n", 12, 2), 12);
    struct Case {
        const char* keyword;
        std::pair<int, int> cells[2]; // the cells it colours on each line; {0, 0} for none
    } cases[] = {
        {"end  ", {{5, 9}, {0, 0}}},   // into the padding
        {"d     ", {{7, 12}, {0, 0}}}, // to the slot's end
        {"d      ", {{0, 0}, {0, 0}}}, // past it
        {"   ", {{8, 10}, {2, 4}}},    // padding alone
        {"x    ", {{0, 0}, {1, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword);
        Store({{0, 0, kGreen, c.keyword}});
        for (int line = 1; line <= 2; ++line) {
            const auto [from, to] = c.cells[line - 1];
            if (from > 0) {
                EXPECT_TRUE(All(Left(from), (line - 1) * lineHeight + 1, Right(to),
                                (line - 1) * lineHeight + 2, kGreen))
                    << "line " << line;
            }
            EXPECT_FALSE(CellsHave(line, to + 1, 12, kGreen)) << "line " << line;
            if (from > 1) {
                EXPECT_FALSE(CellsHave(line, 1, from - 1, kGreen)) << "line " << line;
            }
        }
    }
}

TEST_F(Painting, WholeLineHighlightFillsTheWholeSlotWidth) {
    ASSERT_EQ(Relate("x KEY\r\nother\r\n", 12, 2), 14);
    Store({{0, 1, kGreen, "KEY"}});
    EXPECT_TRUE(All(Left(1), 0, Right(12), 1, kGreen)) << "the top row of every cell";
    EXPECT_TRUE(All(Right(12), 0, 400, lineHeight, kWhite)) << "nothing right of the slot";
    EXPECT_FALSE(CellsHave(2, 1, 12, kGreen));
}

TEST_F(Painting, FirstMatchingRecordWinsAndColumnsMustMatchExactly) {
    ASSERT_EQ(Relate("abc KEY\r\nKEY at one\r\nab  \r\nxyz\r\n", 12, 4), 32);
    Store({{5, 0, kGreen, "KEY"},   // line 1 only
           {0, 0, kRed, "KEY"},     // line 2: the first record does not match there
           {0, 0, kBlue, "KEY at"}, // never: the record before matches first
           {3, 0, kBlue, "  "},     // line 3: trailing spaces of the slot match
           {11, 0, kRed, "   "}});  // would run past the slot: never
    EXPECT_TRUE(CellsHave(1, 5, 7, kGreen));
    EXPECT_FALSE(CellsHave(1, 1, 12, kRed));
    EXPECT_TRUE(CellsHave(2, 1, 3, kRed));
    EXPECT_FALSE(CellsHave(2, 1, 12, kBlue));
    EXPECT_TRUE(CellsHave(3, 3, 4, kBlue));
    EXPECT_FALSE(CellsHave(4, 1, 12, kRed));
    EXPECT_FALSE(CellsHave(4, 1, 12, kBlue));
}

TEST_F(Painting, EmptyKeywordMatchesEveryLineAtItsColumn) {
    ASSERT_EQ(Relate("abcdef\r\nghijkl\r\n", 8, 2), 16);
    Store({{0, 1, kGreen, ""}});
    EXPECT_TRUE(All(Left(1), 0, Right(8), 1, kGreen));
    EXPECT_TRUE(All(Left(1), lineHeight, Right(8), lineHeight + 1, kGreen));
    Store({{9, 1, kRed, ""}}); // column LineWidth + 1 still matches an empty keyword
    EXPECT_TRUE(All(Left(1), 0, Right(8), 1, kRed));
    Store({{10, 1, kBlue, ""}});
    EXPECT_FALSE(CellsHave(1, 1, 8, kBlue));
}

TEST_F(Painting, TabsExpandFromTheTextOrigin) {
    ASSERT_EQ(Relate("a\tW\r\n", 20, 1), 5);
    EXPECT_FALSE(Any(Left(2), 0, Left(9), lineHeight, 0)) << "the gap up to the stop";
    EXPECT_TRUE(Any(Left(9), 0, Right(9), lineHeight, 0)) << "W at 8 widths from the origin";
    Store({{0, 0, kGreen, "W"}});
    EXPECT_TRUE(CellsHave(1, 9, 9, kGreen)) << "the keyword drawn after the expanded tab";
    EXPECT_FALSE(CellsHave(1, 2, 8, kGreen));
}

TEST_F(Painting, MarkIndicatorDrawnByPaintingShowsOnceHoweverOftenThePageIsPainted) {
    ASSERT_EQ(Relate("first\r\nsecond\r\nthird\r\n", 40, 3), 22);
    View().MarkPos = 8; // the second line
    const int top = lineHeight, bottom = 2 * lineHeight - 1;
    for (int paints = 1; paints <= 3; ++paints) {
        REWRITEPIC(hwnd);
        EXPECT_EQ(Px(charWidth, top), 0u) << paints;
        EXPECT_EQ(Px(charWidth + 1, top), kWhite) << paints;
        EXPECT_EQ(Px(charWidth + 2, bottom), 0u) << paints;
        EXPECT_EQ(Px(charWidth, 0), kWhite) << "other lines carry none";
    }
    View().MarkPos = 0;
    REWRITEPIC(hwnd);
    EXPECT_EQ(Px(charWidth, top), kWhite);
}

TEST_F(Painting, EmptyPageLinesNeverCarryTheIndicator) {
    ASSERT_EQ(Relate("a\r\n", 10, 3), 3);
    View().MarkPos = 0;
    REWRITEPIC(hwnd);
    EXPECT_TRUE(All(0, lineHeight, 400, 3 * lineHeight, kWhite));
}

TEST_F(Painting, ALineWithoutItsWorkingBlockIsSkipped) {
    ASSERT_EQ(Relate("WWW\r\nWWW\r\n", 10, 2), 10);
    w16SetWindowColors(hwnd, 0, kGreen);
    EraseView(View());
    w16FailAllocation(1); // the first line's working block
    REWRITEPIC(hwnd);
    EXPECT_TRUE(All(0, 0, 400, lineHeight, kGreen));
    EXPECT_TRUE(Any(Left(1), lineHeight, Right(3), 2 * lineHeight, 0));
}

TEST_F(Painting, HugeHorizontalValuesAndTallPagesStayInsideTheWindow) {
    ASSERT_EQ(Relate("WWW\r\n", 10, 2), 5);
    for (int16_t h : {int16_t(-32768), int16_t(32767), int16_t(-3000), int16_t(4000)}) {
        SETHORIZVALUE(hwnd, h, 0);
        EXPECT_TRUE(All(0, 0, charWidth, 2 * lineHeight, kWhite)) << h;
    }
}
