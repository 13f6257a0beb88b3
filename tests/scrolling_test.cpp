/*
 * Checks the line moves, the page moves and the two positioning calls by comparing returned
 * positions, line positions, slot texts and screen pixels. Positions count bytes from 1, and
 * NextPos is where reading goes on below the page, so in a CR LF file each line that fits advances
 * it by its text length plus 2. One long test runs a moved view beside a reference view that is
 * only ever positioned. The others use files small enough to count by hand, and the failure tests
 * arm a fault just before a move and then look at what stayed.
 */
#include <random>

#include "view_fixture.h"
#include "w16_test.h"

using namespace lptest;
using namespace linepane;

namespace {

class Scrolling : public ViewTest {
  protected:
    struct Page {
        std::vector<int32_t> entries;
        std::string slots;
        int32_t nextPos;
        bool operator==(const Page&) const = default;
    };
    // Entries, Slots and View work on the fixture's `hwnd`, so it is swapped for `w` and put back
    // before returning.
    Page PageOf(uint16_t w) {
        uint16_t keep = hwnd;
        hwnd = w;
        Page p{Entries(), Slots(), View().NextPos};
        hwnd = keep;
        return p;
    }
    // A reference view of the same file, whose pages come from SETFILEPOSTO alone.
    uint16_t Reference(int lines) {
        uint16_t w = Window(lines, 200);
        // The width is read from the current view, so `hwnd` must already be related when this is
        // called.
        EXPECT_GE(RELATEFILETOPIC(path.c_str(), w, View().LineWidth), 0);
        return w;
    }
};

// Builds CR LF lines of random length, empty ones included, and adds each line's 1-based start to
// `starts`. The seed comes from the arguments, so a failing step can be repeated. The first letter
// shifts with the line number, so neighbouring lines that are not empty differ.
std::string Generated(int lines, int maxLength, std::vector<int32_t>* starts) {
    std::mt19937 rng(unsigned(lines * 31 + maxLength));
    std::string s;
    for (int i = 0; i < lines; ++i) {
        starts->push_back(int32_t(s.size()) + 1);
        int length = std::uniform_int_distribution<int>(0, maxLength)(rng);
        for (int k = 0; k < length; ++k) s += char('a' + (i + k) % 26);
        s += "\r\n";
    }
    return s;
}

} // namespace

TEST_F(Scrolling, LineAndPageMovesVisitEveryLineAndAgreeWithPositioning) {
    constexpr int16_t kWidth = 40;
    for (int lines : {1, 3, 7}) {
        std::vector<int32_t> starts;
        // At most 38 bytes of text, so that a line and its CR LF fit the width of 40.
        const std::string text = Generated(2000, kWidth - 2, &starts);
        ASSERT_EQ(Relate(text, kWidth, lines, 200), int32_t(text.size()));
        const uint16_t ref = Reference(lines);
        auto agree = [&](const char* what, size_t step) {
            // Puts the reference on the moved view's top line; the whole pages must then match,
            // NextPos included.
            SETFILEPOSTO(ref, GETLINEPOS(hwnd, 1));
            ASSERT_EQ(PageOf(hwnd), PageOf(ref))
                << what << " step " << step << ", " << lines << " lines";
        };
        // Forward: each move brings the next line of the file in at the bottom.
        std::vector<int32_t> seen = Entries();
        for (size_t step = 0; GETNEXTFILEPOS(hwnd) <= int32_t(text.size()); ++step) {
            const int32_t next = SCROLLFILEFWD(hwnd);
            ASSERT_GT(next, 0);
            ASSERT_EQ(next, GETNEXTFILEPOS(hwnd));
            seen.push_back(GETLINEPOS(hwnd, -1));
            agree("forward", step);
        }
        EXPECT_EQ(seen, starts);
        EXPECT_EQ(SCROLLFILEFWD(hwnd), int32_t(text.size()) + 1) << "at the end nothing moves";
        // Backward: each move brings the line before in at the top, back to line 1.
        std::vector<int32_t> back{GETLINEPOS(hwnd, 1)};
        for (size_t step = 0; GETLINEPOS(hwnd, 1) != 1; ++step) {
            const int32_t top = SCROLLFILEBWD(hwnd);
            ASSERT_EQ(top, GETLINEPOS(hwnd, 1));
            back.push_back(GETLINEPOS(hwnd, 1));
            agree("backward", step);
        }
        EXPECT_EQ(back, std::vector<int32_t>(starts.rbegin() + (lines - 1), starts.rend()));
        EXPECT_EQ(SCROLLFILEBWD(hwnd), 1);
        // Page moves forward, then backward through the same pages.
        if (lines == 1) {
            // A page move keeps one line of overlap, which leaves a one-line page nothing to
            // advance by.
            EXPECT_EQ(SCROLLFILEFWDPAGE(hwnd), -2);
            continue;
        }
        std::vector<Page> pages{PageOf(hwnd)};
        while (GETNEXTFILEPOS(hwnd) <= int32_t(text.size())) {
            ASSERT_GT(SCROLLFILEFWDPAGE(hwnd), 0);
            EXPECT_EQ(GETLINEPOS(hwnd, 1), pages.back().entries.back()) << "overlap of one line";
            pages.push_back(PageOf(hwnd));
        }
        // `i` is lowered before the body runs, so the walk starts at the page before the last one
        // and ends at page 0.
        for (size_t i = pages.size() - 1; i-- > 0;) {
            ASSERT_GT(SCROLLFILEBWDPAGE(hwnd), 0);
            ASSERT_EQ(PageOf(hwnd), pages[i]) << "page " << i << ", " << lines << " lines";
        }
    }
}

