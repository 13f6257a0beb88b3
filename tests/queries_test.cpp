/*
 * Checks what the query functions answer about a window's view: line numbers, line positions, line
 * text and chunks of the file. A test first relates content with a line width and a page height,
 * then queries the window and compares the answers, most of them from tables. Failures of
 * allocation, reading and the host's string creation are forced as well, and a large random file
 * is read back chunk by chunk.
 */
#include <random>

#include "view_fixture.h"
#include "w16_test.h"

using namespace lptest;
using namespace linepane;

namespace {
class Queries : public ViewTest {};
} // namespace

TEST_F(Queries, WindowWithoutViewGetsTheDocumentedAnswers) {
    EXPECT_EQ(GETFILESIZE(555), 0);
    EXPECT_EQ(GETNEXTFILEPOS(555), -4);
    EXPECT_EQ(GETLINENBR(555, 10), 0);
    EXPECT_EQ(GETLINEPOS(555, 1), 0);
    EXPECT_EQ(HostText(GETLINETEXT(555, 1)), "");
    EXPECT_EQ(HostText(READBUFFER(555, 100, 1)), "");
    EXPECT_EQ(GETNEXTFILEPOS(0), -4);
}

TEST_F(Queries, LineNumberUnderAPixelRow) {
    ASSERT_EQ(Relate("a\r\nb\r\nc\r\n", 10, 3), 9);
    const int h = lineHeight;
    struct Case {
        int y, line;
    };
    for (Case c : {Case{0, 1}, Case{h - 1, 1}, Case{h, 2}, Case{2 * h, 3}, Case{3 * h + 5, 3},
                   Case{30000, 3}, Case{-1, 1}, Case{-(h - 1), 1}, Case{-h, 0},
                   Case{-(2 * h - 1), 0}, Case{-2 * h, -1}}) {
        EXPECT_EQ(GETLINENBR(hwnd, int16_t(c.y)), c.line) << c.y;
    }
}

TEST_F(Queries, LinePositionAndTextOfAPageLine) {
    ASSERT_EQ(Relate("first\r\n\r\nthird\r\n", 8, 5), 16);
    struct Case {
        int16_t n;
        int32_t pos;
        std::string text;
    };
    const Case cases[] = {{1, 1, "first   "}, {2, 8, "        "}, {3, 10, "third   "},
                          {4, 0, ""},         {5, 0, ""},         {-1, 0, ""},
                          {0, -5, ""},        {6, -5, ""},        {-30000, 0, ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(GETLINEPOS(hwnd, c.n), c.pos) << c.n;
        EXPECT_EQ(HostText(GETLINETEXT(hwnd, c.n)), c.text) << c.n;
    }
    ASSERT_EQ(Relate("only\r\n", 8, 1), 6);
    EXPECT_EQ(GETLINEPOS(hwnd, -1), 1) << "a negative line is the last one";
    EXPECT_EQ(HostText(GETLINETEXT(hwnd, -7)), "only    ");
}

TEST_F(Queries, ReadBufferChunksEndAfterTheLastLf) {
    const std::string text = "ab\r\ncd\r\nno line end";
    ASSERT_EQ(Relate(text, 20, 2), 19);
    struct Case {
        int16_t size;
        int32_t pos;
        std::string chunk;
    };
    // A size of 4 or more reads one byte less: 6 reads "ab\r\nc" and cuts it after the LF. Sizes
    // below 4 read a larger default amount, positions below 1 start at 1, and a chunk without an
    // LF comes back whole.
    const Case cases[] = {
        {100, 1, "ab\r\ncd\r\n"},  {6, 1, "ab\r\n"},         {4, 1, "ab\r"}, // size 4: 3 bytes
        {0, 1, "ab\r\ncd\r\n"},    {-9, 1, "ab\r\ncd\r\n"},  {3, 1, "ab\r\ncd\r\n"},
        {100, 9, "no line end"},   {100, 19, "d"},           {100, 20, ""},
        {100, -4, "ab\r\ncd\r\n"}, {100, 0, "ab\r\ncd\r\n"}, {5, 8, "\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HostText(READBUFFER(hwnd, c.size, c.pos)), c.chunk) << c.size << "@" << c.pos;
}

TEST_F(Queries, ReadBufferLooksForLfOnlyBeforeAZeroByte) {
    // The page fill stops at the zero byte too, but the view stays related.
    ASSERT_EQ(Relate(std::string("a\nb\0c\nd", 7), 20, 1), -3);
    // The LF at byte 6 follows the zero at byte 4, so the cut is after the LF at byte 2.
    EXPECT_EQ(HostText(READBUFFER(hwnd, 100, 1)), "a\n");
    // An LF after the first zero byte does not count: every byte read is returned.
    ASSERT_EQ(Relate(std::string("ab\0c\nd", 6), 20, 1), -3);
    EXPECT_EQ(HostText(READBUFFER(hwnd, 100, 1)), std::string("ab\0c\nd", 6));
}

TEST_F(Queries, ReadBufferFailuresGiveAnEmptyString) {
    ASSERT_EQ(Relate("abc\r\n", 20, 1), 5);
    w16FailAllocation(1);
    EXPECT_EQ(HostText(READBUFFER(hwnd, 100, 1)), "");
    w16FailReads(1);
    EXPECT_EQ(HostText(READBUFFER(hwnd, 100, 1)), "");
    // Each forced failure lasts for one call and leaves the view usable.
    EXPECT_EQ(HostText(READBUFFER(hwnd, 100, 1)), "abc\r\n");
}

namespace {
// A host whose string creation answers 0.
uint32_t NoStringsHost(uint16_t service, const uint32_t* args) {
    // The dispatcher gets the service number times 4, whereas vbHostCalls takes it plain.
    return service == VB_CREATE_STRING * 4 ? 0 : vbDefaultDispatcher(service, args);
}
} // namespace

TEST_F(Queries, ReadBufferReturnsTheHostsAnswerAsItStands) {
    ASSERT_EQ(Relate("abc\r\n", 20, 1), 5);
    // Clears the count so that it covers the single READBUFFER call below.
    vbResetHostCalls();
    vbSetDispatcher(NoStringsHost);
    const uint32_t chunk = READBUFFER(hwnd, 100, 1);
    vbSetDispatcher(nullptr);
    EXPECT_EQ(chunk, 0u);
    EXPECT_EQ(vbHostCalls(VB_CREATE_STRING), 1u) << "one string asked for, no second one";
}

TEST_F(Queries, ReadingPieceByPieceReproducesTheFile) {
    std::mt19937 rng(7);
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        int length = std::uniform_int_distribution<int>(0, 80)(rng);
        for (int k = 0; k < length; ++k)
            text += char(std::uniform_int_distribution<int>(32, 126)(rng));
        text += "\r\n";
    }
    ASSERT_EQ(Relate(text, 100, 4), int32_t(text.size()));
    std::string copy;
    int32_t pos = 1;
    int calls = 0;
    while (true) {
        std::string chunk = HostText(READBUFFER(hwnd, 4096, pos));
        if (chunk.empty()) break;
        EXPECT_EQ(chunk.back(), '\n');
        copy += chunk;
        // The next read starts right after this chunk, at a line start. Lines have at most 82
        // bytes, so a read of 4095 holds an LF until the file ends.
        pos += int32_t(chunk.size());
        ++calls;
    }
    EXPECT_EQ(copy, text);
    EXPECT_GT(calls, int(text.size() / 4096));
}
