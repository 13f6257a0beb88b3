// Widget tests of the viewer on Qt's offscreen platform.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTabBar>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

#include "columns_dialog.h"
#include "commands.h"
#include "filters_dialog.h"
#include "highlight_editor.h"
#include "host_strings.h"
#include "line_gutter.h"
#include "line_keys.h"
#include "linepane.h"
#include "marks_dialog.h"
#include "match_list_pane.h"
#include "move_pacing.h"
#include "picture_box.h"
#include "search_bar.h"
#include "ssh_server.h"
#include "test_files.h"
#include "time_histogram_pane.h"
#include "time_stamps.h"
#include "viewer.h"
#include "viewer_window.h"
#include "w16.h"

using namespace lp;

namespace {

// Drives a real Viewer window with synthetic keys, clicks and files and checks what the page, the
// status text and the document report afterwards. The fixture writes a 300-line CR LF log into a
// temporary folder, notes where its lines begin and opens it before the test body; the tests read
// the page back through GETLINEPOS, GETLINETEXT and the window's pixels. Searches, pipes and
// decoding end later, so tests run the event loop until a condition holds, with a bound on the
// wait. Byte positions count from 1, so a position becomes an index into the text by taking one
// away.
class ViewerTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps GoogleTest from running the test body, though TearDown still
    // runs, so the bodies may use viewer without a null check.
    void SetUp() override {
        for (int i = 0; i < 300; ++i) {
            starts.push_back(int32_t(text.size()) + 1);
            text += "line " + std::to_string(i) + (i % 7 == 0 ? " ERROR here" : "") + "\r\n";
        }
        path = dir.Write("log.txt", text);
        viewer = ShowViewer(path, 700, 400);
        ASSERT_TRUE(viewer);
    }
    // The window is destroyed here rather than with the fixture, so the events it leaves behind
    // run before the clipboard is emptied. Resetting a null viewer, as after a failed SetUp, does
    // nothing.
    void TearDown() override {
        viewer.reset();
        QApplication::processEvents();
        // The clipboard keeps its block for the life of the process: give it back.
        OpenClipboard(1);
        // The clipboard has to be open while it is emptied, hence the pair of calls round this
        // one.
        EmptyClipboard();
        CloseClipboard();
    }
    uint16_t hwnd() { return viewer->hwnd(); }
    int32_t Top() { return GETLINEPOS(hwnd(), 1); }
    // Measured from the font selected in the window's device context, so it follows a change of
    // the text size. Ask again after such a change instead of keeping the number, and release the
    // context on each call.
    int LineHeight() {
        uint16_t dc = GetDC(hwnd());
        TEXTMETRIC tm{};
        GetTextMetrics(dc, &tm);
        ReleaseDC(hwnd(), dc);
        return tm.tmHeight;
    }
    // The page's font is of fixed pitch, so the average width is the width of a cell. Text starts
    // one cell from the left edge: the character at index i covers x from CharWidth() * (i + 1) up
    // to CharWidth() * (i + 2).
    int CharWidth() {
        uint16_t dc = GetDC(hwnd());
        TEXTMETRIC tm{};
        GetTextMetrics(dc, &tm);
        ReleaseDC(hwnd(), dc);
        return tm.tmAveCharWidth;
    }
    int PageLines() {
        int n = 0;
        while (GETLINEPOS(hwnd(), int16_t(n + 1)) != LP_LINE_OUT_OF_RANGE) ++n;
        return n;
    }
    // Pixels lie row after row, w to a row, with red in the low byte. The buffer is asked for anew
    // on each call, so a repaint between two calls is seen. Nothing checks x and y: they must lie
    // within the page.
    uint32_t Px(int x, int y) {
        int w, h;
        const uint32_t* p = w16WindowPixels(hwnd(), &w, &h);
        return p[y * w + x];
    }
    // Sends the key to the page widget and then forces a line move that is still queued, so the
    // caller can read Top() at once. The second round of events lets the window take in what that
    // move changed. A test about queued moves must send its keys without this helper.
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(viewer->picture(), Qt::Key(key), mods);
        QApplication::processEvents();
        viewer->MoveQueuedLines(); // a line move may wait for the next display frame
        QApplication::processEvents();
    }
    // Characters typed as they are written ("10j", "F", "''").
    void Type(const QString& keys) {
        // Each character is settled before the next one goes out, so the digits and the letter of
        // "10j" arrive as separate keys in order, and the moves of two keys are not joined into
        // one.
        for (const QChar c : keys) {
            QTest::keyClick(viewer->picture(), c.toLatin1());
            QApplication::processEvents();
            viewer->MoveQueuedLines();
            QApplication::processEvents();
        }
    }
    // Lets the window run until `done` holds, for about ten seconds at most.
    static bool Until(const std::function<bool()>& done) {
        // qWait runs the event loop between the checks, so timers and arriving data are served;
        // 2000 waits of 5 ms make the ten seconds. The condition is asked once more for the
        // result, so it must stand being called again after it has held.
        for (int i = 0; i < 2000 && !done(); ++i) QTest::qWait(5);
        return done();
    }
    // Page line n's text, its padding cut (-1: the last).
    std::string Line(int16_t n) {
        // For a row of nothing but spaces find_last_not_of gives npos, and npos + 1 wraps to 0, so
        // the result is an empty string.
        const std::string s = lp::TakeHostString(GETLINETEXT(hwnd(), n));
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    void Click(int line, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::mouseClick(viewer->picture(), Qt::LeftButton, mods,
                          QPoint(40, (line - 1) * LineHeight() + 2));
        QApplication::processEvents();
    }
    // Declared before viewer, so when the fixture's members are destroyed in reverse order the
    // folder object outlives the window that shows a file in it.
    TempDir dir;
    // text holds the same bytes as the file at path, CR LF included, so expected copies and sizes
    // can be cut straight from it.
    std::string text, path;
    // Indexed by the number in the line's text: starts[i] is where "line i" begins. The viewer
    // counts lines from 1, so "line i" is its line i + 1.
    std::vector<int32_t> starts;
    // The only owner of the window. TearDown resets it; the tests that need further windows make
    // them as locals.
    std::unique_ptr<Viewer> viewer;
};

} // namespace

TEST_F(ViewerTest, KeysMoveTheView) {
    const int lines = PageLines();
    // The steps below need a page of several lines; with fewer, a page move could not be told from
    // a line move.
    ASSERT_GT(lines, 3);
    EXPECT_EQ(Top(), 1);
    Key(Qt::Key_Down);
    EXPECT_EQ(Top(), starts[1]);
    Key(Qt::Key_Down);
    Key(Qt::Key_Up);
    EXPECT_EQ(Top(), starts[1]);
    Key(Qt::Key_PageDown);
    EXPECT_EQ(Top(), starts[size_t(lines)]) << "the old bottom line is the new top";
    Key(Qt::Key_Space);
    EXPECT_EQ(Top(), starts[size_t(2 * lines - 1)]);
    Key(Qt::Key_PageUp);
    EXPECT_EQ(Top(), starts[size_t(lines)]);
    Key(Qt::Key_End);
    // Page line -1 means the last one shown, which at the end of the file has to be the file's
    // last line.
    EXPECT_EQ(GETLINEPOS(hwnd(), -1), starts.back()) << "the last line ends the page";
    Key(Qt::Key_Home);
    EXPECT_EQ(Top(), 1);
    Key(Qt::Key_Right);
    Key(Qt::Key_Right);
    Key(Qt::Key_Left);
    // Two steps right and one left leave a shift of one column, and the status counts columns from
    // 1, so it says column 2.
    EXPECT_NE(viewer->StatusText().indexOf("column 2"), -1) << viewer->StatusText().toStdString();
    EXPECT_EQ(viewer->document().PositionText(), "top at byte 1 of " + std::to_string(text.size()));
    viewer->document().GoTo(starts[100], false);
    EXPECT_EQ(Top(), starts[99]);
    viewer->document().GoTo(starts[100] + 2, true);
    EXPECT_EQ(Top(), starts[100] + 2);
}

// Checks the pager-style keys by equivalence: typed keys must end where a list of the viewer's own
// keys ends from the same start. After that it goes through jumps, named marks, search direction,
// options, following, filtering, tabs and the external editor in one window, so later steps start
// from the state that earlier ones leave.
TEST_F(ViewerTest, TheKeysOfLessMakeTheMovesTheViewersOwnKeysMake) {
    // d and u without a count move half a page. It is computed from the page as shown, so the
    // table does not depend on the font or the window's height.
    const int half = PageLines() / 2;
    const auto downs = [](int n, int key = Qt::Key_Down) {
        return std::vector<int>(size_t(n), key);
    };
    // The order of the entries matters: 5d changes what d and u do from then on, so "5ddu" has to
    // stay behind the entries that expect half a page.
    const struct {
        const char* typed;
        std::vector<int> own;
    } moves[] = {
        {"jjj", downs(3)},
        {"10j", downs(10)},
        {"e", downs(1)},
        {"kk", downs(2, Qt::Key_Up)},
        {"3y", downs(3, Qt::Key_Up)},
        {"f", {Qt::Key_PageDown}},
        {"ffb", {Qt::Key_PageDown}},
        {"b", {Qt::Key_PageUp}},
        {"4f", downs(4)},
        {"2b", downs(2, Qt::Key_Up)},
        {"d", downs(half)},
        {"u", downs(half, Qt::Key_Up)},
        {"5ddu", downs(5)}, // a count of d makes the move of d and u from then on
    };
    for (const auto& m : moves) {
        viewer->tab().GoTo(starts[100], true);
        Type(m.typed);
        const int32_t typed = Top();
        viewer->tab().GoTo(starts[100], true);
        for (const int key : m.own) Key(key);
        EXPECT_EQ(typed, Top()) << m.typed;
    }
    // '' goes back to where the last jump started, and again back; Alt+Left and Alt+Right walk
    // the jumps.
    viewer->tab().GoTo(starts[100], true);
    Type("G");
    const int32_t end = Top();
    Type("''");
    EXPECT_EQ(Top(), starts[100]);
    Type("''");
    EXPECT_EQ(Top(), end);
    Type("g");
    Key(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(Top(), end);
    Key(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(Top(), starts[100]);
    Key(Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(Top(), end);
    // Named marks: ma and mb, then 'b and 'a; m's own mark of the top line is not left.
    viewer->tab().GoTo(starts[40], true);
    Type("ma");
    viewer->tab().GoTo(starts[80], true);
    Type("mb");
    Type("G'b");
    EXPECT_EQ(Top(), starts[80]);
    Type("'a");
    EXPECT_EQ(Top(), starts[40]);
    // A letter mark is held apart from the list of marked positions, so ma and mb leave that list
    // empty.
    EXPECT_TRUE(viewer->document().marks().positions().empty());
    Type("'z");
    EXPECT_NE(viewer->StatusText().indexOf("no mark z"), -1) << viewer->StatusText().toStdString();
    // n keeps the last search's direction and N turns it: after / and after ?.
    const auto search = [&](const char* prompt, const char* pattern) {
        Type(prompt);
        QTest::keyClicks(viewer->searchBar()->edit(), pattern);
        QTest::keyClick(viewer->searchBar()->edit(), Qt::Key_Return);
        ASSERT_TRUE(Until([&] { return !viewer->Searching(); }));
    };
    // Presses n or N and tells the direction by comparing the top before and after: 1 for down, -1
    // for up. It waits for the page to move as well as for the search to end, because a finished
    // search alone would not prove a move.
    const auto next = [&](const char* key) {
        const int32_t before = Top();
        Type(key);
        EXPECT_TRUE(Until([&] { return !viewer->Searching() && Top() != before; })) << key;
        return Top() > before ? 1 : -1;
    };
    viewer->tab().GoTo(starts[150], true);
    search("/", "ERROR");
    const int32_t found = Top();
    EXPECT_GT(found, starts[150]);
    EXPECT_EQ(next("n"), 1);
    EXPECT_EQ(next("N"), -1);
    search("?", "ERROR");
    EXPECT_EQ(next("n"), -1);
    EXPECT_EQ(next("N"), 1);
    // '' after a search: back to where it started.
    viewer->tab().GoTo(starts[10], true);
    search("/", "line 200");
    Type("''");
    EXPECT_EQ(Top(), starts[10]);
    // Options: -S twice, -N, and one there is not.
    Type("-S");
    EXPECT_TRUE(viewer->document().wrap());
    Type("-S");
    EXPECT_FALSE(viewer->document().wrap());
    // This option is seen in the gutter, which is hidden while there are neither marks nor line
    // numbers to show.
    Type("-N");
    EXPECT_TRUE(viewer->findChild<LineGutter*>()->isVisible());
    Type("-x");
    EXPECT_NE(viewer->StatusText().indexOf("no option -x"), -1)
        << viewer->StatusText().toStdString();
    // F follows the end; Esc leaves, and so does Ctrl+C.
    Type("F");
    EXPECT_TRUE(viewer->document().following());
    Key(Qt::Key_Escape);
    EXPECT_FALSE(viewer->document().following());
    Type("F");
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_FALSE(viewer->document().following());
    // &pattern: only the lines that hold it; & and an empty pattern: all lines again.
    Type("&");
    QTest::keyClicks(viewer->searchBar()->edit(), "ERROR");
    QTest::keyClick(viewer->searchBar()->edit(), Qt::Key_Return);
    ASSERT_TRUE(Until([&] { return Line(2) == "line 7 ERROR here"; })) << Line(2);
    EXPECT_EQ(viewer->Filters().size(), 1u);
    Type("&");
    // Return on the empty prompt takes the filter off; the page comes back some time later, hence
    // the wait below.
    QTest::keyClick(viewer->searchBar()->edit(), Qt::Key_Return);
    ASSERT_TRUE(Until([&] { return Line(2) == "line 1"; })) << Line(2);
    EXPECT_TRUE(viewer->Filters().empty());
    // :n and :p: the next tab and the one before.
    ASSERT_TRUE(viewer->Open(QString::fromStdString(dir.Write("second.log", "two\n"))));
    viewer->ShowTab(0);
    Type(":n");
    EXPECT_EQ(viewer->CurrentTab(), 1);
    Type(":p");
    EXPECT_EQ(viewer->CurrentTab(), 0);
    // v: the editor given, at the top line, the file's name one argument whatever it holds.
    const std::string said = dir.File("editor-args");
    // A shell script plays the editor. Its name has a space in it on purpose, so the command in
    // VISUAL works only if its quotes are respected when it is split.
    const std::string editor =
        dir.Write("fake editor", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + said + "'\n");
    ::chmod(editor.c_str(), 0755);
    ::setenv("VISUAL", ("'" + editor + "' --wait").c_str(), 1);
    viewer->tab().GoTo(starts[20], true);
    Type("v");
    EXPECT_NE(viewer->StatusText().indexOf("opened at line 21"), -1)
        << viewer->StatusText().toStdString();
    // The editor is a process of its own, so its output file is polled: first for a complete line,
    // then for exactly the three arguments --wait, +21 and the path.
    EXPECT_TRUE(Until([&] { return ReadAll(said).find('\n') != std::string::npos; }));
    EXPECT_TRUE(Until([&] { return ReadAll(said) == "--wait\n+21\n" + path + "\n"; }))
        << ReadAll(said);
    ::unsetenv("VISUAL");
}

// Answers the question of the q key twice, first with No and then with Yes and the box ticked, and
// then shows that a second window given the same settings closes without asking.
TEST_F(ViewerTest, QWithSeveralTabsAsksOnceAndASettingStopsTheQuestion) {
    QSettings settings(QString::fromStdString(dir.File("quit.ini")), QSettings::IniFormat);
    // Nothing below calls SaveSettings, so the ticked answer can reach the second window only if
    // the viewer itself writes it to the settings restored here.
    viewer->RestoreSettings(settings);
    ASSERT_TRUE(viewer->Open(QString::fromStdString(dir.Write("second.log", "two\n"))));
    // The question answered by a click: No, then Yes with "Do not ask again".
    int asked = 0;
    // The timer's lambda holds these by reference, so changing them between two q keys changes the
    // next answer.
    bool yes = false, never = false;
    QTimer answer;
    // The message box runs an event loop of its own while Type waits inside the key press, so the
    // answer has to come from a timer that fires in that loop. Code after Type would be reached
    // only once the box had gone.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                ++asked;
                EXPECT_TRUE(box->text().contains("2 tabs")) << box->text().toStdString();
                // The box is ticked before the button is pressed, because the click closes the
                // dialog and its state is read then.
                box->checkBox()->setChecked(never);
                box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
            }
    });
    answer.start(10);
    Type("q");
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(viewer->isVisible());
    // From here the timer picks Yes and ticks the box, so this second question is the last one
    // expected.
    yes = never = true;
    Type("q");
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(viewer->isVisible());
    // Kept: the next window closes on q at once.
    Viewer next(Viewer::Options{});
    next.RestoreSettings(settings);
    next.show();
    ASSERT_TRUE(next.Open(QString::fromStdString(path)));
    // Two files are open so that the question would be due. The timer is still running: had the
    // box come up, asked would have gone to 3 instead of staying at 2.
    ASSERT_TRUE(next.Open(QString::fromStdString(dir.File("second.log"))));
    QTest::keyClick(next.picture(), 'q');
    QApplication::processEvents();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(next.isVisible());
}

