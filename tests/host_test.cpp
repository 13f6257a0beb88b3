/*
 * Tests the host's strings and arrays through two routes: the vb functions that a test calls
 * directly, and the host:: wrappers, which pass through a replaceable dispatcher. Most tests make
 * an object by one route and read it by the other, so both must agree on handles, lengths and
 * element addresses. The last test swaps in a recording dispatcher to see what the wrappers send,
 * then puts the default back before using real strings again.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "host_services.h"
#include "vbhost.h"
#include "w16.h"
#include "w16_test.h"

TEST(HostStrings, CreateReadAndFree) {
    int live = vbLiveStrings();
    uint32_t s = vbStringCreate("abc\0def", 7);
    ASSERT_NE(s, 0u);
    EXPECT_EQ(vbStringLength(s), 7);
    // Eight bytes are compared for a length of 7: the embedded zero counts as text, and a
    // terminator follows the last byte.
    EXPECT_EQ(std::memcmp(vbStringBytes(s), "abc\0def", 8), 0);
    uint32_t empty = host::HostCreateString(nullptr, 0);
    EXPECT_EQ(vbStringLength(empty), 0);
    EXPECT_STREQ(vbStringBytes(empty), "");
    EXPECT_NE(empty, s);
    vbStringFree(s);
    vbStringFree(empty);
    // A freed handle reads as an empty string, as handle 0 does.
    EXPECT_EQ(vbStringLength(s), 0);
    EXPECT_STREQ(vbStringBytes(s), "");
    EXPECT_STREQ(vbStringBytes(0), "");
    EXPECT_EQ(vbLiveStrings(), live);
}

TEST(HostStrings, ServicesCopyExactlyTheBytesAsked) {
    char text[] = "keyword and more";
    uint32_t s = host::HostCreateStoredString(text, 7);
    EXPECT_STREQ(vbStringBytes(s), "keyword");
    EXPECT_EQ(host::HostStringLength(s), 7);
    char dest[10];
    std::memset(dest, '#', sizeof dest);
    host::HostCopyString(s, dest, 8); // the length plus one: no terminator is written
    EXPECT_EQ(std::string(dest, 10), "keyword###");
    // This alone proves little, as the buffer already starts with "key"; the same copy into a
    // refilled buffer below shows that just three bytes change.
    host::HostCopyString(s, dest, 3);
    EXPECT_EQ(std::string(dest, 10), "keyword###");
    std::memset(dest, '#', sizeof dest);
    host::HostCopyString(s, dest, 3);
    EXPECT_EQ(std::string(dest, 10), "key#######");
    vbStringFree(s);
    EXPECT_EQ(w16LiveFarMappings(), 0) << "the stubs unmap what they mapped";
}

TEST(HostArrays, BoundsArePackedLowerLowUpperHigh) {
    struct Case {
        int16_t lower, upper;
        uint32_t packed;
    };
    // The lower bound is the low word and the upper the high word, each in two's complement: -2..5
    // packs as 0xFFFE and 0x0005, giving 0x0005FFFE. LowerBound and UpperBound must restore the
    // sign.
    for (Case c : {Case{1, 3, 0x00030001}, Case{0, 0, 0}, Case{-2, 5, 0x0005FFFE},
                   Case{-10, -4, 0xFFFCFFF6}}) {
        uint32_t a = vbArrayCreate(c.lower, c.upper);
        ASSERT_NE(a, 0u);
        uint32_t bounds = host::HostArrayBounds(a);
        EXPECT_EQ(bounds, c.packed) << c.lower << ".." << c.upper;
        EXPECT_EQ(host::LowerBound(bounds), c.lower);
        EXPECT_EQ(host::UpperBound(bounds), c.upper);
        vbArrayFree(a);
    }
    // An upper bound below the lower gives no array.
    EXPECT_EQ(vbArrayCreate(3, 2), 0u);
}

TEST(HostArrays, ElementsThroughTheServiceAreTheCallersElements) {
    // 5000 elements of 18 bytes span two 64 KB tiles; an element may straddle them.
    uint32_t a = vbArrayCreate(-1, 4998);
    // Both ends and the elements around the tile boundary. Counting from -1, element 3640 starts
    // at byte 3641 * 18 = 65538, just past the first 65536.
    for (int16_t i : {int16_t(-1), int16_t(0), int16_t(3640), int16_t(3641), int16_t(4998)}) {
        void* e = host::HostArrayElement(a, i);
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e, vbArrayElement(a, i)) << i;
        std::memset(e, 0x5A, 18);
    }
    auto* all = static_cast<unsigned char*>(vbArrayElement(a, -1));
    // Five elements of 18 bytes were filled, so a count of 90 shows that the writes neither
    // overlapped nor left the array.
    EXPECT_EQ(std::count(all, all + 5000 * 18, 0x5A), 5 * 18);
    EXPECT_EQ(host::HostArrayElement(a, -2), nullptr);
    EXPECT_EQ(host::HostArrayElement(a, 4999), nullptr);
    EXPECT_EQ(vbArrayElement(a, 4999), nullptr);
    vbArrayFree(a);
    EXPECT_EQ(host::HostArrayElement(a, 0), nullptr);
    EXPECT_EQ(host::HostArrayBounds(a), 0u);
}

namespace {
std::vector<std::pair<uint16_t, uint32_t>> g_seen;
// Returns a fixed 42, so a wrapper that gives 42 has passed on the dispatcher's result. Handles 7
// and 9 below need not exist, as nothing here looks them up.
uint32_t RecordingDispatcher(uint16_t service, const uint32_t* args) {
    g_seen.emplace_back(service, args[1]);
    return 42;
}
} // namespace

TEST(HostDispatcher, CallsGoThroughAReplacementWithEntryTimesFourAndAreCounted) {
    vbResetHostCalls();
    VbServiceDispatcher old = vbSetDispatcher(RecordingDispatcher);
    EXPECT_EQ(old, &vbDefaultDispatcher);
    EXPECT_EQ(host::HostCreateString("ab", 2), 42u);
    EXPECT_EQ(host::HostStringLength(7), 42);
    EXPECT_EQ(host::HostArrayBounds(9), 42u);
    // Null brings back the default dispatcher, so the string created below is a real one.
    vbSetDispatcher(nullptr);
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0], std::make_pair(uint16_t(79 * 4), 2u)); // second argument: the length
    EXPECT_EQ(g_seen[1].first, 24 * 4);
    EXPECT_EQ(g_seen[2], std::make_pair(uint16_t(81 * 4), 1u)); // dimension 1
    uint32_t s = host::HostCreateString("xy", 2);
    EXPECT_STREQ(vbStringBytes(s), "xy");
    vbStringFree(s);
    // The counts cover both dispatchers: one creation went to the recorder and one to the default.
    EXPECT_EQ(vbHostCalls(VB_CREATE_STRING), 2u);
    EXPECT_EQ(vbHostCalls(VB_STRING_LENGTH), 1u);
    EXPECT_EQ(vbHostCalls(VB_ARRAY_BOUNDS), 1u);
    EXPECT_EQ(vbHostCalls(VB_ARRAY_ELEMENT), 0u);
}
