// The text mode: LF line ends, lines of any length cut or wrapped, zero bytes as characters.
#include <random>

#include "view_fixture.h"

using namespace lptest;
using namespace linepane;

namespace {

constexpr uint16_t kCut = LP_TEXT_LF | LP_TEXT_LONG_LINES | LP_TEXT_CONTROL;
// Holds all of kCut's flags, so the two modes differ only in whether a line past the width is cut
// or goes on in the next page line.
constexpr uint16_t kWrap = kCut | LP_TEXT_WRAP;

class TextMode : public ViewTest {
  protected:
    // Relates `content` and sets the mode: SETTEXTMODE's result.
    int32_t RelateIn(const std::string& content, uint16_t mode, int16_t width, int lines) {
        Relate(content, width, lines);
        return SETTEXTMODE(hwnd, mode);
    }
    // The texts of the page lines, trailing spaces cut.
    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (int n = 1; n <= View().PageLines; ++n) {
            std::string s = Slot(n);
            // For a line of spaces alone find_last_not_of gives npos, and npos + 1 is 0, so the
            // whole text is erased.
            s.erase(s.find_last_not_of(' ') + 1);
            out.push_back(s);
        }
        return out;
    }
};

} // namespace

TEST_F(TextMode, PagesOfTheTable) {
    struct Case {
        const char* name;
        std::string content;
        uint16_t mode;
        int16_t width;
        int lines;
        std::vector<int32_t> entries;
        std::vector<std::string> texts;
        int32_t next;
    };
    const std::string z("a\0b\nc\n", 6);
    // Positions count from 1, and 0 marks a page line with nothing of the file in it. At width 4
    // "abcde" starts at 10: cut, the next line follows at 16; wrapped, its "e" gets a row at 14. A
    // line of exactly the width adds no empty row. A page that reaches the end leaves the next
    // position at size + 1.
    const Case cases[] = {
        {"LF", "ab\ncd\nef\n", kCut, 10, 3, {1, 4, 7}, {"ab", "cd", "ef"}, 10},
        {"CR LF", "ab\r\ncd\r\n", kCut, 10, 3, {1, 5, 0}, {"ab", "cd", ""}, 9},
        {"mixed", "ab\r\ncd\nef", kCut, 10, 3, {1, 5, 8}, {"ab", "cd", "ef"}, 10},
        {"lone CR", "a\rb\nc\n", kCut, 10, 2, {1, 5}, {"a\rb", "c"}, 7},
        {"zero byte", z, kCut, 10, 2, {1, 5}, {std::string("a\0b", 3), "c"}, 7},
        {"empty lines", "\n\nx\n", kCut, 10, 3, {1, 2, 3}, {"", "", "x"}, 5},
        {"no last line end", "ab\ncd", kCut, 10, 3, {1, 4, 0}, {"ab", "cd", ""}, 6},
        {"W-1 to W+2, cut",
         "abc\nabcd\nabcde\nabcdef\nz\n",
         kCut,
         4,
         5,
         {1, 5, 10, 16, 23},
         {"abc", "abcd", "abcd", "abcd", "z"},
         25},
        {"W-1 to W+2, wrapped",
         "abc\nabcd\nabcde\nabcdef\nz\n",
         kWrap,
         4,
         7,
         {1, 5, 10, 14, 16, 20, 23},
         {"abc", "abcd", "abcd", "e", "abcd", "ef", "z"},
         25},
        {"CR LF at the width, wrapped", "abcd\r\nx\n", kWrap, 4, 2, {1, 7}, {"abcd", "x"}, 9},
        {"one long line, cut", std::string(100, 'x'), kCut, 10, 2, {1, 0}, {"xxxxxxxxxx", ""}, 101},
        {"one long line, wrapped",
         std::string(25, 'x'),
         kWrap,
         10,
         4,
         {1, 11, 21, 0},
         {"xxxxxxxxxx", "xxxxxxxxxx", "xxxxx", ""},
         26},
        {"CR LF lines without LF mode",
         "ab\r\nc\rd\r\n",
         LP_TEXT_LONG_LINES,
         10,
         2,
         {1, 5},
         {"ab", "c\rd"},
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RelateIn(c.content, c.mode, c.width, c.lines), c.next);
        EXPECT_EQ(Entries(), c.entries);
        EXPECT_EQ(Texts(), c.texts);
        EXPECT_TRUE(BuffersTerminated());
    }
}

