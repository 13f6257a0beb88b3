// Widget tests of searching, the match list, line numbers and going to a line, on Qt's
// offscreen platform.
#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <unistd.h>

#include "line_gutter.h"
#include "linepane.h"
#include "match_list_pane.h"
#include "match_strip.h"
#include "picture_box.h"
#include "search_bar.h"
#include "test_files.h"
#include "viewer.h"
#include "viewer_window.h"
#include "w16.h"

using namespace lp;

namespace {

using Clock = std::chrono::steady_clock;

// Lets the window run until `done` holds; false after ten seconds.
bool RunUntil(const std::function<bool()>& done) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    // The condition is tested before the deadline, so one that already holds returns at once with
    // no events handled. The loop must keep handling events, since timers and queued results reach
    // the widgets only through it.
    while (!done()) {
        if (Clock::now() > until) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(1);
    }
    return true;
}

// The fixture keeps its own account of the file, `starts` and `matching`, built along with the
// text, and the tests compare the viewer's answers with it. A fresh file and window are made for
// each test.
class ViewerSearchTest : public ::testing::Test {
  protected:
    // Lines of random lengths, some far longer than the page is wide; "needle" (in any case)
    // in some of them.
    void Make(size_t lines) {
        // The seed is fixed, so each run gets the same lines and the same matches.
        std::mt19937 rng(9);
        for (size_t i = 0; i < lines; ++i) {
            // Taken before the line is appended, so it is the 0-based offset of the line's first
            // byte.
            starts.push_back(text.size());
            // About one line in 60 is 3,000 to 11,999 bytes long, the others aim at 0 to 119. A
            // length shorter than the "line N " prefix leaves the prefix alone.
            const size_t length = rng() % 60 == 0 ? 3000 + rng() % 9000 : rng() % 120;
            const std::string number = "line " + std::to_string(i + 1) + " ";
            std::string line = number;
            while (line.size() < length) line += "abcdefghij klm "[rng() % 15];
            // The filler letters have no "n", so the word can occur only where it is put in here,
            // and `matching` is exact.
            if (rng() % 9 == 0) {
                // After the number, which the tests read back.
                const size_t at = number.size() + rng() % (line.size() - number.size() + 1);
                // The place runs from just after the prefix to the end of the line, both included.
                // The + 1 in its modulus also keeps that from being zero when the line is nothing
                // but its prefix.
                line.insert(at, rng() % 2 ? "needle" : "NEEDLE");
                matching.push_back(i + 1);
            }
            text += line + "\n";
        }
    }
    void SetUp() override {
        Make(3000);
        path = dir.Write("lines.txt", text);
        viewer = ShowViewer(path, 800, 500);
        ASSERT_TRUE(viewer);
        // The line index is counted on a worker thread.
        ASSERT_TRUE(RunUntil(
            [&] { return viewer->document().LineNumberOf(int64_t(text.size())).has_value(); }));
    }
    void TearDown() override {
        // The viewer goes first and the events still queued are handled after it, so that none are
        // left over for the next test.
        viewer.reset();
        QApplication::processEvents();
    }
    Document& doc() { return viewer->document(); }
    // The line number the page shows on top.
    uint64_t TopLine() {
        // TopPosition() counts bytes from 1, `starts` from 0. The number of starts at or before
        // the top byte is the line number: with starts 0, 40 and 95, position 41 gives byte 40,
        // two starts lie at or before it, and the answer is 2.
        const int64_t top = doc().TopPosition() - 1;
        return uint64_t(std::upper_bound(starts.begin(), starts.end(), uint64_t(top)) -
                        starts.begin());
    }
    // Searches as a user does, through the keys. A failed ASSERT in here ends only this helper;
    // the test that called it goes on.
    void Search(const QString& pattern) {
        QTest::keyClicks(viewer->picture(), "/");
        SearchBar* bar = viewer->searchBar();
        ASSERT_TRUE(bar->isVisible());
        // Text left in the bar by an earlier search would otherwise be joined to the new pattern.
        bar->edit()->clear();
        QTest::keyClicks(bar->edit(), pattern);
        QTest::keyClick(bar->edit(), Qt::Key_Return);
        // The search goes on after the key has been handled, so the page and the status are
        // settled only when this wait ends.
        ASSERT_TRUE(RunUntil([&] { return !viewer->Searching(); }));
    }
    void Next(bool previous) {
        QTest::keyClicks(viewer->picture(), previous ? "N" : "n");
        ASSERT_TRUE(RunUntil([&] { return !viewer->Searching(); }));
    }
    // Whether page line 1 shows the search's colour somewhere.
    bool TopLineColoured() {
        int w = 0, h = 0;
        const uint32_t* p = w16WindowPixels(viewer->hwnd(), &w, &h);
        for (int y = 0; y < doc().LineHeight(); ++y)
            for (int x = 0; x < w; ++x)
                if ((p[y * w + x] & 0xFFFFFF) == 0x2896FF) return true;
        return false;
    }

