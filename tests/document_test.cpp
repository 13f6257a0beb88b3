// The viewer's document without widgets: a picture box of the window system and the exports.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#include "decoders.h"
#include "document.h"
#include "fault_sweep.h"
#include "file_range.h"
#include "host_strings.h"
#include "line_index.h"
#include "linepane.h"
#include "process_memory.h"
#include "scripted_dialogs.h"
#include "search_session.h"
#include "spool.h"
#include "test_files.h"
#include "text_search.h"
#include "time_stamps.h"
#include "w16.h"
#include "w16_test.h"

using namespace lp;

namespace {

class DocumentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 100; ++i) {
            starts.push_back(int32_t(text.size()) + 1);
            text += "line " + std::to_string(i) + (i % 7 == 0 ? " ERROR here" : "") + "\r\n";
        }
        path = dir.Write("log.txt", text);
        hwnd = w16CreateWindow("PictureBox", 600, 300);
        doc = std::make_unique<Document>(hwnd, Document::Options{}, [this] { ++changes; });
        ASSERT_TRUE(doc->Open(path));
    }
    void TearDown() override {
        doc.reset();
        w16DestroyWindow(hwnd);
        OpenClipboard(1);
        EmptyClipboard();
        CloseClipboard();
    }
    uint32_t Px(int x, int y) {
        int w, h;
        const uint32_t* p = w16WindowPixels(hwnd, &w, &h);
        return p[size_t(y) * size_t(w) + size_t(x)];
    }
    // A compressed file with decoding points, spooled with little kept, read at random places
    // through every reader: the bytes, the page, the line count and a search on four workers.
    void KeptInPartAndReadAnywhere(const std::string& packed, Compression kind,
                                   const std::string& plain,
                                   const std::vector<uint64_t>& lineStarts, uint64_t needles);
    TempDir dir;
    std::string text, path;
    std::vector<int32_t> starts;
    uint16_t hwnd = 0;
    int changes = 0;
    std::unique_ptr<Document> doc;
};

} // namespace

