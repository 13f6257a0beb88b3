/*
 * Checks how one read of the file is cut into the lines of a page. The parameterized test relates
 * each content to a fresh view, which runs the first fill, then compares the status, line
 * positions, text slots and the position where the next page starts. The later tests call FillPage
 * and AllocPageBuffers directly on such a view, to cover starts outside the file, resized buffers
 * and a failed read. Positions count from 1, and an entry of 0 means that the page line holds
 * nothing from the file.
 */
#include "view_fixture.h"
#include "w16_test.h"

using namespace lptest;
using namespace linepane;

namespace {

struct FillCase {
    const char* name;
    std::string content;
    // Bytes per slot; lineWidth * lines is also the most that one fill reads, e.g. 10 * 3 = 30.
    int16_t lineWidth;
    int lines;
    int32_t status; // RELATEFILETOPIC: the file size, or the fill's status
    std::vector<int32_t> entries;
    std::vector<std::string> texts; // each slot's text before its trailing spaces
    // After a CR at position p this is p + 2, whatever byte stands at p + 1. After a line cut for
    // its length it is the line's start + lineWidth + 2.
    int32_t nextPos;
};

// Each line takes length + 2 bytes, so Lines(5, 9) starts its lines at 1, 12, 23, 34 and 45.
std::string Lines(int count, int length) {
    std::string s;
    for (int i = 0; i < count; ++i) s += std::string(size_t(length), char('a' + i)) + "\r\n";
    return s;
}

// Its CR is the 13th byte, one beyond the lineWidth + 2 = 12 bytes within which a line's CR is
// found; with 11 characters the CR would still be found.
const std::string kLong = "ABCDEFGHIJKL"; // LineWidth + 2 for width 10

std::vector<FillCase> Cases() {
    using S = std::string;
    return {
        {"CrLfLinesAllInTheData",
         "aaa\r\nbb\r\nc\r\nzzz\r\n",
         10,
         3,
         17,
         {1, 6, 10},
         {"aaa", "bb", "c"},
         13},
        {"NineCharacterLinesFillThirtyBytes",
         Lines(5, 9),
         10,
         3,
         55,
         {1, 12, 23},
         {S(9, 'a'), S(9, 'b'), S(7, 'c')},
         32},
        {"OnePageLineAndATwelveCharacterLine",
         "123456789012\r\n",
         10,
         1,
         14,
         {1},
         {"123456789"},
         12},
        {"LineOfWidthPlusOneLeavesItsLfToTheNextLine",
         "ABCDEFGHIJK\r\nxy\r\n",
         10,
         3,
         17,
         {1, 13, 0},
         {"ABCDEFGHIJ", "\nxy", ""},
         18},
        // The failing line's slot holds spaces; the later ones keep their zero bytes.
        {"LongerLineOnAnEarlierPageLineFails",
         kLong + "\r\nxy\r\n",
         10,
         3,
         -3,
         {1, 0, 0},
         {"ABCDEFGHIJ", "", S(10, '\0')},
         13},
        {"LongerLineOnTheLastPageLineIsCut",
         "ab\r\n" + kLong + "\r\n",
         10,
         2,
         18,
         {1, 5},
         {"ab", "ABCDEFGHIJ"},
         17},
        {"LfOnlyLineEndsFormOneLine",
         "ab\ncd\nef\n",
         10,
         3,
         9,
         {1, 0, 0},
         {"ab\ncd\nef\n", "", ""},
         12},
        {"ZeroByteInsideALineFails",
         S("ab\0cd\r\n", 7),
         10,
         3,
         -3,
         {0, 0, 0},
         {"", S(10, '\0'), S(10, '\0')},
         1},
        {"EmptyFile", "", 10, 3, 0, {0, 0, 0}, {"", "", ""}, 1},
        {"LastLineWithoutLineEnd", "ab\r\ncd", 10, 3, 6, {1, 5, 0}, {"ab", "cd", ""}, 9},
        {"LoneCrAtTheEnd", "ab\r\ncd\r", 10, 3, 7, {1, 5, 0}, {"ab", "cd", ""}, 9},
        {"FullReadReplacesTheLastByteWithTheCr",
         "abc\r\n0123456789ABCDEFGH",
         10,
         2,
         23,
         {1, 6},
         {"abc", "0123456789"},
         18},
        {"CrWithoutLfSkipsTheNextByte",
         "ab\rcd\r\nef\r\n",
         10,
         3,
         11,
         {1, 5, 8},
         {"ab", "d", "ef"},
         12},
        {"LfNotAfterCrIsText", "a\nb\r\nc\r\n", 10, 2, 8, {1, 6}, {"a\nb", "c"}, 9},
        {"LastLineEndingInCrLfEndsAtFileSizePlusOne",
         "ab\r\ncd\r\n",
         10,
         4,
         8,
         {1, 5, 0, 0},
         {"ab", "cd", "", ""},
         9},
        {"LongLineWithOnePageLineNeverFails",
         kLong + kLong + "\r\n",
         10,
         1,
         26,
         {1},
         {"ABCDEFGHI"},
         12},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in FillCase's namespace;
// without it a failure would print the parameter's raw bytes.
void PrintTo(const FillCase& c, std::ostream* os) {
    *os << c.name;
}

class PageFill : public ViewTest, public ::testing::WithParamInterface<FillCase> {};

} // namespace

TEST_P(PageFill, CutsTheReadIntoPageLines) {
    const FillCase& c = GetParam();
    ASSERT_EQ(Relate(c.content, c.lineWidth, c.lines), c.status);
    // Stops here on a mismatch, since the loop below indexes slots and texts by c.lines.
    ASSERT_EQ(View().PageLines, c.lines);
    EXPECT_EQ(Entries(), c.entries);
    for (int i = 0; i < c.lines; ++i) {
        std::string expected = c.texts[size_t(i)];
        // Pads short texts with spaces; the texts of ten zero bytes are already full width and
        // stay as they are.
        expected.resize(size_t(c.lineWidth), ' ');
        EXPECT_EQ(Slot(i + 1), expected) << "slot " << i + 1;
    }
    EXPECT_EQ(View().NextPos, c.nextPos);
    EXPECT_TRUE(BuffersTerminated());
}

// The names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Fixtures, PageFill, ::testing::ValuesIn(Cases()),
                         [](const auto& test) { return std::string(test.param.name); });

class Fill : public ViewTest {};

TEST_F(Fill, FromTheEndOfTheFileOrBeforeItsStartReadsNothing) {
    ASSERT_EQ(Relate("ab\r\ncd\r\n", 10, 3), 8);
    // 9 is the first position past the 8 bytes. The slots held "ab" and "cd" before, so the fill
    // has to clear the page even when it reads nothing.
    for (int32_t start : {9, 50, 0, -7}) {
        View().NextPos = start;
        ASSERT_EQ(FillPage(View()), Status::Ok);
        EXPECT_EQ(Entries(), (std::vector<int32_t>{0, 0, 0})) << start;
        EXPECT_EQ(Slots(), std::string(30, ' '));
        EXPECT_EQ(View().NextPos, start);
    }
}

TEST_F(Fill, AClientLowerThanOneLineGivesOnePageLine) {
    // Half a line of height would round down to no page lines at all.
    hwnd = Window(0, 200, lineHeight / 2);
    path = dir.Write("a.txt", "ab\r\ncd\r\n");
    ASSERT_EQ(RELATEFILETOPIC(path.c_str(), hwnd, 10), 8);
    EXPECT_EQ(View().PageLines, 1);
    // The 10-byte read covers both lines, but only the first is consumed, so the next page starts
    // at "cd".
    EXPECT_EQ(View().NextPos, 5);
}

TEST_F(Fill, ReallocationKeepsTheFirstLinesAndZeroFillsAddedOnes) {
    // Each line is 5 bytes, the same as a slot, so the first two lines start at 1 and 6 and own
    // the first 10 bytes of text.
    ASSERT_EQ(Relate(Lines(6, 3), 5, 4), 30);
    const auto entries = Entries(0);
    const std::string texts = Slots(0);
    // Fewer lines: the first ones stay.
    w16ResizeWindow(hwnd, 400, 2 * lineHeight);
    ASSERT_EQ(AllocPageBuffers(View()), Status::Ok);
    EXPECT_EQ(Entries(0), (std::vector<int32_t>(entries.begin(), entries.begin() + 2)));
    EXPECT_EQ(Slots(0), texts.substr(0, 10));
    // More lines: all old ones stay, the new ones hold zero bytes until the next fill.
    w16ResizeWindow(hwnd, 400, 5 * lineHeight);
    ASSERT_EQ(AllocPageBuffers(View()), Status::Ok);
    EXPECT_EQ(Entries(0), (std::vector<int32_t>{1, 6, 0, 0, 0}));
    EXPECT_EQ(Slots(0), texts.substr(0, 10) + std::string(15, '\0'));
    EXPECT_TRUE(BuffersTerminated());
    EXPECT_EQ(View().ClientWidth, 400);
}

TEST_F(Fill, ReadFailureChangesNothingInTheActiveSet) {
    ASSERT_EQ(Relate(Lines(6, 3), 5, 2), 30);
    const auto entries = Entries();
    const std::string texts = Slots();
    // Makes the next read fail. A fill that worked would have moved the page on to positions 11
    // and 16.
    w16FailReads(1);
    EXPECT_EQ(FillPage(View()), Status::NoFile);
    EXPECT_EQ(Entries(), entries);
    EXPECT_EQ(Slots(), texts);
    // Still the start of the third line, 1 + 2 * 5, so a later fill can try the same page again.
    EXPECT_EQ(View().NextPos, 11);
}