    TempDir dir;
    std::string text, path;
    std::vector<uint64_t> starts;   // starts[n - 1]: line n's first byte
    std::vector<uint64_t> matching; // line numbers holding the needle
    std::unique_ptr<Viewer> viewer;
};

TEST_F(ViewerSearchTest, APatternMovesThePageToTheFirstMatchAndColoursIt) {
    Search("needle"); // smart case: both cases match
    EXPECT_EQ(TopLine(), matching[0]);
    EXPECT_TRUE(TopLineColoured());
    EXPECT_TRUE(
        viewer->SearchStatus().startsWith(QString("\"needle\" on line %1").arg(matching[0])))
        << viewer->SearchStatus().toStdString();
    EXPECT_FALSE(doc().searchTexts().empty());

    Search("no such words");
    EXPECT_EQ(viewer->SearchStatus(), "\"no such words\" not found");
    EXPECT_EQ(TopLine(), matching[0]) << "the page stays";
}

TEST_F(ViewerSearchTest, NextAndPreviousStepThroughTheMatchesAndWrapWithANotice) {
    Search("needle");
    // The search left the page on matching[0], so the steps begin at 1 and end on the last match.
    // The next step after the loop is therefore the one that wraps.
    for (size_t i = 1; i < matching.size(); ++i) {
        Next(false);
        ASSERT_EQ(TopLine(), matching[i]) << i;
        ASSERT_FALSE(viewer->SearchStatus().contains("wrapped"));
    }
    Next(false);
    EXPECT_EQ(TopLine(), matching[0]);
    EXPECT_TRUE(viewer->SearchStatus().endsWith("search wrapped past the end"));
    Next(true);
    EXPECT_EQ(TopLine(), matching.back());
    EXPECT_TRUE(viewer->SearchStatus().endsWith("search wrapped past the start"));
    // One more step back from the last match, so that the F3 below has a match to go forward to
    // without wrapping.
    Next(true);
    EXPECT_EQ(TopLine(), matching[matching.size() - 2]);
    // F3 and Shift+F3 are the same moves.
    QTest::keyClick(viewer->picture(), Qt::Key_F3);
    ASSERT_TRUE(RunUntil([&] { return !viewer->Searching(); }));
    EXPECT_EQ(TopLine(), matching.back());
}

TEST_F(ViewerSearchTest, TheMatchListFillsAndAClickMovesThePage) {
    viewer->ShowMatchList(true);
    Search("needle");
    MatchListPane* pane = viewer->matchPane();
    ASSERT_TRUE(RunUntil([&] { return !pane->Running(); }));
    QApplication::processEvents();
    QTest::qWait(60); // the pane takes in what the scan found on its timer
    MatchListModel* model = pane->model();
    ASSERT_EQ(model->rowCount(), int(matching.size()));
    EXPECT_TRUE(pane->Header().startsWith(QString("%1 matching lines").arg(matching.size())));
    // Rows count from 0 in file order, so row 5 stands for matching[5].
    const QModelIndex row = model->index(5);
    // One arg() fills both places of %1: the number the list puts before the line, and the number
    // written in the line's own text. A list that numbered its lines wrongly would make the two
    // differ.
    EXPECT_TRUE(model->data(row, Qt::DisplayRole)
                    .toString()
                    .startsWith(QString("%1:  line %1 ").arg(matching[5])));
    // The row must be inside the viewport, or the centre of its rectangle would be no place to
    // click.
    pane->view()->scrollTo(row);
    QTest::mouseClick(pane->view()->viewport(), Qt::LeftButton, {},
                      pane->view()->visualRect(row).center());
    EXPECT_EQ(TopLine(), matching[5]);
}

