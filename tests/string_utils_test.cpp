/*
 * Checks two text helpers: WORD, which answers the nth space-separated word as a host string, and
 * LASTOC, which answers the one-based position of the last match or 0. The local wrapper copies
 * each WORD result and frees the host string, so the tests can compare plain strings.
 */
#include <gtest/gtest.h>
#include <string>

#include "linepane.h"
#include "vbhost.h"
#include "w16.h"
#include "w16_test.h"

namespace {
std::string Word(const char* text, int16_t n) {
    uint32_t s = WORD(text, n);
    std::string out = vbStringBytes(s);
    vbStringFree(s);
    return out;
}
} // namespace

TEST(Word, TakesTheNthSpaceSeparatedWord) {
    struct Case {
        const char* text;
        int16_t n;
        const char* word;
    };
    // Only spaces separate words, so a tab stays inside one. A count of 0 gives empty, while a
    // negative one gives the first word if there is any.
    const Case cases[] = {
        {"alpha beta gamma", 2, "beta"},
        {"alpha beta gamma", 3, "gamma"},
        {"  first  second", 1, "first"}, // leading spaces, two between words
        {"  first  second", 2, "second"},
        {"  first  second", 3, ""}, // one more than there are words
        {"alpha beta", 0, ""},
        {"alpha beta", -3, "alpha"}, // n below 1 gives the first word
        {"    ", 1, ""},
        {"    ", -1, ""},
        {"", 1, ""},
        {"tab\tinside next", 1, "tab\tinside"},
        {"trailing   ", 1, "trailing"},
        {"x", 32767, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Word(c.text, c.n), c.word) << c.text << " / " << c.n;
}

TEST(Word, UsesAShortLivedWorkingCopyAndAnswersEmptyWithoutMemory) {
    int blocks = w16LiveBlocks();
    // The failure is used up by the first call, which answers empty; the second gets its memory
    // and gives it back.
    w16FailAllocation(1);
    EXPECT_EQ(Word("alpha beta", 1), "");
    EXPECT_EQ(Word("alpha beta", 1), "alpha");
    EXPECT_EQ(w16LiveBlocks(), blocks);
}

TEST(Word, EveryResultIsAHostStringFromTheCreateService) {
    vbResetHostCalls();
    Word("a b", 2);
    Word("a b", 5);
    Word("", 1);
    // Empty answers are created too, so the caller has a string to free in each case.
    EXPECT_EQ(vbHostCalls(VB_CREATE_STRING), 3u);
}

TEST(LastOccurrence, FindsTheLastByteOfTheCharacterText) {
    struct Case {
        const char* text;
        const char* character;
        int32_t position;
    };
    // An empty character text begins with its terminating zero, so the search finds the zero that
    // ends the text, at length + 1.
    const Case cases[] = {
        {"a.b.c.d", ".", 6}, // three occurrences: the third
        {"xabc", "x", 1},
        {"abc", "z", 0},
        {"path/to/file", "/xyz", 8}, // only the first character counts
        {"abc", "", 4},              // the terminating zero takes part
        {"", "", 1},
        {"", "a", 0},
        {"aAa", "A", 2}, // case is told apart
        {"aAa", "a", 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LASTOC(c.text, c.character), c.position) << c.text << " / " << c.character;
}

TEST(StringUtilities, TextsBeyondTheSixteenBitRangeGiveEmptyAndZero) {
    std::string longest(32766, 'a'); // its zero sits at position 32767: still in range
    std::string tooLong(32767, 'a'); // its zero would sit at 32768
    longest[5] = ' ';
    tooLong[5] = ' ';
    EXPECT_EQ(Word(longest.c_str(), 1), "aaaaa");
    EXPECT_EQ(LASTOC(longest.c_str(), "a"), 32766);
    EXPECT_EQ(LASTOC(longest.c_str(), ""), 32767);
    EXPECT_EQ(Word(tooLong.c_str(), 1), "");
    // The last "a" is at 32767, which would still fit, but the length of the text decides and the
    // answer is 0.
    EXPECT_EQ(LASTOC(tooLong.c_str(), "a"), 0);
    EXPECT_EQ(LASTOC(tooLong.c_str(), ""), 0);
}
