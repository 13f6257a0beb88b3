/*
 * Checks that STOREHIGHLIGHTS turns a host array of HighlightEntry records into two memory blocks
 * on the view: a table of the records and a pool of their zero-ended keywords. The fixture builds
 * the arrays and reads both blocks back through the view's handles. Replaced host dispatchers,
 * failing allocations and oversized input then make the store fail, after which the view must hold
 * no highlights and the count of live blocks must be back where it began.
 */
#include "view_fixture.h"
#include "w16_test.h"

using namespace lptest;
using namespace linepane;

namespace {

class StoreHighlights : public ViewTest {
  protected:
    void SetUp() override {
        ViewTest::SetUp();
        ASSERT_EQ(Relate("some text\r\n", 20, 2), 11);
    }
    // The strings and arrays stay the test's own after a store, so they are freed here, before the
    // base fixture goes down.
    void TearDown() override {
        for (uint32_t s : strings) vbStringFree(s);
        for (uint32_t a : arrays) vbArrayFree(a);
        ViewTest::TearDown();
    }
    // An array lower..upper whose element i holds keyword words[i - lower] and a marker
    // column of i, and a PoolOffset of 999 that the store must not keep.
    uint32_t Array(int16_t lower, int16_t upper, std::vector<std::string> words = {}) {
        uint32_t a = vbArrayCreate(lower, upper);
        arrays.push_back(a);
        for (int i = lower; i <= upper; ++i) {
            std::string w = size_t(i - lower) < words.size() ? words[size_t(i - lower)] : "k";
            HighlightEntry e{
                int16_t(i), 1, 0x111111, 0x222222, vbStringCreate(w.data(), uint16_t(w.size())),
                999};
            strings.push_back(e.Text);
            std::memcpy(vbArrayElement(a, int16_t(i)), &e, sizeof e);
        }
        return a;
    }
    std::vector<HighlightEntry> Table() {
        ViewSlot& v = View();
        std::vector<HighlightEntry> out(size_t(v.HighlightCount));
        if (v.HighlightCount) {
            std::memcpy(out.data(), GlobalLock(v.hHighlights), out.size() * sizeof out[0]);
            GlobalUnlock(v.hHighlights);
        }
        return out;
    }
    std::string Pool() {
        ViewSlot& v = View();
        // Built with the stored size, so the zeros between keywords stay in the result. The view
        // must have a pool when this is called.
        std::string out(static_cast<const char*>(GlobalLock(v.hHighlightPool)),
                        size_t(v.HighlightPoolSize));
        GlobalUnlock(v.hHighlightPool);
        return out;
    }
    std::vector<uint32_t> strings, arrays;
};

} // namespace

TEST_F(StoreHighlights, CopiesRecordsAndPoolsTheKeywords) {
    // Taken before the array is built. The array and its strings are still alive at the later
    // count, which expects only two more blocks, so host objects do not count here.
    const int before = w16LiveBlocks();
    STOREHIGHLIGHTS(hwnd, Array(1, 3, {"ab", "", "cdefg"}));
    ViewSlot& v = View();
    EXPECT_EQ(v.HighlightCount, 3);
    // Each keyword takes its length plus a zero: 3 + 1 + 6 = 10 bytes, with the keywords at
    // offsets 0, 3 and 4. The empty one still takes its zero.
    EXPECT_EQ(v.HighlightPoolSize, 10);
    EXPECT_EQ(Pool(), std::string("ab\0\0cdefg\0", 10));
    auto table = Table();
    EXPECT_EQ(table[0].PoolOffset, 0);
    EXPECT_EQ(table[1].PoolOffset, 3);
    EXPECT_EQ(table[2].PoolOffset, 4);
    EXPECT_EQ(table[2].Column, 3);
    EXPECT_EQ(table[2].WholeLine, 1);
    EXPECT_EQ(table[2].BackColor, 0x111111u);
    EXPECT_EQ(table[2].TextColor, 0x222222u);
    EXPECT_EQ(table[2].Text, strings[strings.size() - 1]) << "the handle, as the caller holds it";
    EXPECT_EQ(w16LiveBlocks(), before + 2) << "exactly one table and one pool";
    EXPECT_EQ(w16BlockFlags(v.hHighlights), 0x2042);
    EXPECT_EQ(w16BlockFlags(v.hHighlightPool), 0x2042);
}

TEST_F(StoreHighlights, BoundsDecideTheEntries) {
    struct Case {
        int16_t lower, upper;
        int16_t count;
        int16_t firstColumn; // the element that became entry 1
    };
    // An upper bound of 0 gives no entries, even for the four elements of -3..0. In the other
    // cases the count is upper - lower + 1, so -5..-1 gives 5, and entry 1 is the element at the
    // lower bound.
    for (Case c : {Case{0, 0, 0, 0}, Case{-3, 0, 0, 0}, Case{0, 2, 3, 0}, Case{-5, -1, 5, -5},
                   Case{2, 4, 3, 2}}) {
        STOREHIGHLIGHTS(hwnd, Array(c.lower, c.upper));
        EXPECT_EQ(View().HighlightCount, c.count) << c.lower << ".." << c.upper;
        if (c.count) {
            EXPECT_EQ(Table()[0].Column, c.firstColumn);
        } else {
            EXPECT_EQ(View().hHighlights, 0);
        }
    }
}