TEST_F(ViewerSearchTest, TheStripShowsWhereTheMatchesAreAndBangTakesTheOtherLines) {
    viewer->ShowMatchList(true);
    Search("needle");
    MatchListPane* pane = viewer->matchPane();
    ASSERT_TRUE(RunUntil([&] { return !pane->Running(); }));
    QTest::qWait(60);
    // The strip beside the scroll bar: a click there goes to the first match at or after the
    // place.
    MatchStrip* strip = viewer->tab().strip();
    ASSERT_TRUE(strip->isVisible());
    const int y = strip->height() / 2;
    // Worked out from the whole pixel y and not as half the file: with a height of 401, y is 200
    // and the place is 200/401 of the text, a little before its middle.
    const uint64_t at = uint64_t(double(y) / strip->height() * double(text.size()));
    // Lines are compared by their first byte: one that begins before the place does not count,
    // even if its needle comes after it. Line numbers count from 1, hence line - 1.
    const uint64_t after = *std::find_if(matching.begin(), matching.end(),
                                         [&](uint64_t line) { return starts[line - 1] >= at; });
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(strip->width() / 2, y));
    EXPECT_EQ(TopLine(), after);
    // "!": the lines without the pattern, in the list and for n.
    QTest::keyClicks(viewer->picture(), "!");
    // The page's search and the list's scan end separately, and both are checked below.
    ASSERT_TRUE(RunUntil([&] { return !viewer->Searching() && !pane->Running(); }));
    QTest::qWait(60);
    EXPECT_EQ(pane->model()->rowCount(), int(starts.size() - matching.size()));
    EXPECT_TRUE(pane->Header().contains("lines without \"needle\""))
        << pane->Header().toStdString();
    const uint64_t top = TopLine();
    EXPECT_EQ(std::count(matching.begin(), matching.end(), top), 0) << "a line without it";
    // The English locale is named so that the thousands separator is a comma whatever the
    // machine's own locale.
    const QString number = QLocale(QLocale::English).toString(qulonglong(top)); // 1,279
    EXPECT_TRUE(viewer->SearchStatus().startsWith("a line without \"needle\" on line " + number))
        << viewer->SearchStatus().toStdString();
    QTest::keyClicks(viewer->picture(), "!");
    ASSERT_TRUE(RunUntil([&] { return !viewer->Searching() && !pane->Running(); }));
    QTest::qWait(60);
    EXPECT_EQ(pane->model()->rowCount(), int(matching.size()));
}

TEST_F(ViewerSearchTest, AHiddenListShownAgainListsWhatBangChose) {
    viewer->ShowMatchList(true);
    Search("needle");
    MatchListPane* pane = viewer->matchPane();
    ASSERT_TRUE(RunUntil([&] { return !pane->Running(); }));
    viewer->ShowMatchList(false);
    QTest::keyClicks(viewer->picture(), "!");
    ASSERT_TRUE(RunUntil([&] { return !viewer->Searching(); }));
    viewer->ShowMatchList(true);
    ASSERT_TRUE(RunUntil([&] { return !pane->Running(); }));
    QTest::qWait(60);
    // A list still holding the earlier scan would have matching.size() rows here, as "!" was
    // pressed while the pane was hidden.
    EXPECT_EQ(pane->model()->rowCount(), int(starts.size() - matching.size()));
    EXPECT_TRUE(pane->Header().contains("lines without \"needle\""))
        << pane->Header().toStdString();
}

TEST_F(ViewerSearchTest, ColouredPlacesAreMatchesOfThePatternAndDollarEndsACrLfLine) {
    const std::string small =
        dir.Write("small.txt", "fail now\r\nfailure later\r\nfailsafe\r\nit will fail\r\nyes\r\n");
    ASSERT_TRUE(viewer->Open(QString::fromStdString(small)));
    const auto coloured = [&](int line) {
        int w = 0, h = 0;
        const uint32_t* p = w16WindowPixels(viewer->hwnd(), &w, &h);
        const int height = doc().LineHeight();
        for (int y = (line - 1) * height; y < line * height; ++y)
            for (int x = 0; x < w; ++x)
                if ((p[y * w + x] & 0xFFFFFF) == 0x2896FF) return true;
        return false;
    };
    SearchOptions o;
    o.pattern = "\\bfail\\b";
    o.regex = true;
    viewer->Find(o, false);
    ASSERT_TRUE(RunUntil([&] { return !viewer->Searching(); }));
    EXPECT_EQ(doc().TopPosition(), 1);
    QApplication::processEvents();
    EXPECT_TRUE(coloured(1)) << "fail now";
    EXPECT_FALSE(coloured(2)) << "failure: no whole word";
    EXPECT_FALSE(coloured(3)) << "failsafe";
    EXPECT_TRUE(coloured(4)) << "it will fail";
    // In the CR LF mode a line's text ends before its CR, for $ too.
    o.pattern = "yes$";
    // The options are used again with only the pattern changed, so `regex` is still on and $ is an
    // anchor, not a character.
    viewer->Find(o, false);
    ASSERT_TRUE(RunUntil([&] { return !viewer->Searching(); }));
    EXPECT_TRUE(viewer->SearchStatus().startsWith("\"yes$\" on line 5"))
        << viewer->SearchStatus().toStdString();
}

