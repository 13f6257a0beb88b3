/*
 * Exercises the share, node, domain and server-name calls against a SQLite store that the fixture
 * places in a temporary folder and names through PEERLINK_STORE. A call goes through a wrapper
 * such as VBSHAREUPDATE to the services and on to that file; the tests then look at the result
 * through the wrappers, through the services themselves, through plain SQLite or through the
 * file's status. Faults are armed just before the call they are meant to hit. The later tests fork
 * programs that share one store, and these report through exit codes, because a gtest failure
 * recorded in a child never reaches the parent.
 */
#include <algorithm>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fault_sweep.h"
#include "host_strings.h"
#include "peerlink.h"
#include "store_settings.h"
#include "test_files.h"
#include "vbhost.h"
#include "w16.h"
#include "w16_test.h"

namespace {

using lp::TakeHostString;
using lptest::SweepFaults;

// Every test has a store of its own.
class Peerlink : public ::testing::Test {
  protected:
    // The block count is taken last, so that whatever the configuration allocates belongs to the
    // baseline that TearDown compares with. The node name is cleared because the environment
    // outlives a test, and an earlier one may have set it.
    void SetUp() override {
        peerlink::ConfigureShareStore(); // as loading the library does
        store = dir.File("shares.db");
        setenv("PEERLINK_STORE", store.c_str(), 1);
        unsetenv("PEERLINK_NODE_NAME");
        blocks = w16LiveBlocks();
    }
    // Holds each test to leaving as many live blocks as it found, also after refused allocations
    // and failed services.
    void TearDown() override { EXPECT_EQ(w16LiveBlocks(), blocks); }
    // Fields left out are sent as empty strings and zeros, so Set("s") on an existing share blanks
    // its old contents and does not keep them. Returns the wrapper's status, 0 for success.
    uint16_t Set(const char* name, const char* t1 = "", const char* t2 = "", const char* t3 = "",
                 const char* c1 = "", const char* c2 = "", uint32_t v1 = 0, uint32_t v2 = 0) {
        return VBSHAREUPDATE(name, t1, t2, t3, c1, c2, v1, v2);
    }
    // Lets the enumeration fill a list box of its own and copies the items out in order before the
    // window goes. The items are read whatever the status was, so a caller that cares about
    // failure must pass `status`.
    std::vector<std::string> List(uint16_t* status = nullptr) {
        uint16_t lb = w16CreateWindow("ListBox", 1, 1);
        uint16_t st = VBSHAREENUM(lb);
        if (status) *status = st;
        std::vector<std::string> out;
        for (int i = 0; i < w16ListBoxCount(lb); ++i) out.push_back(w16ListBoxItem(lb, i));
        w16DestroyWindow(lb);
        return out;
    }
    // Sums the call counters of the listed services, so that equal sums before and after a wrapper
    // call show that none of them was reached. Ordinal 200, which another test makes fail, is not
    // in the sum.
    int Calls() {
        int n = 0;
        for (int o : {100, 101, 102, 103, 106, 107}) n += w16ServiceCalls("NDDEAPI", uint16_t(o));
        return n + w16ServiceCalls("NETAPI", 84) + w16ServiceCalls("NETAPI", 528);
    }
    TempDir dir;
    std::string store;
    int blocks = 0;
};

// The caller's record, and its bytes as a whole.
struct Details {
    // The byte view lets a test prefill and compare the whole record, including the gap bytes that
    // no field name reaches.
    union {
        ShareDetails record;
        char bytes[sizeof(ShareDetails)];
    };
    // Takes the full width of the field, since texts are padded with spaces and a full one has no
    // terminator to stop at. `i` must be 0 to 2.
    std::string Text(int i) const {
        const char* texts[] = {record.Text1, record.Text2, record.Text3};
        return std::string(texts[i], sizeof record.Text1);
    }
    // Zero picks the first field and anything else the second; Value follows the same rule.
    std::string Counted(int i) const {
        return std::string(i ? record.Counted2 : record.Counted1, sizeof record.Counted1);
    }
    uint32_t Value(int i) const { return uint32_t(i ? record.Value2 : record.Value1); }
};

} // namespace

TEST_F(Peerlink, EnumerationSendsOneAddStringPerShareInOrder) {
    // Starts at a value the call should not give, so that the 0 below shows the status was really
    // assigned.
    uint16_t status = 99;
    EXPECT_TRUE(List(&status).empty());
    EXPECT_EQ(status, 0);
    ASSERT_EQ(Set("first"), 0);
    ASSERT_EQ(Set("Second"), 0);
    ASSERT_EQ(Set("third"), 0);
    // A bytewise sort would put "Second" first, because capitals come before small letters.
    EXPECT_EQ(List(), (std::vector<std::string>{"first", "Second", "third"}));
}

TEST_F(Peerlink, DetailsAreSpacePaddedAndTheGapBytesKept) {
    // Exactly as long as a text field, so it must come back with neither padding nor a lost
    // character.
    const std::string long256(256, 'L');
    // The second counted string has 20 characters for a field of 15, so only "0123456789abcde" can
    // come back. The last value has every bit set, which a detour through a narrower type would
    // lose.
    ASSERT_EQ(Set("s", "A", "", long256.c_str(), "", "0123456789abcdefghij", 7, 0xFFFFFFFF), 0);
    Details d;
    // A fill that is neither a space nor zero makes any byte the call leaves alone recognisable
    // afterwards.
    std::memset(d.bytes, 0xEE, sizeof d.bytes);
    ASSERT_EQ(VBSHAREGETINFO("S", d.bytes), 0) << "names are compared without case";
    EXPECT_EQ(d.Text(0), "A" + std::string(255, ' '));
    EXPECT_EQ(d.Text(1), std::string(256, ' '));
    EXPECT_EQ(d.Text(2), long256);
    EXPECT_EQ(d.Counted(0), std::string(15, ' '));
    EXPECT_EQ(d.Counted(1), "0123456789abcde");
    EXPECT_EQ(d.Value(0), 7u);
    EXPECT_EQ(d.Value(1), 0xFFFFFFFFu);
    // Three texts of 256 bytes and 15 counted bytes end at 3 * 256 + 15 = 783, the first gap; a
    // four-byte value and 15 more bytes from 784 on lead to 784 + 4 + 15 = 803, the second.
    EXPECT_EQ(uint8_t(d.bytes[783]), 0xEE);
    EXPECT_EQ(uint8_t(d.bytes[803]), 0xEE);
}