TEST_F(TextMode, WithoutItsFlagsALongLineOrAZeroByteFailsTheFill) {
    EXPECT_EQ(RelateIn("abcdefgh\nx\n", LP_TEXT_LF, 4, 2), LP_NO_MEMORY);
    EXPECT_EQ(RelateIn(std::string("a\0b\n", 4), LP_TEXT_LF, 4, 2), LP_NO_MEMORY);
    EXPECT_EQ(RelateIn("ab\ncd\n", LP_TEXT_LF, 4, 2), 7) << "short lines read with LF alone";
    EXPECT_EQ(SETTEXTMODE(4242, kCut), LP_NO_VIEW);
}

TEST_F(TextMode, FromAPagePastTheEndBackwardMovesReachTheLastLines) {
    for (const std::string content : {"a\nb\nc\nd\n", "a\nb\nc\nd"}) {
        SCOPED_TRACE(content);
        ASSERT_GT(RelateIn(content, kCut, 10, 2), 0);
        // Two past the size, so the page starts beyond the data whether or not the last line has
        // an LF. In both contents "c" is at 5 and "d" at 7.
        SETFILEPOSTO(hwnd, int32_t(content.size()) + 2);
        EXPECT_GT(SCROLLFILEBWDPAGE(hwnd), 0);
        EXPECT_EQ(Entries(), (std::vector<int32_t>{5, 7})) << "the page ends with the last line";
        SETFILEPOSTO(hwnd, int32_t(content.size()) + 2);
        EXPECT_EQ(SCROLLFILEBWD(hwnd), 7) << "the last line comes in at the top";
    }
}

TEST_F(TextMode, ModeZeroReadsAsBeforeAgain) {
    ASSERT_EQ(RelateIn("ab\ncd\n", kCut, 10, 2), 7);
    // A bare LF ends no line in mode 0, so the six bytes are one line and the next position is
    // size + 3 = 9.
    EXPECT_EQ(SETTEXTMODE(hwnd, 0), 9) << "one line running into the end of the data";
    EXPECT_EQ(GETLINEPOS(hwnd, 2), 0);
}

TEST_F(TextMode, ATenMegabyteLineCutAndWrapped) {
    const std::string big(10 << 20, 'x');
    const std::string content = "first\n" + big + "\nend\n";
    const int32_t bigStart = 7, endStart = 7 + int32_t(big.size()) + 1;
    // Cut: one page line each, and the moves step over the long line in both directions.
    ASSERT_EQ(RelateIn(content, kCut, 8, 2), endStart);
    EXPECT_EQ(Entries(), (std::vector<int32_t>{1, bigStart}));
    // A forward line move answers the next file position, a backward one the position of the new
    // top line.
    EXPECT_EQ(SCROLLFILEFWD(hwnd), endStart + 4);
    EXPECT_EQ(GETLINEPOS(hwnd, 2), endStart);
    EXPECT_EQ(SCROLLFILEBWD(hwnd), 1);
    EXPECT_EQ(SETFILEPOS(hwnd, endStart + 1), endStart + 4) << "the long line, then the line";
    EXPECT_EQ(Entries(), (std::vector<int32_t>{bigStart, endStart}));
    // Wrapped: the long line is many page lines; back from the line after it lands on its last.
    ASSERT_EQ(RelateIn(content, kWrap, 8, 3), bigStart + 16);
    SETFILEPOSTO(hwnd, endStart);
    // The size is a multiple of 8, so the last row is full. Taking 1 off first gives that row's
    // start, 10,485,752 bytes into the line; without it the division would give the line's end.
    const int32_t lastSlot = bigStart + (int32_t(big.size()) - 1) / 8 * 8;
    EXPECT_EQ(SCROLLFILEBWD(hwnd), lastSlot);
    EXPECT_EQ(SCROLLFILEBWD(hwnd), lastSlot - 8);
    EXPECT_EQ(HostText(GETLINETEXT(hwnd, 1)), "xxxxxxxx");
    // Copying from the mark to a position inside the long line takes the whole rest of it.
    SETFILEPOSTO(hwnd, 1);
    ASSERT_EQ(MARKLINE(hwnd, 1), 1);
    COPYTOCLIP(hwnd, bigStart + 3);
    ASSERT_NE(w16ClipboardText(), nullptr);
    EXPECT_EQ(std::strlen(w16ClipboardText()), 6 + big.size()) << "up to the long line's LF";
    ClearClipboard();
}