// Sets one plain mark and one letter mark and checks them three ways: the gutter's own list, the
// pixels of the gutter and the tint of the marked row on the page.
TEST_F(ViewerTest, MarkedLinesShowASignAndNamedMarksTheirLetterInTheGutter) {
    LineGutter* gutter = viewer->findChild<LineGutter*>();
    ASSERT_TRUE(gutter);
    EXPECT_FALSE(gutter->isVisible()) << "no marks, no numbers: no gutter";
    viewer->tab().GoTo(starts[10], true);
    Type("m");
    Key(Qt::Key_Down); // m alone: the top line's mark
    viewer->tab().GoTo(starts[12], true);
    Type("mb");
    viewer->tab().GoTo(starts[8], true);
    QApplication::processEvents();
    ASSERT_TRUE(gutter->isVisible());
    const std::vector<QString> marks = gutter->marks();
    ASSERT_GT(marks.size(), 5u);
    EXPECT_EQ(marks[2], QString(QChar(0x25CF)));
    EXPECT_EQ(marks[4], "b");
    EXPECT_TRUE(marks[0].isEmpty() && marks[3].isEmpty());
    // Pixels: the marked rows tinted with a sign drawn on them, the others plain.
    const QImage shown = gutter->grab().toImage();
    const int h = LineHeight();
    // Counts the pixels of one gutter row that pass a test. The row is cut off at the image's
    // height, so a page that ends in a partial row does not read beyond the image.
    const auto count = [&](int row, auto test) {
        int n = 0;
        for (int y = row * h; y < (row + 1) * h && y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) n += test(shown.pixelColor(x, y));
        return n;
    };
    const auto tint = [](const QColor& c) { return c == LineGutter::MarkTint(); };
    // Dark pixels are taken as drawn ink; the threshold leaves out the light tint and the plain
    // background.
    const auto ink = [](const QColor& c) { return c.lightness() < 160; };
    for (const int row : {2, 4}) {
        EXPECT_GT(count(row, tint), 0) << row;
        EXPECT_GT(count(row, ink), 3) << row;
    }
    EXPECT_EQ(count(3, tint), 0);
    EXPECT_EQ(count(3, ink), 0);
    EXPECT_NE(count(2, ink), count(4, ink)) << "a letter is not the sign";
    // The marked line's row on the page takes the tint too; the others keep the background.
    const auto tinted = [&](int row) {
        for (int x = CharWidth(); x < CharWidth() * 30; ++x)
            if (Px(x, row * h + h / 2) == 0xA0E8FF) return true;
        return false;
    };
    EXPECT_TRUE(tinted(2));
    EXPECT_FALSE(tinted(3));
    EXPECT_FALSE(tinted(0));
}

// Colours a selected word with H, then a second word, and checks that new records go to the front
// with a colour of their own. Its last part opens the highlight editor and presses Add.
TEST_F(ViewerTest, HColoursTheSelectionInTheNextFreeColourAndTheEditorAddsInView) {
    // A double click selects a word; H colours it everywhere, first among the records.
    QTest::mouseDClick(viewer->picture(), Qt::LeftButton, {},
                       QPoint(CharWidth() * 2, LineHeight() * 2 + 2));
    QApplication::processEvents();
    ASSERT_EQ(viewer->document().SelectedText(), "line");
    const size_t before = viewer->document().highlights().size();
    Type("H");
    // A reference to the document's table, which the next HighlightText changes. The colour needed
    // later is copied out as a number before that happens.
    const std::vector<Highlight>& table = viewer->document().highlights();
    ASSERT_EQ(table.size(), before + 1);
    EXPECT_EQ(table[0].keyword, "line");
    const uint32_t first = table[0].back;
    // The selected word is shown inverted, which would hide its new background, so the selection
    // goes before pixels are compared.
    viewer->document().ClearSelection();
    QApplication::processEvents();
    // Its cells on another line, one with a level word, have the colour.
    bool coloured = false;
    // The four cells of "line" on the first page line. That line also holds ERROR, which has a
    // colour by default, so the two records must show side by side.
    for (int x = CharWidth(); x < CharWidth() * 5 && !coloured; ++x)
        coloured = Px(x, LineHeight() / 2) == first;
    EXPECT_TRUE(coloured);
    // The next takes the next colour.
    EXPECT_TRUE(viewer->HighlightText("ERROR"));
    EXPECT_EQ(viewer->document().highlights()[0].keyword, "ERROR");
    EXPECT_NE(viewer->document().highlights()[0].back, first);
    // The editor's Add: the new row current, in view, its keyword's cell open.
    HighlightEditor editor(hwnd(), viewer->document().highlights(), viewer.get());
    editor.show();
    QTableView* view = editor.findChild<QTableView*>();
    // The button has no accessor used here and is found by its label; renaming it would leave the
    // editor without a new row and fail the checks below.
    for (QPushButton* b : editor.findChildren<QPushButton*>())
        if (b->text() == "Add") b->click();
    QApplication::processEvents();
    EXPECT_EQ(view->currentIndex().row(), editor.model()->rowCount() - 1);
    EXPECT_EQ(view->currentIndex().column(), int(HighlightModel::kKeyword));
    // An item view places the open cell editor inside its viewport, so a visible line edit there
    // means that the cell takes typing at once.
    const QLineEdit* open = view->viewport()->findChild<QLineEdit*>();
    EXPECT_TRUE(open && open->isVisible()) << "the keyword's cell is open for typing";
}

// Rotates a shown log in two ways, by renaming it and by cutting it short, and waits until the
// status names what happened.
TEST_F(ViewerTest, AFileRotatedByRenameOrCutSaysSoInTheStatus) {
    const std::string log = dir.Write("app.log", "old one\nold two\n");
    ASSERT_TRUE(viewer->Open(QString::fromStdString(log)));
    // The two cases run on the same tab in this order. The first leaves "new one" and a line feed,
    // 8 bytes, under the old name; the second writes 4 bytes over it, so the file has become
    // shorter than what was shown.
    const struct {
        const char* how;
        std::function<void()> rotate;
        const char* said;
    } rotations[] = {
        {"renamed away, a new file in its place",
         [&] {
             ASSERT_EQ(std::rename(log.c_str(), dir.File("app.log.1").c_str()), 0);
             dir.Write("app.log", "new one\n");
         },
         "the file was rotated"},
        {"copied and truncated", [&] { dir.Write("app.log", "cut\n"); }, "truncated"},
    };
    for (const auto& r : rotations) {
        r.rotate();
        // The test does not tell the viewer to look; it waits for the window to notice the change
        // by itself, within the bound of Until.
        EXPECT_TRUE(Until([&] { return viewer->StatusText().contains(r.said); }))
            << r.how << ": " << viewer->StatusText().toStdString();
    }
}

// Gives two tabs different settings and switches between them to show that they do not mix, then
// turns carrying over on and opens more tabs.
TEST_F(ViewerTest, WrappingAndTheColumnShiftAreEachTabsOwnUnlessTheyCarryOver) {
    const std::string wide = dir.Write("wide.log", std::string(400, 'x') + "\n");
    Key(Qt::Key_Right);
    ASSERT_EQ(viewer->document().column(), 1);
    ASSERT_TRUE(viewer->Open(QString::fromStdString(wide)));
    EXPECT_EQ(viewer->document().column(), 0) << "a new tab starts as the window started";
    Type("w");
    ASSERT_TRUE(viewer->document().wrap());
    viewer->ShowTab(0);
    EXPECT_FALSE(viewer->document().wrap());
    EXPECT_EQ(viewer->document().column(), 1);
    viewer->ShowTab(1);
    EXPECT_TRUE(viewer->document().wrap());
    // Carried over when the setting says so: the shift, and the wrapping.
    viewer->SetCarryOver(true);
    // A new tab takes over from the tab in front, so the first tab with its shift of 1 is shown
    // before the third file opens. Below, the wrapping tab is shown before the fourth.
    viewer->ShowTab(0);
    ASSERT_TRUE(
        viewer->Open(QString::fromStdString(dir.Write("third.log", std::string(300, 'y') + "\n"))));
    EXPECT_EQ(viewer->document().column(), 1);
    viewer->ShowTab(1);
    ASSERT_TRUE(viewer->Open(QString::fromStdString(dir.Write("fourth.log", "four\n"))));
    EXPECT_TRUE(viewer->document().wrap());
}

// Shows sample lines one below the other and looks at the pixels of a single word in each. The
// lines come in pairs of thought: a level word as such is coloured, while "errors=", "warnings"
// and a JSON key named trace are not.
TEST_F(ViewerTest, TheDefaultLevelRecordsColourWholeWordsOnly) {
    // Colour values, red in the low byte: ERROR's background, WARN's, INFO's text.
    // And a whole-word record of the user's, first, in a colour no text has.
    constexpr uint32_t kError = 0xCDCDFF, kWarn = 0xA0ECFF, kInfo = 0xB45000, kTrace = 0x00FF00;
    // One line, the word looked at in it, the colour sought and whether it should be there. A line
    // with two interesting words has two entries, as the JSON line does: its value info is
    // coloured, its key trace is not.
    const struct {
        std::string line, word;
        uint32_t colour;
        bool coloured;
    } lines[] = {
        {"kernel: EXT4-fs remounted, errors=remount-ro", "error", kError, false},
        {"{\"trace\":\"abc\",\"level\":\"info\"}", "info", kInfo, true},
        {"{\"trace\":\"abc\",\"level\":\"info\"}", "trace", kTrace, false},
        {"[trace] a step", "trace", kTrace, true},
        {"12:00:01 ERROR disk full", "ERROR", kError, true},
        {"[warn] slow answer", "warn", kWarn, true},
        {"warnings: none, information: none", "warn", kWarn, false},
        {"level=error msg=x", "error", kError, true},
        {"ERRORS were ignored", "ERROR", kError, false},
    };
    std::string file;
    for (const auto& l : lines) file += l.line + "\n";
    std::vector<Highlight> table = viewer->document().highlights();
    // Set in front of the defaults and on the tab shown now; the tab opened next is expected to
    // use the same table. The last true asks for whole words.
    table.insert(table.begin(), Highlight{"trace", 0, false, kTrace, 0, true});
    viewer->document().SetHighlights(table);
    ASSERT_TRUE(viewer->Open(QString::fromStdString(dir.Write("levels.log", file))));
    QApplication::processEvents();
    for (size_t n = 0; n < std::size(lines); ++n) {
        const auto& l = lines[n];
        // The word covers the cells from at + 1 on, because of the one-cell margin. For "[warn]
        // slow answer" at is 1, so x runs from two cell widths up to six. The whole height is
        // searched, as a text colour shows only where letters have ink.
        const size_t at = l.line.find(l.word);
        bool coloured = false;
        for (int y = int(n) * LineHeight(); y < int(n + 1) * LineHeight() && !coloured; ++y)
            for (int x = CharWidth() * int(at + 1); x < CharWidth() * int(at + 1 + l.word.size());
                 ++x)
                coloured = coloured || Px(x, y) == l.colour;
        EXPECT_EQ(coloured, l.coloured) << l.line;
    }
}

