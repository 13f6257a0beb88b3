#include <sys/stat.h>
#include <unistd.h>

#include "view_fixture.h"
#include "w16_test.h"

using namespace lptest;
using namespace linepane;

namespace {

const std::string kThree = "ab\r\ncd\r\nef\r\n"; // lines at 1, 5 and 9

class Copying : public ViewTest {
  protected:
    // The clipboard's block outlives the views: empty it around every test.
    void SetUp() override {
        ClearClipboard();
        ViewTest::SetUp();
    }
    void TearDown() override {
        ClearClipboard();
        ViewTest::TearDown();
    }
    // Relates content, marks page line `mark` and copies to the clipboard up to position.
    std::string Clip(const std::string& content, int16_t mark, int32_t position,
                     int16_t lineWidth = 20) {
        Relate(content, lineWidth, 4);
        EXPECT_EQ(MARKLINE(hwnd, mark), mark);
        COPYTOCLIP(hwnd, position);
        const char* text = w16ClipboardText();
        return text ? text : "<none>";
    }
};

} // namespace

TEST_F(Copying, ASecondViewCopiesItsOwnRange) {
    // The second record of the table lies at an odd offset: its fields are misaligned.
    const uint16_t first = Window(2);
    const std::string other = dir.Write("other.txt", "other\r\n");
    ASSERT_EQ(RELATEFILETOPIC(other.c_str(), first, 20), 7);
    ASSERT_EQ(Clip("ab\r\ncd\r\n", 1, 5), "ab\r\ncd");
    EXPECT_EQ(FindViewSlot(hwnd), &g_ViewTable[1]);
    ClearClipboard();
}

TEST_F(Copying, RangeRunsFromTheMarkToTheEndOfTheFarLine) {
    struct Case {
        std::string content;
        int16_t mark;
        int32_t position;
        std::string copied;
    };
    const Case cases[] = {
        {kThree, 1, 9, "ab\r\ncd\r\nef"},
        {kThree, 1, 5, "ab\r\ncd"},
        {kThree, 1, 1, "ab"},
        {kThree, 3, 1, "ab\r\ncd\r\nef"}, // the mark may be the far end
        {kThree, 1, 6, "ab\r\ncd"},       // inside the far line: to its CR
        {kThree, 3, 2, "b\r\ncd\r\nef"},  // inside the near line: from the position
        {kThree, 1, 0, "ab"},             // below 1 counts as 1
        {kThree, 2, -7, "ab\r\ncd"},
        {kThree, 1, 400, "ab\r\ncd\r\nef\r"}, // beyond the file: FileSize, its LF left out
        {"ab\r\n\r\ncd\r\n", 1, 5, "ab\r\n"}, // the far end on an empty line
        {"ab\r\ncd", 1, 5, "ab\r\nc"},        // a last line without CR LF: one byte short
        {"ab\r\n\r\ncd\r\n", 2, 5, ""},       // mark and position on one empty line
    };
    for (const Case& c : cases) {
        ClearClipboard();
        EXPECT_EQ(Clip(c.content, c.mark, c.position), c.copied)
            << "mark line " << c.mark << ", position " << c.position;
    }
    // A far line of LineWidth bytes or more: only LineWidth - 1 of them.
    ClearClipboard();
    EXPECT_EQ(Clip("0123456789ABCDEF\r\n", 1, 1, 10), "012345678");
}

TEST_F(Copying, TheClipboardTakesTheBlockOfExactlyTheRangePlusOne) {
    const int before = w16LiveBlocks();
    EXPECT_EQ(Clip(kThree, 1, 5), "ab\r\ncd");
    uint16_t h = GetClipboardData(CF_TEXT);
    EXPECT_EQ(GlobalSize(h), 7u);
    EXPECT_EQ(w16BlockFlags(h), 0x2042);
    EXPECT_EQ(w16LiveBlocks(), before + 4 + 1) << "the view's four and the clipboard's one";
    EXPECT_EQ(View().MarkPos, 1) << "copying leaves the view as it was";
    ClearClipboard();
}

TEST_F(Copying, NothingIsCopiedWithoutMarkOrView) {
    ClearClipboard();
    Relate(kThree, 20, 4);
    COPYTOCLIP(hwnd, 9);
    EXPECT_EQ(w16ClipboardText(), nullptr);
    COPYTOFILE(hwnd, dir.File("out.txt").c_str(), 9);
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.txt")));
    COPYTOCLIP(999, 9);
    COPYTOFILE(999, dir.File("out.txt").c_str(), 9);
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.txt")));
}