TEST_F(Peerlink, MissingSharesGiveTheServiceStatusAndChangeNothing) {
    Details d;
    std::memset(d.bytes, 'x', sizeof d.bytes);
    EXPECT_EQ(VBSHAREGETINFO("absent", d.bytes), NDDE_SHARE_NOT_EXIST);
    // Compares every byte, so even padding written before the failure was noticed would show.
    EXPECT_EQ(std::string(d.bytes, sizeof d.bytes), std::string(sizeof d.bytes, 'x'));
    EXPECT_EQ(VBSHAREDEL("absent"), NDDE_SHARE_NOT_EXIST);
}

TEST_F(Peerlink, UpdateReplacesAShareWholesale) {
    ASSERT_EQ(Set("s", "old1", "old2", "old3", "c1", "c2", 1, 2), 0);
    // The name differs from the first only in case, so this replaces the share and adds no second
    // one; the list below shows that the new spelling is taken over too.
    ASSERT_EQ(Set("S", "new1", "", "", "", "", 3, 0), 0);
    Details d;
    ASSERT_EQ(VBSHAREGETINFO("s", d.bytes), 0);
    EXPECT_EQ(d.Text(0).substr(0, 5), "new1 ");
    EXPECT_EQ(d.Text(1), std::string(256, ' '));
    EXPECT_EQ(d.Counted(0), std::string(15, ' '));
    EXPECT_EQ(d.Value(0), 3u);
    EXPECT_EQ(List(), std::vector<std::string>{"S"});
    // Empty byte strings are stored with length 0.
    char block[926];
    // The service takes far pointers, so both buffers are mapped first. The name's length, 2,
    // includes its terminator.
    uint32_t far = w16MapFar(block, sizeof block), name = w16MapFar("s", 2);
    ASSERT_EQ(NDdeShareGetInfo(0, name, 2, far, sizeof block, 0, 0), 0);
    ShareRecord r;
    std::memcpy(&r, block, sizeof r);
    // EXPECT_EQ takes its arguments by reference, and a reference cannot bind to a packed field,
    // hence the copies.
    const uint32_t length1 = r.Counted1Length, length2 = r.Counted2Length; // packed fields
    EXPECT_EQ(length1, 0u);
    EXPECT_EQ(length2, 0u);
    // The record holds a far pointer to the text and not the text itself, so it has to be followed
    // before the block is unmapped.
    EXPECT_STREQ(static_cast<const char*>(w16FarToPtr(r.Text1)), "new1");
    w16UnmapFar(far);
    w16UnmapFar(name);
    EXPECT_EQ(VBSHAREDEL("s"), 0);
    EXPECT_TRUE(List().empty());
}

TEST_F(Peerlink, AFailingAddAfterTheDeleteKeepsTheOldShare) {
    ASSERT_EQ(Set("keep", "old text", "", "", "bytes", "", 5, 6), 0);
    // The armed fault is used up by one call: the Set of "big" further down succeeds without any
    // reset.
    w16FailService("NDDEAPI", 100, NDDE_INTERNAL_ERROR);
    EXPECT_EQ(Set("keep", "new text"), NDDE_INTERNAL_ERROR) << "the add's status";
    Details d;
    ASSERT_EQ(VBSHAREGETINFO("keep", d.bytes), 0);
    EXPECT_EQ(d.Text(0).substr(0, 9), "old text ");
    EXPECT_EQ(d.Counted(0).substr(0, 6), "bytes ");
    // The value is checked as well as the texts, so a share put back only in part would be
    // noticed.
    EXPECT_EQ(d.Value(1), 6u);
    // An old share whose reply needs more than the 926-byte block is kept as well.
    const std::string big(400, 'b');
    // Such a share needs 110 + 3 * 401 = 1313 bytes: the record, then three texts of 400
    // characters with their terminators.
    ASSERT_EQ(Set("big", big.c_str(), big.c_str(), big.c_str()), 0);
    w16FailService("NDDEAPI", 100, NDDE_INTERNAL_ERROR);
    EXPECT_EQ(Set("big", "small"), NDDE_INTERNAL_ERROR);
    ASSERT_EQ(VBSHAREGETINFO("big", d.bytes), 0) << "still the long share, cut to the details";
    EXPECT_EQ(d.Text(2), std::string(256, 'b'));
    // A new name whose add fails leaves nothing behind.
    w16FailService("NDDEAPI", 100, NDDE_INTERNAL_ERROR);
    EXPECT_EQ(Set("fresh"), NDDE_INTERNAL_ERROR);
    // "keep" stays ahead of "big", so a refused replace does not move a share within the list
    // either.
    EXPECT_EQ(List(), (std::vector<std::string>{"keep", "big"}));
    // Without a batch the old share is put back from a copy, the long one whole; without a
    // block for the copy the update goes on as before.
    w16FailService("NDDEAPI", 200, NDDE_REGISTRY_ERROR);
    // Both faults wait for the same Set: the first takes the batch away, so that the failing add
    // meets the path that works from a copy.
    w16FailService("NDDEAPI", 100, NDDE_INTERNAL_ERROR);
    EXPECT_EQ(Set("big", "small"), NDDE_INTERNAL_ERROR);
    // Large enough for all 1313 bytes, so the service has no need to shorten the texts. The
    // details record would show 256 characters at most and could not tell a whole text from a cut
    // one.
    char block[2000];
    uint32_t far = w16MapFar(block, sizeof block), name = w16MapFar("big", 4);
    ASSERT_EQ(NDdeShareGetInfo(0, name, 2, far, sizeof block, 0, 0), 0);
    ShareRecord r;
    std::memcpy(&r, block, sizeof r);
    EXPECT_EQ(std::string(static_cast<const char*>(w16FarToPtr(r.Text3))), big);
    w16UnmapFar(far);
    w16UnmapFar(name);
    w16FailService("NDDEAPI", 200, NDDE_REGISTRY_ERROR);
    // Refuses the block for the copy; no add is made to fail this time, so the new text must be in
    // place afterwards.
    w16FailAllocation(1);
    EXPECT_EQ(Set("keep", "no copy"), 0);
    ASSERT_EQ(VBSHAREGETINFO("keep", d.bytes), 0);
    EXPECT_EQ(d.Text(0).substr(0, 8), "no copy ");
}

