/*
 * Tests the emulated kernel calls: global memory, string helpers, files, windows onto large files,
 * files whose bytes are made on demand, and far addresses. Tests of memory, open files and far
 * mappings compare live counts with a number taken at the start, so a leak shows without assuming
 * that nothing else is live. The w16Fail and w16ShortWrites switches are armed just before the
 * call they should hit and spend themselves on it. The file tests share a fixture with a temporary
 * folder and one OFSTRUCT, which each OpenFile call may overwrite.
 */
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

#include "test_files.h"
#include "w16.h"
#include "w16_test.h"

TEST(GlobalMemory, BlocksKeepTheirFlagsAndZeroInitialisedOnesStartZero) {
    // Blocks already live are allowed for, so later checks look at the change and not at an
    // absolute count.
    int live = w16LiveBlocks();
    uint16_t h = GlobalAlloc(0x2042, 70000); // above 64 KB
    ASSERT_NE(h, 0);
    EXPECT_EQ(w16BlockFlags(h), 0x2042);
    EXPECT_EQ(GlobalSize(h), 70000u);
    EXPECT_EQ(w16LiveBlocks(), live + 1);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::count(p, p + 70000, 0), 70000);
    // Writes the last byte through the one pointer, beyond the first 65536 bytes: the block is
    // contiguous and has no 64 KB limit.
    p[69999] = 7;
    EXPECT_EQ(GlobalUnlock(h), 0);
    EXPECT_EQ(GlobalFree(h), 0);
    EXPECT_EQ(w16LiveBlocks(), live);
    // A freed handle has no flags, and -1 cannot be confused with a block whose flags are 0.
    EXPECT_EQ(w16BlockFlags(h), -1);
}

TEST(GlobalMemory, FreeOfZeroOrOfAFreedHandleIsHarmless) {
    uint16_t a = GlobalAlloc(0x2002, 16);
    // A second block stands beside the first, to show that freeing `a` twice does not release `b`
    // instead.
    uint16_t b = GlobalAlloc(0x2002, 16);
    int live = w16LiveBlocks();
    EXPECT_EQ(GlobalFree(0), 0);
    EXPECT_EQ(GlobalFree(a), 0);
    EXPECT_EQ(GlobalFree(a), a); // reported, nothing freed
    EXPECT_EQ(w16LiveBlocks(), live - 1);
    EXPECT_EQ(GlobalLock(a), nullptr);
    EXPECT_EQ(GlobalSize(a), 0u);
    EXPECT_NE(GlobalLock(b), nullptr);
    GlobalUnlock(b);
    GlobalFree(b);
}

TEST(GlobalMemory, LocksAreCounted) {
    uint16_t h = GlobalAlloc(GHND, 8);
    GlobalLock(h);
    GlobalLock(h);
    // Unlock returns the locks that remain: 1, then 0. One unlock too many stays at 0 instead of
    // wrapping round.
    EXPECT_EQ(GlobalUnlock(h), 1);
    EXPECT_EQ(GlobalUnlock(h), 0);
    EXPECT_EQ(GlobalUnlock(h), 0);
    GlobalFree(h);
}