// Compares what the widget put on the screen with the page's own pixel buffer after a mix of line
// and page moves, so a wrong scroll or a repaint that was missed shows as differing rows.
TEST_F(ViewerTest, TheWidgetShowsExactlyTheWindowsPixelsAfterMoves) {
    for (int key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_Down})
        Key(key);
    // What the screen holds, scrolled and partly repainted, not a fresh painting.
    const QPoint at = viewer->picture()->mapTo(viewer.get(), QPoint(0, 0));
    int w, h;
    const uint32_t* p = w16WindowPixels(hwnd(), &w, &h);
    // Taken from the screen and not by rendering the widget, since rendering would paint
    // everything afresh and hide what scrolling had left behind.
    const QImage shown = QGuiApplication::primaryScreen()
                             ->grabWindow(viewer->winId(), at.x(), at.y(), w, h)
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.width(), w);
    ASSERT_EQ(shown.height(), h);
    int differing = 0;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(shown.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const uint32_t c =
                p[size_t(y) * size_t(w) + size_t(x)]; // 0x00BBGGRR against 0xFFRRGGBB
            // Swaps the red and blue bytes and keeps green: 0x00CDCDFF becomes 0xFFCDCD. The
            // comparison below masks the top byte, which is set in the one format and clear in the
            // other.
            const uint32_t rgb = (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
            if ((row[x] & 0xFFFFFF) != rgb) {
                ++differing;
                // Leaves the row at its first difference, so the result counts rows and not
                // pixels.
                break;
            }
        }
    }
    EXPECT_EQ(differing, 0) << "rows that differ";
}