TEST_F(TextMode, CopiesEndBeforeTheLineEndAndAppendWithTheFilesOwn) {
    ASSERT_EQ(RelateIn("one\r\ntwo\nthree\n", kCut, 10, 3), 16);
    ASSERT_EQ(MARKLINE(hwnd, 1), 1);
    // Position 7 is the "w" of "two". The copy runs to the end of the line holding the position,
    // keeps the CR LF on the way and leaves out the last LF.
    COPYTOCLIP(hwnd, 7);
    ASSERT_NE(w16ClipboardText(), nullptr);
    EXPECT_EQ(std::string(w16ClipboardText()), "one\r\ntwo");
    ClearClipboard();
    const std::string target = dir.File("copy.txt");
    // Position 1 lies in the marked line, so each call writes "one" without its CR LF, and an LF
    // stands only between the two.
    COPYTOFILE(hwnd, target.c_str(), 1);
    COPYTOFILE(hwnd, target.c_str(), 1);
    EXPECT_EQ(ReadAll(target), "one\none") << "LF between appends in the LF mode";
}

// Random LF files with lines of every length: forward line moves, then backward ones, visit
// every page line, and every page equals what SETFILEPOSTO gives for its top line.
TEST_F(TextMode, LineMovesVisitEveryPageLineInBothWays) {
    constexpr int16_t kWidth = 12;
    for (uint16_t mode : {kCut, kWrap}) {
        for (int lines : {1, 4}) {
            // Seeded from the mode and the page height, so a failing case fails again on the next
            // run.
            std::mt19937 rng(unsigned(mode * 7 + lines));
            std::string text;
            std::vector<int32_t> starts; // the page lines the model expects
            for (int i = 0; i < 150; ++i) {
                const int32_t start = int32_t(text.size()) + 1;
                const int length = std::uniform_int_distribution<int>(0, 4 * kWidth)(rng);
                for (int k = 0; k < length; ++k) text += char('a' + (i + k) % 26);
                text += i % 5 == 0 ? "\r\n" : "\n";
                starts.push_back(start);
                // A wrapped line adds a start every 12 bytes while text is left: length 30 gives
                // start, start + 12 and start + 24; length 24 gives only the first two, with no
                // empty row behind them.
                if (mode & LP_TEXT_WRAP)
                    for (int k = kWidth; k < length; k += kWidth) starts.push_back(start + k);
            }
            std::sort(starts.begin(), starts.end());
            SCOPED_TRACE(std::to_string(mode) + " mode, " + std::to_string(lines) + " lines");
            ASSERT_GT(RelateIn(text, mode, kWidth, lines), 0);
            const uint16_t ref = Window(lines);
            // The second window shows the same file and supplies the page to compare with.
            // LP_NO_MEMORY is accepted because mode 0 may refuse these lines; the view exists all
            // the same, and SETTEXTMODE fills it.
            ASSERT_GE(RELATEFILETOPIC(path.c_str(), ref, kWidth), LP_NO_MEMORY);
            ASSERT_GT(SETTEXTMODE(ref, mode), 0);
            // Entries and Slots read the fixture's hwnd, so it is pointed at the wanted window for
            // both calls and then put back.
            const auto pageOf = [&](uint16_t w) {
                const uint16_t keep = hwnd;
                hwnd = w;
                auto page = std::make_pair(Entries(), Slots());
                hwnd = keep;
                return page;
            };
            // The reference makes no line moves. It is placed directly at the moved window's top
            // line, so an error built up by the moves shows as a difference in positions or text.
            const auto agree = [&] {
                SETFILEPOSTO(ref, GETLINEPOS(hwnd, 1));
                return pageOf(hwnd) == pageOf(ref);
            };
            // The first page gives the starting entries, and each move then brings in one line at
            // the bottom, read with -1. The loop ends when the next position is past the data,
            // with the last line at the bottom.
            std::vector<int32_t> seen = Entries();
            while (GETNEXTFILEPOS(hwnd) <= int32_t(text.size())) {
                ASSERT_GT(SCROLLFILEFWD(hwnd), 0);
                seen.push_back(GETLINEPOS(hwnd, -1));
                ASSERT_TRUE(agree()) << "forward at " << GETLINEPOS(hwnd, 1);
            }
            seen.erase(std::remove(seen.begin(), seen.end(), 0), seen.end());
            EXPECT_EQ(seen, starts);
            std::vector<int32_t> back{GETLINEPOS(hwnd, 1)};
            while (GETLINEPOS(hwnd, 1) != 1) {
                ASSERT_GT(SCROLLFILEBWD(hwnd), 0);
                back.push_back(GETLINEPOS(hwnd, 1));
                ASSERT_TRUE(agree()) << "backward at " << GETLINEPOS(hwnd, 1);
            }
            std::reverse(back.begin(), back.end());
            // The way back starts at the top of the last page, so the last lines - 1 starts are
            // never on top: with 4 page lines the final 3 are left out.
            EXPECT_EQ(back, std::vector<int32_t>(starts.begin(), starts.end() - (lines - 1)));
            CLOSEPICFILE(ref);
        }
    }
}