TEST_F(ViewerSearchTest, TheMatchListGrowsWithAFollowedFile) {
    viewer->ShowMatchList(true);
    Search("needle");
    MatchListPane* pane = viewer->matchPane();
    ASSERT_TRUE(RunUntil([&] { return !pane->Running(); }));
    doc().SetFollow(true);
    // A line cut by the old end gets its match in the part appended, and whole lines follow.
    {
        std::ofstream out(path, std::ios::app | std::ios::binary);
        out << "a line whose nee" << std::flush;
    }
    // "a line whose nee" is 16 bytes. Waiting for the list to reach this size makes sure that it
    // has scanned up to the cut before the rest of the word is written.
    const uint64_t cut = text.size() + 16;
    ASSERT_TRUE(RunUntil([&] { return pane->model()->list()->Size() == cut && !pane->Running(); }));
    EXPECT_EQ(pane->model()->list()->Count(), matching.size()) << "nothing new yet";
    {
        std::ofstream out(path, std::ios::app | std::ios::binary);
        // The first bytes complete "needle" across the old end, so the match is found only if the
        // cut line is read again with its earlier part. With "plain" not matching, two rows are
        // added.
        out << "dle came late\nplain\nand a needle again\n";
    }
    const int expected = int(matching.size()) + 2;
    ASSERT_TRUE(RunUntil([&] { return pane->model()->rowCount() == expected; }))
        << pane->model()->rowCount() << " rows";
    EXPECT_TRUE(pane->model()
                    ->data(pane->model()->index(expected - 1), Qt::DisplayRole)
                    .toString()
                    .endsWith("and a needle again"));
    EXPECT_TRUE(pane->Header().startsWith(QString("%1 matching lines").arg(expected)));
}

TEST_F(ViewerSearchTest, TheBarLeavesWithEnterItsTogglesTakeKeysAndQCloses) {
    QTest::keyClicks(viewer->picture(), "/");
    SearchBar* bar = viewer->searchBar();
    ASSERT_TRUE(bar->isVisible());
    QTest::keyClick(bar->edit(), Qt::Key_R, Qt::AltModifier);
    QTest::keyClick(bar->edit(), Qt::Key_W, Qt::AltModifier);
    QTest::keyClick(bar->edit(), Qt::Key_C, Qt::AltModifier);
    EXPECT_TRUE(bar->options().regex);
    EXPECT_TRUE(bar->options().word);
    EXPECT_EQ(bar->options().letterCase, SearchOptions::Case::Sensitive);
    EXPECT_EQ(bar->edit()->text(), "") << "the keys are not typed into the pattern";
    // A second press moves the case setting on from Sensitive before the search is made.
    QTest::keyClick(bar->edit(), Qt::Key_C, Qt::AltModifier);
    QTest::keyClicks(bar->edit(), "ne+dle");
    QTest::keyClick(bar->edit(), Qt::Key_Return);
    EXPECT_FALSE(bar->isVisible()) << "what is typed next goes to the page, seen so";
    EXPECT_TRUE(viewer->picture()->hasFocus());
    ASSERT_TRUE(RunUntil([&] { return !viewer->Searching(); }));
    QTest::keyClicks(viewer->picture(), "q");
    QApplication::processEvents();
    EXPECT_FALSE(viewer->isVisible()) << "q closes the window";
}

TEST_F(ViewerSearchTest, AFileReplacedDuringASearchEndsIt) {
    // Long enough that the search cannot end before the file is replaced.
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        const std::string lines(1 << 20, 'x');
        for (int i = 0; i < 64; ++i) out << lines << '\n';
    }
    ASSERT_TRUE(doc().CheckFile());
    SearchOptions o;
    // A pattern that did occur could end the search at its match before the file is replaced.
    o.pattern = "not in the file at all";
    viewer->Find(o, false);
    const std::string next = dir.Write("next.txt", "a new file\n");
    // The rename puts another file under the same path in one step, where writing into the old one
    // would only change its contents.
    ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
    ASSERT_TRUE(doc().CheckFile());
    ASSERT_TRUE(RunUntil([&] { return !viewer->Searching(); }));
    ASSERT_TRUE(RunUntil([&] { return viewer->SearchStatus().contains("changed"); }))
        << viewer->SearchStatus().toStdString();
    EXPECT_EQ(viewer->SearchStatus(), "the file changed: the search stopped");
    EXPECT_EQ(doc().TopPosition(), 1);
}

