/*
 * Exercises storing, saving, testing and loading a view's highlights through a file. The usual
 * path is an array of records handed to STOREHIGHLIGHTS, written by SAVEHIGHLIGHTS, its count read
 * back by TESTHIGHLIGHTS to size a new array, and that array filled by LOADHIGHLIGHTS. The fixture
 * owns the arrays and strings made along the way and frees them when a test ends. Other tests
 * break the write, the file's content, the array's bounds or an allocation, then check that the
 * old file survives or that the view ends up with no highlights and nothing leaked.
 */
#include <sys/stat.h>

#include "view_fixture.h"
#include "w16_test.h"

using namespace lptest;
using namespace linepane;

namespace {

// Tests add each array they create to `arrays` and each string a load hands them to `strings`;
// TearDown frees both lists. Array() adds its own, so only arrays and strings obtained in other
// ways need adding by hand.
class HighlightFile : public ViewTest {
  protected:
    void SetUp() override {
        ViewTest::SetUp();
        // The text is 10 + 2 + 5 + 2 = 19 bytes, counting both CR LF pairs.
        ASSERT_EQ(Relate("a KEY line\r\nplain\r\n", 20, 2), 19);
        file = dir.File("h.hl");
    }
    void TearDown() override {
        for (uint32_t a : arrays) vbArrayFree(a);
        for (uint32_t s : strings) vbStringFree(s);
        ViewTest::TearDown();
    }
    // Builds an array whose fields follow from the index, so a misplaced record shows. Array(1, 3,
    // {"ab", "", "cdefg"}) gives element 1 Column 11, WholeLine 1, colours 0xAA000001 and
    // 0x00BB0001, and the text "ab"; element 2 gets Column 12 and WholeLine 0. Indexes beyond the
    // words given get an empty string.
    uint32_t Array(int16_t lower, int16_t upper, std::vector<std::string> words = {}) {
        uint32_t a = vbArrayCreate(lower, upper);
        arrays.push_back(a);
        for (int i = lower; i <= upper; ++i) {
            std::string w = size_t(i - lower) < words.size() ? words[size_t(i - lower)] : "";
            HighlightEntry e{int16_t(i + 10),
                             int16_t(i % 2),
                             0xAA000000u + uint32_t(i),
                             0x00BB0000u + uint32_t(i),
                             vbStringCreate(w.data(), uint16_t(w.size())),
                             0};
            // The array element carries only the string's handle, so the fixture keeps a second
            // copy of it to free the string later.
            strings.push_back(e.Text);
            std::memcpy(vbArrayElement(a, int16_t(i)), &e, sizeof e);
        }
        return a;
    }
    // Returns a copy made with memcpy, so changing it leaves the array alone until the caller
    // copies it back, as LoadedHighlightsPaint does.
    HighlightEntry Element(uint32_t a, int16_t i) {
        HighlightEntry e;
        std::memcpy(&e, vbArrayElement(a, i), sizeof e);
        return e;
    }
    // Gives the view's stored records as raw bytes, so two tables can be compared whole. No
    // highlights gives an empty string, and the block is then not locked at all.
    std::string Table() {
        ViewSlot& v = View();
        if (!v.HighlightCount) return "";
        constexpr size_t kRecord = sizeof(HighlightEntry);
        std::string t(static_cast<const char*>(GlobalLock(v.hHighlights)),
                      size_t(v.HighlightCount) * kRecord);
        GlobalUnlock(v.hHighlights);
        // Text fields hold handles, which differ between a store and a load.
        for (int k = 0; k < v.HighlightCount; ++k)
            std::memset(&t[size_t(k) * kRecord + offsetof(HighlightEntry, Text)], 0, 4);
        return t;
    }
    std::string file;
    std::vector<uint32_t> arrays, strings;
};

// Low byte first, as the file's words are: Le16(3) is 03 00 and Le16(-3) is FD FF.
std::string Le16(int v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)};
}

} // namespace

