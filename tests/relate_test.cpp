/*
 * Checks how relating a text file to a window, and laying its page out again after a resize,
 * behave on success, on failure and at their limits. The tests make a window and a file through
 * the ViewTest fixture, call the library, and compare the returned status with the view record.
 * Where ownership matters they also compare the live blocks and open files with the fixture's
 * `blocks` and `files`, so anything left behind shows as a difference. An injected failure is
 * armed directly before the call it should hit, because set-up calls could use it up.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "fault_sweep.h"
#include "view_fixture.h"
#include "w16_test.h"

using namespace lptest;
using namespace linepane;

namespace {

class Relating : public ViewTest {
  protected:
    // Looks up the current `hwnd`, so a test that asks about a new window must assign it to `hwnd`
    // first.
    bool RecordFree() { return FindViewSlot(hwnd) == nullptr; }
    std::string content = "one\r\ntwo\r\nthree\r\n";
};

} // namespace

TEST_F(Relating, PaintsTheFirstPageOnAnErasedWindowAndReturnsTheSize) {
    hwnd = Window(3);
    w16SetWindowColors(hwnd, 0, 0x00FF00);
    path = dir.Write("a.txt", content);
    // Lines of 5, 5 and 7 bytes give the 17 returned. Positions count from 1, so the next one to
    // read is 18.
    ASSERT_EQ(RELATEFILETOPIC(path.c_str(), hwnd, 20), 17);
    EXPECT_EQ(GETFILESIZE(hwnd), 17);
    EXPECT_EQ(GETNEXTFILEPOS(hwnd), 18);
    EXPECT_EQ(Px(0, 0), 0x00FF00u) << "erased in the window's background";
    EXPECT_EQ(View().LineHeight, lineHeight);
    EXPECT_EQ(View().CharWidth, charWidth);
    EXPECT_EQ(View().ActiveSet, 0);
    // An open view owns four blocks; the working copies made while painting must be gone by now.
    EXPECT_EQ(w16LiveBlocks(), blocks + 4);
}

TEST_F(Relating, FailuresLeaveWhatTheTableSays) {
    // `related` and `newBlocks` tell what outlives the call. A failed open or size query leaves
    // nothing, while a failed read leaves the view with its four blocks and its open file.
    struct Case {
        const char* name;
        void (*arm)();
        int32_t status;
        bool related;
        int newBlocks;
    };
    const Case cases[] = {
        {"open", [] { w16FailOpen(1); }, -2, false, 0},
        {"size", [] { w16FailFileSize(1); }, -2, false, 0},
        {"read", [] { w16FailReads(1); }, -2, true, 4},
    };
    for (const Case& c : cases) {
        hwnd = Window(3);
        path = dir.Write("f.txt", content);
        c.arm();
        EXPECT_EQ(RELATEFILETOPIC(path.c_str(), hwnd, 20), c.status) << c.name;
        EXPECT_EQ(FindViewSlot(hwnd) != nullptr, c.related) << c.name;
        EXPECT_EQ(w16LiveBlocks(), blocks + c.newBlocks) << c.name;
        EXPECT_EQ(w16OpenFiles(), files + (c.related ? 1 : 0)) << c.name;
        if (c.related) {
            EXPECT_EQ(Px(0, 0), 0xFFFFFFu) << "nothing painted";
        }
        // Runs for the rows without a view too, so closing an unrelated window must not change the
        // block count.
        CLOSEPICFILE(hwnd);
        EXPECT_EQ(w16LiveBlocks(), blocks);
    }
    hwnd = Window(3);
    EXPECT_EQ(RELATEFILETOPIC(dir.File("missing.txt").c_str(), hwnd, 20), -2);
    EXPECT_EQ(RELATEFILETOPIC(nullptr, hwnd, 20), -2);
    EXPECT_TRUE(RecordFree());
}

TEST_F(Relating, EveryAllocationThatFailsEndsTheViewOrSkipsALine) {
    path = dir.Write("f.txt", content);
    // Allocations 1 to 4 are the page blocks: the view ends and leaves nothing. The later ones
    // are the working copies of the three lines painted: the view stays and a line is left out.
    // `done`: what the call returns when it succeeds (the size, or NextPos after a resize).
    int32_t done = 17;
    // Takes `done` by reference, so the second sweep can reuse it with another value. A view that
    // survives is closed here, which brings the next round back to the baseline.
    const auto check = [&](int n, int32_t status) {
        if (n <= 4) {
            EXPECT_EQ(status, LP_NO_MEMORY) << n;
            EXPECT_TRUE(RecordFree()) << n;
            EXPECT_EQ(w16LiveBlocks(), blocks) << n;
            EXPECT_EQ(w16OpenFiles(), files) << n;
        } else {
            EXPECT_EQ(status, done) << n;
            EXPECT_EQ(w16LiveBlocks(), blocks + 4) << n;
            CLOSEPICFILE(hwnd);
        }
    };
    EXPECT_EQ(SweepFaults(
                  w16FailAllocation, [&] { hwnd = Window(3); },
                  [&] { return RELATEFILETOPIC(path.c_str(), hwnd, 20); }, check),
              4 + 3);
    CLOSEPICFILE(hwnd);
    // The page reaches the end of the 17-byte file, so a resize returns 17 + 1.
    done = 18;
    EXPECT_EQ(SweepFaults(
                  w16FailAllocation, [&] { ASSERT_EQ(Relate(content, 20, 3), 17); },
                  [&] { return RESIZETEXTPIC(hwnd); }, check),
              4 + 3);
}

TEST_F(Relating, ALongLineOnAnEarlyPageLineFailsTheFillAndKeepsTheView) {
    hwnd = Window(3);
    path = dir.Write("long.txt", std::string(30, 'x') + "\r\nshort\r\n");
    // The 30 bytes do not fit a width of 20. Here -3 comes with a live view, while a refused width
    // gives -3 with none, so the status alone does not tell whether there is a view to close.
    EXPECT_EQ(RELATEFILETOPIC(path.c_str(), hwnd, 20), -3);
    EXPECT_FALSE(RecordFree());
    EXPECT_EQ(w16LiveBlocks(), blocks + 4);
}

TEST_F(Relating, UnusableLineWidthsAndWindowsAreRefused) {
    struct Case {
        int16_t lineWidth;
        int lines;
    };
    // Widths below 1, and pages whose text buffer would pass 65,535 bytes.
    for (Case c : {Case{0, 3}, Case{-5, 3}, Case{32767, 3}, Case{2000, 33}}) {
        hwnd = Window(c.lines);
        path = dir.Write("w.txt", content);
        EXPECT_EQ(RELATEFILETOPIC(path.c_str(), hwnd, c.lineWidth), -3) << c.lineWidth;
        EXPECT_TRUE(RecordFree());
        EXPECT_EQ(w16LiveBlocks(), blocks);
        EXPECT_EQ(w16OpenFiles(), files);
    }
    hwnd = Window(32);
    EXPECT_EQ(RELATEFILETOPIC(path.c_str(), hwnd, 2047), 17) << "2047 x 32 + 1 fits";
    EXPECT_EQ(RELATEFILETOPIC(path.c_str(), 0, 20), -1);
    EXPECT_EQ(RELATEFILETOPIC(path.c_str(), 4321, 20), -1) << "not a window";
    // The one good view holds the first record; the second being free shows that the two refused
    // calls claimed none.
    EXPECT_EQ(FindFreeViewSlot(), &g_ViewTable[1]);
}

TEST_F(Relating, FontsHigherThanAnyScreenAreMadeAtTheLargestSize) {
    hwnd = Window(2, 800);
    path = dir.Write("f.txt", content);
    for (int px : {32767, 8000, 513}) {
        ASSERT_EQ(w16SetWindowFont(hwnd, "DejaVu Sans Mono", px, 0, 0), 0) << px;
        EXPECT_EQ(RELATEFILETOPIC(path.c_str(), hwnd, 20), 17) << px;
        EXPECT_LE(View().LineHeight, 700) << px;
        EXPECT_EQ(View().PageLines, 1);
        CLOSEPICFILE(hwnd);
    }
}

TEST_F(Relating, FifosAreRefusedWithoutWaitingForTheirOtherEnd) {
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    alarm(20); // a call that waits for a writer ends the test program instead of hanging
    hwnd = Window(2);
    // Opening a FIFO normally blocks until its other end is opened, so the calls below that take a
    // file name are each given one.
    EXPECT_EQ(RELATEFILETOPIC(fifo.c_str(), hwnd, 20), LP_NO_FILE);
    EXPECT_EQ(TESTHIGHLIGHTS(fifo.c_str()), LP_NO_FILE);
    path = dir.Write("f.txt", content);
    ASSERT_EQ(RELATEFILETOPIC(path.c_str(), hwnd, 20), 17);
    uint32_t array = vbArrayCreate(1, 1);
    LOADHIGHLIGHTS(hwnd, fifo.c_str(), array);
    EXPECT_EQ(View().HighlightCount, 0);
    vbArrayFree(array);
    ASSERT_EQ(MARKLINE(hwnd, 1), 1);
    COPYTOFILE(hwnd, fifo.c_str(), 3);
    // Cancels the pending alarm, which would otherwise end the program during a later test.
    alarm(0);
    struct stat st;
    EXPECT_TRUE(stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_EQ(w16OpenFiles(), files + 1) << "only the related file is open";
    // Character devices read like files, as before.
    EXPECT_EQ(TESTHIGHLIGHTS("/dev/zero"), 0);
}

TEST_F(Relating, NineteenViewsAtMost) {
    path = dir.Write("a.txt", content);
    for (int i = 0; i < 19; ++i) {
        hwnd = Window(2);
        ASSERT_EQ(RELATEFILETOPIC(path.c_str(), hwnd, 10), 17) << i;
    }
    const int used = w16LiveBlocks();
    // The refused window has to be in `hwnd` before RecordFree is asked about it.
    hwnd = Window(2);
    EXPECT_EQ(RELATEFILETOPIC(path.c_str(), hwnd, 10), -1);
    EXPECT_EQ(w16LiveBlocks(), used);
    EXPECT_TRUE(RecordFree());
}

TEST_F(Relating, ASecondViewOfOneWindowTakesAnotherRecord) {
    ASSERT_EQ(Relate(content, 20, 3), 17);
    std::string other = dir.Write("b.txt", "bbbb\r\n");
    ASSERT_EQ(RELATEFILETOPIC(other.c_str(), hwnd, 20), 6);
    // The lookup by window gives the earlier record, so the 6-byte file answers only once that one
    // is closed.
    EXPECT_EQ(GETFILESIZE(hwnd), 17) << "the earlier record answers";
    CLOSEPICFILE(hwnd);
    EXPECT_EQ(GETFILESIZE(hwnd), 6);
}

TEST_F(Relating, ResizeKeepsTheTopLineAndFollowsSizeAndFont) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "line " + std::to_string(i) + "\r\n";
    ASSERT_EQ(Relate(text, 20, 3), int32_t(text.size()));
    View().NextPos = GETLINEPOS(hwnd, 2);
    ASSERT_EQ(FillPage(View()), Status::Ok);
    const int32_t top = GETLINEPOS(hwnd, 1);
    w16ResizeWindow(hwnd, 300, 6 * lineHeight);
    int32_t next = RESIZETEXTPIC(hwnd);
    EXPECT_EQ(View().PageLines, 6);
    EXPECT_EQ(GETLINEPOS(hwnd, 1), top);
    EXPECT_EQ(next, GETNEXTFILEPOS(hwnd));
    EXPECT_EQ(View().ClientWidth, 300);
    w16ResizeWindow(hwnd, 300, 2 * lineHeight);
    RESIZETEXTPIC(hwnd);
    EXPECT_EQ(View().PageLines, 2);
    EXPECT_EQ(GETLINEPOS(hwnd, 1), top);
    ASSERT_EQ(w16SetWindowFont(hwnd, "DejaVu Sans Mono", 32, 0, 0), 0);
    w16ResizeWindow(hwnd, 300, 600);
    RESIZETEXTPIC(hwnd);
    EXPECT_GT(View().LineHeight, lineHeight);
    EXPECT_GT(View().CharWidth, charWidth);
    EXPECT_EQ(GETLINEPOS(hwnd, 1), top);
    EXPECT_EQ(RESIZETEXTPIC(777), -4);
}

TEST_F(Relating, ResizeOfAPagePastTheEndGivesZero) {
    ASSERT_EQ(Relate(content, 20, 3), 17);
    // Position 40 lies beyond the 17 bytes, so the page has no lines and its top position is 0.
    View().NextPos = 40;
    ASSERT_EQ(FillPage(View()), Status::Ok);
    EXPECT_EQ(RESIZETEXTPIC(hwnd), 0);
    EXPECT_EQ(GETLINEPOS(hwnd, 1), 0);
}

TEST_F(Relating, ResizeFailuresReleaseOrKeepTheView) {
    ASSERT_EQ(Relate(content, 20, 3), 17);
    w16FailReads(1);
    EXPECT_EQ(RESIZETEXTPIC(hwnd), -2);
    EXPECT_FALSE(RecordFree());
    // A resize that would need more than 16-bit blocks is a failed measure too.
    ASSERT_EQ(Relate(content, 2000, 30), 17);
    // At width 2000, 30 lines need 60001 bytes and fit; 40 lines need 80001 and do not. Unlike the
    // failed read above, this ends the view.
    w16ResizeWindow(hwnd, 400, 40 * lineHeight);
    EXPECT_EQ(RESIZETEXTPIC(hwnd), -3);
    EXPECT_TRUE(RecordFree());
}