// Measures the page's height before and after the menus are filled. Equal heights mean that the
// room for the menu bar was set aside from the start, so the first page need not be laid out
// twice.
TEST(ViewerStart, ThePageHasItsSizeBeforeTheMenusAreFilled) {
    TempDir dir;
    const std::string path = dir.Write("a.txt", "one\ntwo\n");
    Viewer viewer(Viewer::Options{});
    viewer.resize(700, 400);
    viewer.show();
    QApplication::processEvents();
    ASSERT_FALSE(viewer.MenusBuilt()) << "the menus come after the first page";
    int w = 0, first = 0, filled = 0;
    // w is wanted only as an argument; the height goes into first here and into filled further
    // down.
    w16WindowPixels(viewer.hwnd(), &w, &first);
    ASSERT_TRUE(viewer.Open(QString::fromStdString(path)));
    // Gives the delayed work that fills the menus up to 100 rounds to run, and stops as soon as it
    // is done.
    for (int i = 0; i < 100 && !viewer.MenusBuilt(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(viewer.MenusBuilt());
    QApplication::processEvents();
    w16WindowPixels(viewer.hwnd(), &w, &filled);
    EXPECT_EQ(filled, first) << "the page was laid out again for the menu bar";
}

// Resizes once taller and once smaller than at the start. The number of lines changes in both
// directions, and the byte on top must not.
TEST_F(ViewerTest, AResizeKeepsTheTopLine) {
    for (int i = 0; i < 5; ++i) Key(Qt::Key_Down);
    const int32_t top = Top();
    const int before = PageLines();
    viewer->resize(700, 600);
    QApplication::processEvents();
    EXPECT_EQ(Top(), top);
    EXPECT_GT(PageLines(), before);
    viewer->resize(500, 250);
    QApplication::processEvents();
    EXPECT_EQ(Top(), top);
    EXPECT_LT(PageLines(), before);
}

// Grows the window so far that the document has to settle on a shorter line width, and checks that
// top, mark and highlights come through. Without the check of lineWidth the test could pass
// without that change having taken place.
TEST_F(ViewerTest, AResizeThatNeedsANarrowerLineRelatesAgainAndKeepsEverything) {
    Document& doc = viewer->document();
    doc.SetHighlights({Highlight{"ERROR", 0, true, 0x00FFFF, 0}});
    for (int i = 0; i < 3; ++i) Key(Qt::Key_Down);
    Click(2);
    // Values are copied out before the resize, since the same document object answers differently
    // afterwards.
    const int64_t top = Top(), mark = doc.markPosition();
    const int width = doc.lineWidth();
    viewer->resize(700, 900);
    QApplication::processEvents();
    EXPECT_LT(doc.lineWidth(), width);
    EXPECT_EQ(Top(), top);
    EXPECT_EQ(doc.markPosition(), mark);
    EXPECT_EQ(doc.highlights().size(), 1u);
    EXPECT_GE(GETNEXTFILEPOS(hwnd()), 1) << "the view lives on";
}

TEST_F(ViewerTest, AClickMarksTheLineAndCtrlCCopiesTheRange) {
    Click(2);
    EXPECT_EQ(viewer->document().markPosition(), starts[1]);
    EXPECT_EQ(Px(CharWidth(), LineHeight()), 0u) << "the indicator's first dot";
    Click(4, Qt::ShiftModifier); // the far end, without moving the mark
    EXPECT_EQ(viewer->document().markPosition(), starts[1]);
    // The lines the copy takes are shown inverted: black behind their text.
    for (int line : {2, 3, 4})
        EXPECT_EQ(Px(CharWidth() + 1, LineHeight() * (line - 1) + 2) & 0xFFFFFF, 0u) << line;
    EXPECT_EQ(Px(CharWidth() + 1, LineHeight() * 4 + 2) & 0xFFFFFF, 0xFFFFFFu) << "line 5 is not";
    // The status counts lines in the background after a click. It is given up to 400 waits of 5
    // ms, two seconds, before the line number is looked for.
    for (int i = 0; i < 400 && viewer->StatusText().contains("counting"); ++i) QTest::qWait(5);
    EXPECT_NE(viewer->StatusText().indexOf(QString("mark line 2")), -1)
        << viewer->StatusText().toStdString();
    QTest::keyClick(viewer->picture(), Qt::Key_C, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              text.substr(size_t(starts[1] - 1), size_t(starts[4] - starts[1] - 2)));
    // CopyToFile appends, as its message says. The file is new here, so its content is just the
    // one range.
    viewer->document().CopyToFile(dir.File("copy.txt"));
    const std::string copied =
        text.substr(size_t(starts[1] - 1), size_t(starts[4] - starts[1] - 2));
    EXPECT_EQ(ReadAll(dir.File("copy.txt")), copied);
    EXPECT_EQ(viewer->document().message(),
              "appended " + std::to_string(copied.size()) + " bytes to " + dir.File("copy.txt"));
}

TEST_F(ViewerTest, QueuedLineMovesAreMadeAsOneAndBeforeTheInputAfterThem) {
    const int32_t first = Top();
    Key(Qt::Key_Down); // the first move of a burst goes at once
    EXPECT_EQ(Top(), starts[1]);
    // Held keys: the moves wait for the next display frame, then go as one.
    for (int i = 0; i < 3; ++i) QTest::keyClick(viewer->picture(), Qt::Key_Down);
    QApplication::processEvents();
    // How many of the three moves have been made by now depends on the time passed, so no exact
    // line is expected until the click.
    EXPECT_NE(Top(), first);
    // A click takes the page as the moves leave it.
    Click(2);
    EXPECT_EQ(Top(), starts[4]);
    EXPECT_EQ(viewer->document().markPosition(), starts[5]);
}

// Runs the pacing on made-up times, so it waits for nothing and does not depend on the machine's
// speed. Queue says whether a move goes at once, Moved reports that it was made, and Due tells
// when the moves still waiting should be made.
TEST(MovePacing, FirstAtOnceThenOnceAFrameAndTheBurstsEndWithoutWaiting) {
    using namespace std::chrono_literals;
    MovePacing pacing;
    // An arbitrary point on the clock. The later times are built by adding to it, and the real
    // clock is not read.
    const auto t0 = MovePacing::Clock::time_point{} + 1h;
    ASSERT_TRUE(pacing.Queue(t0)); // the first move of a burst goes at once
    pacing.Moved(t0);
    // A burst queued microseconds apart: due a moment after its last key, not at the frame.
    auto t = t0;
    // A thousand keys 4 microseconds apart end 4 ms after the move. Due is then the quiet time
    // after the last key, so the burst need not wait for the frame's end.
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(pacing.Queue(t += 4us));
    EXPECT_EQ(pacing.Due(), t + MovePacing::kQuiet);
    // Input that keeps coming is due once a frame.
    pacing.Moved(t += MovePacing::kQuiet);
    const auto moved = t;
    for (int i = 0; i < 53; ++i) { // to 15.9 ms after the move
        EXPECT_FALSE(pacing.Queue(t += 300us));
        // Due is whichever comes first, the end of the frame or the quiet time after the newest
        // key. 53 steps of 300 microseconds reach 15.9 ms after the move, by which time the
        // frame's end is the earlier one; the check after the loop pins that down.
        EXPECT_EQ(pacing.Due(), std::min(moved + MovePacing::kFrame, t + MovePacing::kQuiet));
    }
    EXPECT_EQ(pacing.Due(), moved + MovePacing::kFrame);
    // A key after a frame without moves goes at once.
    EXPECT_TRUE(pacing.Queue(moved + MovePacing::kFrame));
}

// Covers what a window remembers: the files opened by dropping, the text size, line numbers and
// highlights. A second window restores them, and a third shows that a highlight file given as an
// option outranks them.
TEST_F(ViewerTest, DropsRecentFilesTextSizeAndSettingsBetweenRuns) {
    // A file dropped on the window opens and heads the recent files.
    const std::string other = dir.Write("other.txt", "first line of the other file\n");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(other))});
    // The events live on the stack and go out with sendEvent, which returns after they were
    // handled, so their accepted state can be read directly afterwards.
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewer.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewer.get(), &drop);
    EXPECT_EQ(viewer->document().path(), other);
    ASSERT_EQ(viewer->recentFiles().size(), 2);
    EXPECT_EQ(viewer->recentFiles()[0].toStdString(), other);
    // Ctrl+Plus, Ctrl+Minus and Ctrl+0 change the text size.
    const int height = LineHeight();
    QTest::keyClick(viewer.get(), Qt::Key_Plus, Qt::ControlModifier);
    QTest::keyClick(viewer.get(), Qt::Key_Plus, Qt::ControlModifier);
    // The size starts at 16 pixels and moves by one: two steps up give 18, one down gives 17, and
    // Ctrl+0 goes back to 16.
    EXPECT_EQ(viewer->fontPx(), 18);
    EXPECT_GT(LineHeight(), height);
    QTest::keyClick(viewer.get(), Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(viewer->fontPx(), 17);
    QTest::keyClick(viewer.get(), Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(viewer->fontPx(), 16);
    EXPECT_EQ(LineHeight(), height);
    // What the window remembers comes back in the next run, the highlight table too.
    viewer->ShowLineNumbers(true);
    viewer->document().SetHighlights({Highlight{"ERROR", 3, true, 0x0000FF, 0xFFFFFF}});
    QSettings settings(QString::fromStdString(dir.File("settings.ini")), QSettings::IniFormat);
    viewer->SaveSettings(settings);
    Viewer next(Viewer::Options{});
    next.RestoreSettings(settings);
    // This window is not shown, so isVisible would be false whatever was restored. isVisibleTo
    // tells whether the pane would show together with its window.
    EXPECT_TRUE(next.gutter()->isVisibleTo(&next));
    EXPECT_FALSE(next.matchPane()->isVisibleTo(&next));
    EXPECT_EQ(next.recentFiles(), viewer->recentFiles());
    ASSERT_EQ(next.document().highlights().size(), 1u);
    const Highlight& h = next.document().highlights()[0];
    EXPECT_EQ(h.keyword, "ERROR");
    EXPECT_EQ(h.column, 3);
    EXPECT_TRUE(h.wholeLine);
    EXPECT_EQ(h.back, 0x0000FFu);
    EXPECT_EQ(h.text, 0xFFFFFFu);
    // A highlight file given for the run wins over the table remembered.
    Highlight kept{"WARN", 0, false, 0x00FF00, 0};
    viewer->document().SetHighlights({kept});
    const std::string file = dir.File("given.hl");
    // Only the file gets WARN: the settings were saved before and still hold ERROR, so the keyword
    // found in the third window tells which source won.
    viewer->document().SaveHighlights(file);
    Viewer::Options given;
    given.highlights = QString::fromStdString(file);
    Viewer third(given);
    // Restored after the options were given, the order in which the remembered table could
    // overwrite the given one.
    third.RestoreSettings(settings);
    ASSERT_TRUE(third.Open(QString::fromStdString(path)));
    ASSERT_EQ(third.document().highlights().size(), 1u);
    EXPECT_EQ(third.document().highlights()[0].keyword, "WARN");
}

// Changes the layout in three ways while following, each of which moves the end of the file on the
// page, and then appends a line that must appear at the bottom.
TEST_F(ViewerTest, FollowingSurvivesAResizeAndTakesTheLinesThatCome) {
    Document& doc = viewer->document();
    doc.SetFollow(true);
    ASSERT_TRUE(doc.following());
    // Smaller, larger text and wrapping: the page still shows the end after each.
    viewer->resize(500, 250);
    QApplication::processEvents();
    viewer->SetFontPx(20);
    doc.SetWrap(true);
    // The next position to be read is past the last byte. Positions count from 1, so at the end it
    // is at least the text's size plus 1.
    EXPECT_GT(GETNEXTFILEPOS(hwnd()), int32_t(text.size())) << "the end is in view";
    EXPECT_NE(doc.StatusText().find("following"), std::string::npos);
    {
        // The inner block closes the stream, which writes out its buffer. Without it the line
        // could still be in memory when the file is checked.
        std::ofstream out(path, std::ios::app | std::ios::binary);
        out << "appended after the resize\r\n";
    }
    // Asks for the check directly, so the test need not wait for the viewer to notice the change.
    doc.CheckFile();
    const std::string last = lp::TakeHostString(GETLINETEXT(hwnd(), -1));
    EXPECT_EQ(last.substr(0, last.find_last_not_of(' ') + 1), "appended after the resize");
}

// Moves sideways over a line of more than 60,000 characters by key, wheel, scroll bar and search,
// comparing the document's column with the text shown at that shift.
TEST_F(ViewerTest, SidewaysKeysAndTheSearchShowEveryColumnOfALongLine) {
    std::string line;
    // The numbered words differ from one another, so a piece of the line tells which column it was
    // taken from; a line of equal letters would look the same at every shift.
    for (int i = 0; line.size() < 60000; ++i) line += "w" + std::to_string(i) + " ";
    const std::string file = dir.Write("long.txt", "short\n" + line + "needle end\nlast\n");
    ASSERT_TRUE(viewer->Open(QString::fromStdString(file)));
    Document& doc = viewer->document();
    const auto lineText = [&](int16_t n) {
        std::string s = lp::TakeHostString(GETLINETEXT(hwnd(), n));
        return s.substr(0, s.find_last_not_of(' ') + 1);
    };
    // Shift+Right moves by half the visible columns, and by one at least. With 80 columns visible
    // that is 40, and the plain Right after it leads to column 41.
    const int half = std::max(doc.VisibleColumns() / 2, 1);
    Key(Qt::Key_Right, Qt::ShiftModifier);
    Key(Qt::Key_Right);
    EXPECT_EQ(doc.column(), half + 1);
    EXPECT_EQ(lineText(2).substr(0, 10), line.substr(size_t(half + 1), 10));
    // The sideways wheel moves by half a page; the scroll bar below the page follows.
    QWheelEvent wheel(QPointF(20, 20), viewer->picture()->mapToGlobal(QPointF(20, 20)), {},
                      QPoint(-120, 0), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewer->picture(), &wheel);
    QApplication::processEvents();
    EXPECT_EQ(doc.column(), 2 * half + 1);
    QScrollBar* sideways = nullptr;
    // Other panes of the window may have horizontal bars too. The page's own one is known by
    // sharing its parent widget with the page.
    for (QScrollBar* bar : viewer->findChildren<QScrollBar*>())
        if (bar->orientation() == Qt::Horizontal &&
            bar->parentWidget() == viewer->picture()->parentWidget())
            sideways = bar;
    ASSERT_TRUE(sideways);
    EXPECT_TRUE(sideways->isVisible());
    EXPECT_EQ(sideways->value(), 2 * half + 1);
    EXPECT_GE(sideways->maximum(), int(line.size()) - doc.VisibleColumns());
    // Moves the page by way of the bar, the opposite direction to the check before it, where the
    // bar had followed the page.
    sideways->setValue(100);
    EXPECT_EQ(doc.column(), 100);
    Key(Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(doc.column(), 0);
    // A match far to the right is brought into view.
    SearchOptions o;
    o.pattern = "needle";
    viewer->Find(o, false);
    for (int i = 0; i < 400 && viewer->Searching(); ++i) QTest::qWait(5);
    // The long line's length is the index at which "needle" begins. Its six letters are in view if
    // the shift is not beyond that index and the visible columns reach past index + 6.
    const size_t at = line.size();
    EXPECT_LE(doc.column(), int64_t(at));
    EXPECT_GT(doc.column() + doc.VisibleColumns(), int64_t(at + 6));
    EXPECT_NE(lineText(1).find("needle"), std::string::npos) << lineText(1);
}

// A double click begins with an ordinary click, and an ordinary click marks a line. The test
// checks that the word is selected and that the mark is what it was before that click, both
// without a mark and with one on another line.
TEST_F(ViewerTest, ADoubleClickShowsTheWordAndLeavesTheMarkAsItWas) {
    // The pixels of one row right of the first word. The word itself changes its look when
    // selected, so it is left out; a border left on the line would show in the rest.
    const auto row = [&](int y) {
        std::vector<uint32_t> pixels;
        for (int x = CharWidth() * 6; x < 600; ++x) pixels.push_back(Px(x, y) & 0xFFFFFF);
        return pixels;
    };
    // As the window system delivers a double click: a press and release, then the double click.
    const auto doubleClick = [&](QPoint at) {
        QTest::mouseClick(viewer->picture(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(viewer->picture(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
    };
    // Line 3's top row beyond its first word, unmarked.
    const std::vector<uint32_t> clean = row(LineHeight() * 2);
    doubleClick(QPoint(CharWidth() * 2, LineHeight() * 2 + 3));
    // Position 0 means that there is no mark, since bytes count from 1.
    EXPECT_EQ(viewer->document().markPosition(), 0);
    EXPECT_EQ(row(LineHeight() * 2), clean) << "no dotted border left on the line";
    EXPECT_EQ(Px(CharWidth() + 1, LineHeight() * 2 + 2) & 0xFFFFFF, 0u) << "the word inverted";
    // A double click elsewhere keeps a mark made before, and its indicator.
    Click(5);
    doubleClick(QPoint(CharWidth() * 2, LineHeight() * 2 + 3));
    EXPECT_EQ(viewer->document().markPosition(), starts[4]);
    EXPECT_EQ(row(LineHeight() * 2), clean);
    EXPECT_EQ(Px(CharWidth(), LineHeight() * 4), 0u) << "line 5's indicator";
}

// Opens a file with two-byte letters, a tab, a line longer than the page's line width and LF line
// ends, and checks what the status, the menus and the page make of it.
TEST_F(ViewerTest, AnLfUtf8FileWithATabAndALongLineShowsItsLines) {
    const std::string first = "\xCE\xB1\t\xCE\xB2 M\xC3\xB6ller";
    const std::string file =
        dir.Write("utf8.txt", first + "\n" + std::string(5000, 'x') + "\nlast line\n");
    ASSERT_TRUE(viewer->Open(QString::fromStdString(file)));
    QApplication::processEvents();
    EXPECT_NE(viewer->StatusText().indexOf(QString::fromUtf8("LF \xC2\xB7 UTF-8")), -1)
        << viewer->StatusText().toStdString();
    // View > Line ends and View > Encoding check the ones in use.
    viewer->BuildMenus();
    QApplication::processEvents();
    // The actions are looked up by their menu text, ampersand included.
    std::map<QString, bool> checked;
    for (QAction* a : viewer->findChildren<QAction*>()) checked[a->text()] = a->isChecked();
    EXPECT_TRUE(checked["&UTF-8"]);
    EXPECT_FALSE(checked["Windows-&1252"]);
    EXPECT_TRUE(checked["&LF"]);
    EXPECT_FALSE(checked["&CR LF"]);
    const auto lineText = [&](int16_t n) {
        std::string s = lp::TakeHostString(GETLINETEXT(hwnd(), n));
        return s.substr(0, s.find_last_not_of(' ') + 1);
    };
    EXPECT_EQ(lineText(1), first);
    // The 5000 letters exceed the line width, so the page line holds as many as fit and the next
    // page line starts with the next line of the file.
    EXPECT_EQ(lineText(2), std::string(size_t(viewer->document().lineWidth()), 'x')) << "cut";
    EXPECT_EQ(lineText(3), "last line");
    EXPECT_EQ(GETLINEPOS(hwnd(), 3), int32_t(first.size() + 1 + 5001 + 1));
    // The page is painted: ink on each of the three lines.
    for (int line = 0; line < 3; ++line) {
        bool ink = false;
        for (int x = CharWidth(); x < 20 * CharWidth() && !ink; ++x)
            for (int y = line * LineHeight(); y < (line + 1) * LineHeight() && !ink; ++y)
                ink = Px(x, y) != 0xFFFFFFu;
        EXPECT_TRUE(ink) << "line " << line + 1;
    }
}

// Edits the table through the editor's model, as its view would, and shows that the document's
// table stays as it was until someone hands the result over.
TEST_F(ViewerTest, TheHighlightEditorEditsAModelOfItsOwn) {
    viewer->document().SetHighlights({Highlight{"ERROR", 0, true, 0x00FFFF, 0}});
    HighlightEditor editor(hwnd(), viewer->document().highlights(), viewer.get());
    HighlightModel& model = *editor.model();
    ASSERT_EQ(model.rowCount(), 1);
    // The record keeps red in the low byte: 0x00FFFF has red FF, green FF and blue 00, which is
    // #ffff00 when written with red first.
    EXPECT_EQ(model.data(model.index(0, HighlightModel::kBack), Qt::DisplayRole).toString(),
              "#ffff00");
    model.Add(Highlight{});
    ASSERT_TRUE(model.setData(model.index(1, HighlightModel::kKeyword), "WARN", Qt::EditRole));
    ASSERT_TRUE(model.setData(model.index(1, HighlightModel::kColumn), 99999, Qt::EditRole));
    ASSERT_TRUE(
        model.setData(model.index(1, HighlightModel::kWhole), Qt::Checked, Qt::CheckStateRole));
    model.SetColor(1, HighlightModel::kText, 0x0000FF);
    // Removing row 0 moves the new record up, so it is found at index 0 in the result although it
    // was filled in as row 1.
    model.Remove(0);
    const std::vector<Highlight> edited = editor.highlights();
    ASSERT_EQ(edited.size(), 1u);
    EXPECT_EQ(edited[0].keyword, "WARN");
    EXPECT_EQ(edited[0].column, 32767) << "a column is 16-bit";
    EXPECT_TRUE(edited[0].wholeLine);
    EXPECT_EQ(edited[0].text, 0x0000FFu);
    EXPECT_EQ(viewer->document().highlights().size(), 1u) << "the document keeps its own";
}

// Drags from one line into the next. Allowing for the one-cell margin, cell 3 is the character at
// index 2 and cell 5 the one at index 4, which is where the selection stops.
TEST_F(ViewerTest, ADragSelectsTextAndKeepsTheMark) {
    Click(6);
    const int64_t mark = viewer->document().markPosition();
    const QPoint from(CharWidth() * 3 + 1, LineHeight() + 2),
        to(CharWidth() * 5 + 1, LineHeight() * 2 + 2);
    QTest::mousePress(viewer->picture(), Qt::LeftButton, {}, from);
    QTest::mouseMove(viewer->picture(), to);
    QTest::mouseRelease(viewer->picture(), Qt::LeftButton, {}, to);
    QApplication::processEvents();
    const std::string want =
        text.substr(size_t(starts[1] - 1 + 2), size_t(starts[2] + 4 - (starts[1] + 2)));
    EXPECT_EQ(viewer->document().SelectedText(), want);
    EXPECT_EQ(viewer->document().markPosition(), mark) << "a drag does not move the mark";
    QTest::keyClick(viewer->picture(), Qt::Key_C, Qt::ControlModifier);
    QApplication::processEvents();
    // Checked first, since building a string from a null pointer is not allowed.
    ASSERT_NE(w16ClipboardText(), nullptr);
    EXPECT_EQ(std::string(w16ClipboardText()), want);
}

// Feeds the viewer from a pipe that stays open, then ends it, and afterwards uses line numbers,
// search and saving on what arrived.
TEST_F(ViewerTest, APipesFirstPageComesBeforeItEndsAndThePageFollowsIt) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string page, lastLine;
    // Lines are added until there are 100,000 bytes. The last one is remembered, as the page is
    // expected to stand at the end of what has come.
    for (int i = 0; page.size() < 100000; ++i) {
        lastLine = "piped line " + std::to_string(i);
        page += lastLine + "\n";
    }
    viewer->OpenPipe(ends[0], "standard input");
    // This is more than a Linux pipe holds by default, so the write returns only if the viewer's
    // side reads while this thread is blocked in it.
    ASSERT_EQ(::write(ends[1], page.data(), page.size()), ssize_t(page.size()));
    // The pipe stays open: the page is there all the same, at the end of what came.
    ASSERT_TRUE(Until([&] { return Line(-1) == lastLine; })) << Line(-1);
    EXPECT_EQ(Line(1).rfind("piped line ", 0), 0u);
    EXPECT_TRUE(viewer->StatusText().startsWith("standard input: 100.0 KB, still arriving"))
        << viewer->StatusText().toStdString();
    EXPECT_TRUE(viewer->document().following());
    const std::string more = "the last line of the pipe\n";
    // Goes into the same open pipe. Closing the write end after it is what tells the reader that
    // the input is over.
    ASSERT_EQ(::write(ends[1], more.data(), more.size()), ssize_t(more.size()));
    ::close(ends[1]);
    ASSERT_TRUE(Until([&] { return Line(-1) == "the last line of the pipe"; }))
        << "the page followed the end: " << Line(-1);
    EXPECT_TRUE(viewer->StatusText().contains("ended")) << viewer->StatusText().toStdString();
    // Line numbers and search read the pipe's bytes as a file's.
    viewer->tab().GoToLine(10);
    ASSERT_TRUE(Until([&] { return !viewer->Busy(); }));
    EXPECT_EQ(Line(1), "piped line 9");
    SearchOptions o;
    o.pattern = "piped line 1234";
    viewer->Find(o, false);
    ASSERT_TRUE(Until([&] { return !viewer->Busy(); }));
    EXPECT_EQ(Line(1), "piped line 1234");
    // Save as keeps what arrived.
    const std::string saved = dir.File("saved.txt");
    viewer->document().SaveAs(saved);
    EXPECT_TRUE(ReadAll(saved) == page + more) << ReadAll(saved).size() << " bytes saved";
    struct stat st {};
    ASSERT_EQ(::stat(saved.c_str(), &st), 0);
    // The mask can be read only by setting it, so it is set to 0 and put back in the next
    // statement. With a mask of 022 the saved file must have the mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << "the mode of a new file, not owner-only";
    EXPECT_EQ(viewer->document().message(),
              "saved " + std::to_string(page.size() + more.size()) + " bytes to " + saved);
}

// Asks for matches and lines that have not come yet and sends them piece by piece. Busy must hold
// while the request waits and end when the data allow an answer or the pipe closes.
TEST_F(ViewerTest, APipeStillArrivingShowsItsFirstLineAndIsSearchedAndJumpedIntoAsItComes) {
    // A short write would upset the line counts below, so the number of bytes written is checked.
    const auto send = [](int fd, const std::string& bytes) {
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    };
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    viewer->OpenPipe(ends[0], "standard input");
    // One short line, and the pipe stays open: it is shown all the same.
    send(ends[1], "the first line\n");
    ASSERT_TRUE(Until([&] { return Line(1) == "the first line"; })) << Line(1);
    // A search and a jump asked for before what they want has come wait for it.
    SearchOptions o;
    o.pattern = "needle";
    viewer->Find(o, false);
    std::string lines;
    for (int i = 2; i <= 3000; ++i) lines += "line " + std::to_string(i) + "\n";
    send(ends[1], lines);
    // Lets the window take in what was sent before it is asked; the request must still be open
    // after that.
    QTest::qWait(50);
    EXPECT_TRUE(viewer->Busy());
    EXPECT_EQ(Line(1), "the first line") << "nothing found yet: the page stays";
    // The word is cut between two writes with a pause between them, so the search has to join the
    // end of one piece with the start of the next.
    send(ends[1], "a nee");
    QTest::qWait(50);
    send(ends[1], "dle cut by the pipe\n" + lines);
    ASSERT_TRUE(Until([&] { return !viewer->Busy(); })) << viewer->SearchStatus().toStdString();
    EXPECT_EQ(Line(1), "a needle cut by the pipe");
    EXPECT_FALSE(viewer->document().following());
    viewer->tab().GoToLine(10000);
    send(ends[1], lines);
    EXPECT_TRUE(viewer->Busy()) << "line 10,000 has not come yet";
    send(ends[1], lines + lines);
    ASSERT_TRUE(Until([&] { return !viewer->Busy(); }));
    EXPECT_EQ(Line(1), "line 1002") << "line 10,000 of what came";
    // A search that finds nothing says so once the pipe ends.
    o.pattern = "nowhere";
    viewer->Find(o, false);
    QTest::qWait(50);
    // Nothing matches, but more may still arrive, so the search may not say so until the pipe has
    // been closed.
    EXPECT_TRUE(viewer->Busy());
    ::close(ends[1]);
    ASSERT_TRUE(Until([&] { return !viewer->Busy(); }));
    EXPECT_EQ(viewer->SearchStatus().toStdString(), "\"nowhere\" not found");
}

// Opens a gzip copy of the fixture's log. The page shows the decoded bytes from the spool, while
// the recent files and the status name the packed file.
TEST_F(ViewerTest, ACompressedFileOpensAtItsStartAndHeadsTheRecentFiles) {
    const std::string packed = dir.File("log.txt.gz");
    ASSERT_EQ(std::system(("gzip -c " + path + " > " + packed).c_str()), 0);
    ASSERT_TRUE(viewer->Open(QString::fromStdString(packed)));
    // The document's path changes to that of the spool once decoded data are shown; until then the
    // page does not hold the new file's lines.
    for (int i = 0; i < 2000 && viewer->document().path() != viewer->spool()->path(); ++i)
        QTest::qWait(5);
    const std::string first = lp::TakeHostString(GETLINETEXT(hwnd(), 1));
    EXPECT_EQ(first.substr(0, 6), "line 0");
    EXPECT_FALSE(viewer->document().following()) << "from its start, not its end";
    EXPECT_EQ(viewer->recentFiles()[0].toStdString(), packed);
    EXPECT_TRUE(viewer->StatusText().startsWith(QString::fromStdString(packed + " (gzip): ")))
        << viewer->StatusText().toStdString();
}

// Sends the page to places that the decoder has not reached. A waiting jump has to be carried out
// later, or be dropped when it is cancelled.
TEST_F(ViewerTest, AJumpPastWhatACompressedFileHasDecodedWaitsForTheDecoding) {
    std::string plain;
    // 8 MiB of text, so the decoding takes long enough for a jump to be asked for before it is
    // through.
    for (int i = 0; plain.size() < (8u << 20); ++i)
        plain += "record " + std::to_string(i) + " of the packed log\n";
    const std::string file = dir.Write("big.log", plain);
    const std::string packed = dir.File("big.log.gz");
    ASSERT_EQ(std::system(("gzip -1 -c " + file + " > " + packed).c_str()), 0);
    const auto settle = [&] {
        for (int i = 0; i < 4000 && viewer->Busy(); ++i) QTest::qWait(5);
        return !viewer->Busy();
    };
    // Asked before a page has been decoded: the page goes there once it has been.
    const int64_t near = int64_t(plain.size()) - 1000;
    // rfind gives the index of a line feed at least two bytes before near. One more is the index
    // of the next line's first byte and another makes it a position, as those count from 1.
    const int64_t lineStart = int64_t(plain.rfind('\n', size_t(near - 2))) + 2;
    ASSERT_TRUE(viewer->Open(QString::fromStdString(packed)));
    viewer->tab().GoTo(lineStart, true);
    EXPECT_TRUE(viewer->Busy());
    EXPECT_TRUE(viewer->StatusText().startsWith("going to byte "))
        << viewer->StatusText().toStdString();
    ASSERT_TRUE(settle());
    EXPECT_EQ(viewer->document().TopPosition(), lineStart);
    // A line, and the end.
    viewer->tab().GoToLine(1000);
    ASSERT_TRUE(settle());
    EXPECT_EQ(lp::TakeHostString(GETLINETEXT(hwnd(), 1)).substr(0, 11), "record 999 ");
    // Esc gives up a waiting jump: a second file, asked for its end at once.
    ASSERT_EQ(std::system(("gzip -1 -c " + file + " > " + dir.File("again.gz")).c_str()), 0);
    ASSERT_TRUE(viewer->Open(QString::fromStdString(dir.File("again.gz"))));
    // Asked right after opening, so the end is not known yet and the jump has to wait;
    // CancelSearch answers true because there was something to give up.
    viewer->tab().End();
    EXPECT_TRUE(viewer->CancelSearch());
    EXPECT_FALSE(viewer->StatusText().contains("going to")) << viewer->StatusText().toStdString();
    ASSERT_TRUE(settle());
    EXPECT_EQ(viewer->document().TopPosition(), 1) << "the jump given up stays undone";
}

// Writes a record every 20 ms from midnight on and asks for ten minutes past: 600,000 ms / 20 is
// record 30,000, which has to be decoded before the page can go there.
TEST_F(ViewerTest, AJumpToATimeInACompressedFileIsMadeOnceTheTimeIsDecoded) {
    std::string plain;
    // A time in milliseconds, to which the steps of 20 are added. The date is written out in full
    // in the text that is parsed.
    const int64_t start = *ParseTime("2026-12-21 00:00:00", 2026, 0);
    for (int i = 0; plain.size() < (6u << 20); ++i)
        plain += TimeText(start + int64_t(i) * 20) + " INFO request " + std::to_string(i) + "\n";
    const std::string file = dir.Write("stamped.log", plain);
    ASSERT_EQ(std::system(("gzip -1 -c " + file + " > " + file + ".gz").c_str()), 0);
    ASSERT_TRUE(viewer->Open(QString::fromStdString(file + ".gz")));
    viewer->tab().GoToTime("2026-12-21 00:10:00");
    for (int i = 0; i < 4000 && viewer->Busy(); ++i) QTest::qWait(5);
    ASSERT_FALSE(viewer->Busy());
    EXPECT_EQ(lp::TakeHostString(GETLINETEXT(hwnd(), 1)).substr(0, 23), "2026-12-21 00:10:00.000");
    EXPECT_TRUE(viewer->StatusText().contains("2026-12-21 00:10:00.000"))
        << viewer->StatusText().toStdString();
}

TEST_F(ViewerTest, ASearchAskedWhileAJumpWaitsStartsWhereTheJumpLands) {
    // As --time and then --search ask: the first match at or after the time, not the jump
    // given up for a match from the top.
    std::string plain;
    const int64_t start = *ParseTime("2026-12-21 00:00:00", 2026, 0);
    // ERROR stands in records whose number divides by 1000. Half an hour is 1,800,000 ms, and
    // 1,800,000 / 20 = 90,000 divides by 1000, so the target record matches itself; a search from
    // the top would stop at record 0 instead.
    for (int i = 0; plain.size() < (8u << 20); ++i)
        plain += TimeText(start + int64_t(i) * 20) + (i % 1000 == 0 ? " ERROR " : " INFO ") +
                 "request " + std::to_string(i) + "\n";
    const std::string file = dir.Write("stamped.log", plain);
    ASSERT_EQ(std::system(("gzip -1 -c " + file + " > " + file + ".gz").c_str()), 0);
    ASSERT_TRUE(viewer->Open(QString::fromStdString(file + ".gz")));
    viewer->tab().GoToTime("2026-12-21 00:30:00");
    SearchOptions error;
    error.pattern = "ERROR";
    // Asked for while the jump is still waiting: the two have to be carried out in this order and
    // not replace each other.
    viewer->Find(error, false);
    for (int i = 0; i < 4000 && viewer->Busy(); ++i) QTest::qWait(5);
    ASSERT_FALSE(viewer->Busy());
    // Line 90,000 is at 00:30:00; the first ERROR from there is line 90,000 itself.
    const std::string top = lp::TakeHostString(GETLINETEXT(hwnd(), 1));
    EXPECT_EQ(top.substr(0, 29), "2026-12-21 00:30:00.000 ERROR") << top;
}

// Sets up the moment at which the decoder has finished but the window has not yet taken in its
// last bytes. A jump to the end then has to wait for the real end and not settle for the end known
// to the page.
TEST_F(ViewerTest, AJumpAsTheDecodingEndsWaitsForThePageToTakeInTheLastBytes) {
    std::string plain, last;
    // Large enough that the page is shown well before the decoding ends, in every build.
    for (int i = 0; plain.size() < (24u << 20); ++i) {
        last = "record " + std::to_string(i) + " of the compressed log";
        plain += last + "\n";
    }
    const std::string file = dir.Write("ending.log", plain);
    ASSERT_EQ(std::system(("gzip -1 -c " + file + " > " + file + ".gz").c_str()), 0);
    ASSERT_TRUE(viewer->Open(QString::fromStdString(file + ".gz")));
    for (int i = 0; i < 2000 && viewer->document().path() != viewer->spool()->path(); ++i)
        QTest::qWait(2);
    ASSERT_EQ(viewer->document().path(), viewer->spool()->path());
    // The decoding ends while the window does nothing: the page has only what it took in.
    for (int i = 0; i < 4000 && !viewer->spool()->Ended(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(viewer->spool()->Ended());
    // If the page already has all bytes, the case did not come about, and the test is skipped
    // rather than passed for the wrong reason.
    if (uint64_t(viewer->document().FileSize()) >= plain.size())
        GTEST_SKIP() << "the decoding ended before the page was shown";
    viewer->tab().End();
    for (int i = 0; i < 4000 && viewer->Busy(); ++i) QTest::qWait(5);
    ASSERT_FALSE(viewer->Busy());
    EXPECT_EQ(viewer->document().FileSize(), int64_t(plain.size()));
    EXPECT_EQ(lp::TakeHostString(GETLINETEXT(hwnd(), -1)).substr(0, last.size()), last)
        << viewer->StatusText().toStdString();
}

// Closes first the last tab and then the first, each after a resize made while the second tab was
// in front, so the page that comes forward had been hidden when the size changed.
TEST_F(ViewerTest, ClosingTheLastTabAfterAResizeShowsTheOneBefore) {
    const std::string second = dir.Write("second.log", "second\n");
    for (const int closed : {1, 0}) {
        SCOPED_TRACE(closed);
        ASSERT_TRUE(viewer->Open(QString::fromStdString(second)));
        ASSERT_EQ(viewer->TabCount(), 2);
        // Ctrl+Shift+Tab as X delivers it: Backtab with Shift held.
        Key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(viewer->CurrentTab(), 0);
        Key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(viewer->CurrentTab(), 1);
        viewer->ShowTab(1);
        viewer->resize(viewer->width() + 37, viewer->height() - 23);
        QApplication::processEvents();
        viewer->CloseTab(closed);
        QApplication::processEvents();
        ASSERT_EQ(viewer->TabCount(), 1);
        EXPECT_EQ(viewer->CurrentTab(), 0);
        if (closed == 0) {
            // The second file is the one left: the first opens again beside it.
            ASSERT_TRUE(viewer->Open(QString::fromStdString(path)));
            viewer->CloseTab(1);
            QApplication::processEvents();
        }
        // Round one closes the second file and leaves the fixture's. Round two closes the
        // fixture's, opens it again beside the other and closes it once more, so the second file
        // is left.
        EXPECT_EQ(viewer->tab().source().toStdString(), closed == 1 ? path : second);
    }
}

// Opens 41 tabs, more than there are engine views, so tabs out of sight have to give theirs up.
// Each must come back with its own file and place when it is shown.
TEST_F(ViewerTest, MoreFilesThanTheEnginesViewsOpenInTabsThatKeepTheirPages) {
    const auto first = [&] {
        const std::string s = lp::TakeHostString(GETLINETEXT(hwnd(), 1));
        return s.substr(0, s.find_last_not_of(' ') + 1);
    };
    // 40 files beside the one open: twice the engine's 19 views.
    for (int f = 1; f <= 40; ++f) {
        std::string lines;
        for (int i = 0; i < 200; ++i)
            lines += "file " + std::to_string(f) + " line " + std::to_string(i) + "\n";
        ASSERT_TRUE(viewer->Open(QString::fromStdString(dir.Write("f" + std::to_string(f), lines))))
            << f << ": " << viewer->StatusText().toStdString();
        if (f == 3) { // its page is kept while its view is given up
            viewer->tab().GoToLine(50);
            for (int i = 0; i < 2000 && viewer->Busy(); ++i) QTest::qWait(2);
        }
    }
    ASSERT_EQ(viewer->TabCount(), 41);
    // In the second round the tabs had been shown once and given up again, so the path from parked
    // to shown and back is taken more than once.
    for (int round = 0; round < 2; ++round) {
        for (int t = 1; t <= 40; ++t) {
            viewer->ShowTab(t);
            QApplication::processEvents();
            SCOPED_TRACE(t);
            EXPECT_EQ(first(), "file " + std::to_string(t) + " line " + (t == 3 ? "49" : "0"));
            EXPECT_FALSE(viewer->document().Parked());
        }
    }
    // A tab that follows its file keeps its view.
    viewer->ShowTab(0);
    // A parked tab could not follow its file, so this one has to be left out while the forty
    // others are shown one after the other.
    viewer->document().SetFollow(true);
    for (int t = 1; t <= 40; ++t) viewer->ShowTab(t);
    viewer->ShowTab(0);
    EXPECT_TRUE(viewer->document().following());
    EXPECT_EQ(first().substr(0, 4), "line");
}

// Opens three files in tabs and checks that page, search and following belong to the tab. It then
// closes them one by one down to the window itself.
TEST_F(ViewerTest, SeveralFilesOpenInTabsEachWithItsOwnPageSearchAndFollow) {
    std::string other;
    for (int i = 0; i < 500; ++i) other += "other " + std::to_string(i) + "\n";
    const std::string second = dir.Write("second.log", other);
    const std::string packed = dir.File("second.log.gz");
    ASSERT_EQ(std::system(("gzip -c " + second + " > " + packed).c_str()), 0);
    const auto first = [&] {
        const std::string s = lp::TakeHostString(GETLINETEXT(hwnd(), 1));
        return s.substr(0, s.find_last_not_of(' ') + 1);
    };
    // One file shows no tab bar; the second opens beside it, in front.
    EXPECT_EQ(viewer->TabCount(), 1);
    QTabBar* bar = viewer->findChild<QTabBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible());
    // The page window's handle, kept to show that the other tabs have different ones and that the
    // first tab still has this one later.
    const uint16_t firstWindow = hwnd();
    // Moves the first tab off its start, so that finding it at the same place later says
    // something.
    Key(Qt::Key_PageDown);
    const int32_t firstTop = Top();
    ASSERT_TRUE(viewer->Open(QString::fromStdString(second)));
    ASSERT_TRUE(viewer->Open(QString::fromStdString(packed)));
    ASSERT_EQ(viewer->TabCount(), 3);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(viewer->CurrentTab(), 2);
    EXPECT_NE(hwnd(), firstWindow) << "each tab has a page of its own";
    for (int i = 0; i < 2000 && viewer->document().path() != viewer->spool()->path(); ++i)
        QTest::qWait(5);
    EXPECT_EQ(first(), "other 0");
    EXPECT_EQ(viewer->windowTitle().toStdString(), "second.log.gz - linepane-view");
    // A search in one tab is its own: the tab before knows nothing of it.
    SearchOptions o;
    o.pattern = "other 321";
    viewer->Find(o, false);
    for (int i = 0; i < 2000 && viewer->Searching(); ++i) QTest::qWait(5);
    EXPECT_EQ(first(), "other 321");
    // The third of three tabs is in front, so the next one is the first again. Ctrl+Shift+Tab
    // further down goes the other way round the same end.
    Key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(viewer->CurrentTab(), 0);
    EXPECT_EQ(hwnd(), firstWindow);
    EXPECT_EQ(Top(), firstTop) << "the first tab's page is where it was left";
    EXPECT_TRUE(viewer->SearchStatus().isEmpty()) << viewer->SearchStatus().toStdString();
    EXPECT_FALSE(viewer->document().following());
    Type("F");
    EXPECT_TRUE(viewer->document().following());
    Key(Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(viewer->CurrentTab(), 2);
    EXPECT_FALSE(viewer->document().following()) << "follow is the tab's own";
    EXPECT_FALSE(viewer->SearchStatus().isEmpty());
    // A file shown already comes to the front; one that cannot be opened adds no tab.
    ASSERT_TRUE(viewer->Open(QString::fromStdString(second)));
    EXPECT_EQ(viewer->CurrentTab(), 1);
    EXPECT_EQ(viewer->TabCount(), 3);
    EXPECT_FALSE(viewer->Open(QString::fromStdString(dir.File("missing.log"))));
    EXPECT_EQ(viewer->TabCount(), 3);
    EXPECT_FALSE(viewer->OpenFailure().empty());
    // Ctrl+W closes the tab shown; the closed file keeps its place in the recent files.
    Key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(viewer->TabCount(), 2);
    EXPECT_EQ(viewer->recentFiles().indexOf(QString::fromStdString(second)), 0);
    Key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(viewer->TabCount(), 1);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(viewer->document().path(), path);
    EXPECT_TRUE(viewer->isVisible());
    Key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(viewer->isVisible()) << "the last tab closes the window";
}

// Looks for the default ERROR record in the table and for its background on the page, then sets an
// empty table, which has to remove the colour and not bring the defaults back.
TEST_F(ViewerTest, LevelsAreColouredByDefaultAsRecordsTheUserCanChange) {
    // The fixture's lines 0, 7, 14, ... hold ERROR: its word in the error colours.
    const std::vector<Highlight>& table = viewer->document().highlights();
    ASSERT_FALSE(table.empty());
    const auto error = std::find_if(table.begin(), table.end(),
                                    [](const Highlight& h) { return h.keyword == "ERROR"; });
    ASSERT_NE(error, table.end());
    const uint32_t errorBack = error->back; // the table goes when it is replaced
    int w = 0, h = 0;
    const uint32_t* p = w16WindowPixels(hwnd(), &w, &h);
    // p and w are held by reference, so fetching the pixels again after the table has changed is
    // enough for this lambda to see the new painting.
    const auto lineHas = [&](int line, uint32_t colour) {
        for (int y = (line - 1) * LineHeight(); y < line * LineHeight(); ++y)
            for (int x = 0; x < w; ++x)
                if ((p[y * w + x] & 0xFFFFFF) == colour) return true;
        return false;
    };
    EXPECT_TRUE(lineHas(1, errorBack)) << "line 0 ERROR here";
    EXPECT_FALSE(lineHas(2, errorBack)) << "line 1";
    // The user's own table replaces them, an empty one too.
    viewer->document().SetHighlights({});
    p = w16WindowPixels(hwnd(), &w, &h);
    EXPECT_FALSE(lineHas(1, errorBack));
}

// Accepts the font dialog untouched and checks that neither style nor weight, face or line height
// has changed.
TEST_F(ViewerTest, TheFontDialogAcceptedAsItOpensChangesNothing) {
    // The Qt font dialog, answered with OK as it comes up.
    QTimer::singleShot(0, [] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_TRUE(dialog);
        // Queued, so the dialog is accepted after this lambda has returned and not from inside it.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    const int height = LineHeight();
    viewer->document().ChooseFont();
    LOGFONT font{};
    {
        const uint16_t dc = GetDC(hwnd());
        // A device context gives up its current font only in exchange, so a stock font is selected
        // to get the handle and the old one is selected again before the context is released.
        const uint16_t current = SelectObject(dc, GetStockObject(SYSTEM_FONT));
        GetObject(current, sizeof font, &font);
        SelectObject(dc, current);
        ReleaseDC(hwnd(), dc);
    }
    EXPECT_EQ(font.lfItalic, 0) << "not italic";
    EXPECT_LT(font.lfWeight, 600) << "not bold";
    EXPECT_STREQ(font.lfFaceName, "DejaVu Sans Mono");
    EXPECT_EQ(LineHeight(), height);
}

// Two windows share one settings file and both mark lines, so neither may overwrite what the other
// wrote. The later parts deal with a file whose content was replaced and with settings that cannot
// be written.
TEST_F(ViewerTest, MarksOfTwoWindowsAreBothKeptAndBelongToTheTextTheyMarked) {
    const QString file = QString::fromStdString(dir.File("settings.ini"));
    QSettings settings(file, QSettings::IniFormat);
    viewer->RestoreSettings(settings);
    // A second window of the same user, on another file, started before the first marks.
    std::string other;
    for (int i = 0; i < 100; ++i) other += "other " + std::to_string(i) + "\n";
    const std::string second = dir.Write("other.log", other);
    auto two = ShowViewer(second, 600, 300);
    ASSERT_TRUE(two);
    // Read before either window has marked anything, so neither knows of the other's marks from
    // its start and each must allow for them when it writes.
    two->RestoreSettings(settings);
    viewer->tab().GoTo(starts[50], true);
    Key(Qt::Key_M);
    two->tab().GoTo(int64_t(other.find("other 20")) + 1, true);
    QTest::keyClick(two->picture(), Qt::Key_M);
    QApplication::processEvents();
    // Reads the stored list through a new settings object on each call. It has one entry to a
    // file, so 2 means that both windows' files are there.
    const auto kept = [&] {
        return QSettings(file, QSettings::IniFormat).value("files/marks").toStringList();
    };
    EXPECT_EQ(kept().size(), 2) << kept().join(" | ").toStdString();
    two.reset(); // closing keeps what is on disk
    viewer->SaveSettings(settings);
    EXPECT_EQ(kept().size(), 2) << kept().join(" | ").toStdString();
    // The file rotated: a new file of the same name holds other lines; the mark goes.
    std::string rotated;
    // The new content has the same path but other text at the marked position, so the stored mark
    // must not be shown on an unrelated line.
    for (int i = 0; i < 300; ++i) rotated += "fresh content " + std::to_string(i) + "\r\n";
    dir.Write("log.txt", rotated);
    Viewer again(Viewer::Options{});
    again.RestoreSettings(settings);
    ASSERT_TRUE(again.Open(QString::fromStdString(path)));
    EXPECT_TRUE(again.document().marks().empty()) << "line 50 no longer holds what was marked";
    // Settings that cannot be written (their folder is a file, which no user can write in):
    // the status says the marks are not kept.
    const std::string blocked = dir.Write("not-a-folder", "");
    // The path goes through a regular file as if it were a folder, so creating the settings fails
    // whatever the user's rights are.
    QSettings unwritable(QString::fromStdString(blocked + "/settings.ini"), QSettings::IniFormat);
    Viewer stuck(Viewer::Options{});
    stuck.RestoreSettings(unwritable);
    ASSERT_TRUE(stuck.Open(QString::fromStdString(path)));
    stuck.tab().GoTo(1, true);
    QTest::keyClick(stuck.picture(), Qt::Key_M);
    QApplication::processEvents();
    EXPECT_TRUE(stuck.StatusText().contains("the marks cannot be kept"))
        << stuck.StatusText().toStdString();
}

// Sets two marks, walks them with F2, copies the range between them from the dialog and opens the
// file again, first as it was and then cut short.
TEST_F(ViewerTest, MarksGoByKeysAndComeBackWhenTheFileOpensAgain) {
    QSettings settings(QString::fromStdString(dir.File("settings.ini")), QSettings::IniFormat);
    viewer->RestoreSettings(settings);
    viewer->tab().GoTo(starts[100], true); // a line number would wait for the count
    Key(Qt::Key_M);
    viewer->tab().GoTo(starts[30], true);
    Key(Qt::Key_M);
    Key(Qt::Key_End);
    Key(Qt::Key_F2); // round the end to the first mark
    EXPECT_EQ(Top(), starts[30]);
    Key(Qt::Key_F2);
    EXPECT_EQ(Top(), starts[100]);
    Key(Qt::Key_F2, Qt::ShiftModifier);
    EXPECT_EQ(Top(), starts[30]);
    // Written as they change: a window that is killed keeps them too.
    EXPECT_EQ(QSettings(QString::fromStdString(dir.File("settings.ini")), QSettings::IniFormat)
                  .value("files/marks")
                  .toStringList()
                  .size(),
              1);
    EXPECT_TRUE(viewer->StatusText().contains("marked 1 of 2"))
        << viewer->StatusText().toStdString();
    // Go > Marks lists them with their text, and copies from the first selected to the last.
    {
        MarksDialog dialog(viewer->tab());
        ASSERT_EQ(dialog.list()->count(), 2);
        EXPECT_TRUE(dialog.list()->item(1)->text().endsWith("line 100"))
            << dialog.list()->item(1)->text().toStdString();
        dialog.list()->selectAll();
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text().startsWith("&Copy")) b->click();
        ASSERT_NE(w16ClipboardText(), nullptr);
        EXPECT_EQ(std::string(w16ClipboardText()),
                  text.substr(size_t(starts[30] - 1), size_t(starts[101] - starts[30] - 2)));
    }
    // The match list moved from m to & and then to L (& is a pager's filter): m marks.
    Type("L");
    EXPECT_TRUE(viewer->matchPane()->isVisibleTo(viewer.get()));
    viewer->SaveSettings(settings);
    // The next run shows the file with its marks; a file cut shorter keeps those within it.
    Viewer next(Viewer::Options{});
    next.RestoreSettings(settings);
    ASSERT_TRUE(next.Open(QString::fromStdString(path)));
    EXPECT_EQ(next.document().marks().positions(), (std::vector<int64_t>{starts[30], starts[100]}));
    dir.Write("log.txt", text.substr(0, size_t(starts[50])));
    Viewer cut(Viewer::Options{});
    cut.RestoreSettings(settings);
    ASSERT_TRUE(cut.Open(QString::fromStdString(path)));
    EXPECT_EQ(cut.document().marks().positions(), std::vector<int64_t>{starts[30]});
}

// Builds a log with a known number of lines and matches in each of two hours and checks the counts
// of the histogram, its colours, a click on it and a zoom.
TEST_F(ViewerTest, TheTimeHistogramPicturesTheLinesAndMatchesAndGoesToATimeClicked) {
    // Hour 9 a line a minute, hour 10 four a minute; ERROR only in hour 10.
    const auto At = [](const char* time) { return ParseTime(time, 2026, 0).value_or(0); };
    std::string log;
    for (int m = 0; m < 60; ++m)
        log += QString("2026-12-21 09:%1:00 INFO quiet\n").arg(m, 2, 10, QChar('0')).toStdString();
    for (int m = 0; m < 240; ++m)
        log += QString("2026-12-21 10:%1:%2 %3 busy\n")
                   .arg(m / 4, 2, 10, QChar('0'))
                   .arg(m % 4 * 15, 2, 10, QChar('0'))
                   .arg(m % 2 ? "ERROR" : "INFO")
                   .toStdString();
    ASSERT_TRUE(viewer->Open(QString::fromStdString(dir.Write("times.log", log))));
    SearchOptions o;
    o.pattern = "ERROR";
    // The matches in the histogram come from the listed search, so the list is opened before the
    // search starts.
    viewer->ShowMatchList(true);
    viewer->Find(o, false);
    Key(Qt::Key_T);
    TimeHistogramPane* pane = viewer->tab().histogram();
    ASSERT_TRUE(pane->isVisibleTo(viewer.get()));
    // Both the sampling of the times and the search have to be over, as the counts are made from
    // the two together.
    for (int i = 0; i < 500 && (!pane->Sampled() || viewer->Busy()); ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        usleep(2000);
    }
    pane->Rebuild();
    const Histogram& h = pane->histogram();
    ASSERT_GE(h.lines.size(), 2u);
    // Sums of the buckets before and from 10:00: lines go to quiet or busy, matches to early or
    // errors. A bucket counts by its start alone, and so a small difference is allowed below.
    double quiet = 0, busy = 0, errors = 0, early = 0;
    for (size_t i = 0; i < h.lines.size(); ++i) {
        (h.BucketStart(i) < At("2026-12-21 10:00:00") ? quiet : busy) += h.lines[i];
        (h.BucketStart(i) < At("2026-12-21 10:00:00") ? early : errors) += h.matches[i];
    }
    EXPECT_NEAR(quiet, 60, 2);
    EXPECT_NEAR(busy, 240, 2);
    EXPECT_NEAR(errors, 120, 1);
    EXPECT_NEAR(early, 0, 1);
    // Drawn in the two colours over the background; a click at three quarters goes to 10:30.
    const QImage image = pane->grab().toImage();
    std::map<QRgb, int> colours;
    for (int y = 0; y < image.height() - 16; ++y)
        for (int x = 0; x < image.width(); ++x) ++colours[image.pixel(x, y) & 0xFFFFFF];
    EXPECT_GT(colours[0x7A9CC6], 0);
    EXPECT_GT(colours[0xFF9628], 0);
    // The picture spans about 09:00 to 11:00, so three quarters of its width is 10:30. The
    // tolerance is 120,000 ms, two minutes either way.
    QTest::mouseClick(pane, Qt::LeftButton, Qt::NoModifier, QPoint(pane->width() * 3 / 4, 10));
    QApplication::processEvents();
    const auto top = viewer->document().TopTime();
    ASSERT_TRUE(top);
    EXPECT_NEAR(double(*top), double(At("2026-12-21 10:30:00")), 120000.0);
    // A drag over the second half zooms in on hour 10: its lines and matches alone, said in
    // the status; Backspace zooms out again.
    const int y = 10, half = pane->width() / 2;
    // Dragging from the middle to the right edge selects the time from about 10:00 on, so the sums
    // after the zoom should be those of the second hour, within 5 percent.
    QTest::mousePress(pane, Qt::LeftButton, Qt::NoModifier, QPoint(half, y));
    QTest::mouseMove(pane, QPoint(pane->width() - 1, y));
    QTest::mouseRelease(pane, Qt::LeftButton, Qt::NoModifier, QPoint(pane->width() - 1, y));
    QApplication::processEvents();
    ASSERT_EQ(pane->zooms().size(), 1u);
    const Histogram& zoomed = pane->histogram();
    EXPECT_NEAR(double(zoomed.first), double(At("2026-12-21 10:00:00")), 120000.0);
    double lines = 0, matches = 0;
    for (size_t i = 0; i < zoomed.lines.size(); ++i) {
        lines += zoomed.lines[i];
        matches += zoomed.matches[i];
    }
    EXPECT_NEAR(lines, 240, 12);
    EXPECT_NEAR(matches, 120, 6);
    EXPECT_TRUE(viewer->StatusText().contains(" to 2026-12-21 10:"))
        << viewer->StatusText().toStdString();
    EXPECT_TRUE(viewer->StatusText().contains("matching")) << viewer->StatusText().toStdString();
    Key(Qt::Key_Backspace);
    EXPECT_TRUE(pane->zooms().empty());
    EXPECT_EQ(pane->histogram().first, h.first);
}

// Opens a pattern over SSH from a server of the test's own, once refusing its host key and once
// accepting it. The pattern app.log* names two of the three files, so accepting gives two tabs and
// refusing leaves the one.
TEST(ViewerRemote, AGlobOpensATabAFileAndAnUnknownHostKeyIsAsked) {
    TempDir dir;
    lptest::SshServer server(dir.File(""));
    ASSERT_EQ(server.error(), "");
    for (const char* name : {"app.log", "app.log.1", "other.log"})
        dir.Write(name, std::string(name) + ": first line\n");
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        // Makes the key unknown again for each round, so the question comes up whatever the round
        // before has stored.
        server.ForgetHostKeys();
        Viewer::Options options;
        options.sshConfig = server.config();
        Viewer viewer(options);
        viewer.resize(600, 300);
        viewer.show();
        QApplication::processEvents();
        // The window asks about the key: a message box, answered here.
        bool asked = false;
        QTimer answer;
        // The question can come at any moment while the connection is being made, so a timer keeps
        // looking for the box, notes whether it shows a fingerprint and answers it.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    asked = box->text().contains("SHA256:");
                    box->button(accept ? QMessageBox::Yes : QMessageBox::No)->click();
                }
        });
        answer.start(20);
        ASSERT_TRUE(viewer.OpenBytes("testhost:" + dir.File("app.log*")));
        EXPECT_TRUE(viewer.StatusText().contains("connecting to testhost"))
            << viewer.StatusText().toStdString();
        for (int i = 0; i < 1000 && viewer.Busy(); ++i) QTest::qWait(5);
        // Leaves the window a little more time after Busy has ended before the tabs are counted.
        QTest::qWait(50);
        EXPECT_TRUE(asked);
        if (!accept) {
            EXPECT_EQ(viewer.TabCount(), 1);
            EXPECT_TRUE(viewer.StatusText().contains("not accepted"))
                << viewer.StatusText().toStdString();
            continue;
        }
        ASSERT_EQ(viewer.TabCount(), 2)
            << "a tab each file the glob names: " << viewer.StatusText().toStdString();
        viewer.ShowTab(1);
        EXPECT_EQ(lp::TakeHostString(GETLINETEXT(viewer.hwnd(), 1)).substr(0, 21),
                  "app.log.1: first line");
        EXPECT_TRUE(viewer.StatusText().startsWith("testhost"))
            << viewer.StatusText().toStdString();
    }
}

// Compares the keys in the command table with those in the README, so a key added to the code
// without a line in the documentation fails here.
TEST_F(ViewerTest, EveryKeyOfTheCommandTableIsInTheReadmesKeyTable) {
    std::ifstream in(LP_SOURCE_DIR "/README.md");
    ASSERT_TRUE(in);
    // The first column of the table under "| Keys and mouse | Does |", backticks left out.
    QString keys;
    bool inTable = false;
    // The heading starts the table and the first line without a leading bar ends it. From the rows
    // between, the text from the first bar to the second is kept: "| j | down |" gives " j ".
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| Keys and mouse", 0) == 0)
            inTable = true;
        else if (inTable && line.rfind("|", 0) != 0)
            break;
        else if (inTable)
            keys += QString::fromStdString(line.substr(1, line.find('|', 1) - 1)) + "\n";
    }
    keys.remove('`');
    ASSERT_FALSE(keys.isEmpty());
    int listed = 0;
    for (const Command& c : viewer->commands()) {
        if (c.label.isEmpty()) continue;
        for (const QString& key : c.label.split(", ")) {
            // The key must not touch a letter, a digit or a plus sign, so a plain F is not taken
            // as found in "Ctrl+F". It is escaped because some keys are signs with a meaning in
            // patterns.
            const QRegularExpression whole("(^|[^A-Za-z0-9+])" + QRegularExpression::escape(key) +
                                           "($|[^A-Za-z0-9+])");
            EXPECT_TRUE(whole.match(keys).hasMatch())
                << key.toStdString() << " (" << c.help.toStdString() << ")";
            ++listed;
        }
    }
    // Guards against a test that passes because hardly a label was compared.
    EXPECT_GT(listed, 25);
}

// Runs the tests with one application object for all of them. The tests defined below this
// function are included, as GoogleTest registers them before main starts.
int main(int argc, char** argv) {
    // Set before QApplication is built, which is when the platform is chosen; the 1 replaces a
    // value given from outside.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Feeds hand-made X events to the filter that takes line keys straight from the connection. It may
// take a Down without modifiers, lock keys aside; the rest must pass on to Qt.
TEST(LineKeys, OnlyAPlainDownOrUpIsTakenFromTheConnection) {
    std::vector<int> moves;
    // The first function says yes for whatever it is asked, so acceptance depends on key and
    // modifiers alone. The second notes the moves, where 1 stands for one line down.
    LineKeys keys([](uint32_t) { return true; }, [&](int n) { moves.push_back(n); });
    // Qt made a plain Down of code 116: the filter learns it.
    const QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, 116, 0, 0);
    keys.Learn(down);
    struct Case {
        const char* name;
        uint16_t state;
        bool taken;
    };
    const Case cases[] = {
        {"plain", 0, true},
        {"with Caps Lock", XCB_MOD_MASK_LOCK, true},
        {"with Num Lock", XCB_MOD_MASK_2, true},
        {"Shift", XCB_MOD_MASK_SHIFT, false},
        {"Control", XCB_MOD_MASK_CONTROL, false},
        {"Alt", XCB_MOD_MASK_1, false},
        {"Mod4 (Super)", XCB_MOD_MASK_4, false},
        {"Mod5 (AltGr)", XCB_MOD_MASK_5, false},
        {"Control and Shift", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, false},
    };
    // The event type's name that Qt passes along with events of the XCB platform.
    const QByteArray type("xcb_generic_event_t");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        moves.clear();
        xcb_key_press_event_t press{};
        press.response_type = XCB_KEY_PRESS;
        press.detail = 116;
        press.state = c.state;
        // XCB uses one structure for both events, so the release is a copy with another type. It
        // must be taken or left as its press was, and it adds no move: the list holds one 1 for a
        // taken pair.
        xcb_key_release_event_t release = press;
        release.response_type = XCB_KEY_RELEASE;
        EXPECT_EQ(keys.nativeEventFilter(type, &press, nullptr), c.taken);
        EXPECT_EQ(keys.nativeEventFilter(type, &release, nullptr), c.taken) << "as its press";
        EXPECT_EQ(moves, c.taken ? std::vector<int>{1} : std::vector<int>{});
    }
    // Another key's code is never taken.
    xcb_key_press_event_t other{};
    other.response_type = XCB_KEY_PRESS;
    // The filter has learned code 116 only, so 117 is left alone even without modifiers.
    other.detail = 117;
    EXPECT_FALSE(keys.nativeEventFilter(type, &other, nullptr));
}

// Merges two logs whose lines interleave by time: a has seconds 1 and 4, b has 2 and 3, so the
// merged order is a, b, b, a. The time zone is fixed first, so the stamps mean the same on each
// machine.
TEST_F(ViewerTest, MergeTabsShowsTheTabsFilesInOneTabInTimeOrder) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const std::string a =
        dir.Write("a.log", "2026-12-21 09:00:01 a one\n2026-12-21 09:00:04 a two\n");
    const std::string b =
        dir.Write("b.log", "2026-12-21 09:00:02 b one\n2026-12-21 09:00:03 b two\n");
    const std::string plain = dir.Write("notes.txt", "no time here\n");
    Viewer merging{Viewer::Options{}};
    merging.resize(700, 400);
    merging.show();
    ASSERT_TRUE(merging.Open(QString::fromStdString(a)));
    EXPECT_FALSE(merging.MergeTabs()); // one tab is no merge
    ASSERT_TRUE(merging.Open(QString::fromStdString(b)));
    ASSERT_TRUE(merging.MergeTabs());
    // The merge opens as a third tab beside the two it was made from and is the one in front, so
    // the document taken below is the merged one.
    ASSERT_EQ(merging.TabCount(), 3);
    const Document& doc = merging.document();
    EXPECT_EQ(doc.SourceNames(), (std::vector<std::string>{"a.log", "b.log"}));
    std::vector<std::string> lines;
    // Reads the first four page lines and tells whether the fourth has text yet. The lines are
    // kept outside, so the last reading can be compared after the wait.
    const auto page = [&] {
        lines.clear();
        for (int16_t n = 1; n <= 4; ++n) {
            const std::string s = lp::TakeHostString(GETLINETEXT(doc.hwnd(), n));
            lines.push_back(s.substr(0, s.find_last_not_of(' ') + 1));
        }
        return !lines.back().empty();
    };
    Until(page);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"2026-12-21 09:00:01 a one", "2026-12-21 09:00:02 b one",
                                        "2026-12-21 09:00:03 b two", "2026-12-21 09:00:04 a two"}));
    // A file without time stamps is refused by its name.
    ASSERT_TRUE(merging.Open(QString::fromStdString(plain)));
    // The merge takes in the open tabs, so a single file without time stamps among them stops it,
    // and the status names that file.
    EXPECT_FALSE(merging.MergeTabs());
    EXPECT_TRUE(merging.StatusText().contains("notes.txt: no time stamps"))
        << merging.StatusText().toStdString();
}