TEST(GlobalMemory, FailAllocationFailsExactlyTheNthCall) {
    int live = w16LiveBlocks();
    // The count starts at the next allocation: the first passes, the second fails, and the third
    // passes because the switch has spent itself.
    w16FailAllocation(2);
    uint16_t first = GlobalAlloc(GHND, 4);
    uint16_t second = GlobalAlloc(GHND, 4);
    uint16_t third = GlobalAlloc(GHND, 4);
    EXPECT_NE(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_NE(third, 0);
    EXPECT_EQ(w16LiveBlocks(), live + 2);
    GlobalFree(first);
    GlobalFree(third);
    w16FailAllocation(1);
    w16FailAllocation(0); // off again
    uint16_t h = GlobalAlloc(GHND, 4);
    EXPECT_NE(h, 0);
    GlobalFree(h);
}

// A stale handle kept by mistake must not silently name the very next block.
TEST(GlobalMemory, HandlesAreNotReusedAtOnce) {
    uint16_t a = GlobalAlloc(GHND, 4);
    GlobalFree(a);
    uint16_t b = GlobalAlloc(GHND, 4);
    EXPECT_NE(a, b);
    GlobalFree(b);
}

TEST(KernelStrings, LengthCopyAndMemoryCopy) {
    char buf[16] = {};
    EXPECT_EQ(lstrlen("hello"), 5);
    EXPECT_EQ(lstrlen(nullptr), 0);
    EXPECT_EQ(lstrcpy(buf, "abc"), buf);
    EXPECT_STREQ(buf, "abc");
    // The ranges overlap by two bytes. A plain forward copy would read bytes it had just written
    // and give "aaaa"; the right result is "aabc".
    hmemcpy(buf + 1, buf, 3); // overlapping copies are safe
    EXPECT_EQ(std::string(buf, 4), "aabc");
}

class Files : public ::testing::Test {
  protected:
    TempDir dir;
    OFSTRUCT of{};
};

TEST_F(Files, MissingFileGivesErrorCodeTwoAndMissingFolderThree) {
    EXPECT_EQ(OpenFile(dir.File("nothing.txt").c_str(), &of, OF_READ), HFILE_ERROR);
    EXPECT_EQ(of.nErrCode, 2);
    // The structure is filled in on failure too, so nErrCode can be read after HFILE_ERROR.
    EXPECT_EQ(of.cBytes, sizeof(OFSTRUCT));
    EXPECT_EQ(OpenFile(dir.File("no/such.txt").c_str(), &of, OF_READ), HFILE_ERROR);
    EXPECT_EQ(of.nErrCode, 3);
    EXPECT_EQ(OpenFile(dir.File("").c_str(), &of, OF_READ), HFILE_ERROR); // a folder
    EXPECT_EQ(of.nErrCode, 5);
}

TEST_F(Files, ModesReadWriteAndCreate) {
    std::string path = dir.Write("a.txt", "0123456789");
    int16_t r = OpenFile(path.c_str(), &of, OF_READ);
    ASSERT_GE(r, 0);
    // The structure reports the path that was opened.
    EXPECT_EQ(std::string(of.szPathName), path);
    EXPECT_EQ(_hwrite(r, "x", 1), -1); // read only
    _lclose(r);

    int16_t w = OpenFile(path.c_str(), &of, OF_WRITE);
    ASSERT_GE(w, 0);
    // Origin 2 counts from the end. The result of 10 also shows that OF_WRITE keeps the old
    // content, so the two writes below append to it.
    EXPECT_EQ(_llseek(w, 0, 2), 10);
    EXPECT_EQ(_lwrite(w, "ab", 2), 2);
    EXPECT_EQ(_hwrite(w, "cd", 2), 2);
    char c;
    EXPECT_EQ(_hread(w, &c, 1), -1); // write only
    _lclose(w);
    EXPECT_EQ(ReadAll(path), "0123456789abcd");

    int16_t c1 = OpenFile(path.c_str(), &of, OF_CREATE);
    ASSERT_GE(c1, 0);
    EXPECT_EQ(w16FileSize(c1), 0); // emptied
    _lclose(c1);
    int16_t c2 = OpenFile(dir.File("new.txt").c_str(), &of, OF_CREATE | OF_WRITE);
    ASSERT_GE(c2, 0);
    EXPECT_EQ(_hwrite(c2, "new", 3), 3);
    EXPECT_EQ(_lclose(c2), 0);
    // A handle can be closed once; the second close reports an error.
    EXPECT_EQ(_lclose(c2), HFILE_ERROR);
    EXPECT_EQ(ReadAll(dir.File("new.txt")), "new");
}

TEST_F(Files, SeekOriginsAndShortReadsAtTheEnd) {
    int16_t h = OpenFile(dir.Write("s.txt", "abcdefghij").c_str(), &of, OF_READ);
    ASSERT_GE(h, 0);
    char buf[32] = {};
    struct Case {
        int32_t offset;
        int16_t origin;
        int32_t expected;
    };
    // The cases share one handle and run in order, as origin 1 counts from the position the case
    // before left: 3, then 3 + 2 = 5. Origin 2 counts from the length, 10 - 4 = 6. A target before
    // the start, such as 10 - 11, or an unknown origin gives -1.
    for (Case c : {Case{3, 0, 3}, Case{2, 1, 5}, Case{-4, 2, 6}, Case{0, 2, 10}, Case{-1, 0, -1},
                   Case{-11, 2, -1}, Case{0, 7, -1}}) {
        EXPECT_EQ(_llseek(h, c.offset, c.origin), c.expected)
            << c.offset << " from origin " << c.origin;
    }
    EXPECT_EQ(_llseek(h, 6, 0), 6);
    // From position 6 of 10 only four bytes are left, so a read of 32 returns 4. The read after it
    // returns 0, which means the end and not an error.
    EXPECT_EQ(_hread(h, buf, 32), 4);
    EXPECT_EQ(std::string(buf, 4), "ghij");
    EXPECT_EQ(_hread(h, buf, 32), 0);
    EXPECT_EQ(_llseek(h, 8, 0), 8);
    EXPECT_EQ(_lread(h, buf, 10), 2);
    EXPECT_EQ(_llseek(h, 20, 0), 20); // beyond the end: reads nothing
    EXPECT_EQ(_hread(h, buf, 4), 0);
    _lclose(h);
    EXPECT_EQ(_hread(h, buf, 4), -1);
    // _lread reports failure as 0xFFFF where _hread gives -1, so a caller that tests for a
    // negative number would miss it.
    EXPECT_EQ(_lread(h, buf, 4), 0xFFFF);
}

TEST_F(Files, FaultSwitchesFailOpenReadWriteAndSize) {
    std::string path = dir.Write("f.txt", "abcdef");
    int opened = w16OpenFiles();
    w16FailOpen(1);
    // Only this open fails; the same call succeeds straight afterwards.
    EXPECT_EQ(OpenFile(path.c_str(), &of, OF_READ), HFILE_ERROR);
    int16_t h = OpenFile(path.c_str(), &of, OF_READWRITE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(w16OpenFiles(), opened + 1);
    char buf[8];
    // Counted from here, the second read fails and the third works again.
    w16FailReads(2);
    EXPECT_EQ(_hread(h, buf, 1), 1);
    EXPECT_EQ(_hread(h, buf, 1), -1);
    EXPECT_EQ(_hread(h, buf, 1), 1);
    w16FailFileSize(1);
    EXPECT_EQ(w16FileSize(h), -1);
    // The size query right after the failed one gives the true length.
    EXPECT_EQ(w16FileSize(h), 6);
    w16FailWrites(1);
    EXPECT_EQ(_hwrite(h, "zz", 2), -1);
    w16ShortWrites(1);
    // Half of the four bytes are written. Two good reads left the position at 2, and the failed
    // read and write did not move it, so "wx" replaces "cd" and the file ends as "abwxef".
    EXPECT_EQ(_hwrite(h, "wxyz", 4), 2);
    _lclose(h);
    EXPECT_EQ(w16OpenFiles(), opened);
    EXPECT_EQ(ReadAll(path), "abwxef");
}

TEST_F(Files, SizeAboveTwoGigabytesCannotBeTaken) {
    std::string path = dir.File("huge.bin");
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // INT32_MAX + 1 is the smallest size that no longer fits a signed 32-bit result, so both the
    // size query and a seek to the end must give -1.
    ASSERT_EQ(ftruncate(fd, int64_t(INT32_MAX) + 1), 0); // sparse: 2 GiB
    // The marker is at 2^31 - 2, a position that still fits and that the seek below can reach.
    ASSERT_EQ(pwrite(fd, "Z", 1, int64_t(INT32_MAX) - 1), 1);
    ::close(fd);
    int16_t h = OpenFile(path.c_str(), &of, OF_READ);
    ASSERT_GE(h, 0);
    EXPECT_EQ(w16FileSize(h), -1);
    EXPECT_EQ(_llseek(h, 0, 2), -1);
    // Positions below 2^31 still work.
    EXPECT_EQ(_llseek(h, INT32_MAX - 1, 0), INT32_MAX - 1);
    char c = 0;
    EXPECT_EQ(_hread(h, &c, 1), 1);
    EXPECT_EQ(c, 'Z');
    _lclose(h);
}

TEST_F(Files, WindowsOntoALargerFileReadLikeFilesOfTheirLength) {
    const std::string path = dir.File("tera.bin");
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // The base is 3 GiB, past what a 32-bit position can express, so "first" can be reached only
    // if the window adds its base to each position.
    const int64_t tera = int64_t(1) << 40, base = int64_t(3) << 30;
    ASSERT_EQ(ftruncate(fd, tera), 0); // sparse: 1 TB
    ASSERT_EQ(pwrite(fd, "first", 5, base), 5);
    ASSERT_EQ(pwrite(fd, "last", 4, tera - 4), 4);
    ::close(fd);
    EXPECT_EQ(w16FileSize64(path.c_str()), tera);
    char a[32], b[32];
    // The call writes a name into the buffer; passing that name to OpenFile opens the window like
    // an ordinary file.
    ASSERT_EQ(w16OpenFileWindow(path.c_str(), base, 1000, a, sizeof a), 0);
    ASSERT_EQ(w16OpenFileWindow(path.c_str(), tera - 10, 1000, b, sizeof b), 0);
    EXPECT_STRNE(a, b) << "several windows at once";
    int16_t h = OpenFile(a, &of, OF_READ), end = OpenFile(b, &of, OF_READ);
    ASSERT_GE(h, 0);
    ASSERT_GE(end, 0);
    char bytes[16] = {};
    EXPECT_EQ(_hread(h, bytes, 5), 5);
    EXPECT_STREQ(bytes, "first") << "position 1 is the byte at the base";
    EXPECT_EQ(w16FileSize(h), 1000);
    EXPECT_EQ(_llseek(h, 0, 2), 1000);
    EXPECT_EQ(_llseek(h, 998, 0), 998);
    // The window ends at 1000, so from 998 two bytes remain, although the file itself goes on.
    EXPECT_EQ(_hread(h, bytes, 16), 2) << "nothing past the window's length";
    // This window asks for 1000 bytes but starts 10 before the end of the file, so its length is
    // 10.
    EXPECT_EQ(w16FileSize(end), 10) << "as much of the window as the file holds";
    // The window starts at tera - 10, so position 6 is tera - 4, where "last" was written.
    EXPECT_EQ(_llseek(end, 6, 0), 6);
    EXPECT_EQ(_hread(end, bytes, 16), 4);
    EXPECT_EQ(std::string(bytes, 4), "last");
    EXPECT_EQ(_hwrite(h, "x", 1), -1) << "windows only read";
    EXPECT_LT(OpenFile(a, &of, OF_WRITE), 0);
    _lclose(h);
    _lclose(end);
    // A closed window's name opens nothing; bad arguments make none.
    EXPECT_EQ(w16CloseFileWindow(a), 0);
    EXPECT_LT(OpenFile(a, &of, OF_READ), 0);
    // Closing a window that is already closed reports an error.
    EXPECT_EQ(w16CloseFileWindow(a), -1);
    EXPECT_EQ(w16CloseFileWindow(b), 0);
    EXPECT_EQ(w16OpenFileWindow(path.c_str(), 0, INT32_MAX - 2, a, sizeof a), -1);
    EXPECT_EQ(w16OpenFileWindow(path.c_str(), -1, 10, a, sizeof a), -1);
    // A base whose window's positions would pass the largest offset.
    EXPECT_EQ(w16OpenFileWindow(path.c_str(), INT64_MAX - 10, 10, a, sizeof a), -1);
    // Here the base plus the length of 1 would still fit. It is refused because the base plus
    // INT32_MAX, the largest position, is INT64_MAX + 1.
    EXPECT_EQ(w16OpenFileWindow(path.c_str(), INT64_MAX - INT32_MAX + 1, 1, a, sizeof a), -1);
    EXPECT_EQ(w16OpenFileWindow(dir.File("none").c_str(), 0, 10, a, sizeof a), -1);
    EXPECT_EQ(w16OpenFileWindow(path.c_str(), 0, 10, a, 3), -1) << "the name would not fit";
}

TEST_F(Files, AMadeFileIsMadeForEachReadThroughAnyNameOfIt) {
    // A maker that writes the bytes it is asked for ('a' + offset % 26) and counts its holds;
    // it refuses anything at or past offset 1000.
    const std::string path = dir.File("made.bin");
    const int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 2000), 0);
    // The callbacks receive a pointer to this as their first argument. `held` goes up with each
    // hold given and down with each one released, so 0 means that all were let go.
    struct Maker {
        int fd, held = 0;
    } maker{fd};
    W16FileMaker calls{&maker,
                       [](void* m, int64_t offset, int64_t count) -> int64_t {
                           auto* self = static_cast<Maker*>(m);
                           // Refusing returns 0 before a byte is written, so a range that crosses
                           // 1000 is not made in part.
                           if (offset + count > 1000) return 0;
                           for (int64_t i = offset; i < offset + count; ++i) {
                               const char c = char('a' + i % 26);
                               if (pwrite(self->fd, &c, 1, i) != 1) return 0;
                           }
                           ++self->held;
                           // The hold the maker gives out; the release callback lowers the count
                           // only when the same value comes back.
                           return 7;
                       },
                       [](void* m, int64_t hold) {
                           if (hold == 7) --static_cast<Maker*>(m)->held;
                       }};
    EXPECT_EQ(w16IsMadeFile(fd), 0);
    ASSERT_EQ(w16SetFileMaker(fd, &calls), 0);
    EXPECT_EQ(w16IsMadeFile(fd), 1);
    // Through a handle by another name, and through a window: made, then let go.
    char window[32];
    // The base of 520 is 20 * 26, so the window starts on an 'a' and its position 26 is byte 546
    // of the file.
    ASSERT_EQ(w16OpenFileWindow(path.c_str(), 520, 1000, window, sizeof window), 0);
    // On Linux this path leads to the open file behind fd, which gives a second name. The maker
    // was set through fd, and opening by this name must still find it.
    const std::string other = "/proc/self/fd/" + std::to_string(fd);
    for (const char* name : {other.c_str(), static_cast<const char*>(window)}) {
        const int16_t h = OpenFile(name, &of, OF_READ);
        ASSERT_GE(h, 0);
        char bytes[4] = {};
        // Compares pointers, not text: the list holds the address of `window` itself. Byte 546 is
        // 21 * 26, an 'a', so three bytes read "abc".
        const int32_t at = name == window ? 26 : 546; // both byte 546
        EXPECT_EQ(_llseek(h, at, 0), at);
        EXPECT_EQ(_hread(h, bytes, 3), 3);
        EXPECT_EQ(std::string(bytes, 3), "abc");
        EXPECT_EQ(maker.held, 0) << "the hold lasts the read";
        // A range the maker cannot make fails the read: no bytes that are not there.
        EXPECT_EQ(_llseek(h, at + 452, 0), at + 452);
        // Both names stand at byte 546 + 452 = 998 of the file. Three bytes from there end at
        // 1001, past the maker's limit of 1000 though inside the file's 2000 bytes and the window,
        // so the refusal is the maker's.
        EXPECT_EQ(_hread(h, bytes, 3), -1);
        _lclose(h);
    }
    w16CloseFileWindow(window);
    // Taken directly, a hold lasts until it is released, so `held` stays at 1 after the call.
    const int64_t hold = w16HoldFileBytes(fd, 0, 10);
    EXPECT_GT(hold, 0);
    EXPECT_EQ(maker.held, 1);
    // 995 + 10 is past 1000, so the maker refuses and the caller gets -1. Once the maker is
    // removed the same range gives 0: nothing has to be held.
    EXPECT_EQ(w16HoldFileBytes(fd, 995, 10), -1);
    // Without a maker the file is plain again; a hold left over goes with it.
    ASSERT_EQ(w16SetFileMaker(fd, nullptr), 0);
    EXPECT_EQ(w16HoldFileBytes(fd, 995, 10), 0);
    w16ReleaseFileBytes(hold);
    EXPECT_EQ(maker.held, 1) << "released with its maker, not called after";
    ::close(fd);
}