TEST_F(Scrolling, ForwardLineMoveShiftsThePixelsAndPaintsOnlyTheNewLine) {
    ASSERT_EQ(Relate("L1 aaaa\r\nL2 bbbb\r\nL3 cccc\r\nL4 dddd\r\nL5 eeee\r\n", 20, 3), 45);
    const auto before = Pixels();
    const int w = 400, h = lineHeight;
    // Each line takes 9 bytes. The page ended at 27, and taking in L4 moves NextPos from 28 to 37.
    EXPECT_EQ(SCROLLFILEFWD(hwnd), 37);
    const auto after = Pixels();
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 2 * h * w, before.begin() + h * w));
    EXPECT_NE(std::vector<uint32_t>(after.begin() + 2 * h * w, after.begin() + 3 * h * w),
              std::vector<uint32_t>(before.begin() + 2 * h * w, before.begin() + 3 * h * w));
    EXPECT_EQ(HostText(GETLINETEXT(hwnd, 3)), "L4 dddd" + std::string(13, ' '));
    // What a full repaint shows is what the move left.
    REWRITEPIC(hwnd);
    EXPECT_EQ(Pixels(), after);
}

TEST_F(Scrolling, BackwardLineMoveLeavesThePixelsBelowTheLastFullLineAlone) {
    // Six extra pixel rows lie below the third line, too few for a further line.
    hwnd = Window(3, 400, 6);
    path = dir.Write("b.txt", "L1 aaaa\r\nL2 bbbb\r\nL3 cccc\r\nL4 dddd\r\nL5 eeee\r\n");
    ASSERT_EQ(RELATEFILETOPIC(path.c_str(), hwnd, 20), 45);
    // Position 19 is the start of L3, so the move back brings in L2 at 10.
    SETFILEPOSTO(hwnd, 19);
    uint16_t dc = GetDC(hwnd);
    SetBkColor(dc, 0x0000FF);
    // Colours the spare rows, so that a move which shifted or erased them would show.
    RECT strip{0, int16_t(3 * lineHeight), 400, int16_t(3 * lineHeight + 6)};
    ExtTextOut(dc, 0, 0, ETO_OPAQUE, &strip, "", 0, nullptr);
    ReleaseDC(hwnd, dc);
    const auto before = Pixels();
    EXPECT_EQ(SCROLLFILEBWD(hwnd), 10);
    const auto after = Pixels();
    const int w = 400, h = lineHeight;
    EXPECT_TRUE(std::equal(after.begin() + h * w, after.begin() + 3 * h * w, before.begin()));
    EXPECT_TRUE(All(0, 3 * h, 400, 3 * h + 6, 0x0000FF));
    REWRITEPIC(hwnd);
    // Compares the three full lines only; the coloured strip is not part of this check.
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 3 * h * w, Pixels().begin()));
}