// Applies two filters one on top of the other, takes them through the dialog and switches them off
// again. Every fourth line has "ERROR disk" and its number modulo 3, so 4, 12 and 16 come first
// and 8 is hidden as "disk 2".
TEST_F(ViewerTest, FiltersShowTheTabsFileThroughTheirStackAndComeOffAgain) {
    std::string lines;
    for (int i = 1; i <= 400; ++i)
        lines += "line " + std::to_string(i) + (i % 4 == 0 ? " ERROR disk " : " ok ") +
                 std::to_string(i % 3) + "\n";
    ASSERT_TRUE(viewer->Open(QString::fromStdString(dir.Write("f.log", lines))));
    using K = LineFilter::Keep;
    const std::vector<LineFilter> stack = {{K::Only, "ERROR"}, {K::Hide, "disk 2"}};
    ASSERT_TRUE(viewer->SetFilters(stack));
    ASSERT_TRUE(Until([&] { return Line(3).size() > 0; }));
    for (int16_t n = 1; n <= 3; ++n) {
        EXPECT_NE(Line(n).find("ERROR"), std::string::npos) << Line(n);
        EXPECT_EQ(Line(n).find("disk 2"), std::string::npos) << Line(n);
    }
    EXPECT_EQ(viewer->Filters().size(), 2u);
    // The dialog gives back the stack it shows, a row switched off and an empty row left out.
    FiltersDialog dialog(viewer->Filters());
    ASSERT_EQ(dialog.table()->rowCount(), 2);
    // The switched-off filter stays in the stack with its flag cleared, while the row added
    // without a test is dropped, so two of three rows come back.
    dialog.table()->item(1, 0)->setCheckState(Qt::Unchecked);
    dialog.table()->insertRow(2);
    const std::vector<LineFilter> edited = dialog.Filters();
    ASSERT_EQ(edited.size(), 2u);
    EXPECT_EQ(edited[0].test, "ERROR");
    EXPECT_FALSE(edited[1].enabled);
    EXPECT_EQ(edited[1].keep, K::Hide);
    // Every filter off: the file itself again.
    ASSERT_TRUE(viewer->SetFilters(edited) && viewer->SetFilters({}));
    // The first line has no ERROR and could not be on the filtered page, so seeing it proves that
    // the file itself is shown.
    ASSERT_TRUE(Until([&] { return Line(1) == "line 1 ok 1"; })) << Line(1);
    EXPECT_TRUE(viewer->Filters().empty());
    // A filter that cannot be read is said, and the page stays.
    EXPECT_FALSE(viewer->SetFilters({{K::Only, "/(open/"}}));
    EXPECT_NE(viewer->StatusText().indexOf("(open"), -1) << viewer->StatusText().toStdString();
}