TEST_F(ViewerSearchTest, GoToLineAndATypedNumberMoveToThatLine) {
    // Ctrl+G asks for the line in a dialog.
    QTimer::singleShot(0, [] {
        // Runs inside the dialog's own event loop. It has to be set up beforehand, because the key
        // click below does not return until the dialog is closed.
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        dialog->setTextValue("2718");
        dialog->accept();
    });
    QTest::keyClick(viewer.get(), Qt::Key_G, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(TopLine(), 2718u);
    EXPECT_EQ(doc().TopLineNumber(), 2718u);
    QTest::keyClicks(viewer->picture(), "1234g");
    EXPECT_EQ(TopLine(), 1234u);
    QTest::keyClicks(viewer->picture(), "g");
    EXPECT_EQ(TopLine(), 1u);
    // A capital comes with a press of Shift of its own, which keeps the number.
    QTest::keyClicks(viewer->picture(), "77");
    QTest::keyPress(viewer->picture(), Qt::Key_Shift);
    QTest::keyClick(viewer->picture(), Qt::Key_G, Qt::ShiftModifier);
    QTest::keyRelease(viewer->picture(), Qt::Key_Shift);
    EXPECT_EQ(TopLine(), 77u);
    QTest::keyClicks(viewer->picture(), "50");
    QTest::keyPress(viewer->picture(), Qt::Key_Shift);
    QTest::keyClick(viewer->picture(), Qt::Key_Percent, Qt::ShiftModifier);
    // The line that holds the middle byte starts the page.
    const uint64_t middle = text.size() / 2;
    // The last start at or before the middle byte is the start of the line that holds it; position
    // 1 is byte 0, hence the - 1.
    EXPECT_EQ(uint64_t(doc().TopPosition() - 1),
              *(std::upper_bound(starts.begin(), starts.end(), middle) - 1));
}

TEST_F(ViewerSearchTest, TheGutterShowsTheTrueLineNumbers) {
    viewer->ShowLineNumbers(true);
    for (uint64_t line : {1u, 77u, 1500u, 2990u}) {
        doc().GoToLine(line);
        QApplication::processEvents();
        const auto& numbers = viewer->gutter()->numbers();
        ASSERT_FALSE(numbers.empty());
        for (size_t i = 0; i < numbers.size(); ++i) {
            if (line + i > starts.size()) break;
            ASSERT_EQ(numbers[i], line + i) << line << " row " << i;
        }
    }
}

TEST(ViewerSearch, EscStopsASearchOfALargeFileAtOnce) {
    TempDir dir;
    const std::string path = dir.File("large.txt");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 16 GiB that hold no match: a line end every megabyte, the rest of the file sparse.
    for (off_t at = (1 << 20) - 1; at < (off_t(16) << 30); at += 1 << 20)
        ASSERT_EQ(::pwrite(fd, "\n", 1, at), 1);
    // The last line end was written at byte 16 GiB - 1, so the file already has this size and
    // keeps it.
    ASSERT_EQ(::ftruncate(fd, off_t(16) << 30), 0);
    ::close(fd);
    Viewer viewer(Viewer::Options{});
    viewer.resize(600, 300);
    viewer.show();
    ASSERT_TRUE(viewer.Open(QString::fromStdString(path)));
    SearchOptions options{"absent"};
    viewer.Find(options, false);
    QTest::qWait(50);
    // Without this check a search that had already ended would let the test pass with nothing for
    // Esc to stop.
    ASSERT_TRUE(viewer.Searching());
    const auto start = Clock::now();
    QTest::keyClick(viewer.picture(), Qt::Key_Escape);
    // Stopped when the key has been handled, not once the scan has read on; the bound only
    // keeps a stop that waits for the workers' pieces from passing (a loaded sanitizer build
    // takes some 120 ms to join them).
    EXPECT_FALSE(viewer.Searching());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(viewer.SearchStatus(), "search stopped");
}

} // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication is made, since its constructor picks the platform. The 1
    // replaces a value already set, so no display is needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // One application serves all the tests and outlives their widgets, which cannot exist without
    // it.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