TEST_F(Peerlink, EveryShareWrittenCanBeReadBack) {
    const std::string text(1000, 't'), bytes(40, 'c');
    ASSERT_EQ(Set("long", text.c_str(), text.c_str(), text.c_str(), bytes.c_str(), bytes.c_str(),
                  uint32_t(-5), 7),
              0);
    Details d;
    ASSERT_EQ(VBSHAREGETINFO("long", d.bytes), 0);
    for (int i : {0, 1, 2}) EXPECT_EQ(d.Text(i), std::string(256, 't'));
    for (int i : {0, 1}) EXPECT_EQ(d.Counted(i), std::string(15, 'c'));
    // uint32_t(-5) wraps to 0xFFFFFFFB, and the cast back gives -5 if all 32 bits were kept.
    EXPECT_EQ(int32_t(d.Value(0)), -5);
    // The service tells the whole size and gives the record the lengths it placed.
    char block[926];
    uint32_t far = w16MapFar(block, sizeof block), name = w16MapFar("long", 5), neededFar;
    uint32_t needed = 0;
    neededFar = w16MapFar(&needed, 4);
    ASSERT_EQ(NDdeShareGetInfo(0, name, 2, far, sizeof block, neededFar, 0), 0);
    // The record takes 110 bytes, each text its 1000 characters and a terminator, and the counted
    // strings 40 bytes each without one: 110 + 3003 + 80 = 3193. This is the size of the stored
    // share, not of the shortened reply in the 926-byte block.
    EXPECT_EQ(needed, 110u + 3 * 1001 + 80);
    ShareRecord r;
    std::memcpy(&r, block, sizeof r);
    const uint32_t length = r.Counted1Length;
    // The stored string has 40 bytes. The length in the record must tell what was placed in the
    // reply, or a reader would run past it.
    EXPECT_EQ(length, 15u);
    EXPECT_EQ(std::strlen(static_cast<const char*>(w16FarToPtr(r.Text2))), 256u);
    // With 900 bytes the service refuses outright, where 926 still got a shortened reply with
    // status 0.
    ASSERT_EQ(NDdeShareGetInfo(0, name, 2, far, 900, 0, 0), NDDE_BUF_TOO_SMALL);
    for (uint32_t f : {far, name, neededFar}) w16UnmapFar(f);
}

TEST_F(Peerlink, NamesLongerThanSixtyFiveCharactersAreRefusedBeforeAnyService) {
    // The two lengths on either side of the limit: 65 must be stored uncut, 66 must be refused.
    const std::string longest(65, 'n'), tooLong(66, 'n');
    EXPECT_EQ(Set(longest.c_str()), 0);
    EXPECT_EQ(List(), std::vector<std::string>{longest});
    const int calls = Calls();
    Details d;
    EXPECT_EQ(Set(tooLong.c_str()), NDDE_INVALID_SHARE);
    EXPECT_EQ(VBSHAREGETINFO(tooLong.c_str(), d.bytes), NDDE_INVALID_SHARE);
    EXPECT_EQ(VBSHAREDEL(tooLong.c_str()), NDDE_INVALID_SHARE);
    // All three wrappers were refused with no counter moved, so the length check comes ahead of
    // the services.
    EXPECT_EQ(Calls(), calls);
    EXPECT_EQ(Set(""), NDDE_INVALID_SHARE) << "the service refuses an empty name";
}

TEST_F(Peerlink, NamesAndTextsAreDataNeverSql) {
    // Pasted into a statement, this would end the string and drop the table. The later Set and the
    // list would then fail or come back short.
    const char* name = "x'); DROP TABLE shares; --";
    ASSERT_EQ(Set(name, "'; DELETE FROM shares; --"), 0);
    ASSERT_EQ(Set("other"), 0);
    EXPECT_EQ(List(), (std::vector<std::string>{name, "other"}));
    Details d;
    ASSERT_EQ(VBSHAREGETINFO(name, d.bytes), 0);
    // The text is 25 characters long, so the comparison covers it to its last dash.
    EXPECT_EQ(d.Text(0).substr(0, 25), "'; DELETE FROM shares; --");
}