// Edits a column list in the dialog and gives the result to a viewer with a JSON log. The rows
// start as msg, ts, level and status, the shown ones first.
TEST_F(ViewerTest, TheColumnsDialogShowsHidesMovesAndWidensTheColumns) {
    // The columns shown first, in order with their widths, then the other keys, hidden.
    ColumnsDialog dialog({"msg:30", "ts"}, {"ts", "level", "msg", "status"});
    QTableWidget* table = dialog.table();
    ASSERT_EQ(table->rowCount(), 4);
    EXPECT_EQ(table->item(2, 1)->text(), "level");
    EXPECT_EQ(dialog.Columns(), (std::vector<std::string>{"msg:30", "ts"}));
    // The row numbers below follow the moves: level goes from row 2 to row 1 and pushes ts to row
    // 2, where its width is set; msg stays in row 0 and is switched off.
    table->item(2, 0)->setCheckState(Qt::Checked); // level shown
    table->setCurrentCell(2, 1);
    dialog.Move(-1);                                                // before ts
    table->item(0, 0)->setCheckState(Qt::Unchecked);                // msg hidden
    qobject_cast<QSpinBox*>(table->cellWidget(2, 2))->setValue(12); // ts widened
    EXPECT_EQ(dialog.Columns(), (std::vector<std::string>{"level", "ts:12"}));
    // The viewer shows what the dialog gives.
    ASSERT_TRUE(viewer->Open(QString::fromStdString(dir.Write(
        "a.jsonl", "{\"ts\":\"2026-12-21T09:00:00Z\",\"level\":\"info\",\"msg\":\"a\"}\n"
                   "{\"ts\":\"2026-12-21T09:00:01Z\",\"level\":\"warn\",\"msg\":\"b\"}\n"))));
    ASSERT_TRUE(viewer->SetColumns(dialog.Columns()));
    // ts is cut to its 12 characters, "2026-12-21T0", and level comes before it although ts is
    // first in the file's records.
    ASSERT_TRUE(Until([&] { return Line(1) == "info   2026-12-21T0"; })) << Line(1);
    EXPECT_EQ(viewer->Columns(), (std::vector<std::string>{"level", "ts:12"}));
}