TEST_F(StoreHighlights, ASecondStoreReplacesTheFirst) {
    const int before = w16LiveBlocks();
    STOREHIGHLIGHTS(hwnd, Array(1, 5));
    STOREHIGHLIGHTS(hwnd, Array(1, 2, {"x", "yy"}));
    EXPECT_EQ(View().HighlightCount, 2);
    EXPECT_EQ(Pool(), std::string("x\0yy\0", 5));
    EXPECT_EQ(w16LiveBlocks(), before + 2);
}

TEST_F(StoreHighlights, WithoutAViewNothingIsReadOrCalled) {
    uint32_t a = Array(1, 3);
    vbResetHostCalls();
    STOREHIGHLIGHTS(4242, a);
    for (int entry : {VB_CREATE_STRING, VB_CREATE_STORED_STRING, VB_STRING_LENGTH, VB_COPY_STRING,
                      VB_ARRAY_ELEMENT, VB_ARRAY_BOUNDS})
        EXPECT_EQ(vbHostCalls(entry), 0u) << entry;
}

TEST_F(StoreHighlights, WalksTheArrayTwiceAndCallsOnlyTheArrayAndStringServices) {
    vbResetHostCalls();
    STOREHIGHLIGHTS(hwnd, Array(1, 4));
    EXPECT_EQ(vbHostCalls(VB_ARRAY_BOUNDS), 1u);
    // Four elements over two passes, one before the copying and one that copies. Both look up the
    // element and its length; only the second copies.
    EXPECT_EQ(vbHostCalls(VB_ARRAY_ELEMENT), 8u);
    EXPECT_EQ(vbHostCalls(VB_STRING_LENGTH), 8u);
    EXPECT_EQ(vbHostCalls(VB_COPY_STRING), 4u);
    vbResetHostCalls();
    REWRITEPIC(hwnd);
    EXPECT_EQ(vbHostCalls(VB_ARRAY_ELEMENT) + vbHostCalls(VB_STRING_LENGTH) +
                  vbHostCalls(VB_COPY_STRING),
              0u)
        << "painting uses the pool";
}

// A host that answers the first `elementAnswers` element lookups and 0 after them.
int g_elementAnswers = 0;
uint32_t ForgetfulHost(uint16_t service, const uint32_t* args) {
    // Services arrive as the entry number times 4. Only element lookups touch the counter:
    // starting from 2, they see 2, 1 and 0, so the third and those after it are answered with 0.
    if (service == VB_ARRAY_ELEMENT * 4 && g_elementAnswers-- <= 0) return 0;
    return vbDefaultDispatcher(service, args);
}
uint32_t ThrowingHost(uint16_t, const uint32_t*) {
    throw std::bad_alloc();
}

TEST_F(StoreHighlights, HostAnswersOfNothingOrExceptionsLeaveNoHighlights) {
    const int before = w16LiveBlocks();
    const uint32_t a = Array(1, 3);
    // With three elements, lookups 1 to 3 belong to the first pass and 4 to 6 to the copy pass. So
    // 0 and 2 stop the first pass, while 3, 4 and 5 stop the copying at its first, second and
    // third element.
    for (int answers : {0, 2, 3, 4, 5}) { // before the copy pass, and at each of its elements
        g_elementAnswers = answers;
        vbSetDispatcher(ForgetfulHost);
        STOREHIGHLIGHTS(hwnd, a);
        vbSetDispatcher(nullptr);
        EXPECT_EQ(View().HighlightCount, 0) << answers;
        EXPECT_EQ(w16LiveBlocks(), before) << answers;
    }
    // An exception in the host stops at the boundary of the call, which fails.
    vbSetDispatcher(ThrowingHost);
    STOREHIGHLIGHTS(hwnd, a);
    const uint32_t text = GETLINETEXT(hwnd, 1);
    vbSetDispatcher(nullptr);
    EXPECT_EQ(View().HighlightCount, 0);
    EXPECT_EQ(text, 0u);
    EXPECT_EQ(w16LiveBlocks(), before);
}

TEST_F(StoreHighlights, OversizedArraysAndPoolsAndFailedAllocationsLeaveNoHighlights) {
    const int before = w16LiveBlocks();
    // At 18 bytes an entry, 3641 entries take 65,538 bytes, past the 65,535 of a 16-bit size; 3640
    // take 65,520 and fit.
    STOREHIGHLIGHTS(hwnd, Array(1, 3641)); // one entry more than a 16-bit table holds
    EXPECT_EQ(View().HighlightCount, 0);
    STOREHIGHLIGHTS(hwnd, Array(1, 3640));
    EXPECT_EQ(View().HighlightCount, 3640);
    // 128 keywords of 255 bytes: 32,768 bytes of pool.
    STOREHIGHLIGHTS(hwnd, Array(1, 128, std::vector<std::string>(128, std::string(255, 'k'))));
    EXPECT_EQ(View().HighlightCount, 0);
    EXPECT_EQ(w16LiveBlocks(), before) << "the table is not left behind";
    STOREHIGHLIGHTS(hwnd, Array(1, 128, std::vector<std::string>(128, std::string(254, 'k'))));
    EXPECT_EQ(View().HighlightPoolSize, 32640);
    // First the first allocation fails, then the second after the first has succeeded. The live
    // count returns to the start both times, so a half-built store is released, and so are the 128
    // entries stored above.
    for (int n : {1, 2}) {
        w16FailAllocation(n);
        STOREHIGHLIGHTS(hwnd, Array(1, 3));
        EXPECT_EQ(View().HighlightCount, 0) << n;
        EXPECT_EQ(w16LiveBlocks(), before) << n;
    }
}