TEST_F(DocumentTest, MovesReportToTheStatusAndToWhoeverShowsIt) {
    const int before = changes;
    doc->LineDown();
    doc->PageDown();
    EXPECT_EQ(changes, before + 2);
    const int lines = doc->PageLines();
    EXPECT_EQ(doc->TopPosition(), starts[size_t(lines)]);
    doc->End();
    EXPECT_EQ(GETLINEPOS(hwnd, -1), starts.back());
    doc->Home();
    // Lines, once counted; bytes only where asked for.
    for (int i = 0; i < 500 && doc->StatusText().find("counting") != std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(doc->StatusText().rfind("line 1 of 100   CR LF", 0), 0u) << doc->StatusText();
    EXPECT_EQ(doc->PositionText(), "top at byte 1 of " + std::to_string(text.size()));
    doc->MarkLine(3);
    EXPECT_EQ(doc->markPosition(), starts[2]);
    EXPECT_NE(doc->StatusText().find("mark line 3"), std::string::npos) << doc->StatusText();
    EXPECT_NE(doc->PositionText().find("anchor at byte " + std::to_string(starts[2])),
              std::string::npos);
}

TEST_F(DocumentTest, GoToPositionAndPercentStartThePageAtTheLineThatHoldsTheByte) {
    for (double percent : {0.0, 33.3, 50.0, 99.9, 100.0}) {
        doc->GoToPercent(percent);
        const int64_t byte =
            std::min(int64_t(double(text.size()) * percent / 100) + 1, int64_t(text.size()));
        const auto line = std::upper_bound(starts.begin(), starts.end(), byte) - 1;
        EXPECT_EQ(doc->TopPosition(), *line) << percent;
    }
    for (size_t n : {0u, 1u, 40u, 99u}) {
        doc->GoToLineOf(starts[n] + 3);
        EXPECT_EQ(doc->TopPosition(), starts[n]) << n;
        doc->GoToLineOf(starts[n]);
        EXPECT_EQ(doc->TopPosition(), starts[n]) << n;
    }
}

TEST_F(DocumentTest, ARelateAtANarrowerWidthKeepsTopMarkAndHighlights) {
    doc->SetHighlights({Highlight{"ERROR", 0, true, 0x00FFFF, 0}});
    doc->GoTo(starts[10], true);
    doc->MarkLine(2);
    const int width = doc->lineWidth();
    w16ResizeWindow(hwnd, 600, 1200); // more lines: the widest line width shrinks
    doc->Resized();
    EXPECT_LT(doc->lineWidth(), width);
    EXPECT_EQ(doc->TopPosition(), starts[10]);
    EXPECT_EQ(doc->markPosition(), starts[11]);
    EXPECT_EQ(doc->highlights().size(), 1u);
    EXPECT_EQ(doc->message(), "");
}

TEST_F(DocumentTest, HighlightsSavedAndLoadedBackAreTheSame) {
    const std::vector<Highlight> table{{"ERROR", 0, true, 0x0000FF, 0xFFFFFF},
                                       {"line 1", 1, false, 0x00FF00, 0x000000},
                                       {"", 0, false, 0xABCDEF, 0x123456}};
    doc->SetHighlights(table);
    const std::string file = dir.File("h.hl");
    doc->SaveHighlights(file);
    EXPECT_EQ(doc->message(), "saved 3 highlights to " + file) << "said, as every outcome is";
    doc->SetHighlights({});
    ASSERT_TRUE(doc->LoadHighlights(file));
    ASSERT_EQ(doc->highlights().size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const Highlight& a = doc->highlights()[i];
        EXPECT_EQ(a.keyword, table[i].keyword);
        EXPECT_EQ(a.column, table[i].column);
        EXPECT_EQ(a.wholeLine, table[i].wholeLine);
        EXPECT_EQ(a.back, table[i].back);
        EXPECT_EQ(a.text, table[i].text);
    }
    doc->SaveHighlights(dir.File("no/such/folder.hl"));
    EXPECT_EQ(doc->message(), "cannot write highlights to " + dir.File("no/such/folder.hl") +
                                  ": No such file or directory");
    EXPECT_FALSE(doc->LoadHighlights(dir.Write("bad.hl", "xx")));
    EXPECT_NE(doc->message().find("bad.hl"), std::string::npos);
}

TEST_F(DocumentTest, ScriptedColourAndFontDialogsChangeThePicture) {
    ScriptedDialogs dialogs;
    dialogs.colors = {0x00FFCC00u};
    doc->ChooseColor(false);
    EXPECT_EQ(Px(2, 2), 0x00FFCC00u) << "the margin takes the new background";
    ASSERT_EQ(dialogs.colorRequests.size(), 1u);
    EXPECT_EQ(dialogs.colorRequests[0].color, 0xFFFFFFu);
    const int lines = doc->PageLines();
    dialogs.ChooseFont("DejaVu Sans Mono", 240, true, false);
    doc->ChooseFont();
    EXPECT_LT(doc->PageLines(), lines) << "a 24-point font has fewer lines";
    EXPECT_STREQ(dialogs.fontRequests[0].font.lfFaceName, "DejaVu Sans Mono");
    EXPECT_EQ(doc->TopPosition(), 1);
}

TEST_F(DocumentTest, ManyLinesAsOneMoveEndWhereSingleMovesEndAndLookTheSame) {
    // Also LF lines of random lengths, wrapped over several page lines.
    std::mt19937 rng(8);
    std::string random;
    while (random.size() < 60000) random += std::string(rng() % 300, 'y') + "\n";
    const std::string wrapped = dir.Write("wrapped.txt", random);
    // A second view moves one line at a time; both must show the same page, pixel for pixel.
    const uint16_t other = w16CreateWindow("PictureBox", 600, 300);
    // The LF lines cut, once counted: far moves go straight to their line.
    for (const auto& [file, wrap] :
         {std::pair{path, false}, std::pair{wrapped, true}, std::pair{wrapped, false}}) {
        Document::Options options;
        options.wrap = wrap;
        Document many(hwnd, options), single(other, options);
        ASSERT_TRUE(many.Open(file));
        ASSERT_TRUE(single.Open(file));
        for (int i = 0; i < 500 && many.StatusText().find("counting") != std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int64_t page = many.PageLines();
        for (int64_t n : {int64_t(2), page - 1, page, 2 * page + 3, int64_t(-5), -page, int64_t(80),
                          int64_t(5000), int64_t(-3), int64_t(-10000), int64_t(1)}) {
            many.MoveLines(n);
            for (int64_t i = 0; i < std::abs(n); ++i) n > 0 ? single.LineDown() : single.LineUp();
            ASSERT_EQ(many.TopPosition(), single.TopPosition()) << n << " " << file;
            int w = 0, h = 0;
            const uint32_t* a = w16WindowPixels(hwnd, &w, &h);
            const uint32_t* b = w16WindowPixels(other, &w, &h);
            ASSERT_TRUE(std::equal(a, a + size_t(w) * size_t(h), b)) << n << " " << file;
        }
    }
    w16DestroyWindow(other);
}

TEST_F(DocumentTest, LineNumbersAndGoToLineOnAFileOfRandomLineLengths) {
    std::mt19937 rng(5);
    std::string random;
    std::vector<int64_t> lineStarts; // 1-based positions
    while (random.size() < 300000) {
        lineStarts.push_back(int64_t(random.size()) + 1);
        random.append(rng() % 9 == 0 ? 1000 + rng() % 3000 : rng() % 150, 'x');
        random += "\r\n";
    }
    ASSERT_TRUE(doc->Open(dir.Write("random.txt", random)));
    // A line asked for before the count reaches it waits for it; CheckFile makes the move.
    doc->GoToLine(lineStarts.size() - 3);
    for (int i = 0; i < 500 && doc->TopPosition() != lineStarts[lineStarts.size() - 4]; ++i) {
        doc->CheckFile();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(doc->TopPosition(), lineStarts[lineStarts.size() - 4]);
    for (size_t n : {1u, 2u, 17u, 100u, 101u}) {
        doc->GoToLine(n);
        EXPECT_EQ(doc->TopPosition(), lineStarts[n - 1]) << n;
        EXPECT_EQ(doc->TopLineNumber(), n);
        EXPECT_NE(doc->StatusText().find("line " + std::to_string(n) + " "), std::string::npos)
            << doc->StatusText();
    }
    // The top line's number after moves the engine makes.
    doc->GoToLineOf(lineStarts[50] + 7);
    doc->LineDown();
    EXPECT_EQ(doc->TopLineNumber(), 52u);
    doc->GoToLine(lineStarts.size() + 5);
    EXPECT_EQ(doc->TopLineNumber(), 52u) << "no such line: the page stays";
    EXPECT_EQ(doc->message(), "the file has " + std::to_string(lineStarts.size()) + " lines");
}

TEST_F(DocumentTest, FailuresBecomeSentences) {
    Document::Options options;
    options.lineWidth = 100;
    Document narrow(hwnd, options);
    // A line mode 0 refuses is read in the text mode, cut at the line width.
    ASSERT_TRUE(narrow.Open(dir.Write("long.txt", std::string(5000, 'x') + "\r\nshort\r\n")));
    EXPECT_NE(narrow.textMode(), 0);
    EXPECT_EQ(GETLINEPOS(hwnd, 2), 5003);
    EXPECT_NE(narrow.StatusText().find("CR LF"), std::string::npos) << narrow.StatusText();
    EXPECT_FALSE(narrow.Open(dir.File("missing.txt")));
    EXPECT_NE(narrow.StatusText().find("missing.txt: No such file or directory"), std::string::npos)
        << narrow.StatusText();
    // Said on the page too: ink on its first line, on a cleared page.
    bool ink = false;
    for (int x = 0; x < 300 && !ink; ++x)
        for (int y = 0; y < 20 && !ink; ++y) ink = (Px(x, y) & 0xFFFFFF) != 0xFFFFFF;
    EXPECT_TRUE(ink);
    for (int x = 0; x < 600; x += 7) EXPECT_EQ(Px(x, 150) & 0xFFFFFF, 0xFFFFFFu) << x;
}

namespace {

// A sparse file of `size` bytes with LF lines in regions: at its start, around `edges` and at
// its end. The rest is zero bytes that the file system does not store.
struct SparseLog {
    std::string path;
    int64_t size;
    std::vector<std::pair<int64_t, int64_t>> regions; // [begin, end) of the lines, 0-based
};

SparseLog MakeSparseLog(const std::string& path, int64_t size, std::vector<int64_t> edges) {
    SparseLog log{path, size, {}};
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    std::vector<int64_t> starts{0, size - 200000};
    for (int64_t e : edges) starts.push_back(e - 100000);
    for (int64_t at : starts) {
        std::string lines;
        for (int i = 0; lines.size() < 200000 - 64; ++i)
            lines += "line " + std::to_string(at + int64_t(lines.size())) + " of the log\n";
        EXPECT_EQ(::pwrite(fd, lines.data(), lines.size(), at), ssize_t(lines.size()));
        log.regions.push_back({at, at + int64_t(lines.size())});
    }
    ::close(fd);
    return log;
}

} // namespace

class LargeDocument : public DocumentTest {
  protected:
    // The document of `file` seen through windows of 256 KB, so that moves in a region of
    // lines cross their edges. False when it does not open.
    bool OpenInSmallWindows(const std::string& file) {
        Document::Options options;
        options.window = 256 << 10;
        doc = std::make_unique<Document>(hwnd, options);
        return doc->Open(file);
    }
    // The page as the engine shows it through a window that starts at the page's top.
    std::vector<std::string> Page(uint16_t w) {
        std::vector<std::string> out;
        for (int16_t n = 1; n <= doc->PageLines(); ++n)
            out.push_back(lp::TakeHostString(GETLINETEXT(w, n)));
        return out;
    }
    std::vector<std::string> ReferencePage(const std::string& file, int64_t top) {
        char name[64];
        EXPECT_EQ(w16OpenFileWindow(file.c_str(), top - 1, 1 << 20, name, sizeof name), 0);
        const uint16_t ref = w16CreateWindow("PictureBox", 600, 300);
        RELATEFILETOPIC(name, ref, int16_t(doc->lineWidth()));
        SETTEXTMODE(ref, doc->textMode());
        w16CloseFileWindow(name);
        std::vector<std::string> page = Page(ref);
        CLOSEPICFILE(ref);
        w16DestroyWindow(ref);
        return page;
    }
};

TEST_F(LargeDocument, TheColumnOfAPlaceFarIntoALineLongerThanAWindowIsTheLines) {
    // A line of 2.5 GB (zero bytes of a sparse file, and a word near its end).
    const std::string longLine = dir.File("long-line.txt");
    const int64_t word = int64_t(5) << 29; // 0-based
    {
        const int fd = ::open(longLine.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "first\n", 6, 0), 6);
        ASSERT_EQ(::pwrite(fd, "NEEDLE\nlast\n", 12, word), 12);
        ::close(fd);
    }
    ASSERT_TRUE(OpenInSmallWindows(longLine));
    doc->GoTo(word + 1, true); // the page starts at the word, inside the long line
    ASSERT_EQ(doc->TopPosition(), word + 1);
    for (int i = 0; i < 3000 && !doc->LineNumberOf(word + 1); ++i) {
        doc->CheckFile();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(doc->LineNumberOf(word + 1));
    // The line starts after "first\n": the word is its column word - 6 + 1.
    EXPECT_NE(doc->StatusText().find("column " + std::to_string(word - 6 + 1)), std::string::npos)
        << doc->StatusText();
}

TEST_F(LargeDocument, AJumpWhoseReadFailedShowsTheRightPageOnceReadsWork) {
    const int64_t size = int64_t(3) << 30, middle = int64_t(3) << 29;
    const SparseLog log = MakeSparseLog(dir.File("big.log"), size, {middle});
    ASSERT_TRUE(OpenInSmallWindows(log.path));
    const int64_t target = middle - 50000;
    for (int failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(failing);
        doc->Home();
        // The n-th read of the jump fails (a remade span of a full disk): the status says so.
        w16FailReads(failing);
        doc->GoToLineOf(target);
        w16FailReads(0);
        // Reads work again: the same jump shows the page at that place, and End the end.
        doc->GoToLineOf(target);
        EXPECT_LE(doc->TopPosition(), target);
        EXPECT_GT(doc->TopPosition(), target - 200);
        EXPECT_EQ(Page(hwnd), ReferencePage(log.path, doc->TopPosition()));
        doc->End();
        EXPECT_EQ(Page(hwnd), ReferencePage(log.path, doc->TopPosition()));
    }
}

TEST_F(LargeDocument, EndHomeAndMovesAcrossWindowEdgesShowTheRightPages) {
    for (int64_t size : {int64_t(3) << 30, int64_t(1) << 40}) {
        SCOPED_TRACE(size);
        // The first window moves when the page comes within 256 MB of its end at 1 GiB.
        const int64_t edge = int64_t(3) << 30 >> 1;
        const SparseLog log = MakeSparseLog(dir.File("big.log"), size, {edge});
        ASSERT_TRUE(OpenInSmallWindows(log.path));
        EXPECT_EQ(doc->FileSize(), size);
        EXPECT_NE(doc->textMode() & LP_TEXT_LF, 0);
        EXPECT_EQ(Page(hwnd), ReferencePage(log.path, 1));
        // End: the last lines of the file; Home: the first.
        doc->End();
        EXPECT_GT(doc->TopPosition(), size - 200000);
        EXPECT_EQ(Page(hwnd), ReferencePage(log.path, doc->TopPosition()));
        EXPECT_GT(doc->windowBase() + GETLINEPOS(hwnd, -1), size - 300) << "the file's end";
        doc->Home();
        EXPECT_EQ(doc->TopPosition(), 1);
        EXPECT_EQ(doc->windowBase(), 0);
        // Line moves across the edge where the window moves, forward and back.
        const int64_t before = log.regions.back().first + 1 + 40000;
        doc->GoTo(before, false);
        const int64_t base = doc->windowBase();
        std::vector<int64_t> tops;
        for (int i = 0; i < 3000 && doc->windowBase() == base; ++i) {
            doc->LineDown();
            tops.push_back(doc->TopPosition());
        }
        EXPECT_NE(doc->windowBase(), base) << "the window moved";
        EXPECT_EQ(Page(hwnd), ReferencePage(log.path, doc->TopPosition()));
        for (int i = 0; i < 3; ++i) doc->LineDown();
        for (int i = 0; i < 3; ++i) doc->LineUp();
        EXPECT_EQ(doc->TopPosition(), tops.back());
        doc->PageDown();
        EXPECT_EQ(Page(hwnd), ReferencePage(log.path, doc->TopPosition()));
        doc->PageUp();
        EXPECT_EQ(doc->TopPosition(), tops.back());
        // A copy from before the move to after it is the file's bytes.
        doc->GoTo(before, true);
        doc->MarkLine(1);
        const int64_t mark = doc->markPosition();
        doc->GoTo(tops.back(), true);
        doc->SetFarEnd(0);
        doc->CopyToFile(dir.File("copy.txt"));
        const std::string copied = ReadAll(dir.File("copy.txt"));
        std::string expected(size_t(tops.back() - mark), '\0');
        const int fd = ::open(log.path.c_str(), O_RDONLY);
        ASSERT_EQ(::pread(fd, expected.data(), expected.size(), mark - 1),
                  ssize_t(expected.size()));
        ::close(fd);
        const std::string farLine = lp::TakeHostString(GETLINETEXT(hwnd, 1));
        expected += farLine.substr(0, farLine.find_last_not_of(' ') + 1);
        EXPECT_EQ(copied, expected);
        std::remove(dir.File("copy.txt").c_str());
        doc->Home();
    }
}

TEST_F(DocumentTest, FollowModeShowsEveryAppendedLineOnceInOrder) {
    const std::string file = dir.Write("grow.log", "first\n");
    ASSERT_TRUE(doc->Open(file));
    doc->SetFollow(true);
    std::vector<std::string> shown;
    const auto bottom = [&] {
        for (int16_t n = int16_t(doc->PageLines()); n >= 1; --n) {
            std::string s = lp::TakeHostString(GETLINETEXT(hwnd, n));
            s = s.substr(0, s.find_last_not_of(' ') + 1);
            if (!s.empty()) return s;
        }
        return std::string();
    };
    for (int i = 0; i < 60; ++i) {
        FILE* f = std::fopen(file.c_str(), "a");
        std::fprintf(f, "line %d\n", i);
        std::fclose(f);
        ASSERT_TRUE(doc->CheckFile());
        ASSERT_TRUE(doc->following());
        shown.push_back(bottom());
    }
    for (int i = 0; i < 60; ++i) EXPECT_EQ(shown[size_t(i)], "line " + std::to_string(i));
    EXPECT_FALSE(doc->CheckFile()) << "nothing new";
    // A move up leaves follow mode: appended lines then only grow the size; End follows again.
    doc->LineUp();
    EXPECT_FALSE(doc->following());
    const int64_t top = doc->TopPosition();
    FILE* f = std::fopen(file.c_str(), "a");
    std::fprintf(f, "more\n");
    std::fclose(f);
    ASSERT_TRUE(doc->CheckFile());
    EXPECT_EQ(doc->TopPosition(), top);
    EXPECT_EQ(doc->FileSize(), int64_t(ReadAll(file).size()));
    doc->End();
    EXPECT_TRUE(doc->following());
    EXPECT_EQ(bottom(), "more");
}

TEST_F(DocumentTest, ATruncatedOrReplacedFileIsShownAgainFromItsStart) {
    const std::string file = dir.Write("rotate.log", "old one\nold two\nold three\n");
    ASSERT_TRUE(doc->Open(file));
    doc->LineDown();
    // Cut, and written anew.
    ASSERT_EQ(::truncate(file.c_str(), 0), 0);
    dir.Write("rotate.log", "new\n");
    ASSERT_TRUE(doc->CheckFile());
    EXPECT_EQ(doc->TopPosition(), 1);
    EXPECT_EQ(doc->FileSize(), 4);
    EXPECT_NE(doc->message().find("truncated"), std::string::npos) << doc->message();
    // Replaced by rename, as log rotation does.
    const std::string next = dir.Write("next.log", "rotated in\nand more lines than before\n");
    ASSERT_EQ(std::rename(next.c_str(), file.c_str()), 0);
    ASSERT_TRUE(doc->CheckFile());
    EXPECT_EQ(doc->FileSize(), 38);
    EXPECT_NE(doc->message().find("replaced"), std::string::npos) << doc->message();
    EXPECT_EQ(lp::TakeHostString(GETLINETEXT(hwnd, 1)).substr(0, 10), "rotated in");
    // Copied away and cut, then written past its old size before the next look, in place.
    doc->LineDown();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "after the copy and the cut, a longer first line\nsecond\n";
    }
    ASSERT_TRUE(doc->CheckFile());
    EXPECT_EQ(doc->TopPosition(), 1) << "never a top line inside a line";
    EXPECT_NE(doc->message().find("truncated"), std::string::npos) << doc->message();
    // Removed: the page stays, and the status says why nothing more comes.
    ASSERT_EQ(std::remove(file.c_str()), 0);
    EXPECT_TRUE(doc->CheckFile());
    EXPECT_NE(doc->StatusText().find("the file was deleted"), std::string::npos)
        << doc->StatusText();
    EXPECT_EQ(doc->TopPosition(), 1);
    EXPECT_FALSE(doc->CheckFile()) << "said once";
}

TEST_F(DocumentTest, AFileGrowingWhileItIsOpenedAndLookedAtIsNeverTakenForACutOne) {
    // A writer that appends as fast as it can: the file grows between a look at its size and
    // the relating, which takes a larger one.
    const std::string file = dir.Write("growing.log", "first line\n");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        // At most 32 MB, in flushes of about 4 KB.
        for (uint64_t i = 0; !stop && i < 500000; ++i) {
            out << "appended line " << i << " of the growing file, with some words\n";
            if (i % 64 == 0) {
                out.flush();
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        }
    });
    int shownAgain = 0;
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(doc->Open(file));
        doc->GoTo(doc->FileSize() / 2, false);
        const int64_t top = doc->TopPosition();
        for (int look = 0; look < 20; ++look) {
            doc->CheckFile();
            if (doc->message().find("shown again") != std::string::npos) ++shownAgain;
        }
        EXPECT_EQ(doc->TopPosition(), top);
    }
    stop = true;
    writer.join();
    EXPECT_EQ(shownAgain, 0) << "a growing file was shown again from its start";
}