// Builds a small journal with the system's own tool, opens it with a match on one identifier and
// checks that a saved session reads it again. The test is skipped where the tool is not installed.
TEST_F(ViewerTest, ASessionKeepsAJournalTabAndReadsTheJournalAgain) {
    const char* remote = "/lib/systemd/systemd-journal-remote";
    if (::access(remote, X_OK) != 0) GTEST_SKIP() << "no systemd-journal-remote";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::string exported;
    // Thirty entries one second apart, in microseconds. The odd ones belong to sshd, so with that
    // match the first line shown has to be entry 1 and not entry 0.
    for (int i = 0; i < 30; ++i)
        exported += "__REALTIME_TIMESTAMP=" + std::to_string(1766307705000000 + i * 1000000) +
                    "\n__MONOTONIC_TIMESTAMP=" + std::to_string(1000 + i) +
                    "\n_BOOT_ID=0123456789abcdef0123456789abcdef\n_HOSTNAME=web1\n"
                    "SYSLOG_IDENTIFIER=" +
                    (i % 2 ? "sshd" : "cron") + "\nMESSAGE=entry " + std::to_string(i) + "\n\n";
    const std::string journal = dir.File("test.journal");
    ASSERT_EQ(std::system((std::string(remote) + " --output=" + journal + " " +
                           dir.Write("export.txt", exported) + " 2>/dev/null")
                              .c_str()),
              0);
    QSettings settings(QString::fromStdString(dir.File("journal-settings.ini")),
                       QSettings::IniFormat);
    std::string first;
    {
        Viewer one{Viewer::Options{}};
        one.resize(700, 400);
        one.show();
        one.RestoreSettings(settings);
        std::string error;
        ASSERT_TRUE(one.OpenJournal({{journal}, {"SYSLOG_IDENTIFIER=sshd"}, false}, &error))
            << error;
        // The journal is read in the background. The line that ends the wait stays in first, and
        // the restored window must show the same one.
        ASSERT_TRUE(Until([&] {
            first = lp::TakeHostString(GETLINETEXT(one.tab().hwnd(), 1));
            return first.find("entry 1") != std::string::npos;
        })) << first;
        ASSERT_TRUE(one.SaveSession("journal"));
    }
    Viewer two{Viewer::Options{}};
    two.resize(700, 400);
    two.show();
    two.RestoreSettings(settings);
    ASSERT_TRUE(two.RestoreSession("journal")) << two.StatusText().toStdString() << "\n"
                                               << ReadAll(two.SessionFile("journal").toStdString());
    ASSERT_EQ(two.TabCount(), 1);
    ASSERT_TRUE(two.tab().journal());
    EXPECT_EQ(two.tab().journal()->matches, (std::vector<std::string>{"SYSLOG_IDENTIFIER=sshd"}));
    std::string again;
    EXPECT_TRUE(Until([&] {
        // The restored tab starts reading afresh, so its first line is waited for and not expected
        // at once.
        again = lp::TakeHostString(GETLINETEXT(two.tab().hwnd(), 1));
        return again == first;
    })) << again
        << " not " << first;
}