TEST(FarAddresses, MapTranslateAndUnmap) {
    std::vector<unsigned char> big(200000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7);
    int mappings = w16LiveFarMappings();
    uint32_t far = w16MapFar(big.data(), uint32_t(big.size()));
    ASSERT_NE(far, 0u);
    // A mapping starts at offset 0 of its selector, so the arithmetic below can put the tile
    // number in the high word.
    EXPECT_EQ(far & 0xFFFF, 0u);
    EXPECT_EQ(w16FarToPtr(far), big.data());
    EXPECT_EQ(w16FarToPtr(far + 10), big.data() + 10);
    // The third 64 KB tile is selector + 2.
    uint32_t tile2 = far + (2u << 16) + 5;
    EXPECT_EQ(w16FarToPtr(tile2), big.data() + 2 * 65536 + 5);
    // Counts to the end of the whole mapping and not of the tile: 200000 - 131077 = 68923, more
    // than one tile holds.
    EXPECT_EQ(w16FarRemaining(tile2), 200000u - (2 * 65536 + 5));
    // The last ten bytes, and one more past the end.
    EXPECT_EQ(w16FarToPtrLen(far + (3u << 16) + 3382, 10), big.data() + 199990);
    EXPECT_EQ(w16FarToPtrLen(far + (3u << 16) + 3382, 11), nullptr);
    // 3 * 65536 + 3392 is exactly 200000, one past the last byte, so even an address without a
    // length is refused.
    EXPECT_EQ(w16FarToPtr(far + (3u << 16) + 3392), nullptr);
    EXPECT_EQ(w16LiveFarMappings(), mappings + 1);

    // A second mapping is live while the first is removed, to show that unmapping by any tile of
    // one leaves the other alone.
    uint32_t other = w16MapFar("text", 5);
    EXPECT_NE(other >> 16, far >> 16);
    w16UnmapFar(far + (1u << 16)); // any tile of the mapping unmaps all of it
    EXPECT_EQ(w16FarToPtr(far), nullptr);
    EXPECT_EQ(w16FarToPtr(tile2), nullptr);
    EXPECT_STREQ(static_cast<const char*>(w16FarToPtr(other)), "text");
    w16UnmapFar(other);
    w16UnmapFar(other); // harmless
    EXPECT_EQ(w16LiveFarMappings(), mappings);
    EXPECT_EQ(w16FarToPtr(0), nullptr);
    EXPECT_EQ(w16MapFar(nullptr, 4), 0u);
}

TEST(FarAddresses, SelectorsAreRecycled) {
    // 70000 rounds are more than the 65536 values a 16-bit selector can take, so the loop can
    // finish only if unmapped selectors are used again.
    for (int i = 0; i < 70000; ++i) {
        uint32_t far = w16MapFar(&i, sizeof i);
        ASSERT_NE(far, 0u) << i;
        w16UnmapFar(far);
    }
}