TEST_F(HighlightFile, SavedFileIsCountRecordsPoolSizeAndPool) {
    STOREHIGHLIGHTS(hwnd, Array(1, 3, {"ab", "", "cdefg"}));
    SAVEHIGHLIGHTS(hwnd, file.c_str());
    const std::string bytes = ReadAll(file);
    // 2 bytes of count, 3 records of 18 bytes, 2 bytes of pool size and 10 of pool make 68. The
    // pool size therefore stands at 2 + 54 = 56 and the pool at 58.
    ASSERT_EQ(bytes.size(), 68u);
    EXPECT_EQ(bytes.substr(0, 2), Le16(3));
    // Each text takes its length plus a terminator, the empty one included: 3 + 1 + 6 = 10.
    EXPECT_EQ(bytes.substr(56, 2), Le16(10));
    EXPECT_EQ(bytes.substr(58), std::string("ab\0\0cdefg\0", 10));
    // The first record, byte for byte: Column 11, WholeLine 1, the colours, Text, PoolOffset 0.
    const unsigned char* r = reinterpret_cast<const unsigned char*>(bytes.data() + 2);
    EXPECT_EQ(r[0], 11);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(r[2], 1);
    const unsigned char* back = r + offsetof(HighlightEntry, BackColor);
    const unsigned char* color = r + offsetof(HighlightEntry, TextColor);
    // The colours are stored low byte first: 0xAA000001 becomes 01 00 00 AA, and 0x00BB0001
    // becomes 01 00 BB 00.
    EXPECT_EQ(std::vector<int>(back, back + 4), (std::vector<int>{1, 0, 0, 0xAA}));
    EXPECT_EQ(std::vector<int>(color, color + 4), (std::vector<int>{1, 0, 0xBB, 0}));
    uint32_t text;
    std::memcpy(&text, r + offsetof(HighlightEntry, Text), 4);
    EXPECT_EQ(text, strings[0]) << "the handle's value as the table held it";
    constexpr size_t kPoolOffset = offsetof(HighlightEntry, PoolOffset);
    // "ab" and its terminator fill pool bytes 0 to 2, so the second text starts at 3. That one is
    // a lone terminator, which puts the third at 4.
    EXPECT_EQ(bytes[2 + sizeof(HighlightEntry) + kPoolOffset], 3) << "the second's PoolOffset";
    EXPECT_EQ(bytes[2 + 2 * sizeof(HighlightEntry) + kPoolOffset], 4);
}

TEST_F(HighlightFile, SavingWithoutHighlightsTouchesNoFile) {
    SAVEHIGHLIGHTS(hwnd, file.c_str());
    EXPECT_FALSE(std::filesystem::exists(file));
    dir.Write("h.hl", "keep me");
    SAVEHIGHLIGHTS(hwnd, file.c_str());
    // A window with no view must leave the file alone too, just like a view with no highlights.
    SAVEHIGHLIGHTS(999, file.c_str());
    EXPECT_EQ(ReadAll(file), "keep me");
}

TEST_F(HighlightFile, AFailedSaveKeepsTheOldFileWhole) {
    STOREHIGHLIGHTS(hwnd, Array(1, 2, {"one", "two"}));
    SAVEHIGHLIGHTS(hwnd, file.c_str());
    const std::string good = ReadAll(file);
    // The table now differs from the saved one in count and texts, so any part of it that reached
    // the file would show against `good`.
    STOREHIGHLIGHTS(hwnd, Array(1, 3, {"x", "y", "z"}));
    // Through a new file renamed over the old one, and in place where a second link stands.
    for (bool linked : {false, true}) {
        // Made on the second round only. From then on h.hl and link.hl are one file under two
        // names, and replacing h.hl by a rename would split them.
        if (linked) std::filesystem::create_hard_link(file, dir.File("link.hl"));
        w16FailWrites(1);
        SAVEHIGHLIGHTS(hwnd, file.c_str());
        EXPECT_EQ(ReadAll(file), good) << linked << ": the write fails";
        // A short write stores part of the bytes and reports fewer than asked, so the save has to
        // compare the count written and not just look for -1.
        w16ShortWrites(1);
        SAVEHIGHLIGHTS(hwnd, file.c_str());
        EXPECT_EQ(ReadAll(file), good) << linked << ": the disk runs full";
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("")),
                                std::filesystem::directory_iterator()),
                  linked ? 3 : 2)
            << "no temporary file is left beside it (the related text and h.hl)";
    }
    EXPECT_EQ(ReadAll(dir.File("link.hl")), good);
    // No fault is armed now, so this save succeeds. Both names then give the new count of 3, which
    // means the shared file was rewritten in place; after a rename link.hl would still hold the
    // old count of 2.
    SAVEHIGHLIGHTS(hwnd, file.c_str());
    EXPECT_EQ(TESTHIGHLIGHTS(file.c_str()), 3);
    EXPECT_EQ(TESTHIGHLIGHTS(dir.File("link.hl").c_str()), 3) << "the link is kept";
}

TEST_F(HighlightFile, TestGivesTheCountWordOrMinusTwo) {
    struct Case {
        std::string content;
        int16_t result;
    };
    // The result is the file's first word as a signed number, whatever follows it: "AB" is 0x41 +
    // 0x42 * 256 = 65 + 16896 = 16961, and more bytes change nothing. Fewer than two bytes, or no
    // file, gives -2.
    for (const Case& c : {Case{"", -2}, Case{"A", -2}, Case{"AB", 16961}, Case{"ABCDEF", 16961},
                          Case{Le16(-3), -3}}) {
        dir.Write("t.hl", c.content);
        EXPECT_EQ(TESTHIGHLIGHTS(dir.File("t.hl").c_str()), c.result) << c.content;
    }
    EXPECT_EQ(TESTHIGHLIGHTS(dir.File("missing.hl").c_str()), -2);
    EXPECT_EQ(w16OpenFiles(), files + 1) << "only the view's own file stays open";
}