TEST_F(DocumentTest, GoToATimeShowsTheFirstLineStampedAtOrAfterIt) {
    std::string log;
    const int64_t start = *ParseTime("2026-12-21 00:00:00", 2026, 0);
    for (int i = 0; i < 20000; ++i) {
        log += TimeText(start + int64_t(i) * 1700) + " INFO line " + std::to_string(i) + "\n";
        if (i % 50 == 0) log += "  at some.frame(File.java:12)\n";
    }
    // Changed the day after its last line, whatever today is: the syslog dates are of 2026.
    const std::string file = dir.Write("time.log", log);
    const timespec changed[2] = {{0, UTIME_OMIT},
                                 {*ParseTime("2026-12-22 12:00", 2026, 0) / 1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), changed, 0), 0);
    ASSERT_TRUE(doc->Open(file));
    ASSERT_TRUE(doc->stamps());
    const auto top = [&] { return lp::TakeHostString(GETLINETEXT(hwnd, 1)).substr(0, 23); };
    // 03:00:00 is line 6353's 03:00:00.100; a time of day alone is on the file's first day.
    for (const char* time : {"2026-12-21 03:00:00", "03:00", "Dec 21 03:00:00"}) {
        ASSERT_TRUE(doc->GoToTime(std::string(time))) << time;
        EXPECT_EQ(top(), "2026-12-21 03:00:00.100") << time;
    }
    EXPECT_NE(doc->StatusText().find("2026-12-21 03:00:00.100"), std::string::npos)
        << doc->StatusText();
    ASSERT_TRUE(doc->GoToTime(std::string("2026-12-20 23:00")));
    EXPECT_EQ(doc->TopPosition(), 1);
    EXPECT_NE(doc->message().find("before the first line"), std::string::npos) << doc->message();
    ASSERT_TRUE(doc->GoToTime(std::string("2026-12-22 09:00")));
    EXPECT_NE(doc->message().find("after the last line"), std::string::npos) << doc->message();
    EXPECT_FALSE(doc->GoToTime(std::string("teatime")));
    EXPECT_NE(doc->message().find("is not a time"), std::string::npos) << doc->message();
    // A file without stamps says so.
    ASSERT_TRUE(doc->Open(path));
    EXPECT_FALSE(doc->stamps());
    EXPECT_FALSE(doc->GoToTime(std::string("03:00")));
    EXPECT_NE(doc->message().find("no time stamps"), std::string::npos) << doc->message();
}