TEST_F(Peerlink, RefusedWorkingBlocksGiveTwelveOrNothingAndLeaveNoBlock) {
    Set("s");
    Details d;
    std::memset(d.bytes, 'x', sizeof d.bytes);
    // Host strings are counted apart from blocks, so a string left over from a failed call needs a
    // check of its own.
    const int strings = vbLiveStrings();
    int calls = 0;
    // Takes the counter baseline that `refused` compares with; both share `calls` by reference.
    const auto before = [&] { calls = Calls(); };
    // The blocks of one call are its own: a refused one gives 12, or an empty string, before
    // any service is called, and every block is freed.
    const auto refused = [&](int n, uint16_t status) {
        // 12 is the status whose text, checked in StatusTexts, says that there is not enough
        // memory.
        EXPECT_EQ(status, 12) << n;
        EXPECT_EQ(Calls(), calls) << n;
        EXPECT_EQ(w16LiveBlocks(), blocks) << n;
    };
    const auto empty = [&](int n, const std::string& text) {
        EXPECT_EQ(text, "") << n;
        EXPECT_EQ(w16LiveBlocks(), blocks) << n;
        EXPECT_EQ(vbLiveStrings(), strings) << n;
    };
    // Created ahead of the sweep, so that an armed allocation fault falls on the enumeration and
    // not on the making of the window. The number SweepFaults returns is compared with the number
    // of blocks the call is expected to need.
    uint16_t lb = w16CreateWindow("ListBox", 1, 1);
    EXPECT_EQ(SweepFaults(
                  w16FailAllocation, before, [&] { return VBSHAREENUM(lb); }, refused),
              1);
    w16DestroyWindow(lb);
    EXPECT_EQ(SweepFaults(
                  w16FailAllocation, before, [&] { return VBSHAREGETINFO("s", d.bytes); },
                  [&](int n, uint16_t status) {
                      refused(n, status);
                      // The record still holds its fill, so a refused call has not started to
                      // write the details.
                      EXPECT_EQ(d.bytes[0], 'x') << n;
                  }),
              1);
    EXPECT_EQ(
        SweepFaults(
            w16FailAllocation, before, [&] { return TakeHostString(VBNDDEERROR(16)); }, empty),
        1);
    // The server list, then its result block (the node itself is a server of its domain).
    EXPECT_EQ(SweepFaults(
                  w16FailAllocation, before,
                  [&] { return TakeHostString(VBGETSERVERNAMES("WORKGROUP")); }, empty),
              2);
    // With the store's batch a replace needs no block at all.
    EXPECT_EQ(
        SweepFaults(
            w16FailAllocation, before, [&] { return Set("s", "again"); }, [](int, uint16_t) {}),
        0);
}

TEST_F(Peerlink, CorruptOrUnwritableStoresGiveAStatusAndAreNotTouched) {
    const std::string junk = dir.Write("junk.db", "this is not a database at all");
    setenv("PEERLINK_STORE", junk.c_str(), 1);
    uint16_t status;
    List(&status);
    EXPECT_EQ(status, NDDE_SHARE_DATA_CORRUPTED);
    EXPECT_EQ(Set("s"), NDDE_SHARE_DATA_CORRUPTED);
    // Identical bytes show that the junk file was neither replaced by a new database nor appended
    // to.
    EXPECT_EQ(ReadAll(junk), "this is not a database at all");
    EXPECT_NE(std::string(w16ShareStoreError()).find(junk), std::string::npos);
    EXPECT_NE(std::string(w16ShareStoreError()).find("not a database"), std::string::npos);
    // A plain file stands where a folder is needed, so the path cannot be created either. This
    // gives a different status from a file that exists but holds something else.
    const std::string blocked = dir.Write("plain-file", "x") + "/sub/shares.db";
    setenv("PEERLINK_STORE", blocked.c_str(), 1);
    List(&status);
    EXPECT_EQ(status, NDDE_REGISTRY_ERROR);
    EXPECT_NE(std::string(w16ShareStoreError()).find("does not exist"), std::string::npos);
}

TEST_F(Peerlink, AStoreThatMayOnlyBeReadIsReadAndRefusesChanges) {
    ASSERT_EQ(Set("kept"), 0);
    // The child has to open the store itself under the new permissions: a descriptor opened
    // earlier would keep its write access, and a SQLite connection must not be carried across a
    // fork.
    w16CloseShareStore();
    // As another user where the test runs as root (which may write anything), else by mode.
    const bool root = ::geteuid() == 0;
    // Another user needs search permission on the folder to reach the file, but gets no write
    // permission there.
    ASSERT_EQ(::chmod(dir.File("").c_str(), 0755), 0);
    // Root's child changes its user, so the owner may keep write access; otherwise the child is
    // still the owner, and the mode has to deny writing to the owner too.
    ASSERT_EQ(::chmod(store.c_str(), root ? 0644 : 0444), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Sets the real, effective and saved ids together, so the child keeps no way back to root.
        // From here on the child leaves by _exit, which skips the fixture's TearDown and
        // destructors; those belong to the parent.
        if (root && ::setresuid(65534, 65534, 65534) != 0) _exit(10);
        uint16_t status = 99;
        const std::vector<std::string> names = List(&status);
        if (status != 0 || names != std::vector<std::string>{"kept"}) {
            std::fprintf(stderr, "read: %u %s\n", status, w16ShareStoreError());
            _exit(11);
        }
        if (Set("new") != NDDE_ACCESS_DENIED) _exit(12);
        if (std::string(w16ShareStoreError()).find("may only be read") == std::string::npos)
            _exit(13);
        _exit(0);
    }
    int code = 0;
    ASSERT_EQ(::waitpid(child, &code, 0), child);
    EXPECT_TRUE(WIFEXITED(code));
    EXPECT_EQ(WEXITSTATUS(code), 0) << "10: no other user, 11: not read, 12: written, 13: unsaid";
    ::chmod(store.c_str(), 0600);
}

TEST_F(Peerlink, AStoreThatIsNoFileSaysWhatItIs) {
    const std::string fifo = dir.File("fifo.db");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // An empty file counts as a new database for SQLite, and /dev/null reads as empty, so its
    // contents alone would not tell it from a fresh store. The last path is the temporary folder
    // itself.
    for (const std::string& path : {fifo, std::string("/dev/null"), dir.File("")}) {
        setenv("PEERLINK_STORE", path.c_str(), 1);
        uint16_t status = 0;
        List(&status);
        EXPECT_EQ(status, NDDE_REGISTRY_ERROR) << path;
        const std::string why = w16ShareStoreError();
        EXPECT_TRUE(why.find("a FIFO") != std::string::npos ||
                    why.find("a character device") != std::string::npos ||
                    why.find("a folder") != std::string::npos)
            << why;
    }
}

