// Files at the largest sizes a view relates, and readers that must not read from wherever the
// file was read last.
#include <fcntl.h>
#include <unistd.h>

#include "view_fixture.h"

using namespace lptest;

namespace {

constexpr int kTailLines = 50;
constexpr int kLineBytes = 6; // "L000\r\n"

// A sparse file of `size` bytes whose last kTailLines * 6 bytes are CR LF lines; returns the
// position of the first of them.
int64_t WriteSparseWithTail(const std::string& path, int64_t size) {
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    EXPECT_GE(fd, 0);
    std::string tail;
    for (int k = 0; k < kTailLines; ++k) {
        char line[8];
        std::snprintf(line, sizeof line, "L%03d\r\n", k);
        tail += line;
    }
    const int64_t at = size - int64_t(tail.size());
    EXPECT_EQ(pwrite(fd, tail.data(), tail.size(), at), ssize_t(tail.size()));
    close(fd);
    return at + 1;
}

} // namespace

class LargeFile : public ViewTest {};

TEST_F(LargeFile, SizesAboveTheLargestPositionsAreRefused) {
    struct Case {
        int64_t size;
        int32_t related; // the first page is zero bytes: a related view whose fill failed
    } cases[] = {
        {int64_t(INT32_MAX) - 4, LP_NO_MEMORY},
        {int64_t(INT32_MAX) - 3, LP_NO_MEMORY}, // the largest: FileSize + 3 is INT32_MAX
        {int64_t(INT32_MAX) - 2, LP_NO_FILE},
        {int64_t(INT32_MAX) - 1, LP_NO_FILE},
        {int64_t(INT32_MAX), LP_NO_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string file = dir.File("big.txt");
        const int64_t first = WriteSparseWithTail(file, c.size);
        const uint16_t w = Window(4);
        ASSERT_EQ(RELATEFILETOPIC(file.c_str(), w, 10), c.related);
        if (c.related == LP_NO_FILE) {
            EXPECT_EQ(linepane::FindViewSlot(w), nullptr);
            continue;
        }
        hwnd = w;
        const int32_t size = GETFILESIZE(w);
        ASSERT_EQ(size, c.size);
        // The page at a line near the end shows what READBUFFER reads there.
        const int32_t at = int32_t(first + 40 * kLineBytes);
        EXPECT_EQ(SETFILEPOSTO(w, at), at + 4 * kLineBytes);
        EXPECT_EQ(HostText(GETLINETEXT(w, 1)).substr(0, 4), "L040");
        EXPECT_EQ(HostText(READBUFFER(w, 7, at)), "L040\r\n");
        // Forward line moves reach the end and stop there, within 32 bits.
        int32_t next = 0;
        int moves = 0;
        while ((next = SCROLLFILEFWD(w)) <= size && moves < 2 * kTailLines) ++moves;
        EXPECT_EQ(next, size + 1);
        EXPECT_EQ(SCROLLFILEFWD(w), size + 1) << "at the end nothing moves";
        EXPECT_EQ(SCROLLFILEFWDPAGE(w), size + 1);
        // Back from past the end, and positions at the top of the 32-bit range.
        EXPECT_EQ(SCROLLFILEBWD(w), size + 1 - 5 * kLineBytes) << "the line above the last page";
        EXPECT_GE(SCROLLFILEBWDPAGE(w), 1);
        EXPECT_EQ(SETFILEPOSTO(w, INT32_MAX), INT32_MAX) << "past the end: an empty page";
        EXPECT_EQ(GETLINEPOS(w, 1), 0);
        EXPECT_EQ(SETFILEPOS(w, INT32_MAX), size + 1) << "the last line ends within reach";
        EXPECT_EQ(GETLINEPOS(w, 1), 0);
        EXPECT_EQ(SETFILEPOS(w, size + 1), size + 1) << "the file ends in CR LF";
        EXPECT_EQ(GETLINEPOS(w, 1), 0);
        EXPECT_EQ(SETFILEPOS(w, size - kLineBytes), size + 1);
        EXPECT_EQ(GETLINEPOS(w, 1), size - 2 * kLineBytes + 1);
        MARKLINE(w, 1);
        COPYTOCLIP(w, INT32_MAX); // clamped to the last byte, the LF of the last line
        ASSERT_NE(w16ClipboardText(), nullptr);
        EXPECT_EQ(std::string(w16ClipboardText()), "L048\r\nL049\r");
        ClearClipboard();
        CLOSEPICFILE(w);
        hwnd = 0;
        unlink(file.c_str());
    }
}

TEST_F(LargeFile, ForwardMoveFromBeforeTheFileReadsNothing) {
    ASSERT_EQ(Relate("one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\r\n", 10, 2), 34);
    // The page past the end: every entry 0, so a resize leaves NextPos 0.
    EXPECT_EQ(SETFILEPOSTO(hwnd, 35), 35);
    EXPECT_EQ(HostText(READBUFFER(hwnd, 8, 11)), "three\r\n") << "the file was last read here";
    EXPECT_EQ(RESIZETEXTPIC(hwnd), 0);
    EXPECT_EQ(SCROLLFILEFWD(hwnd), 0) << "nothing is read before the file; NextPos stays";
    EXPECT_EQ(GETNEXTFILEPOS(hwnd), 0);
    EXPECT_EQ(HostText(GETLINETEXT(hwnd, 2)), "") << "the new bottom line is empty";
    EXPECT_EQ(Slot(2), std::string(10, ' '));
}