// The text mode's rules where it could answer otherwise than its own page fill.
TEST_F(TextMode, EveryPageLineStartsAtALineStartOrAWrapPoint) {
    // A one-line page moved back by a page from past the end: the last line, not the last byte.
    for (uint16_t mode : {kCut, kWrap, uint16_t(LP_TEXT_LF | LP_TEXT_LONG_LINES)}) {
        SCOPED_TRACE(mode);
        ASSERT_GT(RelateIn("ab\ncd\n", mode, 5, 1), 0);
        // Two past the 6 bytes. The page must start at 4, where "cd" begins, and not at 6, the LF
        // that ends it.
        SETFILEPOSTO(hwnd, 8);
        EXPECT_GT(SCROLLFILEBWDPAGE(hwnd), 0);
        EXPECT_EQ(GETLINEPOS(hwnd, 1), 4);
    }
    // In an empty file there is nothing to move back to, in every mode.
    for (uint16_t mode : {uint16_t(0), kCut, kWrap}) {
        SCOPED_TRACE(mode);
        Relate("", 5, 2);
        if (mode) SETTEXTMODE(hwnd, mode);
        EXPECT_EQ(SCROLLFILEBWD(hwnd), LP_NO_FILE);
        EXPECT_EQ(Entries(), (std::vector<int32_t>{0, 0})) << "nothing is shown";
    }
}

TEST_F(TextMode, ALineTheModeRefusesFailsMovesAsItFailsTheFill) {
    // The lines start at 1, 4 and 8, and the middle one holds the zero byte that LP_TEXT_LF alone
    // refuses.
    const std::string zero("ab\nc\0d\nef\n", 10);
    ASSERT_EQ(RelateIn(zero, LP_TEXT_LF, 5, 1), 4);
    const std::vector<int32_t> page = Entries();
    // A refused move changes nothing: the page and the next position 4 stay, so the same move
    // fails again instead of stepping over the line.
    EXPECT_EQ(SCROLLFILEFWD(hwnd), LP_NO_MEMORY);
    EXPECT_EQ(SCROLLFILEFWD(hwnd), LP_NO_MEMORY) << "no blank line repeated";
    EXPECT_EQ(Entries(), page);
    EXPECT_EQ(GETNEXTFILEPOS(hwnd), 4);
    SETFILEPOSTO(hwnd, 8);
    EXPECT_EQ(SCROLLFILEBWD(hwnd), LP_NO_MEMORY);
    EXPECT_EQ(GETLINEPOS(hwnd, 1), 8);
    // The fill refuses the same line with the same status.
    EXPECT_EQ(SETFILEPOSTO(hwnd, 4), LP_NO_MEMORY);
}

