/*
 * Checks which line start FindPreviousLine gives for a position and what it leaves in a ten-byte
 * slot. Each table case relates its content at line width 10, fills the slot with '#', makes the
 * call and compares result and slot. A separate test makes an allocation and then a read fail.
 */
#include "view_fixture.h"
#include "w16_test.h"

using namespace lptest;
using namespace linepane;

namespace {

struct PreviousCase {
    const char* name;
    std::string content;
    int32_t position;
    int32_t result;
    std::string text; // the slot's text before its trailing spaces; "#" = untouched
};

const std::string kThree = "ab\r\ncd\r\nef\r\n"; // lines at 1, 5 and 9; 12 bytes

// Positions count from 1, and the bytes that matter are the ten before the position. For 17 these
// are 7 to 16, so a longer line is given from 7; for 23 they are 13 to 22, past the 12 bytes of
// kThree, hence -2.
std::vector<PreviousCase> Cases() {
    return {
        {"PositionOneHasNothingBeforeIt", kThree, 1, -2, "#"},
        {"PositionTwoIsTheFirstLine", kThree, 2, 1, "a"},
        {"PositionTwoAfterALeadingLf", "\nab\r\n", 2, 2, ""},
        {"FirstByteOfALineFindsTheLineBefore", kThree, 5, 1, "ab"},
        {"InsideALine", kThree, 6, 1, "ab"},
        {"OnTheCrOfALine", kThree, 7, 1, "ab"},
        {"OnTheLfOfALineFindsThatLine", kThree, 8, 5, "cd"},
        {"FirstByteOfTheThirdLine", kThree, 9, 5, "cd"},
        {"JustPastTheEndOfAFileEndingInCrLf", kThree, 13, 13, ""},
        {"JustPastTheEndOfAFileWithoutLineEnd", "ab\r\ncd", 7, 5, "cd"},
        {"WithinLineWidthPastTheEnd", kThree, 15, 13, ""},
        {"LineWidthPastTheEndReadsNothing", kThree, 23, -2, "#"},
        {"LfOnlyLinesGiveThePositionItself", "ab\ncd\n", 4, 4, ""},
        {"ZeroByteEndsTheText", std::string("a\0b\r\ncd\r\n", 9), 6, 1, "a"},
        {"LineOfLineWidthMinusTwoFillsTheSpan", "12345678\r\nX", 11, 1, "12345678"},
        {"LineLongerThanTheSpanStartsInsideIt", "0123456789ABCDEF\r\nxy\r\n", 17, 7, "6789ABCDEF"},
        {"SpanShorterThanLineWidthNearTheStart", "abc\r\nd", 6, 1, "abc"},
    };
}

// GoogleTest finds this by the argument's namespace, so it must stay beside PreviousCase for
// failures to show the case name.
void PrintTo(const PreviousCase& c, std::ostream* os) {
    *os << c.name;
}

class PreviousLine : public ViewTest, public ::testing::WithParamInterface<PreviousCase> {};

} // namespace

TEST_P(PreviousLine, FindsTheStartOfTheLineBefore) {
    const PreviousCase& c = GetParam();
    Relate(c.content, 10, 1);
    ASSERT_NE(FindViewSlot(hwnd), nullptr);
    char slot[10];
    std::memset(slot, '#', sizeof slot);
    EXPECT_EQ(FindPreviousLine(View(), c.position, slot).Value(), c.result);
    std::string expected = c.text == "#" ? std::string(10, '#') : c.text;
    expected.resize(10, ' ');
    EXPECT_EQ(std::string(slot, 10), expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PreviousLine, ::testing::ValuesIn(Cases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(ViewTest, PreviousLineFailuresLeaveTheSlotUntouched) {
    ASSERT_EQ(Relate(kThree, 10, 1), 12);
    char slot[10];
    std::memset(slot, '#', sizeof slot);
    w16FailAllocation(1);
    EXPECT_EQ(FindPreviousLine(View(), 9, slot).status, Status::NoMemory);
    // NoFile can only come back if the allocation failure armed above was used up by the first
    // call.
    w16FailReads(1);
    EXPECT_EQ(FindPreviousLine(View(), 9, slot).status, Status::NoFile);
    EXPECT_EQ(std::string(slot, 10), std::string(10, '#'));
}