TEST_F(Scrolling, TheMarkIndicatorTravelsWithItsLine) {
    ASSERT_EQ(Relate("one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\r\n", 20, 3), 34);
    ASSERT_EQ(MARKLINE(hwnd, 2), 2);
    // Samples the top pixel row of line `n`, one character in from the left; black there means the
    // indicator is drawn.
    auto marked = [&](int n) { return Px(charWidth, (n - 1) * lineHeight) == 0; };
    EXPECT_TRUE(marked(2));
    SCROLLFILEFWD(hwnd);
    EXPECT_TRUE(marked(1)) << "moved with the pixels";
    EXPECT_FALSE(marked(2));
    SCROLLFILEFWD(hwnd);
    EXPECT_FALSE(marked(1));
    SCROLLFILEBWD(hwnd);
    EXPECT_TRUE(marked(1)) << "back into view at the top";
    SCROLLFILEBWD(hwnd);
    EXPECT_TRUE(marked(2));
    // Starts the page at "three", so the marked "two" is off screen and has to be painted with its
    // mark when the next move brings it in.
    SETFILEPOSTO(hwnd, 11);
    SCROLLFILEBWD(hwnd);
    EXPECT_TRUE(marked(1));
    // The page now shows "two", "three" and "four", so this marks "four".
    MARKLINE(hwnd, 3);
    SETFILEPOSTO(hwnd, 1);
    SCROLLFILEFWD(hwnd); // "four" comes in at the bottom
    EXPECT_TRUE(marked(3));
}

TEST_F(Scrolling, ALastLineWithoutCrLfEndsAtFileSizePlusThree) {
    ASSERT_EQ(Relate("ab\r\ncd", 10, 1), 6);
    // "cd" starts at 5, and the end is counted as if a CR LF followed: 5 + 2 + 2 = 9, which is the
    // size 6 plus 3.
    EXPECT_EQ(SCROLLFILEFWD(hwnd), 9);
    EXPECT_EQ(HostText(GETLINETEXT(hwnd, 1)), "cd        ");
    EXPECT_EQ(SCROLLFILEFWD(hwnd), 9) << "past the end nothing moves";
    EXPECT_EQ(SCROLLFILEFWDPAGE(hwnd), 9);
}

TEST_F(Scrolling, AForwardMoveOverALongLineShowsOneByteLessThanTheWidth) {
    // LineWidth - 1 shown, NextPos advances LineWidth + 1.
    ASSERT_EQ(Relate("ab\r\n0123456789ABC\r\nz\r\n", 10, 1), 22);
    // The long line starts at 5, so NextPos becomes 5 + 11 = 16, the position of the "B". Bytes 5
    // to 13 are the ones shown.
    EXPECT_EQ(SCROLLFILEFWD(hwnd), 16);
    EXPECT_EQ(HostText(GETLINETEXT(hwnd, 1)), "012345678 ");
}

TEST_F(Scrolling, AtTheTopOfTheFileTheBackwardMovesKeepThePage) {
    ASSERT_EQ(Relate("ab\r\ncd\r\nef\r\n", 10, 2), 12);
    auto before = Pixels();
    EXPECT_EQ(SCROLLFILEBWD(hwnd), 1);
    EXPECT_EQ(Pixels(), before);
    // The line move returns the top position, but the page move returns NextPos: 9, the start of
    // the third line.
    EXPECT_EQ(SCROLLFILEBWDPAGE(hwnd), 9);
    EXPECT_EQ(GETLINEPOS(hwnd, 1), 1);
}

TEST_F(Scrolling, BackwardFromAPagePastTheEndReachesTheLastLines) {
    ASSERT_EQ(Relate("ab\r\ncd\r\nef\r\n", 10, 2), 12);
    EXPECT_EQ(SETFILEPOSTO(hwnd, 13), 13);
    EXPECT_EQ(SCROLLFILEBWD(hwnd), 5) << "the second-to-last line becomes the top";
    EXPECT_EQ(GETLINEPOS(hwnd, 2), 11);
    EXPECT_EQ(HostText(GETLINETEXT(hwnd, 2)), std::string(10, ' '));
    EXPECT_EQ(GETNEXTFILEPOS(hwnd), 13);
    EXPECT_EQ(SETFILEPOSTO(hwnd, 13), 13);
    // The page move fills the page with "cd" and "ef", so NextPos is again one past the 12 bytes.
    EXPECT_EQ(SCROLLFILEBWDPAGE(hwnd), 13);
    EXPECT_EQ(GETLINEPOS(hwnd, -1), 9) << "the page ends with the last line";
}