TEST_F(Peerlink, StoreIsOwnerOnlyAndRecordsItsSchemaVersion) {
    ASSERT_EQ(Set("s"), 0);
    struct stat st;
    ASSERT_EQ(stat(store.c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    sqlite3* db;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* q;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &q, nullptr);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    // SQLite gives user_version as 0 in a database where nobody has set it, so 1 shows that it was
    // written.
    EXPECT_EQ(sqlite3_column_int(q, 0), 1);
    sqlite3_finalize(q);
    sqlite3_close(db);
    // Without PEERLINK_STORE the store lives under the user's data folder.
    unsetenv("PEERLINK_STORE");
    // The path follows the environment from one call to the next, with no reopening or configuring
    // in between.
    setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
    EXPECT_EQ(std::string(w16ShareStorePath()), dir.File("data") + "/peerlink/shares.db");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(std::string(w16ShareStorePath()),
              std::string(getenv("HOME")) + "/.local/share/peerlink/shares.db");
}

TEST_F(Peerlink, NodeNameIsTheHostNameInCapitalsOfAtMostFifteen) {
    // Twenty letters: the cut to fifteen and the change to capitals are checked together.
    setenv("PEERLINK_NODE_NAME", "abcdefghijklmnopqrst", 1);
    EXPECT_EQ(TakeHostString(VBGETNODENAME()), "ABCDEFGHIJKLMNO");
    setenv("PEERLINK_NODE_NAME", "lab7", 1);
    EXPECT_EQ(TakeHostString(VBGETNODENAME()), "LAB7");
    w16FailService("NDDEAPI", 106, NDDE_INTERNAL_ERROR);
    // A failing service shows to the caller as an empty string, since the wrapper returns no
    // status.
    EXPECT_EQ(TakeHostString(VBGETNODENAME()), "");
    unsetenv("PEERLINK_NODE_NAME");
    // The machine's own name differs from host to host, so only its presence can be checked.
    EXPECT_FALSE(TakeHostString(VBGETNODENAME()).empty());
}

TEST_F(Peerlink, TheStoreIsWhereItsUsersSettingsSay) {
    // The platform knows no names of its own: what configures it decides.
    const W16ShareStoreSettings other{"LPTEST_STORE", "lptest", "LPTEST_NODE"};
    // PEERLINK_STORE is still set from SetUp; that the path below follows LPTEST_STORE shows that
    // the configured names decide.
    w16SetShareStoreSettings(&other);
    setenv("LPTEST_STORE", dir.File("other.db").c_str(), 1);
    setenv("LPTEST_NODE", "elsewhere", 1);
    EXPECT_EQ(std::string(w16ShareStorePath()), dir.File("other.db"));
    EXPECT_EQ(TakeHostString(VBGETNODENAME()), "ELSEWHERE");
    ASSERT_EQ(Set("there"), 0);
    unsetenv("LPTEST_STORE");
    // A data folder that does not exist yet is made, with its parents, owner-only.
    setenv("XDG_DATA_HOME", dir.File("new/data").c_str(), 1);
    // With the store variable gone, the second setting becomes the folder's name under the data
    // folder.
    EXPECT_EQ(std::string(w16ShareStorePath()), dir.File("new/data") + "/lptest/shares.db");
    EXPECT_EQ(Set("made"), 0);
    struct stat made {};
    ASSERT_EQ(stat(dir.File("new/data").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(dir.File("new/data/lptest/shares.db")));
    unsetenv("XDG_DATA_HOME");
    unsetenv("LPTEST_NODE");
    // Brings the library's own names back; PEERLINK_STORE still points at this test's file, so the
    // list must not show "there" or "made", which went to other stores.
    peerlink::ConfigureShareStore();
    EXPECT_TRUE(List().empty()) << "back on this test's own store";
    EXPECT_TRUE(std::filesystem::exists(dir.File("other.db")));
}

TEST_F(Peerlink, DomainFromTheStoreWithWorkgroupByDefault) {
    EXPECT_EQ(TakeHostString(VBGETDOMAINNAME()), "WORKGROUP");
    ASSERT_EQ(w16SetDomain("XY"), 0);
    EXPECT_EQ(TakeHostString(VBGETDOMAINNAME()), "XY");
    ASSERT_EQ(w16SetDomain("FIFTEENCHARSXYZ"), 0);
    EXPECT_EQ(TakeHostString(VBGETDOMAINNAME()), "FIFTEENCHARSXYZ");
    EXPECT_EQ(w16SetDomain("SIXTEENCHARSXYZW"), NDDE_INVALID_PARAMETER);
    // A failed lookup must give an empty string and not fall back on "WORKGROUP", which would look
    // like a real answer.
    w16FailService("NETAPI", 84, 2102);
    EXPECT_EQ(TakeHostString(VBGETDOMAINNAME()), "");
}

TEST_F(Peerlink, ServerNamesComeInSixteenCharacterSlots) {
    ASSERT_EQ(w16AddServer("LAB", "abc"), 0);
    ASSERT_EQ(w16AddServer("LAB", "FIFTEEN_CHARS_X"), 0);
    ASSERT_EQ(w16AddServer("LAB", "eightchr"), 0);
    const std::string names = TakeHostString(VBGETSERVERNAMES("LAB"));
    // Three slots of 16. A name has at most 15 characters, so even the longest is followed by a
    // space, and a caller can cut the string at multiples of 16.
    ASSERT_EQ(names.size(), 48u);
    EXPECT_EQ(names,
              "abc" + std::string(13, ' ') + "FIFTEEN_CHARS_X " + "eightchr" + std::string(8, ' '));
    EXPECT_EQ(TakeHostString(VBGETSERVERNAMES("EMPTY")), "");
    // The workstation's own domain lists the local node first.
    setenv("PEERLINK_NODE_NAME", "HOME1", 1);
    ASSERT_EQ(w16AddServer("WORKGROUP", "PEER2"), 0);
    // HOME1 was never added, yet takes the first slot; the domain is asked for in small letters
    // and still matches.
    EXPECT_EQ(TakeHostString(VBGETSERVERNAMES("workgroup")),
              "HOME1" + std::string(11, ' ') + "PEER2" + std::string(11, ' '));
    // More servers than 800 bytes hold: an empty result, not a partial list.
    for (int i = 0; i < 50; ++i) w16AddServer("BIG", ("S" + std::to_string(i)).c_str());
    // Fifty names fill the limit exactly, 50 * 16 = 800; one more would need 816.
    EXPECT_EQ(TakeHostString(VBGETSERVERNAMES("BIG")).size(), 800u);
    w16AddServer("BIG", "ONEMORE");
    EXPECT_EQ(TakeHostString(VBGETSERVERNAMES("BIG")), "");
    ASSERT_EQ(w16RemoveServer("BIG", "ONEMORE"), 0);
    // The full list is back after the removal, so the overflow did no lasting harm to the stored
    // names.
    EXPECT_EQ(TakeHostString(VBGETSERVERNAMES("BIG")).size(), 800u);
}

TEST_F(Peerlink, StatusTexts) {
    EXPECT_EQ(TakeHostString(VBNDDEERROR(16)), "The share does not exist.");
    EXPECT_EQ(TakeHostString(VBNDDEERROR(0)), "The operation completed successfully.");
    EXPECT_EQ(TakeHostString(VBNDDEERROR(12)), "There is not enough memory for the operation.");
    EXPECT_EQ(TakeHostString(VBNDDEERROR(999)), "") << "a status without text";
}

TEST_F(Peerlink, ServicesNeverWritePastTheBlocksTheyAreGiven) {
    ASSERT_EQ(Set("a-share-name", "some text"), 0);
    char small[120];
    std::memset(small, '#', sizeof small);
    // Only the first 100 of the 120 bytes are offered to the service; the last 20 stay '#' as a
    // guard zone that is compared below.
    uint32_t far = w16MapFar(small, 100), name = w16MapFar("a-share-name", 13);
    uint32_t needed = 0, neededFar = w16MapFar(&needed, 4);
    EXPECT_EQ(NDdeShareGetInfo(0, name, 2, far, 100, neededFar, 0), NDDE_BUF_TOO_SMALL);
    // The 110-byte record, "some text" with its terminator and one terminator for each of the two
    // empty texts make 122 bytes.
    EXPECT_EQ(needed, 110u + 10 + 1 + 1);
    uint32_t count = 0, countFar = w16MapFar(&count, 4);
    // The name takes 13 bytes with its terminator and the block is said to hold 10, so not one
    // name fits and the count stays 0.
    EXPECT_EQ(NDdeShareEnum(0, 0, far, 10, countFar, 0), NDDE_BUF_TOO_SMALL);
    EXPECT_EQ(count, 0u) << "whole names only";
    EXPECT_EQ(std::string(small + 100, 20), std::string(20, '#'));
    EXPECT_EQ(NDdeShareEnum(0, 1, far, 100, countFar, 0), NDDE_INVALID_LEVEL);
    EXPECT_EQ(NDdeShareEnum(0x10000, 0, far, 100, countFar, 0), NDDE_INVALID_SERVER);
    EXPECT_EQ(NDdeGetNodeName(far, 2), NDDE_BUF_TOO_SMALL);
    for (uint32_t f : {far, name, neededFar, countFar}) w16UnmapFar(f);
}

TEST_F(Peerlink, EightProgramsAtOnceOnOneStore) {
    constexpr int kPrograms = 8, kShares = 200;
    std::vector<pid_t> children;
    for (int p = 0; p < kPrograms; ++p) {
        // Each child uses names with its own prefix, so the programs compete for the store but
        // never for the same share.
        pid_t pid = fork();
        if (pid == 0) {
            int failures = 0;
            // A failure says what it was, for the log of the run.
            auto count = [&](const char* what, uint16_t status) {
                if (status == 0) return;
                std::fprintf(stderr, "%s: status %u, %s\n", what, status, w16ShareStoreError());
                ++failures;
            };
            // The remainder of k by 3 settles the fate of a share: 0 is set and deleted again, 1
            // is replaced by "last", 2 stays as "first". Share 7 therefore ends as "last" and
            // share 8 as "first", which the end of the test looks up.
            for (int k = 0; k < kShares; ++k) {
                std::string name = "p" + std::to_string(p) + "-" + std::to_string(k);
                count("set", Set(name.c_str(), "first", "", "", "", "", uint32_t(k), 0));
                if (k % 3 == 0) count("delete", VBSHAREDEL(name.c_str()));
                if (k % 3 == 1)
                    count("replace", Set(name.c_str(), "last", "", "", "", "", uint32_t(k), 1));
                if (k % 50 == 0) {
                    uint16_t status;
                    List(&status);
                    count("list", status);
                }
            }
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a program failed";
    }
    std::vector<std::string> names = List();
    std::vector<std::string> expected;
    for (int p = 0; p < kPrograms; ++p)
        for (int k = 0; k < kShares; ++k)
            if (k % 3 != 0) expected.push_back("p" + std::to_string(p) + "-" + std::to_string(k));
    // How the programs interleave differs from run to run, so the order of the list says nothing
    // here and both sides are sorted.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    Details d;
    ASSERT_EQ(VBSHAREGETINFO("p3-7", d.bytes), 0);
    EXPECT_EQ(d.Text(0).substr(0, 5), "last ");
    ASSERT_EQ(VBSHAREGETINFO("p5-8", d.bytes), 0);
    EXPECT_EQ(d.Text(0).substr(0, 6), "first ");
}

namespace {

// Replaces the shares named `names` over and over, until killed or `rounds` are done; the
// exit code counts failed replaces (at most 255).
[[noreturn]] void Replacer(const std::vector<std::string>& names, int rounds, int seed) {
    // With `rounds` 0 the loop has no end of its own and the process must be killed. The text
    // changes with seed and round, so successive replaces write different data.
    int failures = 0;
    for (int round = 0; rounds == 0 || round < rounds; ++round) {
        for (const std::string& name : names) {
            const std::string text = "text " + std::to_string(seed) + "/" + std::to_string(round);
            failures +=
                VBSHAREUPDATE(name.c_str(), text.c_str(), "", "", "c", "", uint32_t(round), 0) != 0;
        }
    }
    // An exit status keeps only its low eight bits: 256 failures would arrive as 0 and pass for
    // success.
    _exit(std::min(failures, 255));
}

// Reads the shares until `stop` exists; the exit code counts reads that found one missing.
[[noreturn]] void Reader(const std::vector<std::string>& names, const std::string& stop) {
    // Any status but 0 counts as missing, so a store that is busy or damaged shows up here too.
    // `stop` is looked for between full passes over the names; a file serves as the signal because
    // the processes share no memory.
    int missing = 0;
    ShareDetails details;
    while (access(stop.c_str(), F_OK) != 0)
        for (const std::string& name : names)
            missing += VBSHAREGETINFO(name.c_str(), &details) != 0;
    _exit(std::min(missing, 255));
}

// Exit codes are 0 to 255 and a death by signal gives the negated signal number, so one int
// carries both without overlap.
int ExitCode(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Uses a read-only connection of its own. SQLite answers with the single row "ok" for a sound
// database and otherwise with descriptions of problems, of which the first is returned. "cannot
// open" also stands when the check could not be prepared or gave no row.
std::string IntegrityOf(const std::string& path) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    // SQLite hands out a handle even when opening fails, so it is closed on both paths, and after
    // the statement, since an unfinalized one would keep the connection open.
    sqlite3_close(db);
    return result;
}

} // namespace

TEST_F(Peerlink, ReplacesAreWholeForReadersAndSurviveKilledWriters) {
    constexpr int kWriters = 4, kPerWriter = 6;
    std::vector<std::vector<std::string>> owned(kWriters);
    std::vector<std::string> all;
    for (int w = 0; w < kWriters; ++w)
        for (int k = 0; k < kPerWriter; ++k) {
            // Every writer has shares of its own; a missing share can then be laid to an
            // interrupted replace and not to a rival writer.
            owned[size_t(w)].push_back("w" + std::to_string(w) + "-" + std::to_string(k));
            all.push_back(owned[size_t(w)].back());
            ASSERT_EQ(Set(all.back().c_str(), "first"), 0);
        }
    w16CloseShareStore(); // the children open connections of their own
    const std::string stop = dir.File("stop");
    std::vector<pid_t> readers;
    for (int r = 0; r < 2; ++r)
        if (pid_t pid = fork(); pid == 0)
            Reader(all, stop);
        else
            readers.push_back(pid);
    // A fixed seed repeats the same pauses, though where a kill lands within a replace still
    // depends on scheduling.
    std::srand(7);
    for (int round = 0; round < 12; ++round) {
        std::vector<pid_t> writers;
        for (int w = 0; w < kWriters; ++w)
            if (pid_t pid = fork(); pid == 0)
                Replacer(owned[size_t(w)], 0, w);
            else
                writers.push_back(pid);
        // Between 20 and just under 80 milliseconds, so the kills strike at changing points of the
        // writers' work.
        usleep(useconds_t(20000 + std::rand() % 60000));
        for (pid_t pid : writers) kill(pid, SIGKILL);
        // -SIGKILL shows that the writer was still at work when it was killed. Waiting for each
        // one also ends the round before new writers start on the same names.
        for (pid_t pid : writers) EXPECT_EQ(ExitCode(pid), -SIGKILL);
    }
    // The empty file ends the readers, which have kept reading through all the rounds of killing.
    std::fclose(std::fopen(stop.c_str(), "w"));
    for (pid_t pid : readers) EXPECT_EQ(ExitCode(pid), 0) << "a reader found a share missing";
    EXPECT_EQ(IntegrityOf(store), "ok");
    std::vector<std::string> names = List();
    std::sort(names.begin(), names.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(names, all) << "every share is there after the killings";
}

TEST_F(Peerlink, SixteenReplacersOfEightNamesNeverCollideAndTheLogStaysBounded) {
    // Unlike the test before, all writers replace the same eight names: 16 * 25 * 8 = 3200
    // replaces that contend for the same shares.
    std::vector<std::string> shared;
    for (int k = 0; k < 8; ++k) {
        shared.push_back("shared" + std::to_string(k));
        ASSERT_EQ(Set(shared.back().c_str(), "first"), 0);
    }
    w16CloseShareStore();
    const std::string stop = dir.File("stop");
    std::vector<pid_t> readers, writers;
    for (int r = 0; r < 2; ++r)
        if (pid_t pid = fork(); pid == 0)
            Reader(shared, stop);
        else
            readers.push_back(pid);
    for (int w = 0; w < 16; ++w)
        if (pid_t pid = fork(); pid == 0)
            Replacer(shared, 25, w);
        else
            writers.push_back(pid);
    for (pid_t pid : writers) EXPECT_EQ(ExitCode(pid), 0) << "a replace failed";
    std::fclose(std::fopen(stop.c_str(), "w"));
    for (pid_t pid : readers) EXPECT_EQ(ExitCode(pid), 0) << "a reader found a share missing";
    // Opens the parent's connection again. With the children gone, closing it below makes it the
    // last one.
    EXPECT_EQ(List().size(), 8u);
    struct stat st;
    const std::string wal = store + "-wal";
    ASSERT_EQ(stat(wal.c_str(), &st), 0);
    EXPECT_LE(st.st_size, 20 << 20) << "the log is checkpointed and cut back";
    w16CloseShareStore();
    EXPECT_NE(stat(wal.c_str(), &st), 0) << "the last connection to close removes the log";
}

namespace {

// Makes this process the root of user and mount namespaces of its own, so that it may mount.
bool OwnMountNamespace() {
    // The ids are read first, because inside a new user namespace without a mapping the process
    // would no longer see its own.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWNS) == 0) return true; // root already may
    // An ordinary user may not make a mount namespace alone; together with a user namespace it
    // gets the needed rights inside that one.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    auto write = [](const char* path, const std::string& text) {
        FILE* f = std::fopen(path, "w");
        const bool ok = f && std::fputs(text.c_str(), f) >= 0;
        if (f) std::fclose(f);
        return ok;
    };
    // The order matters: the kernel lets an unprivileged process write gid_map only after
    // setgroups is denied. "0 1000 1" would map one id, 0 inside to 1000 outside.
    return write("/proc/self/setgroups", "deny") &&
           write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

} // namespace

TEST_F(Peerlink, ALogLeftLongIsCutBackByTheNextWriterToOpenTheStore) {
    ASSERT_EQ(Set("first", "x"), 0);
    // A reader holds its snapshot while many replaces go on: no checkpoint can cut the log.
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // BEGIN alone takes no snapshot in SQLite; the SELECT is what starts the read.
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    const std::string wal = store + "-wal";
    const std::string text(200, 't');
    struct stat st {};
    // Goes round the same 50 names, so it is chiefly the log that grows and not the number of
    // shares. The loop ends at 6 MiB, or after 4000 replaces if the log never gets there.
    for (int i = 0; i < 4000 && (stat(wal.c_str(), &st) != 0 || st.st_size < (6 << 20)); ++i)
        ASSERT_EQ(Set(("share" + std::to_string(i % 50)).c_str(), text.c_str()), 0);
    // Without a log this long the shorter one below would prove nothing.
    ASSERT_GE(st.st_size, 6 << 20);
    // Ends the snapshot but leaves the connection open, so a checkpoint may now pass over the
    // whole log.
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    w16CloseShareStore(); // the reader's connection keeps the log there
    ASSERT_EQ(stat(wal.c_str(), &st), 0);
    ASSERT_EQ(Set("again"), 0); // a writer opens the store
    ASSERT_EQ(stat(wal.c_str(), &st), 0);
    EXPECT_LE(st.st_size, 4 << 20);
    sqlite3_close(reader);
}

TEST_F(Peerlink, AReplaceThatTheFullDiskRefusesKeepsTheOldShare) {
    const std::string disk = dir.File("disk");
    mkdir(disk.c_str(), 0700);
    // The namespace and the mount belong to the child alone and vanish with it, so the parent's
    // view of the file system stays as it was.
    const pid_t child = fork();
    if (child == 0) {
        // 77: no namespace or tmpfs here; 1 + n: the n-th check below failed.
        if (!OwnMountNamespace() || mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=512k") != 0)
            _exit(77);
        const std::string path = disk + "/shares.db";
        setenv("PEERLINK_STORE", path.c_str(), 1);
        for (const char* name : {"keep1", "keep2", "keep3"})
            if (Set(name, "old") != 0) _exit(2);
        // Fill the disk, then give 8 KB back.
        const std::string filler = disk + "/fill";
        FILE* f = std::fopen(filler.c_str(), "w");
        static char zeros[4096];
        // Flushing after every block brings the full disk to light at the write that meets it, and
        // not later out of the stream's buffer.
        while (f && std::fwrite(zeros, 1, sizeof zeros, f) == sizeof zeros && std::fflush(f) == 0) {
        }
        if (f) std::fclose(f);
        struct stat st;
        if (stat(filler.c_str(), &st) != 0 || truncate(filler.c_str(), st.st_size - 8192) != 0)
            _exit(3);
        const std::string big(250, 'x');
        int refused = 0;
        for (int round = 0; round < 60; ++round) {
            for (const char* name : {"keep1", "keep2", "keep3"}) {
                // The round's number makes each text new. With 250 characters and at most two
                // digits it stays under the 256 of the details record.
                const std::string text = big + std::to_string(round);
                const uint16_t status = Set(name, text.c_str(), big.c_str(), big.c_str());
                // A refused replace may report only the one status; anything else ends the test
                // with its own code.
                if (status != 0 && status != NDDE_REGISTRY_ERROR) _exit(4);
                refused += status != 0;
                Details d;
                if (VBSHAREGETINFO(name, d.bytes) != 0) _exit(5); // the share is there
                const std::string shown = d.Text(0);
                // The share must show either the old text or a complete new one; a blank or mixed
                // text would mean that a replace was left half done.
                if (shown.substr(0, 4) != "old " && shown.substr(0, 250) != big) _exit(6);
            }
        }
        // If no replace was refused, the checks above never met a full disk and the run proves
        // nothing.
        if (refused == 0) _exit(7); // the disk never ran full
        if (List().size() != 3) _exit(8);
        _exit(IntegrityOf(path) == "ok" ? 0 : 9);
    }
    const int code = ExitCode(child);
    // 77 lies outside the codes 2 to 9 of the checks, so a machine that cannot mount is told apart
    // from a failure.
    if (code == 77) GTEST_SKIP() << "no mount namespace or tmpfs here";
    EXPECT_EQ(code, 0) << "the check that failed";
}
