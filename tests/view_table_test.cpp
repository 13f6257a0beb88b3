/*
 * Checks the table of view records behind the exported calls: what loading leaves in it, which
 * record a window number finds, and what releasing a record gives back. The tests write straight
 * into g_ViewTable and then go through LIBMAIN, FindViewSlot, CLOSEPICFILE or ReleaseViewSlot. The
 * table belongs to the whole process, so the fixture loads the library before a test and releases
 * all records after it.
 */
#include <cstring>
#include <gtest/gtest.h>

#include "linepane.h"
#include "test_files.h"
#include "view_slot.h"
#include "w16.h"
#include "w16_test.h"

using namespace linepane;

namespace {

// A free record is zero in every byte except for hFile, which is -1.
bool IsFree(const ViewSlot& v) {
    ViewSlot expected;
    // memset clears the padding too, which memcmp compares along with the fields.
    std::memset(&expected, 0, sizeof expected);
    expected.hFile = -1;
    return std::memcmp(&v, &expected, sizeof v) == 0;
}

// Stands in for relating a file: opens it and gives the record all six blocks.
void FillRecord(ViewSlot& v, uint16_t hwnd, const std::string& path) {
    OFSTRUCT of;
    v.hwnd = hwnd;
    v.hFile = OpenFile(path.c_str(), &of, OF_READ);
    for (uint16_t* h : {&v.hLinePos[0], &v.hLinePos[1], &v.hLineText[0], &v.hLineText[1],
                        &v.hHighlights, &v.hHighlightPool}) {
        *h = GlobalAlloc(0x2042, 64);
    }
    v.PageLines = 3;
    v.NextPos = 10;
}

class ViewTable : public ::testing::Test {
  protected:
    void SetUp() override { LIBMAIN(1, 1, 0, ""); }
    void TearDown() override {
        // Most records are free by now, so releasing a free one has to be harmless.
        for (ViewSlot& v : g_ViewTable) ReleaseViewSlot(v);
    }
    TempDir dir;
};

} // namespace

TEST_F(ViewTable, LoadFreesAllNineteenRecordsAndStoresTheLineEndPair) {
    // A used record and a wrong line-end byte show that LIBMAIN writes both, not that they were
    // right already.
    g_ViewTable[4].hwnd = 99;
    g_LineEnd[0] = 0;
    int unlocks = w16UnlockSegmentCalls();
    EXPECT_EQ(LIBMAIN(1, 1, 0x400, ""), 1);
    EXPECT_EQ(w16UnlockSegmentCalls(), unlocks + 1);
    for (const ViewSlot& v : g_ViewTable) EXPECT_TRUE(IsFree(v));
    EXPECT_EQ(std::size(g_ViewTable), 19u);
    EXPECT_EQ(g_LineEnd[0], 13);
    EXPECT_EQ(g_LineEnd[1], 10);
    EXPECT_EQ(LIBMAIN(1, 1, 0, ""), 1);
    EXPECT_EQ(w16UnlockSegmentCalls(), unlocks + 1) << "no local heap, no unlock";
    EXPECT_EQ(WEP(0), 1);
    EXPECT_EQ(___EXPORTEDSTUB(), 0);
}

TEST_F(ViewTable, FindReturnsTheEarliestRecordOfAWindowAndNothingForZero) {
    g_ViewTable[2].hwnd = 7;
    g_ViewTable[5].hwnd = 7;
    g_ViewTable[6].hwnd = 8;
    EXPECT_EQ(FindViewSlot(7), &g_ViewTable[2]);
    EXPECT_EQ(FindViewSlot(8), &g_ViewTable[6]);
    EXPECT_EQ(FindViewSlot(9), nullptr);
    EXPECT_EQ(FindViewSlot(0), nullptr) << "free records hold hwnd 0 but are no view";
    // One close releases one record, here number 2, the one FindViewSlot gave.
    EXPECT_EQ(CLOSEPICFILE(7), 0);
    EXPECT_EQ(FindViewSlot(7), &g_ViewTable[5]) << "the other record becomes the view";
}

TEST_F(ViewTable, ReleaseClosesTheFileFreesEveryBlockAndFreesTheRecord) {
    int blocks = w16LiveBlocks();
    int files = w16OpenFiles();
    FillRecord(g_ViewTable[3], 21, dir.Write("a.txt", "abc\r\n"));
    ASSERT_EQ(w16LiveBlocks(), blocks + 6);
    ASSERT_EQ(w16OpenFiles(), files + 1);
    EXPECT_EQ(CLOSEPICFILE(21), 0);
    EXPECT_TRUE(IsFree(g_ViewTable[3]));
    EXPECT_EQ(w16LiveBlocks(), blocks);
    EXPECT_EQ(w16OpenFiles(), files);
    EXPECT_EQ(CLOSEPICFILE(21), 0) << "closing twice is harmless";
    EXPECT_EQ(CLOSEPICFILE(0), 0);
    EXPECT_EQ(w16LiveBlocks(), blocks);
}

TEST_F(ViewTable, ReleaseOfARecordWithoutFileOrBlocksOnlyResetsIt) {
    ViewSlot& v = g_ViewTable[0];
    v.hwnd = 5;
    v.MarkPos = 40;
    int blocks = w16LiveBlocks();
    ReleaseViewSlot(v);
    EXPECT_TRUE(IsFree(v));
    EXPECT_EQ(w16LiveBlocks(), blocks);
}