TEST_F(Scrolling, AOneLinePageMovesByLinesAndRefusesOrKeepsPageMoves) {
    ASSERT_EQ(Relate("ab\r\ncd\r\nef\r\n", 10, 1), 12);
    EXPECT_EQ(SCROLLFILEFWD(hwnd), 9);
    EXPECT_EQ(SCROLLFILEBWD(hwnd), 1);
    EXPECT_EQ(SCROLLFILEFWDPAGE(hwnd), -2);
    // At the top already, the page stays on "ab" and the result is its NextPos, 5.
    EXPECT_EQ(SCROLLFILEBWDPAGE(hwnd), 5);
    EXPECT_EQ(GETLINEPOS(hwnd, 1), 1);
}

TEST_F(Scrolling, WithLfLineEndsTheBackwardMoveAddsABlankLineAtTheTopLine) {
    ASSERT_EQ(Relate("ab\ncd\nef\n", 20, 2), 9);
    SETFILEPOSTO(hwnd, 4);
    // The file has LF alone. The move gives back the old top, 4, and not 1 where "ab" starts, and
    // the new top line is blank.
    EXPECT_EQ(SCROLLFILEBWD(hwnd), 4);
    EXPECT_EQ(GETLINEPOS(hwnd, 1), 4);
    EXPECT_EQ(HostText(GETLINETEXT(hwnd, 1)), std::string(20, ' '));
}

TEST_F(Scrolling, PageWithoutLinesBelowTheTopCannotMoveForward) {
    ASSERT_EQ(Relate("ab\r\ncd\r\nef\r\ngh\r\n", 10, 3), 16);
    ASSERT_EQ(truncate(path.c_str(), 4), 0); // the file shrinks under the view
    // Only "ab" and its CR LF are left, so the page has one line and NextPos is 5. No lower line
    // exists to become the next top, hence the -2 below.
    EXPECT_EQ(SETFILEPOSTO(hwnd, 1), 5);
    EXPECT_EQ(SCROLLFILEFWDPAGE(hwnd), -2);
}

TEST_F(Scrolling, FailedMovesLeaveWhatTheyMust) {
    ASSERT_EQ(Relate("ab\r\ncd\r\nef\r\ngh\r\nij\r\n", 10, 2), 20);
    SETFILEPOSTO(hwnd, 9);
    const auto pixels = Pixels();
    const uint16_t set = View().ActiveSet;
    const int32_t next = GETNEXTFILEPOS(hwnd);
    // Backward: the search fails, nothing changes, NextPos included.
    w16FailReads(1);
    EXPECT_EQ(SCROLLFILEBWD(hwnd), -2);
    // ActiveSet shows whether the view switched pages: it stays the same after the failed backward
    // move and differs after the failed forward one.
    EXPECT_EQ(View().ActiveSet, set);
    EXPECT_EQ(GETNEXTFILEPOS(hwnd), next);
    EXPECT_EQ(Pixels(), pixels);
    w16FailAllocation(1);
    // The backward search reports a failed allocation as -2 too, while SETFILEPOS reports one as
    // -3.
    EXPECT_EQ(SCROLLFILEBWD(hwnd), -2);
    EXPECT_EQ(GETNEXTFILEPOS(hwnd), next);
    // Forward: the page has moved, its new bottom line is blank and NextPos stays.
    w16FailReads(1);
    EXPECT_EQ(SCROLLFILEFWD(hwnd), -2);
    EXPECT_NE(View().ActiveSet, set);
    EXPECT_EQ(GETNEXTFILEPOS(hwnd), next);
    EXPECT_EQ(GETLINEPOS(hwnd, 2), next);
    EXPECT_EQ(HostText(GETLINETEXT(hwnd, 2)), std::string(10, ' '));
    // Page moves: the fill's status.
    w16FailReads(1);
    EXPECT_EQ(SCROLLFILEFWDPAGE(hwnd), -2);
    w16FailReads(1);
    EXPECT_EQ(SETFILEPOSTO(hwnd, 1), -2);
    // A failed backward page search counts as reaching the top.
    SETFILEPOSTO(hwnd, 9);
    w16FailReads(1);
    // The page is filled from position 1 instead, and the 9 returned is its NextPos after "ab" and
    // "cd".
    EXPECT_EQ(SCROLLFILEBWDPAGE(hwnd), 9);
    EXPECT_EQ(GETLINEPOS(hwnd, 1), 1);
    for (auto* move : {SCROLLFILEFWD, SCROLLFILEBWD, SCROLLFILEFWDPAGE, SCROLLFILEBWDPAGE})
        EXPECT_EQ(move(999), -4);
}