TEST_F(DocumentTest, ATimeTypedWithoutItsYearIsInTheYearOfTheFilesStamps) {
    // A log of last year, changed on the first days of this one.
    std::string log;
    for (int d = 5; d <= 20; ++d)
        for (int h = 0; h < 24; ++h)
            log += TimeText(*ParseTime("2026-01-01", 2026, 0) + ((d - 1) * 24 + h) * 3600000LL) +
                   " INFO hourly\n";
    const std::string stamped = dir.Write("last-year.log", log);
    const timespec changed[2] = {{*ParseTime("2027-01-03", 2027, 0) / 1000, 0},
                                 {*ParseTime("2027-01-03", 2027, 0) / 1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stamped.c_str(), changed, 0), 0);
    ASSERT_TRUE(doc->Open(stamped));
    EXPECT_EQ(TimeText(*doc->ReadTime("Jan 8 14:00")), "2026-01-08 14:00:00.000");
    // A decoded file's syslog stamps take the archive's year, not the spool's.
    const std::string syslog = dir.Write("syslog.2", "Dec 30 10:00:00 host cron[1]: run\n");
    ASSERT_EQ(std::system(("gzip -f " + syslog).c_str()), 0);
    const timespec archived[2] = {{*ParseTime("2025-12-31", 2025, 0) / 1000, 0},
                                  {*ParseTime("2025-12-31", 2025, 0) / 1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (syslog + ".gz").c_str(), archived, 0), 0);
    const std::shared_ptr<Source> decoded = MakeSpoolSource(
        std::make_unique<Spool>(::open((syslog + ".gz").c_str(), O_RDONLY | O_CLOEXEC),
                                "syslog.2.gz", std::function<void()>{}, Compression::Gzip));
    for (int i = 0; i < 5000 && decoded->Growing(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(decoded->Kind(), SourceKind::Decoded);
    EXPECT_EQ(decoded->Modified(), *ParseTime("2025-12-31", 2025, 0) / 1000);
    ASSERT_TRUE(doc->Open(decoded));
    ASSERT_TRUE(doc->TopTime());
    EXPECT_EQ(TimeText(*doc->TopTime()), "2025-12-30 10:00:00.000");
}

TEST(FileKind, JudgedFromSamplesOverTheWholeFile) {
    TempDir dir;
    const std::string ascii(100 * 1024, 'a');
    const std::string tail(300 * 1024, 'z');
    struct Case {
        const char* name;
        std::string content;
        lp::LineEnds ends;
        const char* encoding;
    };
    const Case cases[] = {
        {"CR LF only", "a\r\nb\r\n", lp::LineEnds::CrLf, "ASCII"},
        {"one bare LF among CR LF", "a\r\nb\nc\r\n", lp::LineEnds::Lf, "ASCII"},
        {"a bare LF at the end, past the first 64 KB",
         std::string("x\r\n") + ascii + "\r\n" + tail + "\r\nlast\n", lp::LineEnds::Lf, "ASCII"},
        {"no line end", "abc", lp::LineEnds::Lf, "ASCII"},
        {"UTF-8 after 100 KB of ASCII, near the end", ascii + "\n\xCE\xB1\xCE\xB2\n",
         lp::LineEnds::Lf, "UTF-8"},
        {"UTF-8 in the middle", ascii + "\xE2\x82\xAC\n" + ascii, lp::LineEnds::Lf, "UTF-8"},
        {"1252 bytes at the end", ascii + tail + "caf\xE9\n", lp::LineEnds::Lf, "Windows-1252"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const lp::FileKind kind = lp::DetectFileKind(dir.Write("k.txt", c.content));
        EXPECT_EQ(kind.lineEnds, c.ends);
        EXPECT_STREQ(lp::EncodingName(kind), c.encoding);
        EXPECT_EQ(kind.encoding == lp::Encoding::Utf8, std::string(c.encoding) != "Windows-1252")
            << "ASCII is read as UTF-8";
    }
    // A sample that starts or ends inside a character still judges it UTF-8.
    const std::string euro = "\xE2\x82\xAC";
    std::string many;
    while (many.size() < 400 * 1024) many += euro;
    for (size_t cut : {size_t(0), size_t(1), size_t(2)}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(lp::DetectFileKind(dir.Write("e.txt", many.substr(cut) + "\n")).encoding,
                  lp::Encoding::Utf8);
    }
}

TEST_F(DocumentTest, AMixedLineEndFileShowsAsItsLfTwin) {
    std::string mixed, twin;
    for (int i = 0; i < 40; ++i) {
        const std::string line = "line " + std::to_string(i) + " of the log";
        mixed += line + (i % 3 == 0 ? "\n" : "\r\n");
        twin += line + "\n";
    }
    const uint16_t other = w16CreateWindow("PictureBox", 600, 300);
    {
        Document lf(other, Document::Options{});
        ASSERT_TRUE(doc->Open(dir.Write("mixed.txt", mixed)));
        ASSERT_TRUE(lf.Open(dir.Write("twin.txt", twin)));
        EXPECT_EQ(doc->kind().lineEnds, lp::LineEnds::Lf);
        int w1, h1, w2, h2;
        const uint32_t* a = w16WindowPixels(hwnd, &w1, &h1);
        const uint32_t* b = w16WindowPixels(other, &w2, &h2);
        ASSERT_EQ(w1 * h1, w2 * h2);
        EXPECT_TRUE(std::equal(a, a + w1 * h1, b)) << "the same pixels";
    }
    w16DestroyWindow(other);
}

TEST_F(DocumentTest, NonAsciiBytesPastTheSamplesChangeTheEncodingWhereThePageIs) {
    // 1 MB of ASCII lines, then one line of other bytes in the gap between the samples.
    std::string ascii;
    while (ascii.size() < (1 << 20)) ascii += "plain ASCII text of a log line\n";
    struct Case {
        const char* bytes;
        const char* name;
        int codePage;
    };
    for (const Case& c :
         {Case{"\xCE\xB1\xCE\xB2\n", "UTF-8", 65001}, Case{"caf\xE9\n", "Windows-1252", 1252}}) {
        SCOPED_TRACE(c.name);
        const size_t gap = ascii.size() / 4;
        ASSERT_TRUE(
            doc->Open(dir.Write("late.txt", ascii.substr(0, gap) + c.bytes + ascii.substr(gap))));
        EXPECT_NE(doc->StatusText().find("ASCII"), std::string::npos) << doc->StatusText();
        doc->GoTo(1000, true);
        const int64_t top = doc->TopPosition();
        for (int i = 0; i < 500 && doc->StatusText().find("ASCII") != std::string::npos; ++i) {
            doc->CheckFile();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_NE(doc->StatusText().find(c.name), std::string::npos) << doc->StatusText();
        EXPECT_EQ(doc->kind().encoding == lp::Encoding::Utf8, c.codePage == 65001);
        EXPECT_EQ(w16GetWindowCodePage(hwnd), c.codePage);
        EXPECT_EQ(doc->TopPosition(), top) << "the page stays";
    }
}

TEST_F(DocumentTest, ABareLfPastTheSamplesMakesTheFileAnLfFile) {
    // 1 MB of CR LF lines with one bare LF at 30%, between the samples.
    std::string crlf;
    for (int i = 0; crlf.size() < (1 << 20); ++i) crlf += "line " + std::to_string(i) + "\r\n";
    const size_t at = crlf.find("\r\n", crlf.size() * 3 / 10);
    const std::string mixed = crlf.substr(0, at) + "\nbare" + crlf.substr(at);
    ASSERT_TRUE(doc->Open(dir.Write("mixed.txt", mixed)));
    ASSERT_EQ(doc->kind().lineEnds, lp::LineEnds::CrLf) << "the samples hold CR LF alone";
    doc->GoToLineOf(1000);
    const int64_t top = doc->TopPosition();
    for (int i = 0; i < 500 && doc->kind().lineEnds == lp::LineEnds::CrLf; ++i) {
        doc->CheckFile();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(doc->kind().lineEnds, lp::LineEnds::Lf);
    EXPECT_EQ(doc->TopPosition(), top) << "the page stays";
    // The lines around the bare LF are two, not one joined by it.
    doc->GoTo(int64_t(at) + 2, true);
    EXPECT_EQ(TakeHostString(GETLINETEXT(hwnd, 1)).substr(0, 4), "bare");
    EXPECT_EQ(TakeHostString(GETLINETEXT(hwnd, 2)).substr(0, 5), "line ");
}

TEST_F(DocumentTest, CuttingWrappedLinesAgainPutsTheLineOfTheTopRowOnTop) {
    const std::string content = "first\n" + std::string(5000, 'x') + "\nlast\n";
    ASSERT_TRUE(doc->Open(dir.Write("wrapped.txt", content)));
    doc->SetWrap(true);
    doc->LineDown();
    doc->LineDown();
    doc->LineDown();
    ASSERT_GT(doc->TopPosition(), 7) << "a row inside the long line";
    doc->SetWrap(false);
    EXPECT_EQ(doc->TopPosition(), 7);
    doc->SetWrap(true);
    EXPECT_EQ(doc->TopPosition(), 7);
}

TEST_F(DocumentTest, AMatchDeepInAWrappedLineComesOntoThePage) {
    // One line of 2 MB: its rows from the one that holds the match are shown.
    std::string line;
    for (int i = 0; line.size() < (2u << 20); ++i)
        line += "{\"item" + std::to_string(i) + "\": 1}, ";
    const std::string content = line + "\n";
    ASSERT_TRUE(doc->Open(dir.Write("one-line.json", content)));
    doc->SetWrap(true);
    const int64_t at = int64_t(content.find("\"item35000\"")) + 1;
    doc->GoTo(1, true);
    doc->RevealColumns(1, at, at + 11);
    const int64_t top = doc->TopPosition();
    EXPECT_LE(top, at);
    EXPECT_GT(GETNEXTFILEPOS(hwnd), at) << "the match's row is on the page";
    EXPECT_GT(top, 1) << "not the line's first rows";
}

TEST_F(DocumentTest, ASelectionMadeWithThePointerIsWhatCtrlCCopies) {
    const TEXTMETRIC tm = [&] {
        const uint16_t dc = GetDC(hwnd);
        TEXTMETRIC m{};
        GetTextMetrics(dc, &m);
        ReleaseDC(hwnd, dc);
        return m;
    }();
    const int cw = tm.tmAveCharWidth, lh = tm.tmHeight;
    const auto at = [&](int column, int line) {
        return std::pair{cw * (1 + column) + 1, lh * line + 2};
    };
    // From column 2 of line 1 ("ne 1") to column 4 of line 3: across line ends, as the file has.
    doc->MarkLine(5);
    const int64_t mark = doc->markPosition();
    auto [x0, y0] = at(2, 1);
    auto [x1, y1] = at(4, 3);
    doc->BeginSelection(x0, y0);
    doc->ExtendSelection(x1, y1);
    ASSERT_TRUE(doc->HasSelection());
    const std::string want =
        text.substr(size_t(starts[1] - 1 + 2), size_t(starts[3] + 4 - (starts[1] + 2)));
    EXPECT_EQ(doc->SelectedText(), want);
    EXPECT_EQ(Px(x0 + 2, y0 + 2) & 0xFFFFFF, 0u) << "shown inverted";
    doc->CopyToClipboard();
    ASSERT_NE(w16ClipboardText(), nullptr);
    EXPECT_EQ(std::string(w16ClipboardText()), want);
    EXPECT_EQ(doc->markPosition(), mark) << "the mark stays";
    // A double-clicked word is the selection too; a click clears it.
    auto [x2, y2] = at(1, 0);
    doc->ShowWordAt(x2, y2);
    EXPECT_EQ(doc->SelectedText(), "line");
    doc->CopyToClipboard();
    EXPECT_STREQ(w16ClipboardText(), "line");
    doc->ClearSelection();
    EXPECT_FALSE(doc->HasSelection());
    doc->CopyToClipboard();
    EXPECT_EQ(std::string(w16ClipboardText()).substr(0, 6), "line 4") << "from the mark again";
}

TEST_F(LargeDocument, MovingUpAcrossAFileWindowsStartMovesTheWindowBack) {
    // A 5 GiB file seen through windows of 256 KB: line moves up from just inside a window
    // bring the window back and step over its start one line at a time.
    const int64_t size = int64_t(5) << 30, middle = int64_t(9) << 29;
    const SparseLog log = MakeSparseLog(dir.File("huge.log"), size, {middle});
    ASSERT_TRUE(OpenInSmallWindows(log.path));
    doc->GoToLineOf(middle + 60000);
    const int64_t base = doc->windowBase();
    ASSERT_GT(base, int64_t(4) << 30);
    std::vector<int64_t> tops{doc->TopPosition()};
    for (int i = 0; i < 3000 && doc->windowBase() >= base; ++i) {
        doc->LineUp();
        tops.push_back(doc->TopPosition());
    }
    EXPECT_LT(doc->windowBase(), base) << "the window moved back";
    for (size_t i = 1; i < tops.size(); ++i) ASSERT_LT(tops[i], tops[i - 1]) << "up, line by line";
    EXPECT_EQ(Page(hwnd), ReferencePage(log.path, doc->TopPosition()));
    doc->LineDown();
    EXPECT_EQ(doc->TopPosition(), tops[tops.size() - 2]);
}

TEST_F(LargeDocument, AJumpWellInsideTheWindowKeepsItAndNearItsEdgeMovesIt) {
    const int64_t size = int64_t(3) << 30, region = int64_t(3) << 29;
    const SparseLog log = MakeSparseLog(dir.File("jumps.log"), size, {region});
    ASSERT_TRUE(OpenInSmallWindows(log.path));
    const int64_t start = log.regions.back().first;
    doc->GoToLineOf(start + 100000);
    const int64_t base = doc->windowBase();
    EXPECT_EQ(Page(hwnd), ReferencePage(log.path, doc->TopPosition()));
    // A line in the window's middle half: shown in it, the window kept.
    doc->GoToLineOf(base + (128 << 10) + 5000);
    EXPECT_EQ(doc->windowBase(), base);
    EXPECT_EQ(Page(hwnd), ReferencePage(log.path, doc->TopPosition()));
    EXPECT_LE(doc->TopPosition(), base + (128 << 10) + 5000);
    // Within a quarter of its end: a window around the line.
    doc->GoTo(base + (200 << 10), false);
    EXPECT_GT(doc->windowBase(), base);
    EXPECT_EQ(Page(hwnd), ReferencePage(log.path, doc->TopPosition()));
}

TEST_F(LargeDocument, AJumpPastALongHoleStartsTheWindowAtTheDataAndMovesStillCrossIt) {
    // 3 GiB with 1 GiB windows: a window around the region at 2 GiB would start in the hole
    // before it, and its first line would be read to the region, zero byte by zero byte.
    const int64_t size = int64_t(3) << 30, edge = int64_t(2) << 30;
    const SparseLog log = MakeSparseLog(dir.File("holes.log"), size, {edge});
    doc = std::make_unique<Document>(hwnd, Document::Options{});
    ASSERT_TRUE(doc->Open(log.path));
    const int64_t region = log.regions.back().first;
    doc->GoTo(region + 1 + 1000, false);
    // (The data begins in the file system block that holds the region's first byte.)
    EXPECT_GT(doc->windowBase(), region - 4096) << "the window starts at the data";
    EXPECT_LE(doc->windowBase(), region);
    EXPECT_EQ(Page(hwnd), ReferencePage(log.path, doc->TopPosition()));
    // Up from the region's second line: into the line that the hole's zero bytes begin, the
    // window moved back; and down again.
    const int64_t second =
        region + 1 + int64_t(("line " + std::to_string(region) + " of the log\n").size());
    doc->GoTo(second, true);
    doc->LineUp();
    EXPECT_LT(doc->TopPosition(), region + 1);
    EXPECT_LT(doc->windowBase(), region - 4096);
    doc->LineDown();
    EXPECT_EQ(doc->TopPosition(), second);
    EXPECT_EQ(Page(hwnd), ReferencePage(log.path, second));
}

TEST_F(DocumentTest, ManyLinesUpAsOneMoveLeaveFollowMode) {
    doc->SetFollow(true);
    ASSERT_TRUE(doc->following());
    doc->MoveLines(-5);
    EXPECT_FALSE(doc->following()) << "queued moves up leave it as one move up does";
    doc->End();
    EXPECT_TRUE(doc->following()) << "End enters it again";
    doc->MoveLines(3);
    EXPECT_TRUE(doc->following()) << "moves down stay in it";
}

TEST_F(DocumentTest, TheSearchSessionStepsFromMatchToMatchAndSaysWhereItFound) {
    SearchSession search;
    std::string error;
    ASSERT_FALSE(search.SetPattern(SearchOptions{"a(b", true}, &error));
    EXPECT_NE(error.find("missing closing parenthesis"), std::string::npos);
    ASSERT_TRUE(search.SetPattern(SearchOptions{"ERROR"}, &error));
    doc->SetSearch(search.matcher());
    for (int i = 0; i < 500 && doc->StatusText().find("counting") != std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto run = [&](uint64_t from, bool backward) {
        search.Start(*doc, from, backward, {});
        while (!search.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return search.Finish(*doc);
    };
    // "ERROR" is on every seventh line from the first.
    EXPECT_EQ(run(SearchSession::FirstFrom(*doc), false), "\"ERROR\" on line 1");
    EXPECT_EQ(run(search.NextFrom(*doc, false), false), "\"ERROR\" on line 8");
    EXPECT_EQ(doc->TopPosition(), starts[7]);
    EXPECT_EQ(run(search.NextFrom(*doc, true), true), "\"ERROR\" on line 1");
    EXPECT_EQ(run(search.NextFrom(*doc, true), true),
              "\"ERROR\" on line 99   search wrapped past the start");
    ASSERT_TRUE(search.SetPattern(SearchOptions{"nowhere"}, &error));
    EXPECT_EQ(run(0, false), "\"nowhere\" not found");
    EXPECT_EQ(WithCommas(1234567), "1,234,567");
    EXPECT_EQ(WithCommas(999), "999");
}

TEST(Spool, TheLastBytesOfABurstAreToldOfWhileThePipeStaysOpen) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::mutex lock;
    uint64_t lastTold = 0;
    Spool* seen = nullptr;
    Spool spool(ends[0], "standard input", [&] {
        std::lock_guard hold(lock);
        if (seen) lastTold = seen->Bytes();
    });
    {
        std::lock_guard hold(lock);
        seen = &spool;
    }
    // Two reads within the notices' 30 ms: the second is told of once the pipe is quiet.
    const std::string first(1000, 'a'), second = "\nand the rest\n";
    ASSERT_EQ(::write(ends[1], first.data(), first.size()), ssize_t(first.size()));
    for (int i = 0; i < 1000 && spool.Bytes() < first.size(); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_EQ(::write(ends[1], second.data(), second.size()), ssize_t(second.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    {
        std::lock_guard hold(lock);
        EXPECT_EQ(lastTold, first.size() + second.size());
        seen = nullptr;
    }
    ::close(ends[1]);
}

TEST(Spool, StopsAtItsLimitAndKeepsWhatItHolds) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The writer learns that the spool stopped reading when the spool goes: EPIPE, no signal.
    const auto kept = std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        const std::string block(64 * 1024, 'y');
        for (int i = 0; i < 48; ++i)
            if (::write(ends[1], block.data(), block.size()) <= 0) break;
        ::close(ends[1]);
    });
    {
        SpoolLimits limits;
        limits.maxBytes = 1 << 20;
        Spool spool(ends[0], "standard input", {}, Compression::None, limits);
        for (int i = 0; i < 2000 && !spool.Ended(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(spool.Ended());
        EXPECT_LE(spool.Bytes(), uint64_t(1) << 20);
        EXPECT_GT(spool.Bytes(), 0u);
        EXPECT_EQ(ReadAll(spool.path()).size(), spool.Bytes()) << "what it holds stays readable";
        EXPECT_NE(spool.error().find("reached its limit of 1.0 MB (--spool-max)"),
                  std::string::npos)
            << spool.error();
    }
    writer.join();
    std::signal(SIGPIPE, kept);
}

TEST(Spool, ACompressedFileWrittenToWhileOpenIsSaidToBe) {
    TempDir dir;
    std::string plain;
    for (int i = 0; plain.size() < 300000; ++i) plain += "line " + std::to_string(i) + "\n";
    const std::string path = dir.Write("log.txt", plain);
    ASSERT_EQ(std::system(("gzip -f " + path).c_str()), 0);
    Spool spool(::open((path + ".gz").c_str(), O_RDONLY | O_CLOEXEC), path + ".gz", {},
                Compression::Gzip);
    for (int i = 0; i < 2000 && !spool.Ended(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(spool.Ended());
    EXPECT_FALSE(spool.InputRewritten());
    // Rewritten in place (the same file, other bytes), as a rotation that copies and cuts does.
    const std::string rewrite = "printf 'new' | gzip -c > " + dir.File("other.gz") + " && cat " +
                                dir.File("other.gz") + " > " + path + ".gz";
    ASSERT_EQ(std::system(rewrite.c_str()), 0);
    EXPECT_TRUE(spool.InputRewritten());
    EXPECT_NE(spool.StatusText().find("was written to since it was opened"), std::string::npos)
        << spool.StatusText();
}

TEST(Spool, SizesForTheLimitReadAsPeopleWriteThem) {
    EXPECT_EQ(ParseSize("20G"), uint64_t(20) << 30);
    EXPECT_EQ(ParseSize("512M"), uint64_t(512) << 20);
    EXPECT_EQ(ParseSize("64kB"), uint64_t(64) << 10);
    EXPECT_EQ(ParseSize("1000"), 1000u);
    for (const char* bad : {"", "0", "-5", "12X", "G", "1.5G", "99999999999999999999"})
        EXPECT_FALSE(ParseSize(bad)) << bad;
}

TEST(Spool, AFifoWaitsForItsWriterInTheBackgroundAndGoesWithoutOne) {
    TempDir dir;
    const std::string fifo = dir.File("ff");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        // No writer ever comes: made and gone at once, saying what it waits for.
        Spool idle(fifo, "ff");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(idle.WaitingForWriter());
        EXPECT_EQ(idle.StatusText(), "ff: waiting for a writer");
        EXPECT_FALSE(idle.Ended());
    }
    Spool spool(fifo, "ff");
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "late\n", 5), 5);
        ::close(fd);
    });
    for (int i = 0; i < 2000 && !spool.Ended(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    writer.join();
    ASSERT_TRUE(spool.Ended());
    EXPECT_EQ(ReadAll(spool.path()), "late\n");
    EXPECT_EQ(spool.StatusText(), "ff: 5 bytes, ended");
}

TEST_F(DocumentTest, APipeIsSpooledAndShownAsItArrives) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::atomic<int> notices{0};
    Spool spool(ends[0], "standard input", [&] { ++notices; });
    ASSERT_FALSE(spool.path().empty()) << spool.error();
    std::string page;
    for (int i = 0; page.size() < 100000; ++i) page += "piped line " + std::to_string(i) + "\n";
    ASSERT_EQ(::write(ends[1], page.data(), page.size()), ssize_t(page.size()));
    for (int i = 0; i < 500 && spool.Bytes() < page.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(spool.Bytes(), page.size());
    EXPECT_FALSE(spool.Ended()) << "the writer has not closed it";
    EXPECT_EQ(spool.StatusText(), "standard input: 100.0 KB, still arriving");
    EXPECT_GT(notices.load(), 0);
    // The first page is there before the pipe ends, and follows what comes after.
    ASSERT_TRUE(doc->Open(spool.path())) << doc->message();
    EXPECT_EQ(lp::TakeHostString(GETLINETEXT(hwnd, 1)).substr(0, 12), "piped line 0");
    doc->SetFollow(true);
    const std::string more = "the last line\n";
    ASSERT_EQ(::write(ends[1], more.data(), more.size()), ssize_t(more.size()));
    ::close(ends[1]);
    for (int i = 0; i < 500 && !spool.Ended(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(spool.Ended());
    EXPECT_EQ(spool.error(), "");
    EXPECT_TRUE(spool.StatusText().ends_with(", ended")) << spool.StatusText();
    ASSERT_TRUE(doc->CheckFile());
    const std::string last = lp::TakeHostString(GETLINETEXT(hwnd, -1));
    EXPECT_EQ(last.substr(0, 13), "the last line") << "the page followed the end";
    EXPECT_EQ(ReadAll(spool.path()), page + more);
}

namespace {

// Runs a shell command; false when it fails.
bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// What a spool of the file keeps, once it has ended, and why it stopped.
std::pair<std::string, std::string> Decoded(const std::string& path) {
    Spool spool(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path, {}, CompressionOfFile(path));
    for (int i = 0; i < 3000 && !spool.Ended(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return {ReadAll(spool.path()), spool.error()};
}

// The same, of the file's bytes arriving through a pipe: known by their first bytes.
std::pair<std::string, std::string> DecodedFromPipe(const std::string& path) {
    int ends[2];
    if (::pipe(ends) != 0) return {};
    const std::string packed = ReadAll(path);
    std::thread writer([&] {
        for (size_t done = 0; done < packed.size();) {
            const ssize_t n = ::write(ends[1], packed.data() + done, packed.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::close(ends[1]);
    });
    Spool spool(ends[0], "standard input");
    for (int i = 0; i < 3000 && !spool.Ended(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    writer.join();
    return {ReadAll(spool.path()), spool.error()};
}

} // namespace

TEST_F(DocumentTest, ThreeGigabytesThroughAPipeKeepMemoryFlat) {
    // The spool goes to the test's folder, on a disk with the room for it.
    struct statvfs room {};
    ASSERT_EQ(::statvfs(dir.File("").c_str(), &room), 0);
    if (uint64_t(room.f_bavail) * room.f_frsize < (uint64_t(4) << 30))
        GTEST_SKIP() << "less than 4 GB free for the spool";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string keptRuntime = runtime ? runtime : "";
    ::setenv("XDG_RUNTIME_DIR", dir.File("").c_str(), 1);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    Spool spool(ends[0], "standard input");
    if (keptRuntime.empty())
        ::unsetenv("XDG_RUNTIME_DIR");
    else
        ::setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
    ASSERT_FALSE(spool.path().empty()) << spool.error();
    // 3 GiB of numbered lines, written in 1 MiB blocks.
    constexpr uint64_t kTotal = uint64_t(3) << 30;
    std::string block;
    for (int i = 0; block.size() < (1u << 20) - 64; ++i)
        block += "a line of the pipe " + std::to_string(i) + "\n";
    block.resize(1u << 20, '\n');
    std::thread writer([&] {
        for (uint64_t done = 0; done < kTotal;) {
            const ssize_t n = ::write(ends[1], block.data(), block.size());
            if (n <= 0) break;
            done += uint64_t(n);
        }
        ::close(ends[1]);
    });
    const int64_t before = ResidentKilobytes();
    int64_t peak = before;
    bool opened = false;
    while (!spool.Ended()) {
        if (!opened && spool.Bytes() >= 65536) opened = doc->Open(spool.path());
        if (opened) doc->CheckFile();
        peak = std::max(peak, ResidentKilobytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    writer.join();
    ASSERT_TRUE(opened) << doc->message();
    EXPECT_EQ(spool.error(), "");
    EXPECT_EQ(spool.Bytes(), kTotal);
    doc->CheckFile();
    EXPECT_EQ(doc->FileSize(), int64_t(kTotal));
    // The end of the last block is the last page: its blank lines, then the file's end.
    doc->End();
    EXPECT_GT(doc->TopPosition(), int64_t(kTotal) - (1 << 20));
    peak = std::max(peak, ResidentKilobytes());
    // The address sanitizer holds freed memory back on purpose: the bound is the other builds'.
    if (!kAddressSanitizer) {
        EXPECT_LT(peak - before, 64 * 1024)
            << "resident memory grew from " << before << " KB to " << peak << " KB";
    }
}

TEST_F(DocumentTest, CompressedFilesAreDecodedToTheirPlainTwins) {
    std::string plain;
    std::mt19937 rng(4);
    while (plain.size() < 3'000'000)
        plain += "2026-12-21 09:01:" + std::to_string(rng() % 60) + " request " +
                 std::to_string(rng()) + " took " + std::to_string(rng() % 900) + " ms\n";
    const std::string base = dir.Write("plain.log", plain);
    struct Case {
        const char* name;
        std::string command; // makes base.X from base
        std::string suffix;
        Compression kind;
    };
    const Case cases[] = {
        {"gzip", "gzip -kc " + base + " > " + base + ".gz", ".gz", Compression::Gzip},
        {"gzip of two members",
         "head -c 1000000 " + base + " | gzip -c > " + base + ".2.gz && tail -c +1000001 " + base +
             " | gzip -c >> " + base + ".2.gz",
         ".2.gz", Compression::Gzip},
        {"zstd", "zstd -q -c " + base + " > " + base + ".zst", ".zst", Compression::Zstd},
        {"xz", "xz -kc " + base + " > " + base + ".xz", ".xz", Compression::Xz},
        {"xz of many blocks, decoded on several cores",
         "xz -T4 --block-size=200KiB -kc " + base + " > " + base + ".mt.xz", ".mt.xz",
         Compression::Xz},
        {"bzip2", "bzip2 -kc " + base + " > " + base + ".bz2", ".bz2", Compression::Bzip2},
        {"gzip padded with zero bytes, as gzip takes it",
         "gzip -kc " + base + " > " + base + ".pad.gz && head -c 4096 /dev/zero >> " + base +
             ".pad.gz",
         ".pad.gz", Compression::Gzip},
        {"zstd after a skippable frame",
         "printf 'P*M\\030\\004\\000\\000\\000four' > " + base + ".skip.zst && zstd -q -c " + base +
             " >> " + base + ".skip.zst",
         ".skip.zst", Compression::Zstd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Shell(c.command));
        const std::string packed = base + c.suffix;
        EXPECT_EQ(CompressionOfFile(packed), c.kind);
        const auto [bytes, why] = Decoded(packed);
        EXPECT_EQ(why, "");
        EXPECT_TRUE(bytes == plain) << bytes.size() << " bytes decoded of " << plain.size();
        const auto [piped, pipeWhy] = DecodedFromPipe(packed);
        EXPECT_EQ(pipeWhy, "");
        EXPECT_TRUE(piped == plain) << piped.size() << " bytes through a pipe of " << plain.size();
        // Cut short: what decoded is kept, and the status says where it stopped.
        ASSERT_EQ(::truncate(packed.c_str(), off_t(std::filesystem::file_size(packed) / 2)), 0);
        const auto [part, cut] = Decoded(packed);
        EXPECT_GT(part.size(), 0u);
        EXPECT_TRUE(plain.compare(0, part.size(), part) == 0) << "a true start of the file";
        EXPECT_NE(cut.find("decoded"), std::string::npos) << cut;
    }
    EXPECT_EQ(CompressionOfFile(base), Compression::None);
    // Text through a pipe stays as it came, a few bytes that begin a magic too.
    for (const std::string& piped : {std::string("BZ"), std::string("P"), plain}) {
        const std::string file = dir.Write("text.txt", piped);
        EXPECT_TRUE(DecodedFromPipe(file).first == piped) << piped.substr(0, 10);
    }
    // Corrupt in the middle: the decoding stops there and says why.
    ASSERT_TRUE(Shell("gzip -kc " + base + " > " + base + ".bad.gz"));
    {
        const int fd = ::open((base + ".bad.gz").c_str(), O_WRONLY);
        const std::string junk(4096, 'J');
        ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), 200000), ssize_t(junk.size()));
        ::close(fd);
    }
    const auto [some, bad] = Decoded(base + ".bad.gz");
    EXPECT_NE(bad.find("not valid"), std::string::npos) << bad;
    // Bytes after the end of the data that are no such data are said as such, where they are
    // (not as data cut short); xz's zero padding is no such bytes.
    const std::pair<std::string, std::string> tails[] = {
        {"gzip", "after the last gzip member, are no gzip data"},
        {"xz", "after the end of the xz data, are no xz data"}};
    for (const auto& [tool, said] : tails) {
        const std::string tail = base + ".tail." + tool;
        ASSERT_TRUE(Shell(tool + " -kc " + base + " > " + tail + " && echo junk >> " + tail));
        for (const auto& [decoded, why] : {Decoded(tail), DecodedFromPipe(tail)}) {
            EXPECT_TRUE(decoded == plain) << tool;
            EXPECT_NE(why.find(said), std::string::npos) << why;
        }
    }
    ASSERT_TRUE(Shell("xz -kc " + base + " > " + base + ".pad.xz && xz -kc " + base + " >> " +
                      base + ".pad.xz && head -c 8 /dev/zero >> " + base + ".pad.xz"));
    const auto [padded, paddedWhy] = Decoded(base + ".pad.xz");
    EXPECT_EQ(paddedWhy, "");
    EXPECT_TRUE(padded == plain + plain) << "two streams and their padding";
}

TEST_F(DocumentTest, ARunThatCannotBeMadeAgainIsAFailedReadWithItsReasonNotTheEnd) {
    // A gzip log kept in part: 64 KB points, 256 KB kept, so that a jump far off decodes its
    // runs again (reads of the archive, writes to the spool, a decoder's memory).
    std::string plain;
    std::vector<uint64_t> lineStarts;
    for (int i = 0; plain.size() < 3'000'000; ++i) {
        lineStarts.push_back(plain.size());
        plain += "2026-12-21 10:00:00 line " + std::to_string(i) + " of the remade log\n";
    }
    const std::string base = dir.Write("remade.log", plain);
    ASSERT_TRUE(Shell("gzip -kc " + base + " > " + base + ".gz"));
    const std::shared_ptr<Source> source = MakeSpoolSource(std::make_unique<Spool>(
        ::open((base + ".gz").c_str(), O_RDONLY | O_CLOEXEC), "remade.log.gz",
        std::function<void()>{}, Compression::Gzip, SpoolLimits{64 * 1024, 256 * 1024}));
    for (int i = 0; i < 5000 && source->Growing(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(source->Growing());
    ASSERT_TRUE(doc->Open(source));
    // The line count reads the whole source on its worker: it is let finish first, so that
    // only the jump makes runs while a switch is armed.
    for (int i = 0; i < 5000 && doc->StatusText().find(" of ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        doc->CheckFile();
    }
    ASSERT_NE(doc->StatusText().find(" of "), std::string::npos) << doc->StatusText();
    const SourceReader reader(source);
    const size_t far = lineStarts[lineStarts.size() / 2];
    const auto pageAt = [&](size_t start) {
        return plain.substr(start, plain.find('\n', start) - start);
    };
    // Each switch fails its n-th call of the jump: the page stays or shows the place, and a
    // failure is said with its reason, never as the end or as an empty page.
    using Arm = void (*)(int);
    // The engine's own reads and blocks answer to the same switches: their failures are said
    // with the engine's status.
    const auto said = [&](const std::string& status, const char* reason) {
        return status.find(reason) != std::string::npos ||
               (std::string(reason) != "No space left" &&
                status.find("(status -") != std::string::npos);
    };
    struct Switch {
        const char* name;
        Arm arm;
        const char* reason;
    };
    for (const Switch& s :
         {Switch{"writes", w16FailWrites, "No space left"},
          Switch{"reads", w16FailReads, "could not be made again: the read at byte"},
          Switch{"memory", w16FailAllocation, "could not be made again: no memory"}}) {
        SCOPED_TRACE(s.name);
        const char* const reason = s.reason;
        const Arm arm = s.arm;
        const int points = lptest::SweepFaults(
            arm,
            [&] {
                // Another place is read first: the runs at `far` are let go.
                doc->Home();
                std::string bytes;
                ASSERT_FALSE(reader.Read(0, 4096, bytes).failed());
            },
            [&] {
                doc->GoTo(int64_t(far) + 1, true);
                return doc->TopPosition();
            },
            [&](int n, int64_t top) {
                std::string shown = lp::TakeHostString(GETLINETEXT(hwnd, 1));
                shown.erase(shown.find_last_not_of(' ') + 1);
                if (top == int64_t(far) + 1) {
                    EXPECT_EQ(shown, pageAt(far)) << n;
                } else {
                    EXPECT_EQ(top, 1) << n << ": the page stays where it was";
                    EXPECT_TRUE(said(doc->StatusText(), reason)) << n << ": " << doc->StatusText();
                }
            });
        EXPECT_GT(points, 0) << "the decoded path answers to the switch";
    }
    // A full disk during the remake, said once: the status names the source and the reason.
    doc->Home();
    std::string first;
    reader.Read(0, 4096, first);
    w16FailWrites(1);
    doc->GoTo(int64_t(far) + 1, true);
    w16FailWrites(0);
    const std::string status = doc->StatusText();
    EXPECT_NE(status.find("remade.log.gz: decoded bytes"), std::string::npos) << status;
    EXPECT_NE(status.find("No space left on device"), std::string::npos) << status;
    EXPECT_EQ(source->MakeFailure(), "") << "said once";
    // A reader's read of such a run fails with the reason, not as the end of the file.
    doc->Home();
    reader.Read(0, 4096, first);
    w16FailWrites(1);
    std::string bytes;
    const ReadResult read = reader.Read(far, 4096, bytes);
    w16FailWrites(0);
    EXPECT_TRUE(read.failed());
    EXPECT_EQ(read.bytes, 0u);
    EXPECT_NE(read.error.find("No space left on device"), std::string::npos) << read.error;
    // Once the disk takes writes again, the same jump shows the place.
    doc->GoTo(int64_t(far) + 1, true);
    EXPECT_EQ(doc->TopPosition(), int64_t(far) + 1);
    doc->Open(base); // the view lets the spool go before the test does
}

TEST_F(DocumentTest, CompressedFilesWithPointsAreKeptInPartAndReadAnywhereAsTheirTwins) {
    std::string plain;
    std::vector<uint64_t> lineStarts;
    uint64_t needles = 0;
    std::mt19937 rng(11);
    while (plain.size() < 6'000'000) {
        lineStarts.push_back(plain.size());
        const bool needle = rng() % 50 == 0;
        needles += needle;
        plain += "2026-12-21 10:" + std::to_string(10 + rng() % 50) + " worker " +
                 std::to_string(rng() % 10000) + (needle ? " needle" : " request") + " took " +
                 std::to_string(rng()) + " us\n";
    }
    const std::string base = dir.Write("twin.log", plain);
    struct Case {
        const char* name;
        std::string command; // makes the packed file from base
        std::string packed;
        Compression kind;
    };
    const Case cases[] = {
        // Two members, as logrotate's appends make them; the second starts within a line.
        {"gzip of two members",
         "head -c 2500001 " + base + " | gzip -c > " + base + ".gz && tail -c +2500002 " + base +
             " | gzip -c >> " + base + ".gz",
         base + ".gz", Compression::Gzip},
        {"xz of 100 KB blocks", "xz -T2 --block-size=100KiB -kc " + base + " > " + base + ".xz",
         base + ".xz", Compression::Xz},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Shell(c.command));
        KeptInPartAndReadAnywhere(c.packed, c.kind, plain, lineStarts, needles);
    }
}

void DocumentTest::KeptInPartAndReadAnywhere(const std::string& packed, Compression kind,
                                             const std::string& plain,
                                             const std::vector<uint64_t>& lineStarts,
                                             uint64_t needles) {
    // A gzip point every 64 KB (xz blocks of 100 KB) and at most 512 KB kept: most reads decode
    // their runs again.
    constexpr uint64_t kKept = 512 * 1024;
    const std::shared_ptr<Source> source = MakeSpoolSource(
        std::make_unique<Spool>(::open(packed.c_str(), O_RDONLY | O_CLOEXEC), packed,
                                std::function<void()>{}, kind, SpoolLimits{64 * 1024, kKept}));
    const Spool& spool = *SpoolOf(*source);
    const SourceReader reader(source);
    for (int i = 0; i < 5000 && !spool.Ended(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(spool.Ended());
    ASSERT_EQ(spool.error(), "");
    ASSERT_EQ(spool.Bytes(), plain.size());
    EXPECT_GT(spool.Points(), 10u);
    EXPECT_LT(spool.IndexBytes(), plain.size() / 10);
    // The private file is as long as the whole and holds about the budget of it.
    struct stat st {};
    ASSERT_EQ(::stat(spool.path().c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), plain.size());
    EXPECT_LT(uint64_t(st.st_blocks) * 512, kKept + (1u << 20));
    // Read anywhere in any order: the twin's bytes.
    std::mt19937 at(5);
    for (int i = 0; i < 150; ++i) {
        const size_t from = at() % plain.size(), n = 1 + at() % 300000;
        std::string bytes;
        ASSERT_FALSE(reader.Read(from, n, bytes).failed());
        ASSERT_TRUE(bytes == plain.substr(from, n)) << "at " << from;
    }
    EXPECT_GT(spool.Remade(), 10u);
    // A time looked for as over the twin: the runs let go are no holes of a sparse file.
    const auto stamps = DetectStamps(plain.substr(0, 16384), 2026);
    ASSERT_TRUE(stamps);
    const SourceReader twin(dir.File("twin.log"));
    for (const char* time : {"2026-12-21 10:30", "2026-12-21 10:59", "2026-12-21 11:00"}) {
        const int64_t ms = *ParseTime(time, 2026, 0);
        const TimeFound a = FindTime(reader, plain.size(), *stamps, ms),
                        b = FindTime(twin, plain.size(), *stamps, ms);
        EXPECT_EQ(a.lineStart, b.lineStart) << time;
        EXPECT_EQ(a.afterLast, b.afterLast) << time;
    }
    // The page anywhere, as the engine reads it through the platform's files.
    ASSERT_TRUE(doc->Open(source));
    for (int i = 0; i < 20; ++i) {
        const size_t line = at() % (lineStarts.size() - 20);
        doc->GoTo(int64_t(lineStarts[line]) + 1, true);
        EXPECT_EQ(doc->TopPosition(), int64_t(lineStarts[line]) + 1);
        for (const int16_t n : {int16_t(1), int16_t(doc->PageLines())}) {
            const size_t start = lineStarts[line + size_t(n) - 1];
            const std::string want = plain.substr(start, plain.find('\n', start) - start);
            std::string shown = lp::TakeHostString(GETLINETEXT(hwnd, n));
            shown.erase(shown.find_last_not_of(' ') + 1); // the slot's padding
            EXPECT_EQ(shown, want) << "line " << line + 1;
        }
    }
    // The line count, and a search on four workers at once, as over the twin.
    BackgroundLineIndex lines(source);
    lines.CountTo(plain.size());
    for (int i = 0; i < 5000 && lines.Counted() < plain.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(lines.index().LineEnds(), lineStarts.size());
    std::string error;
    const auto matcher = CompileMatcher(SearchOptions{"needle"}, &error);
    ASSERT_TRUE(matcher) << error;
    struct Counting final : ScanSink {
        uint64_t found = 0;
        bool Matches(std::span<const FileMatch> batch) override {
            found += batch.size();
            return true;
        }
    } counting;
    ScanRequest request;
    request.source = &reader;
    request.to = plain.size();
    request.matcher = matcher.get();
    request.workers = 4;
    request.pieceBytes = 256 * 1024;
    EXPECT_EQ(Scan(request, counting), ScanEnd::Finished);
    EXPECT_EQ(counting.found, needles);
    doc->Open(dir.File("twin.log")); // the view lets the spool go before the test does
}

TEST_F(DocumentTest, MarksAreSetOnTheTopLineFoundRoundTheEndsAndCopiedBetween) {
    EXPECT_FALSE(doc->MarkAfterTop(false));
    EXPECT_NE(doc->StatusText().find("no marks"), std::string::npos) << doc->StatusText();
    // Lines 11, 41 and 71 (1-based), set out of order.
    // (By position: a line number waits for the line count.)
    for (const size_t line : {size_t(41), size_t(11), size_t(71)}) {
        doc->GoTo(starts[line - 1], true);
        doc->ToggleMark();
    }
    ASSERT_EQ(doc->marks().size(), 3u);
    EXPECT_EQ(doc->marks().positions()[0], starts[10]);
    EXPECT_NE(doc->StatusText().find("marked 3 of 3"), std::string::npos) << doc->StatusText();
    // From line 71 on: round to line 11; back from line 11: round to line 71.
    EXPECT_EQ(doc->MarkAfterTop(false), starts[10]);
    doc->GoTo(starts[10], true);
    EXPECT_EQ(doc->MarkAfterTop(true), starts[70]);
    EXPECT_EQ(doc->MarkAfterTop(false), starts[40]);
    // From the mark at or above the top (line 11, the top at line 20) to the end of line 41.
    doc->GoTo(starts[19], true);
    doc->CopyMarkToMark();
    ASSERT_NE(w16ClipboardText(), nullptr);
    EXPECT_EQ(std::string(w16ClipboardText()),
              text.substr(size_t(starts[10] - 1), size_t(starts[41] - starts[10] - 2)));
    // Toggling takes a mark away; a file opened again has none; the text form goes both ways.
    doc->GoTo(starts[40], true);
    doc->ToggleMark();
    EXPECT_EQ(doc->marks().Text(), std::to_string(starts[10]) + "," + std::to_string(starts[70]));
    EXPECT_EQ(LineMarks::FromText(doc->marks().Text()).positions(), doc->marks().positions());
    EXPECT_EQ(LineMarks::FromText("5,x,-3,,5,2").Text(), "2,5");
    ASSERT_TRUE(doc->Open(path));
    EXPECT_TRUE(doc->marks().empty());
    doc->CopyMarkToMark();
    EXPECT_NE(doc->StatusText().find("wants a mark"), std::string::npos) << doc->StatusText();
}