TEST_F(TextMode, ReadBufferCutsAtTheModesLineEnds) {
    struct Case {
        const char* name;
        std::string content;
        uint16_t mode;
        std::string chunk;
    };
    // The chunk ends after the last line end found, so the tail "cc" or "ef" is left out. Without
    // the control flag a zero byte also stops the search, which leaves only the first line.
    const Case cases[] = {
        {"mode 0 stops at a zero byte", std::string("a\nb\0c\ncc", 8), 0, "a\n"},
        {"control flag: zero bytes are characters", std::string("a\0b\ncc", 6), kCut,
         std::string("a\0b\n", 4)},
        {"without it, as mode 0", std::string("a\nb\0c\ncc", 8), LP_TEXT_LF | LP_TEXT_LONG_LINES,
         "a\n"},
        {"CR LF mode: a bare LF is text", "ab\r\ncd\nef", LP_TEXT_LONG_LINES, "ab\r\n"},
        {"LF mode: any LF", "ab\r\ncd\nef", kCut, "ab\r\ncd\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Relate(c.content, 10, 2);
        if (c.mode) SETTEXTMODE(hwnd, c.mode);
        EXPECT_EQ(HostText(READBUFFER(hwnd, 100, 1)), c.chunk);
    }
}

TEST_F(TextMode, PositionsAtTheEndFollowOneRule) {
    // Mode 0 leaves NextPos at FileSize + 3 after a last line without a line end; the text
    // mode never goes past FileSize + 1.
    for (const std::string content : {"ab\ncd", "ab\ncd\n"}) {
        SCOPED_TRACE(content);
        const int32_t size = int32_t(content.size());
        // One page line shows "ab", so the next position is 4. Moving to the last line gives size
        // + 1 with or without its LF: 7 for 6 bytes, 6 for 5.
        ASSERT_EQ(RelateIn(content, kCut, 10, 1), 4);
        EXPECT_EQ(SCROLLFILEFWD(hwnd), size + 1);
        // SETFILEPOS past the end, near or far: the page starts at the last line.
        for (int32_t past : {size + 1, size + 2, size + 1000}) {
            EXPECT_EQ(SETFILEPOS(hwnd, past), size + 1) << past;
            EXPECT_EQ(GETLINEPOS(hwnd, 1), 4) << past;
        }
    }
}

TEST_F(TextMode, TheModeTakesOnlyItsFlags) {
    ASSERT_EQ(RelateIn("ab\ncd\n", kCut, 10, 2), 7);
    EXPECT_EQ(SETTEXTMODE(hwnd, 0x10), LP_INVALID_ARGUMENT);
    EXPECT_EQ(SETTEXTMODE(hwnd, kCut | 0x100), LP_INVALID_ARGUMENT);
    EXPECT_EQ(GETNEXTFILEPOS(hwnd), 7) << "the mode stays";
    EXPECT_EQ(Slot(2).substr(0, 2), "cd");
}

TEST_F(TextMode, ACopyEndingOnTheLfOfCrLfEndsBeforeTheCr) {
    ASSERT_GT(RelateIn("ab\r\ncd\n", kCut, 10, 2), 0);
    ASSERT_EQ(MARKLINE(hwnd, 1), 1);
    // The CR is at 3 and the LF at 4, so all three positions belong to the first line.
    for (int32_t far : {1, 3, 4}) {
        COPYTOCLIP(hwnd, far);
        ASSERT_NE(w16ClipboardText(), nullptr);
        EXPECT_STREQ(w16ClipboardText(), "ab") << far;
        ClearClipboard();
    }
}

TEST_F(TextMode, AKeywordAfterAZeroByteIsHighlightedWithTheControlFlag) {
    // The keyword starts at byte offset 3, behind the zero byte, so a search that took the zero
    // for the end of the line would miss it.
    ASSERT_GT(RelateIn(std::string("a\0 ERR\n", 7), kCut, 10, 1), 0);
    const uint32_t array = vbArrayCreate(1, 1);
    auto* e = static_cast<HighlightEntry*>(vbArrayElement(array, 1));
    e->BackColor = 0x0000FF;
    e->TextColor = 0xFFFFFF;
    e->Text = vbStringCreate("ERR", 3);
    STOREHIGHLIGHTS(hwnd, array);
    REWRITEPIC(hwnd);
    // The entry lies inside the array, so its string is freed through it while the array still
    // exists.
    vbStringFree(e->Text);
    vbArrayFree(array);
    EXPECT_TRUE(Any(charWidth * 4, 0, charWidth * 6, lineHeight, 0x0000FF));
}

TEST_F(TextMode, ModeZerosBackwardPageFromPastTheEndOfATinyFileStaysAtPositionOne) {
    // FileSize - 1 is below 1 here: no status-like position -1 or 0 is stored.
    for (const std::string content : {"", "x"}) {
        SCOPED_TRACE(content.size());
        Relate(content, 5, 1);
        SETFILEPOSTO(hwnd, 5);
        EXPECT_EQ(SCROLLFILEBWDPAGE(hwnd), content.empty() ? 1 : 4);
        EXPECT_GE(GETNEXTFILEPOS(hwnd), 1);
    }
}

TEST_F(TextMode, WrappedRowsBreakAtTheColumnsTheWindowShows) {
    const int columns = 10;
    // One character's width of the window shows no text: 11.5 widths give 10 columns, and the 8
    // widths below give 7. The width of 100 given to Relate is larger, so the window sets the
    // breaks.
    const int width = charWidth * (columns + 1) + charWidth / 2; // a half column is not shown
    const std::string line = "0123456789abcdefghijKLMNOPQRSTxyz";
    Relate(line + "\nend\n", 100, 5, width);
    ASSERT_GT(SETTEXTMODE(hwnd, kWrap), 0);
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{"0123456789", "abcdefghij", "KLMNOPQRST", "xyz", "end"}));
    // Narrower: the breaks move with the window; the top row is the one holding the old one's
    // first byte.
    w16ResizeWindow(hwnd, charWidth * 8, lineHeight * 5);
    EXPECT_GT(RESIZETEXTPIC(hwnd), 0);
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{"0123456", "789abcd", "efghijK", "LMNOPQR", "STxyz"}));
    w16ResizeWindow(hwnd, width, lineHeight * 5);
    RESIZETEXTPIC(hwnd);
    ASSERT_GT(SETFILEPOSTO(hwnd, 11), 0); // the second row on top
    w16ResizeWindow(hwnd, charWidth * 8, lineHeight * 5);
    EXPECT_GT(RESIZETEXTPIC(hwnd), 0);
    // With 7 columns, position 11 lies in the row from 8 to 14, so that row comes to the top and
    // no row starts at 11.
    EXPECT_EQ(GETLINEPOS(hwnd, 1), 8);
    EXPECT_EQ(Texts()[0], "789abcd");
    // Back from the line after it: its last row.
    SETFILEPOSTO(hwnd, int32_t(line.size()) + 2);
    EXPECT_EQ(SCROLLFILEBWD(hwnd), 29);
    EXPECT_EQ(Slot(1).substr(0, 5), "STxyz");
}