TEST_F(HighlightFile, StoreSaveTestLoadCycle) {
    STOREHIGHLIGHTS(hwnd, Array(1, 4, {"KEY", "", "line", "plain"}));
    const std::string stored = Table();
    SAVEHIGHLIGHTS(hwnd, file.c_str());
    // Replaces the stored table, so the match with `stored` below can only come from the file.
    STOREHIGHLIGHTS(hwnd, Array(1, 1, {"other"}));
    const int16_t n = TESTHIGHLIGHTS(file.c_str());
    ASSERT_EQ(n, 4);
    // The array is sized from the count just tested, with lower bound 1, which is where the loaded
    // records start.
    uint32_t target = vbArrayCreate(1, n);
    arrays.push_back(target);
    LOADHIGHLIGHTS(hwnd, file.c_str(), target);
    EXPECT_EQ(View().HighlightCount, 4);
    EXPECT_EQ(Table(), stored);
    const char* words[] = {"KEY", "", "line", "plain"};
    for (int16_t i = 1; i <= 4; ++i) {
        HighlightEntry e = Element(target, i);
        EXPECT_EQ(e.Column, i + 10);
        EXPECT_EQ(vbStringBytes(e.Text), std::string(words[i - 1]));
        strings.push_back(e.Text); // the caller's now
    }
    EXPECT_EQ(View().hHighlights != 0, true);
}

TEST_F(HighlightFile, ArrayBoundsDecideWhetherAnythingLoads) {
    // The array's own lower bound is not saved: its elements 0 to 2 come back as 1 to 3.
    STOREHIGHLIGHTS(hwnd, Array(0, 2, {"a", "b", "c"})); // saved with a count of 3
    SAVEHIGHLIGHTS(hwnd, file.c_str());
    ASSERT_EQ(TESTHIGHLIGHTS(file.c_str()), 3);
    struct Case {
        int16_t lower, upper;
        bool loads;
    };
    // For a count of 3 the load needs a lower bound of at most 1 and an upper bound of at least 3.
    // So -2..3 loads, 1..2 is too short, and 2..3 has no element 1.
    for (Case c : {Case{1, 3, true}, Case{0, 3, true}, Case{-2, 3, true}, Case{1, 2, false},
                   Case{0, 0, false}, Case{2, 3, false}, Case{3, 3, false}}) {
        // Gives each round one highlight to lose, so a count of 0 after a refused load shows that
        // the old highlights were dropped, not that there were none.
        STOREHIGHLIGHTS(hwnd, Array(1, 1, {"previous"}));
        uint32_t a = vbArrayCreate(c.lower, c.upper);
        arrays.push_back(a);
        std::vector<char> before(size_t(c.upper - c.lower + 1) * sizeof(HighlightEntry));
        std::memcpy(before.data(), vbArrayElement(a, c.lower), before.size());
        LOADHIGHLIGHTS(hwnd, file.c_str(), a);
        EXPECT_EQ(View().HighlightCount, c.loads ? 3 : 0) << c.lower << ".." << c.upper;
        if (c.loads) {
            // 1 - lower elements precede element 1: three for -2..3, none for 1..3, where the
            // comparison covers zero bytes.
            EXPECT_EQ(std::memcmp(vbArrayElement(a, c.lower), before.data(),
                                  sizeof(HighlightEntry) * size_t(1 - c.lower)),
                      0)
                << "elements below 1 are never written";
            for (int16_t i = 1; i <= 3; ++i) strings.push_back(Element(a, i).Text);
            EXPECT_STREQ(vbStringBytes(Element(a, 2).Text), "b");
        } else {
            EXPECT_EQ(std::memcmp(vbArrayElement(a, c.lower), before.data(), before.size()), 0);
        }
    }
}