TEST_F(Scrolling, PositioningTable) {
    const std::string three = "ab\r\ncd\r\nef\r\n";
    struct Case {
        bool exact; // SETFILEPOSTO, else SETFILEPOS
        int32_t position;
        int32_t result;
        int32_t top;
    };
    // In a file with line starts 1, 5 and 9, SETFILEPOS moves back to an earlier line start: 8 and
    // 9 both give top 5, and 7 still gives 1. SETFILEPOSTO takes the position as it is, so 6
    // starts in the middle of "cd". A top of 0 means an empty page, and values below 1 act as 1.
    const Case cases[] = {
        {false, 1, 9, 1},  {false, 0, 9, 1},    {false, -5, 9, 1},  {false, 2, 9, 1},
        {false, 5, 9, 1},  {false, 6, 9, 1},    {false, 7, 9, 1},   {false, 8, 13, 5},
        {false, 9, 13, 5}, {false, 13, 13, 0},  {false, 15, 13, 0}, {false, 23, -2, 1},
        {true, 1, 9, 1},   {true, 0, 9, 1},     {true, -3, 9, 1},   {true, 6, 13, 6},
        {true, 13, 13, 0}, {true, 100, 100, 0},
    };
    for (const Case& c : cases) {
        // Relates afresh for each row, so the failing row's top of 1 is that of a new page and not
        // one left by the row before.
        ASSERT_EQ(Relate(three, 10, 2), 12);
        const int32_t r = c.exact ? SETFILEPOSTO(hwnd, c.position) : SETFILEPOS(hwnd, c.position);
        EXPECT_EQ(r, c.result) << (c.exact ? "SETFILEPOSTO " : "SETFILEPOS ") << c.position;
        EXPECT_EQ(GETLINEPOS(hwnd, 1), c.top) << c.position;
    }
    ASSERT_EQ(Relate(three, 10, 2), 12);
    SETFILEPOSTO(hwnd, 6);
    EXPECT_EQ(HostText(GETLINETEXT(hwnd, 1)), "d         ") << "the rest of the line";
}

TEST_F(Scrolling, AFailedPositioningLeavesThePageItHad) {
    ASSERT_EQ(Relate("ab\r\ncd\r\nef\r\n", 10, 2), 12);
    SETFILEPOSTO(hwnd, 5);
    const auto pixels = Pixels();
    // A position this far past the end fails before the page is touched, so top, NextPos and
    // pixels all stay.
    EXPECT_EQ(SETFILEPOS(hwnd, 23), -2);
    EXPECT_EQ(GETLINEPOS(hwnd, 1), 5);
    EXPECT_EQ(GETNEXTFILEPOS(hwnd), 13);
    EXPECT_EQ(Pixels(), pixels);
    w16FailAllocation(1);
    EXPECT_EQ(SETFILEPOS(hwnd, 9), -3);
    EXPECT_EQ(SETFILEPOS(999, 1), -4);
    EXPECT_EQ(SETFILEPOSTO(999, 1), -4);
}

TEST_F(Scrolling, PositioningAfterALeadingLfAndInsideALineTooLongForTheSpan) {
    ASSERT_EQ(Relate("\nab\r\n", 10, 2), 5);
    EXPECT_EQ(SETFILEPOS(hwnd, 2), 6);
    // Position 2 comes just after the leading LF, so the top is "ab" and not the empty first line.
    EXPECT_EQ(GETLINEPOS(hwnd, 1), 2);
    // The 16-byte line is too long for the width of 10, so the first fill gives -3, but the view
    // stays and can still be positioned.
    ASSERT_EQ(Relate("0123456789ABCDEF\r\nxy\r\n", 10, 2), -3);
    EXPECT_EQ(SETFILEPOS(hwnd, 19), 23);
    EXPECT_EQ(GETLINEPOS(hwnd, 1), 9) << "LineWidth bytes before the position";
    EXPECT_EQ(GETLINEPOS(hwnd, 2), 19);
}