TEST_F(TextMode, AWrappedRowNeverSplitsAWideCharacterOrATab) {
    const std::string han = "\xE4\xB8\xAD"; // two cells
    std::string line;
    for (int i = 0; i < 7; ++i) line += han;
    Relate(line + "\n" + "ab\tcd\n", 100, 4, charWidth * 6 + 1); // five columns
    // Set before the mode, so the rows are laid out with three bytes as one character of two
    // cells. Two take 4 of the 5 columns and a third would need 6, so the row ends a column short.
    w16SetWindowCodePage(hwnd, 65001);
    ASSERT_GT(SETTEXTMODE(hwnd, kWrap), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{han + han, han + han, han + han, han}));
    SETFILEPOSTO(hwnd, int32_t(line.size()) + 2);
    EXPECT_EQ(Texts()[0], "ab") << "the tab goes to column 8, past the window";
    EXPECT_EQ(Texts()[1], "\t") << "a tab alone is at least one row's character";
    EXPECT_EQ(Texts()[2], "cd");
}

TEST_F(TextMode, AColumnOffsetShowsEveryLineFromThatColumn) {
    const std::string big(100000, 'x');
    const std::string content = "short\n" + big + "0123456789\n\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4z\n";
    ASSERT_GT(RelateIn(content, kCut, 8, 3), 0);
    w16SetWindowCodePage(hwnd, 65001);
    EXPECT_EQ(SETCOLUMNOFFSET(hwnd, 3), int32_t(content.size()) + 1);
    EXPECT_EQ(Entries(), (std::vector<int32_t>{1, 7, 7 + int32_t(big.size()) + 11}))
        << "page lines keep their lines' positions";
    // The offset counts characters, not bytes: 3 columns pass over the six bytes of three two-byte
    // letters and leave the fourth and "z".
    EXPECT_EQ(Texts(), (std::vector<std::string>{"rt", "xxxxxxxx", "\xCE\xB4z"}));
    // Column 100,004 is four digits into the long line's tail and past the end of the other two
    // lines, which show as empty.
    ASSERT_GT(SETCOLUMNOFFSET(hwnd, int32_t(big.size()) + 4), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"", "456789", ""}));
    // Line moves read with the offset too.
    ASSERT_GT(SCROLLFILEBWD(hwnd), 0);
    EXPECT_GT(SCROLLFILEFWD(hwnd), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"", "456789", ""}));
    // Mode 0 has none, and going back to it clears it.
    EXPECT_EQ(SETCOLUMNOFFSET(hwnd, -1), LP_INVALID_ARGUMENT);
    Relate("ab\r\ncd\r\n", 8, 2);
    EXPECT_EQ(SETCOLUMNOFFSET(hwnd, 1), LP_INVALID_ARGUMENT);
    EXPECT_EQ(SETCOLUMNOFFSET(hwnd, 0), 9);
}