TEST_F(Copying, NoMemoryBeepsAndShowsTheMessageOnce) {
    Relate(kThree, 20, 4);
    MARKLINE(hwnd, 1);
    const int boxes = w16MessageBoxCount(), beeps = w16BeepCount(), before = w16LiveBlocks();
    w16FailAllocation(1);
    COPYTOCLIP(hwnd, 9);
    EXPECT_EQ(w16MessageBoxCount(), boxes + 1);
    EXPECT_EQ(w16BeepCount(), beeps + 1);
    EXPECT_STREQ(w16LastMessageBoxText(), "Unable to obtain memory for copy operation.");
    EXPECT_STREQ(w16LastMessageBoxCaption(), "Copy Function");
    EXPECT_EQ(w16LastMessageBoxType(), 0x30);
    EXPECT_EQ(w16LiveBlocks(), before);
    // The clipboard cannot be opened: the block is released.
    w16FailClipboardOpen(1);
    COPYTOCLIP(hwnd, 9);
    EXPECT_EQ(w16LiveBlocks(), before);
    // The range cannot be read.
    w16FailReads(2);
    COPYTOCLIP(hwnd, 9);
    EXPECT_EQ(w16LiveBlocks(), before);
}

TEST_F(Copying, AppendsGoAfterALineEndAndNeverLoseEarlierContent) {
    Relate(kThree, 20, 4);
    MARKLINE(hwnd, 2);
    const std::string out = dir.File("out.txt");
    COPYTOFILE(hwnd, out.c_str(), 5);
    COPYTOFILE(hwnd, out.c_str(), 1);
    COPYTOFILE(hwnd, out.c_str(), 9);
    EXPECT_EQ(ReadAll(out), "cd\r\nab\r\ncd\r\ncd\r\nef");
    // A failed or short write of the range takes the append back.
    for (auto arm : {+[] { w16FailWrites(2); }, +[] { w16ShortWrites(2); }}) {
        arm();
        COPYTOFILE(hwnd, out.c_str(), 9);
        EXPECT_EQ(ReadAll(out), "cd\r\nab\r\ncd\r\ncd\r\nef");
    }
    // A new file that cannot be written whole is not left behind.
    w16FailWrites(1);
    COPYTOFILE(hwnd, dir.File("new.txt").c_str(), 9);
    EXPECT_FALSE(std::filesystem::exists(dir.File("new.txt")));
    EXPECT_EQ(w16OpenFiles(), files + 1);
}

TEST_F(Copying, EmptyRangeWritesOnlyTheLineEndOrAnEmptyFile) {
    Relate("ab\r\n\r\ncd\r\n", 20, 4);
    MARKLINE(hwnd, 2);
    const std::string existing = dir.Write("e.txt", "old");
    COPYTOFILE(hwnd, existing.c_str(), 5);
    EXPECT_EQ(ReadAll(existing), "old\r\n");
    COPYTOFILE(hwnd, dir.File("n.txt").c_str(), 5);
    EXPECT_TRUE(std::filesystem::exists(dir.File("n.txt")));
    EXPECT_EQ(ReadAll(dir.File("n.txt")), "");
}

TEST_F(Copying, TargetsThatCannotBeOpenedForWritingAreLeftAlone) {
    Relate(kThree, 20, 4);
    MARKLINE(hwnd, 1);
    const std::string target = dir.Write("ro.txt", "precious");
    w16FailOpen(1); // an open refused for a reason other than a missing file
    COPYTOFILE(hwnd, target.c_str(), 9);
    EXPECT_EQ(ReadAll(target), "precious");
    COPYTOFILE(hwnd, dir.File("").c_str(), 9); // a folder
    if (geteuid() != 0) {                      // root may write a read-only file
        chmod(target.c_str(), 0444);
        COPYTOFILE(hwnd, target.c_str(), 9);
        EXPECT_EQ(ReadAll(target), "precious");
    }
    COPYTOFILE(hwnd, dir.File("no/such/folder/x.txt").c_str(), 9);
    EXPECT_FALSE(std::filesystem::exists(dir.File("no")));
    EXPECT_EQ(w16LiveBlocks(), blocks + 4);
}

TEST_F(Copying, RangesBeyondSixtyFourKilobytes) {
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) text += "line number " + std::to_string(i) + "\r\n";
    Relate(text, 40, 4);
    MARKLINE(hwnd, 1);
    const int32_t last = int32_t(text.rfind("line"));
    COPYTOCLIP(hwnd, last + 1);
    const std::string expected = text.substr(0, text.size() - 2);
    EXPECT_EQ(std::string(w16ClipboardText()), expected);
    COPYTOFILE(hwnd, dir.File("big.txt").c_str(), last + 3);
    EXPECT_EQ(ReadAll(dir.File("big.txt")), expected);
    ClearClipboard();
}