TEST_F(HighlightFile, FilesThatBreakTheirPromisesLoadNothing) {
    // 16 zero bytes and a two-byte PoolOffset make one 18-byte record.
    const std::string rec = std::string(16, '\0') + Le16(0); // PoolOffset 0
    auto recAt = [](int offset) { return std::string(16, '\0') + Le16(offset); };
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"truncated records", Le16(2) + rec},
        {"no pool size", Le16(1) + rec},
        {"truncated pool", Le16(1) + rec + Le16(4) + "ab"},
        {"negative pool size", Le16(1) + rec + Le16(-1) + "ab"},
        {"PoolOffset outside the pool", Le16(1) + recAt(3) + Le16(3) + std::string("ab\0", 3)},
        {"fewer texts than records", Le16(2) + rec + rec + Le16(3) + std::string("abc", 3)},
        {"count below zero", Le16(-1) + rec},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        dir.Write("bad.hl", c.content);
        const int16_t n = TESTHIGHLIGHTS(dir.File("bad.hl").c_str());
        // The array has exactly the bounds the count asks for, so that the content and not the
        // array is at fault. For a count below 1 it is -1..-1; with the count -1 those bounds meet
        // both conditions on lower and upper, so the count itself has to be refused.
        uint32_t a = vbArrayCreate(n < 1 ? -1 : 1, n < 1 ? int16_t(-1) : n);
        if (!a) a = vbArrayCreate(1, 1);
        arrays.push_back(a);
        // Taken after the array exists and before the load. Strings or blocks made before the load
        // gives up must be released again for the numbers to match.
        const int live = vbLiveStrings(), blocksBefore = w16LiveBlocks();
        LOADHIGHLIGHTS(hwnd, dir.File("bad.hl").c_str(), a);
        EXPECT_EQ(View().HighlightCount, 0) << c.name;
        EXPECT_EQ(vbLiveStrings(), live) << c.name;
        EXPECT_EQ(w16LiveBlocks(), blocksBefore) << c.name;
        EXPECT_EQ(w16OpenFiles(), files + 1) << c.name;
    }
    // A good file with trailing bytes still loads.
    dir.Write("ok.hl", Le16(1) + rec + Le16(2) + std::string("a\0zz", 4));
    // The pool size of 2 covers "a" and its terminator; the "zz" after it is the ignored tail.
    uint32_t a = vbArrayCreate(1, 1);
    arrays.push_back(a);
    LOADHIGHLIGHTS(hwnd, dir.File("ok.hl").c_str(), a);
    EXPECT_EQ(View().HighlightCount, 1);
    strings.push_back(Element(a, 1).Text);
}

TEST_F(HighlightFile, LoadFailuresOfTheBlocksLeaveNoHighlights) {
    STOREHIGHLIGHTS(hwnd, Array(1, 2, {"a", "b"}));
    SAVEHIGHLIGHTS(hwnd, file.c_str());
    for (int n : {1, 2}) {
        uint32_t a = vbArrayCreate(1, 2);
        arrays.push_back(a);
        const int blocksBefore = w16LiveBlocks() - 2; // the stored table and pool go
        // Fails the load's first allocation, then on the next round its second, when the first
        // block already exists and must be given back.
        w16FailAllocation(n);
        LOADHIGHLIGHTS(hwnd, file.c_str(), a);
        EXPECT_EQ(View().HighlightCount, 0);
        EXPECT_EQ(w16LiveBlocks(), blocksBefore);
        EXPECT_EQ(Element(a, 1).Text, 0u);
        // Stores two highlights again, so the next round also starts with a table and a pool to be
        // released.
        STOREHIGHLIGHTS(hwnd, Array(1, 2, {"a", "b"}));
    }
    arrays.push_back(vbArrayCreate(1, 2));
    LOADHIGHLIGHTS(hwnd, dir.File("missing.hl").c_str(), arrays.back());
    EXPECT_EQ(View().HighlightCount, 0);
    LOADHIGHLIGHTS(999, file.c_str(), 0); // no view: nothing
}

TEST_F(HighlightFile, LoadedHighlightsPaint) {
    uint32_t source = Array(1, 1, {"KEY"});
    HighlightEntry e = Element(source, 1);
    // Array() gave this record Column 11; it is set to 0 and the element written back before the
    // store.
    e.Column = 0;
    std::memcpy(vbArrayElement(source, 1), &e, sizeof e);
    STOREHIGHLIGHTS(hwnd, source);
    SAVEHIGHLIGHTS(hwnd, file.c_str());
    // "zzz" does not occur in the text, so a highlight painted below must come from the loaded
    // record.
    STOREHIGHLIGHTS(hwnd, Array(1, 1, {"zzz"}));
    uint32_t a = vbArrayCreate(1, 1);
    arrays.push_back(a);
    LOADHIGHLIGHTS(hwnd, file.c_str(), a);
    strings.push_back(Element(a, 1).Text);
    REWRITEPIC(hwnd);
    // The record is whole-line (WholeLine 1 % 2) with background 0xAA000001 handed on as is.
    EXPECT_TRUE(Any(charWidth, 0, charWidth * 21, lineHeight, 0x000001));
    // The second line, "plain", has no KEY, so the background must stop at the end of the first
    // line.
    EXPECT_FALSE(Any(charWidth, lineHeight, charWidth * 21, 2 * lineHeight, 0x000001));
}