TEST_F(TextMode, BackThroughAWrappedLineOfThousandsOfRowsVisitsEachRow) {
    // 3,000 rows of 10 columns: the rows laid out are kept as checkpoints, thinned as they grow.
    std::string line;
    for (int i = 0; line.size() < 30000; ++i) line += char('a' + i % 26);
    Relate("first\n" + line + "\nlast\n", 100, 3, charWidth * 11 + 1);
    ASSERT_GT(SETTEXTMODE(hwnd, kWrap), 0);
    const int32_t start = 7, after = start + int32_t(line.size()) + 1;
    SETFILEPOSTO(hwnd, after);
    for (int32_t row = int32_t(line.size()) / 10 - 1; row >= 0; --row) {
        ASSERT_EQ(SCROLLFILEBWD(hwnd), start + row * 10) << row;
        ASSERT_EQ(Slot(1).substr(0, 10), line.substr(size_t(row) * 10, 10)) << row;
    }
    EXPECT_EQ(SCROLLFILEBWD(hwnd), 1);
    // Positions anywhere in the line find their rows, in any order: SETFILEPOS a row on shows
    // the row that holds the offset on top.
    for (int32_t offset : {29985, 5, 15000, 20481, 10240, 0}) {
        // The page starts one row before the row holding the position, hence the + 10: offset
        // 20481 asks for a position in row 2049, counted from 0, and row 2048, at offset 20480,
        // comes to the top.
        EXPECT_GT(SETFILEPOS(hwnd, start + offset + 10), 0) << offset;
        EXPECT_EQ(GETLINEPOS(hwnd, 1), start + offset / 10 * 10) << offset;
    }
}

