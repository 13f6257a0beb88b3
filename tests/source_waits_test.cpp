// What the viewer's tab waits for while a source arrives, apart from its widgets: a jump made
// once the source has got to its place, and a spool's first page shown once a page has come.
#include <chrono>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "document.h"
#include "jump_wait.h"
#include "search_session.h"
#include "spool.h"
#include "spool_handover.h"
#include "test_files.h"
#include "w16.h"

using namespace lp;

namespace {

// Checks the rules that decide when a viewer page may act on a source that is still arriving. The
// fixture gives each test a fresh 4,000-line log, opened in a document whose lines are already
// counted, so positions, line numbers and times can be worked out by hand. The tests pass that
// document to a jump wait, a spool handover or a match list check, and compare the answer with the
// state they set up. Where time matters they pass in the clock value themselves, and where bytes
// come through a pipe they poll until the spool has them.
class SourceWaits : public ::testing::Test {
  protected:
    void SetUp() override {
        // 4,000 lines of 96 bytes, stamped a second apart.
        for (int i = 0; i < 4000; ++i) {
            // The stamp takes 19 characters, " line " 6, the padded number 70 and the newline 1:
            // 96 bytes, so line i (from 0) starts at offset i * 96. The expected positions below
            // rest on this width.
            char line[101];
            std::snprintf(line, sizeof line, "2026-12-21 10:%02d:%02d line %-70d\n", i / 60 % 60,
                          i % 60, i);
            text += line;
        }
        hwnd = w16CreateWindow("PictureBox", 600, 300);
        doc = std::make_unique<Document>(hwnd, Document::Options{});
        // A fatal failure in SetUp keeps the test body from running, so no test works on a
        // document that did not open.
        ASSERT_TRUE(doc->Open(dir.Write("log.txt", text)));
        // The line count gets to the end first.
        for (int i = 0; i < 2000 && doc->StatusText().find(" of ") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            doc->CheckFile();
        }
    }
    void TearDown() override {
        // The document was built on this window, so it goes before the window does.
        doc.reset();
        w16DestroyWindow(hwnd);
    }
    TempDir dir;
    // The same bytes as the log file, so its size, 384,000, is the size of the source.
    std::string text;
    uint16_t hwnd = 0;
    std::unique_ptr<Document> doc;
};

TEST_F(SourceWaits, AJumpWaitsUntilTheSourceHasGotToItsPlace) {
    const int64_t size = int64_t(text.size());
    struct Case {
        const char* name;
        Jump jump;
        Arrival arrival;
        bool made;
    };
    // The flags are, in order: a page is shown, bytes are still arriving, and the source is a
    // pipe. The last one matters for the end and for percents: a pipe goes to where it has got to,
    // while a decoding waits for its real end.
    const Arrival all{true, false, false}, arriving{true, true, false}, pipe{true, true, true},
        notShown{false, true, true};
    const Case cases[] = {
        {"a position, all there", Jump::Position(size - 10, true), all, true},
        {"a position a page before what came", Jump::Position(size - 70000, true), arriving, true},
        {"a position near what came", Jump::Position(size - 1000, true), arriving, false},
        {"the line of a position near what came", Jump::LineOf(size - 1000), arriving, false},
        {"a counted line", Jump::Line(100), arriving, true},
        {"the last line counted", Jump::Line(4000), arriving, false},
        {"a time that has come", Jump::Time("10:05:00"), arriving, true},
        {"a time after the last line", Jump::Time("11:30:00"), arriving, false},
        {"the end of a decoding", Jump::End(), arriving, false},
        {"a percent of a decoding", Jump::Percent(50), arriving, false},
        {"the end of a pipe: where it has got to", Jump::End(), pipe, true},
        {"a percent of a pipe", Jump::Percent(50), pipe, true},
        {"before the first page", Jump::Position(1, true), notShown, false},
        {"the end before the first page", Jump::End(), notShown, false},
        {"the end, all there", Jump::End(), all, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new wait for each case, so that a jump left waiting by one case can't reach the next.
        JumpWait wait;
        wait.Ask(c.jump);
        // Take hands the jump over and forgets it, or returns nothing and keeps it. Waiting and
        // the status text must therefore both be the opposite of a jump taken.
        const std::optional<Jump> taken = wait.Take(*doc, c.arrival);
        EXPECT_EQ(taken.has_value(), c.made);
        EXPECT_EQ(wait.Waiting(), !c.made);
        EXPECT_EQ(wait.StatusText().empty(), c.made);
    }
}

TEST_F(SourceWaits, AJumpTakenIsMadeOnThePageAndItsWaySaid) {
    JumpWait wait;
    EXPECT_EQ(wait.StatusText(), "");
    wait.Ask(Jump::Line(1234));
    EXPECT_EQ(wait.StatusText(), "going to line 1,234   ");
    wait.Ask(Jump::Position(5000, true)); // the later jump takes its place
    EXPECT_EQ(wait.StatusText(), "going to byte 5,000   ");
    wait.Ask(Jump::Time("10:05:00"));
    EXPECT_EQ(wait.StatusText(), "going to 10:05:00   ");
    wait.Ask(Jump::Percent(10));
    EXPECT_EQ(wait.StatusText(), "going to the end   ");
    const struct {
        Jump jump;
        int64_t top;
    } made[] = {{Jump::Position(501, true), 501},
                {Jump::LineOf(550), 5 * 96 + 1},
                {Jump::Line(11), 10 * 96 + 1},
                {Jump::Time("10:00:20"), 20 * 96 + 1},
                {Jump::Percent(50), 2000 * 96 + 1}};
    for (const auto& m : made) {
        wait.Ask(m.jump);
        // With a default Arrival nothing holds a jump back, so each one is taken at the first try.
        const std::optional<Jump> taken = wait.Take(*doc, Arrival{});
        ASSERT_TRUE(taken);
        MakeJump(*doc, *taken);
        EXPECT_EQ(doc->TopPosition(), m.top) << wait.StatusText();
    }
    // The end could be taken at once here, so getting nothing back shows that Cancel dropped it.
    wait.Ask(Jump::End());
    wait.Cancel();
    EXPECT_FALSE(wait.Take(*doc, Arrival{}));
}

TEST_F(SourceWaits, ASpoolsFirstPageWaitsForAPageOfBytesOrAShortWhile) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    SpoolHandover handover;
    EXPECT_EQ(handover.Look(*doc, SpoolHandover::Clock::now()), SpoolHandover::Step::None);
    handover.Start(MakeSpoolSource(std::make_unique<Spool>(ends[0], "standard input")), true);
    EXPECT_TRUE(handover.follows());
    // One fixed time is passed to the looks below, so the waits are exact however slowly the test
    // runs.
    const auto t0 = SpoolHandover::Clock::now();
    std::optional<SpoolHandover::Clock::time_point> again;
    // Nothing yet: the old page stays, and nothing says when to look.
    EXPECT_EQ(handover.Look(*doc, t0, &again), SpoolHandover::Step::Wait);
    EXPECT_FALSE(again);
    EXPECT_TRUE(handover.PageWaits(*doc));
    EXPECT_TRUE(handover.Arriving(*doc));
    // A few bytes: a look again 100 ms on shows them.
    ASSERT_EQ(::write(ends[1], "first\n", 6), 6);
    // The spool takes bytes from the pipe by itself, so the test must wait until the six have come
    // before it looks.
    for (int i = 0; i < 2000 && handover.spool()->Bytes() < 6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(handover.Look(*doc, t0, &again), SpoolHandover::Step::Wait);
    ASSERT_TRUE(again);
    // The time to look again lies 1 ms beyond the wait, so a look made then finds the wait over.
    // It is counted from the time given to Look, not from Start.
    EXPECT_EQ(*again - t0, SpoolHandover::kFirstWait + std::chrono::milliseconds(1));
    EXPECT_EQ(handover.Look(*doc, t0 + std::chrono::milliseconds(99)), SpoolHandover::Step::Wait);
    EXPECT_EQ(handover.Look(*doc, t0 + SpoolHandover::kFirstWait),
              SpoolHandover::Step::ShowFirstPage);
    // Look only says that the page may be shown; the caller opens the source in the document, and
    // Shown then holds.
    ASSERT_TRUE(doc->Open(handover.source()));
    EXPECT_TRUE(handover.Shown(*doc));
    // Shown: what comes is taken in; the page waits for nothing while the pipe is open.
    EXPECT_EQ(handover.Look(*doc, t0), SpoolHandover::Step::TakeGrowth);
    EXPECT_FALSE(handover.PageWaits(*doc));
    doc->SetFollow(true);
    EXPECT_FALSE(handover.StopsFollowing(*doc));
    // The input ends: once the page has taken it all in, it stops following.
    ASSERT_EQ(::write(ends[1], "last\n", 5), 5);
    ::close(ends[1]);
    for (int i = 0; i < 2000 && !handover.spool()->Ended(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The spool has ended but the document has not read its last five bytes, so the source still
    // counts as arriving until CheckFile takes them in.
    EXPECT_TRUE(handover.Arriving(*doc)) << "the page has not taken in the last line";
    doc->CheckFile();
    EXPECT_FALSE(handover.Arriving(*doc));
    EXPECT_TRUE(handover.PageWaits(*doc)) << "until the page leaves following";
    // The handover only reports that following should stop; the caller turns it off, and until
    // then the page still counts as waiting.
    EXPECT_TRUE(handover.StopsFollowing(*doc));
    doc->SetFollow(false);
    EXPECT_FALSE(handover.PageWaits(*doc));
    // A file opened instead: the page keeps the spool it shows until it leaves it.
    handover.Leave();
    EXPECT_EQ(handover.Look(*doc, t0), SpoolHandover::Step::None);
    EXPECT_FALSE(handover.Arriving(*doc));
}

TEST_F(SourceWaits, ASpoolsFirstPageIsShownOnceAPageOfBytesHasCome) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    SpoolHandover handover;
    handover.Start(MakeSpoolSource(std::make_unique<Spool>(ends[0], "a pipe")), false);
    EXPECT_FALSE(handover.follows());
    const std::string page(SpoolHandover::kFirstPage, 'x');
    // A write to a pipe blocks while the pipe is full, so it runs on its own thread while the
    // spool empties the other end.
    std::thread writer(
        [&] { ASSERT_EQ(::write(ends[1], page.data(), page.size()), ssize_t(page.size())); });
    for (int i = 0; i < 2000 && handover.spool()->Bytes() < page.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    writer.join();
    // This is the first look, so no waiting time can have passed: the number of bytes alone lets
    // the page be shown.
    EXPECT_EQ(handover.Look(*doc, SpoolHandover::Clock::now()), SpoolHandover::Step::ShowFirstPage);
    ::close(ends[1]);
}

TEST_F(SourceWaits, AMatchListFollowsItsFileThroughGrowthCutsAndRotations) {
    const uint64_t size = text.size(), generation = doc->generation();
    // The generation and size are those the list was made from, and the document holds the current
    // ones. A list made at size - 100 therefore means that the file has grown by 100 bytes since.
    EXPECT_EQ(FollowFile(*doc, generation, size), ListFollow::Keep);
    EXPECT_EQ(FollowFile(*doc, generation, size - 100), ListFollow::Extend) << "it grew";
    EXPECT_EQ(FollowFile(*doc, generation, size + 100), ListFollow::Anew) << "it was cut";
    EXPECT_EQ(FollowFile(*doc, generation - 1, size), ListFollow::Anew) << "another file";
    // Rotated: another file under the name, which the page opens again from its start.
    const std::string path = doc->path();
    // The new file has the same text and size as the old one, so only the generation can tell them
    // apart.
    const std::string rotated = dir.Write("new.txt", text);
    ASSERT_EQ(std::rename(rotated.c_str(), path.c_str()), 0);
    ASSERT_TRUE(doc->CheckFile());
    EXPECT_EQ(FollowFile(*doc, generation, size), ListFollow::Anew);
    // Grown in place: what was added is listed.
    const uint64_t now = doc->generation();
    {
        // Appending keeps the same file under the name, so the generation taken just before still
        // holds and the list is extended, not made anew.
        std::FILE* f = std::fopen(path.c_str(), "a");
        ASSERT_TRUE(f);
        std::fputs("2026-12-21 11:00:00 one more\n", f);
        // Closing writes out the buffered line, so the CheckFile below can see it.
        std::fclose(f);
    }
    ASSERT_TRUE(doc->CheckFile());
    EXPECT_EQ(FollowFile(*doc, now, size), ListFollow::Extend);
}

TEST(Source, AFileSaysWhatItIsWhatChangedAndReadsTellAnErrorFromTheEnd) {
    TempDir dir;
    const std::string path = dir.Write("a.log", "one\ntwo\n");
    const std::shared_ptr<Source> source = MakeFileSource(path);
    EXPECT_EQ(source->Name(), path);
    EXPECT_EQ(source->Kind(), SourceKind::File);
    EXPECT_EQ(source->Size(), 8u);
    EXPECT_FALSE(source->Growing());
    EXPECT_TRUE(source->Modified());
    // Looked at again: grown, cut, replaced, and nothing since the last look.
    struct Step {
        const char* name;
        std::function<void()> change;
        SourceChange seen;
    };
    // The order matters: each look is compared with the one before, on the same source. The file
    // goes from 8 bytes to 14, then to 4, and is then replaced by one of 13, which must be seen as
    // replaced although it is also larger.
    const Step steps[] = {
        {"nothing", [] {}, SourceChange::None},
        {"grown", [&] { dir.Write("a.log", "one\ntwo\nthree\n"); }, SourceChange::Grew},
        {"looked at again", [] {}, SourceChange::None},
        {"cut", [&] { ASSERT_EQ(::truncate(path.c_str(), 4), 0); }, SourceChange::Cut},
        {"replaced",
         [&] {
             const std::string other = dir.Write("b.log", "another file\n");
             ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
         },
         SourceChange::Replaced},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(source->Look(), step.seen);
    }
    // A read past the end is short without a reason; a source that cannot be opened says why.
    const SourceReader reader(source);
    std::string bytes;
    // The file now holds the 13 bytes of "another file\n", so a read of 100 from offset 5 gives
    // the 8 that are left and no error.
    const ReadResult end = reader.Read(5, 100, bytes);
    EXPECT_FALSE(end.failed());
    EXPECT_EQ(bytes, "er file\n");
    const SourceReader missing(MakeFileSource(dir.File("missing.log")));
    EXPECT_FALSE(missing.ok());
    // The string still holds the bytes of the read before; a failed read must empty it, so that
    // old bytes are not taken for new ones.
    const ReadResult failed = missing.Read(0, 10, bytes);
    EXPECT_TRUE(failed.failed());
    EXPECT_NE(failed.error.find("No such file"), std::string::npos) << failed.error;
    EXPECT_TRUE(bytes.empty());
    // A file mostly holes is a sparse one.
    const std::string sparse = dir.File("sparse.log");
    {
        std::FILE* f = std::fopen(sparse.c_str(), "w");
        ASSERT_TRUE(f);
        std::fclose(f);
    }
    // Truncating an empty file to 64 MiB sets its size without writing any data, which leaves it
    // all hole.
    ASSERT_EQ(::truncate(sparse.c_str(), off_t(64) << 20), 0);
    EXPECT_EQ(MakeFileSource(sparse)->Kind(), SourceKind::Sparse);
}

} // namespace