// Saves a window with a merged tab and a filtered tab and restores it in a second window,
// comparing filters, marks, position, search, zone and sources. The first window is gone before
// the second starts, so what comes back was stored.
TEST_F(ViewerTest, ASessionKeepsItsTabsFiltersMarksPlacesAndSearchesAndBringsThemBack) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::string log;
    for (int i = 1; i <= 300; ++i)
        log += "2026-12-21 09:00:" + std::to_string(10 + i % 50) + " line " + std::to_string(i) +
               (i % 3 == 0 ? " ERROR" : " ok") + "\n";
    const std::string app = dir.Write("app.log", log);
    const std::string a =
        dir.Write("a.log", "2026-12-21 09:00:01 a one\n2026-12-21 09:00:04 a two\n");
    const std::string b =
        dir.Write("b.log", "2026-12-21 09:00:02 b one\n2026-12-21 09:00:03 b two\n");
    QSettings settings(QString::fromStdString(dir.File("session-settings.ini")),
                       QSettings::IniFormat);
    using K = LineFilter::Keep;
    int64_t top = 0;
    std::string marks;
    {
        Viewer first{Viewer::Options{}};
        first.resize(700, 400);
        first.show();
        first.RestoreSettings(settings);
        // A merge of two files (their own tabs closed), then a file through filters.
        ASSERT_TRUE(first.Open(QString::fromStdString(a)));
        ASSERT_TRUE(first.Open(QString::fromStdString(b)));
        ASSERT_TRUE(first.MergeTabs());
        // Tab 1 is closed before tab 0, since closing the lower one first would shift the numbers.
        // The merge is left as tab 0 and the next file becomes tab 1.
        first.CloseTab(1);
        first.CloseTab(0);
        ASSERT_TRUE(first.Open(QString::fromStdString(app)));
        // The second filter is added switched off: it changes nothing on the page, but its
        // disabled state has to be kept as well.
        ASSERT_TRUE(first.SetFilters({{K::Only, "ERROR"}, {K::Hide, "line 9 ", false}}));
        EXPECT_FALSE(first.SetFileZone("Mars/Base"));
        ASSERT_TRUE(first.SetFileZone("Asia/Tokyo"));
        // The filtered text must have more than a page before PageDown and the mark are of use, so
        // the test waits for its size to grow.
        ASSERT_TRUE(Until([&] { return first.document().FileSize() > 2000; }));
        first.document().PageDown();
        first.document().ToggleMark();
        // Kept together with the marks' text outside the block, because the window they come from
        // is destroyed at its end.
        top = first.document().TopPosition();
        ASSERT_TRUE(first.tab().KeepSearch(SearchOptions{"line 42"}));
        ASSERT_EQ(first.TabCount(), 2);
        // A session is known by a name and not by a path, so one that leads to another folder is
        // refused.
        EXPECT_FALSE(first.SaveSession("../elsewhere"));
        marks = first.document().marks().Text();
        ASSERT_TRUE(first.SaveSession("work"));
    }
    Viewer second{Viewer::Options{}};
    second.resize(700, 400);
    second.show();
    second.RestoreSettings(settings);
    const bool restored = second.RestoreSession("work");
    ASSERT_TRUE(restored) << second.StatusText().toStdString() << "\n"
                          << ReadAll(second.SessionFile("work").toStdString());
    ASSERT_EQ(second.TabCount(), 2);
    second.ShowTab(1);
    const std::vector<LineFilter> filters = second.Filters();
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].test, "ERROR");
    EXPECT_FALSE(filters[1].enabled);
    EXPECT_EQ(second.tab().search().options().pattern, "line 42");
    EXPECT_EQ(second.document().FileZone(), "Asia/Tokyo");
    // The filter has to run again before the old position exists, so the place is reached some
    // time after the session was restored.
    ASSERT_TRUE(Until([&] { return second.document().TopPosition() == top; }))
        << second.document().TopPosition() << " " << top;
    EXPECT_EQ(second.document().marks().Text(), marks);
    second.ShowTab(0);
    EXPECT_EQ(second.document().SourceNames(), (std::vector<std::string>{"a.log", "b.log"}));
    EXPECT_FALSE(second.RestoreSession("never-saved"));
}

// Marks a line in a log, then renames the log, puts a new one in its place and finally rewrites
// the old one with lines in front. The mark has to stay with its line in each case and not with
// the path or the byte.
TEST_F(ViewerTest, AMarkFollowsItsLineWhenTheFileIsRotatedAwayOrWrittenAnew) {
    std::string log;
    for (int i = 1; i <= 200; ++i) log += "entry " + std::to_string(i) + " of the old log\n";
    const std::string current = dir.Write("rot.log", log);
    QSettings settings(QString::fromStdString(dir.File("marks-settings.ini")),
                       QSettings::IniFormat);
    const std::string marked = "entry 31 of the old log";
    {
        Viewer first{Viewer::Options{}};
        first.resize(700, 400);
        first.show();
        first.RestoreSettings(settings);
        ASSERT_TRUE(first.Open(QString::fromStdString(current)));
        first.tab().GoTo(int64_t(log.find(marked)) + 1, true);
        QTest::keyClick(first.picture(), Qt::Key_M); // marks the top line, and keeps it
        QApplication::processEvents();
        // The marks as text are their positions, so a single mark is just its number. It is
        // checked here because the later parts rest on it.
        ASSERT_EQ(first.document().marks().Text(), std::to_string(log.find(marked) + 1));
    }
    // Goes to the marked position and returns the text found there. With no mark or with several
    // it returns the stored text behind "marks: ", which equals no log line and shows up in the
    // failure message.
    const auto markedLine = [&](Viewer& shown) -> std::string {
        const std::string kept = shown.document().marks().Text();
        if (kept.empty() || kept.find(',') != std::string::npos) return "marks: " + kept;
        const int64_t p = std::stoll(kept);
        shown.tab().GoTo(p, true);
        const std::string line = lp::TakeHostString(GETLINETEXT(shown.hwnd(), 1));
        return line.substr(0, line.find_last_not_of(' ') + 1);
    };
    // Rotated away (renamed) and a new log in its place: the old one keeps the mark by its
    // identity; the new one holds no such line.
    const std::string rotated = dir.File("rot.log.1");
    // The rename keeps the file itself and changes only its name, so the mark has to be found
    // without the path under which it was stored.
    ASSERT_EQ(std::rename(current.c_str(), rotated.c_str()), 0);
    dir.Write("rot.log", "a new log\n");
    {
        Viewer second{Viewer::Options{}};
        second.resize(700, 400);
        second.show();
        second.RestoreSettings(settings);
        ASSERT_TRUE(second.Open(QString::fromStdString(rotated)));
        EXPECT_EQ(markedLine(second), marked);
        // The new log has the path that was marked but not the line, so its list of marks must be
        // empty.
        ASSERT_TRUE(second.Open(QString::fromStdString(current)));
        EXPECT_EQ(second.document().marks().Text(), "");
    }
    // The old log written anew with lines before the marked one: found again by its text.
    dir.Write("rot.log.1", "a line put first\nand a second\n" + log);
    Viewer third{Viewer::Options{}};
    third.resize(700, 400);
    third.show();
    third.RestoreSettings(settings);
    ASSERT_TRUE(third.Open(QString::fromStdString(rotated)));
    // The two lines put in front have moved the marked one to a later byte, so the stored number
    // alone would lead to a different line.
    EXPECT_EQ(markedLine(third), marked);
}