TEST_F(TextMode, PositionsPastTheEndStayAtFileSizePlusOne) {
    const std::string fifteen = "abcdef\nghijklm\n"; // 15 bytes
    ASSERT_EQ(RelateIn(fifteen, kCut, 10, 2), 16);
    // Exactly where told, inside a line too; past the end the empty page at FileSize + 1.
    EXPECT_EQ(SETFILEPOSTO(hwnd, 3), 16);
    EXPECT_EQ(GETLINEPOS(hwnd, 1), 3);
    for (const int32_t past : {17, 100, INT32_MAX}) {
        EXPECT_EQ(SETFILEPOSTO(hwnd, past), 16) << past;
        EXPECT_EQ(GETNEXTFILEPOS(hwnd), 16) << past;
        EXPECT_EQ(SCROLLFILEFWD(hwnd), 16) << past;
    }
    // A resize of the page past the end keeps it there, and moves go on from there.
    EXPECT_EQ(RESIZETEXTPIC(hwnd), 16);
    EXPECT_EQ(GETNEXTFILEPOS(hwnd), 16);
    EXPECT_EQ(SCROLLFILEFWD(hwnd), 16);
    EXPECT_EQ(SCROLLFILEBWD(hwnd), 8);
}

TEST_F(TextMode, APageMoveOntoARefusedLineChangesNothing) {
    const std::string content("ab\ncd\ne\0f\ngh\n", 13);
    ASSERT_EQ(RelateIn(content, LP_TEXT_LF, 5, 2), 7);
    const auto unchanged = [&](const std::vector<int32_t>& entries, int32_t next) {
        EXPECT_EQ(Entries(), entries);
        EXPECT_EQ(GETNEXTFILEPOS(hwnd), next);
        EXPECT_EQ(GETLINEPOS(hwnd, 1), entries[0]);
    };
    EXPECT_EQ(SCROLLFILEFWDPAGE(hwnd), LP_NO_MEMORY);
    unchanged({1, 4}, 7);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"ab", "cd"}));
    EXPECT_EQ(SETFILEPOS(hwnd, 9), LP_NO_MEMORY);
    unchanged({1, 4}, 7);
}

TEST_F(TextMode, CuttingWrappedRowsAgainStartsThePageAtTheTopRowsLine) {
    const std::string line = std::string(50, 'x') + "\n" + "next\n";
    ASSERT_GT(RelateIn(line, kWrap, 20, 3), 0);
    ASSERT_EQ(SETFILEPOSTO(hwnd, 21), 57);
    EXPECT_EQ(Entries(), (std::vector<int32_t>{21, 41, 52}));
    EXPECT_GT(SETTEXTMODE(hwnd, kCut), 0);
    EXPECT_EQ(Entries(), (std::vector<int32_t>{1, 52, 0})) << "bytes 21 to 50 are shown once";
    EXPECT_EQ(SCROLLFILEBWD(hwnd), 1);
    EXPECT_EQ(Entries(), (std::vector<int32_t>{1, 52, 0})) << "the first line is on top already";
    // A zero column offset in mode 0 is no change.
    Relate("ab\r\ncd\r\nef\r\n", 8, 2);
    ASSERT_EQ(SETFILEPOSTO(hwnd, 5), 13);
    EXPECT_EQ(SETCOLUMNOFFSET(hwnd, 0), 13);
    EXPECT_EQ(GETLINEPOS(hwnd, 1), 5);
}

TEST_F(TextMode, NarrowLineWidthsNeverSplitAUtf8Character) {
    const std::string han = "\xE4\xB8\xAD", smile = "\xF0\x9F\x98\x80";
    const std::string content = han + han + smile + "a\n";
    for (const int16_t width : {int16_t(1), int16_t(2), int16_t(3)}) {
        SCOPED_TRACE(width);
        Relate(content, width, 6);
        w16SetWindowCodePage(hwnd, 65001);
        ASSERT_GT(SETTEXTMODE(hwnd, kWrap), 0);
        const std::vector<int32_t> rows = Entries();
        for (const int32_t at : rows) {
            if (at > 0) {
                EXPECT_NE(uint8_t(content[size_t(at - 1)]) & 0xC0, 0x80) << at;
            }
        }
        // Each character begins a row: none is taken apart, none is lost.
        EXPECT_EQ(rows, (std::vector<int32_t>{1, 4, 7, 11, 0, 0}));
    }
}
