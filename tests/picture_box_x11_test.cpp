// The picture box on a real X server (run under Xvfb, with and without MIT-SHM): what the
// window shows equals the platform window's pixels after pages, scrolls with and without
// pending changes, a new size, and scrolls that take pixels from under another window. The
// scroll bar beside it shows what it paints.
#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include "direct_scroll_bar.h"
#include "document.h"
#include "first_page.h"
#include "log_levels.h"
#include "picture_box.h"
#include "test_files.h"
#include "viewer_window.h"
#include "w16.h"

using namespace lp;

namespace {

xcb_connection_t* Connection() {
    return qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

// Without MIT-SHM the box paints through Qt; it shows the same.
bool ServerSharesMemory() {
    return xcb_get_extension_data(Connection(), &xcb_shm_id)->present;
}

void Sync() {
    free(xcb_get_input_focus_reply(Connection(), xcb_get_input_focus(Connection()), nullptr));
}

// The first row and column where the window's picture and the frame differ, inside `part`;
// empty when they agree.
std::string Difference(PictureBox& box, const QRect& part) {
    int w = 0, h = 0;
    const uint32_t* frame = w16WindowPixels(box.hwnd(), &w, &h);
    xcb_connection_t* c = Connection();
    auto* image =
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, uint32_t(box.winId()), 0, 0,
                                          uint16_t(w), uint16_t(h), ~0u),
                            nullptr);
    if (!image) return "no image of the window";
    const auto* shown = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image));
    std::string out;
    for (int y = part.top(); y <= part.bottom() && out.empty(); ++y)
        for (int x = part.left(); x <= part.right(); ++x) {
            // The frame is shared with the server, in its order.
            if ((shown[y * w + x] & 0xFFFFFF) != (frame[y * w + x] & 0xFFFFFF)) {
                out = "at " + std::to_string(x) + "," + std::to_string(y);
                break;
            }
        }
    free(image);
    return out;
}

// Lets the box put what changed (and answer exposures) until the window agrees with the frame.
std::string Settle(PictureBox& box, const QRect& part) {
    QElapsedTimer timer;
    timer.start();
    std::string difference;
    do {
        QCoreApplication::processEvents();
        Sync();
        QCoreApplication::processEvents();
        difference = Difference(box, part);
    } while (!difference.empty() && timer.elapsed() < 3000);
    return difference;
}

class DirectBox : public ::testing::Test {
  protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&top_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new QLabel("a widget beside the box"));
        box_ = new PictureBox(&top_);
        layout->addWidget(box_, 1);
        top_.resize(421, 340); // rows that do not fill whole pages: some go on at the ring's start
        top_.show();
        for (int i = 0; i < 50 && box_->height() < 200; ++i) QCoreApplication::processEvents();
        hdc_ = GetDC(box_->hwnd());
        // Colours whose red and blue differ, so that pixels in the wrong order show.
        SetTextColor(hdc_, 0x2040E0);
        SetBkColor(hdc_, 0xF0FFE0);
        SetBkMode(hdc_, OPAQUE);
        TEXTMETRIC tm{};
        GetTextMetrics(hdc_, &tm);
        line_ = tm.tmHeight;
        for (int i = 0; i * line_ < box_->height(); ++i) Line(i, i);
    }
    void TearDown() override { ReleaseDC(box_->hwnd(), hdc_); }

    void Line(int row, int n) {
        const std::string text = "line " + std::to_string(n) + " of the test, in words";
        TabbedTextOut(hdc_, 0, int16_t(row * line_), text.c_str(), int16_t(text.size()), 0, nullptr,
                      0);
    }
    // The page moves up a line and the new bottom line is drawn, as a line move does.
    void Down(int n) {
        ScrollWindow(box_->hwnd(), 0, int16_t(-line_), nullptr, nullptr);
        Line(box_->height() / line_, n);
        Line(box_->height() / line_ - 1, n);
    }
    QRect All() const { return QRect(0, 0, box_->width(), box_->height()); }

    QWidget top_;
    PictureBox* box_ = nullptr;
    uint16_t hdc_ = 0;
    int line_ = 16;
};

TEST_F(DirectBox, ShowsTheFrameAfterPagesAndMoves) {
    ASSERT_EQ(box_->Direct(), ServerSharesMemory());
    ASSERT_GE(w16WindowPixelFile(box_->hwnd(), nullptr), 0);
    EXPECT_EQ(Settle(*box_, All()), "");
    // A colour as the screen shows it, against the colour value drawn.
    xcb_connection_t* c = Connection();
    auto* corner = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, uint32_t(box_->winId()), 1, 1, 1, 1, ~0u),
        nullptr);
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(xcb_get_image_data(corner)) & 0xFFFFFF, 0xE0FFF0u);
    free(corner);
    // Moves put out one at a time, then moves made while drawing is pending.
    for (int i = 0; i < 12; ++i) {
        Down(100 + i);
        if (i % 3 == 0) {
            EXPECT_EQ(Settle(*box_, All()), "") << "move " << i;
        }
    }
    for (int i = 0; i < 6; ++i) {
        Line(2, 200 + i);
        Down(300 + i);
    }
    EXPECT_EQ(Settle(*box_, All()), "");
    // Enough moves for the frame's ring of rows to wrap round its file: the puts of a part on
    // both sides of the file's end show it too.
    size_t wraps = 0;
    for (int i = 0; i < 60; ++i) {
        const size_t before = w16WindowPixelStart(box_->hwnd());
        Down(500 + i);
        wraps += w16WindowPixelStart(box_->hwnd()) < before;
        if (i % 10 == 9) {
            EXPECT_EQ(Settle(*box_, All()), "") << "move " << i;
        }
    }
    EXPECT_GT(wraps, 0u) << "the ring wrapped";
    // A new size: the frame is made again and shown whole.
    top_.resize(500, 400);
    for (int i = 0; i * line_ < 400; ++i) Line(i, 400 + i);
    EXPECT_EQ(Settle(*box_, All()), "");
    // Pages painted from the top go out in bands while they are painted; a move and a line
    // drawn over the bands already put, before the event loop turns, show too.
    for (int page = 0; page < 4; ++page) {
        for (int i = 0; i * line_ < box_->height(); ++i) Line(i, 700 + page * 50 + i);
        Down(900 + page);
        Line(1, 950 + page);
        EXPECT_EQ(Settle(*box_, All()), "") << "page " << page;
    }
}

TEST_F(DirectBox, MovesUnderAnotherWindowAndShowsTheFrameOnceUncovered) {
    ASSERT_EQ(box_->Direct(), ServerSharesMemory());
    ASSERT_EQ(Settle(*box_, All()), "");
    // A window of another client over the lower half of the box.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
    const QPoint at = box_->mapToGlobal(QPoint(0, box_->height() / 2));
    const uint32_t cover = xcb_generate_id(other);
    const uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(other, XCB_COPY_FROM_PARENT, cover, screen->root, int16_t(at.x()),
                      int16_t(at.y()), uint16_t(box_->width()), uint16_t(box_->height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(other, cover);
    free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    // Lines come up from under the cover into the part that shows.
    for (int i = 0; i < 8; ++i) Down(500 + i);
    const QRect open(0, 0, box_->width(), box_->height() / 2 - 1);
    EXPECT_EQ(Settle(*box_, open), "");
    xcb_destroy_window(other, cover);
    xcb_disconnect(other);
    EXPECT_EQ(Settle(*box_, All()), "");
}

// The first pixel where what `bar`'s window shows and what the bar paints differ, once the bar
// has put itself (within 3 s); empty when they agree.
std::string BarDifference(QScrollBar& bar) {
    const QImage painted = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
    xcb_connection_t* c = Connection();
    QElapsedTimer timer;
    timer.start();
    std::string out;
    do {
        QCoreApplication::processEvents();
        Sync();
        out.clear();
        auto* image = xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, uint32_t(bar.winId()), 0, 0,
                          uint16_t(bar.width()), uint16_t(bar.height()), ~0u),
            nullptr);
        if (!image) return "no image of the bar";
        const auto* shown = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image));
        for (int y = 0; y < bar.height() && out.empty(); ++y)
            for (int x = 0; x < bar.width(); ++x)
                if ((shown[y * bar.width() + x] & 0xFFFFFF) !=
                    (reinterpret_cast<const uint32_t*>(painted.constScanLine(y))[x] & 0xFFFFFF)) {
                    out = "at " + std::to_string(x) + "," + std::to_string(y);
                    break;
                }
        free(image);
    } while (!out.empty() && timer.elapsed() < 3000);
    return out;
}

TEST(DirectScrollBarTest, ShowsOnItsWindowWhatItPaints) {
    QWidget top;
    auto* row = new QHBoxLayout(&top);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* box = new PictureBox(&top);
    auto* bar = new DirectScrollBar(Qt::Vertical, &top);
    bar->setRange(0, 1000);
    row->addWidget(box, 1);
    row->addWidget(bar);
    top.resize(300, 700);
    top.show();
    for (int i = 0; i < 50 && bar->height() < 600; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(bar->Direct(), ServerSharesMemory());
    EXPECT_EQ(BarDifference(*bar), "");
    // Moved: painted and put again.
    for (const int value : {500, 1000, 0}) {
        bar->setValue(value);
        EXPECT_EQ(BarDifference(*bar), "") << "at " << value;
    }
}

// The keycode whose first symbol is `symbol`, from the server's keyboard map.
uint8_t KeyCodeOf(uint32_t symbol) {
    xcb_connection_t* c = Connection();
    const xcb_setup_t* setup = xcb_get_setup(c);
    const uint8_t first = setup->min_keycode;
    auto* map = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, first, uint8_t(setup->max_keycode - first + 1)), nullptr);
    if (!map) return 0;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(map);
    uint8_t code = 0;
    for (int i = 0; map->keysyms_per_keycode > 0 &&
                    i * map->keysyms_per_keycode < xcb_get_keyboard_mapping_keysyms_length(map);
         ++i)
        if (symbols[i * map->keysyms_per_keycode] == symbol && code == 0) code = uint8_t(first + i);
    free(map);
    return code;
}

// A press and release of `code` sent to `window`, as the server gives a key to the window
// under the pointer when no window has the focus.
void SendKey(uint32_t window, uint8_t code) {
    xcb_connection_t* c = Connection();
    for (const uint8_t kind : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
        xcb_key_press_event_t key{};
        key.response_type = kind;
        key.detail = code;
        key.root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        key.event = window;
        key.same_screen = 1;
        xcb_send_event(c, 0, window,
                       kind == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS
                                             : XCB_EVENT_MASK_KEY_RELEASE,
                       reinterpret_cast<const char*>(&key));
    }
    xcb_flush(c);
}

// Without a window manager no window has the focus, and Down comes to the window under the
// pointer: it moves the page, from the page's window and the viewer's own, and goes to a
// widget of the window that has its focus.
TEST(LineKeysTest, DownWithoutAFocusWindowMovesThePageUnlessAWidgetHasTheFocus) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
    auto viewer = ShowViewer(dir.Write("lines.txt", text), 500, 400);
    ASSERT_TRUE(viewer);
    if (QGuiApplication::focusWindow()) GTEST_SKIP() << "a window has the focus";
    const uint8_t down = KeyCodeOf(0xFF54);
    ASSERT_NE(down, 0);
    const auto linesAfter = [&](uint32_t window) {
        const int64_t before = viewer->document().TopPosition();
        SendKey(window, down);
        QElapsedTimer timer;
        timer.start();
        while (viewer->document().TopPosition() == before && timer.elapsed() < 300) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            Sync();
        }
        QCoreApplication::processEvents();
        return viewer->document().TopPosition() - before;
    };
    viewer->picture()->setFocus();
    EXPECT_EQ(linesAfter(uint32_t(viewer->picture()->winId())), 7); // "line 0\n"
    EXPECT_EQ(linesAfter(uint32_t(viewer->winId())), 7);
    // A widget of the window that has its focus and takes every key.
    struct KeyTaker : QWidget {
        using QWidget::QWidget;
        void keyPressEvent(QKeyEvent* event) override { event->accept(); }
    };
    auto* taker = new KeyTaker(viewer.get());
    taker->setFocusPolicy(Qt::StrongFocus);
    taker->setGeometry(0, 0, 20, 20);
    taker->show();
    taker->setFocus();
    QCoreApplication::processEvents();
    ASSERT_EQ(viewer->focusWidget(), taker);
    EXPECT_EQ(linesAfter(uint32_t(viewer->winId())), 0);
}

// The first page, shown before the application's window exists: its window shows the page a
// tab's document draws, at the place given, and goes with it. Without a server that maps the
// frame there is no such window.
TEST(FirstPageTest, ShowsTheDocumentsPageAtItsPlaceUntilItGoes) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "2026-12-21 09:00:" + std::to_string(10 + i % 50) + (i % 7 ? " INFO" : " ERROR") +
                " line " + std::to_string(i) + " of the first page\r\n";
    FirstPage::Request request;
    request.path = dir.Write("first.log", text);
    request.width = 420;
    request.height = 300;
    request.page = QRect(3, 19, 401, 259);
    bool told = false;
    request.shown = [&told] { told = true; };
    auto first = std::make_unique<FirstPage>(request);
    const bool shown = first->Wait();
    EXPECT_EQ(told, shown);
    xcb_connection_t* c = Connection();
    if (!ServerSharesMemory()) {
        EXPECT_FALSE(shown);
        return;
    }
    ASSERT_TRUE(shown);
    const uint32_t window = first->window();
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    ASSERT_TRUE(tree && xcb_query_tree_children_length(tree) == 1);
    const uint32_t page = xcb_query_tree_children(tree)[0];
    free(tree);
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, page), nullptr);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(QRect(geometry->x, geometry->y, geometry->width, geometry->height), request.page);
    free(geometry);
    // The same page drawn by a document of its own.
    const uint16_t hwnd = w16CreateWindow("PictureBox", 0, 0);
    ASSERT_EQ(w16ShareWindowPixels(hwnd), 0);
    ASSERT_EQ(w16ResizeWindow(hwnd, request.page.width(), request.page.height()), 0);
    {
        Document document(hwnd, {});
        document.SetHighlights(LevelHighlights());
        ASSERT_TRUE(document.Open(request.path));
        int w = 0, h = 0;
        const uint32_t* frame = w16WindowPixels(hwnd, &w, &h);
        auto* image = xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, page, 0, 0, uint16_t(w), uint16_t(h), ~0u),
            nullptr);
        ASSERT_TRUE(image);
        const auto* shownPixels = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image));
        int differ = 0, dark = 0;
        for (int i = 0; i < w * h; ++i) {
            differ += (shownPixels[i] & 0xFFFFFF) != (frame[i] & 0xFFFFFF);
            dark += (frame[i] & 0xFFFFFF) < 0x808080;
        }
        free(image);
        EXPECT_EQ(differ, 0);
        EXPECT_GT(dark, 1000) << "text on the page";
    }
    w16DestroyWindow(hwnd);
    first.reset();
    auto* gone = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    EXPECT_EQ(gone, nullptr);
    free(gone);
}

// Where the page lies: as kept for a window of the same size, else the layout's usual place.
TEST(FirstPageTest, PlacesThePageAsKeptForTheSameWindowSize) {
    const QRect usual(0, 19, 986, 659);
    const std::string kept = FirstPage::KeptPlace(1000, 700, QRect(40, 25, 900, 600));
    const struct {
        std::string kept;
        int width, height;
        QRect page;
    } cases[] = {
        {kept, 1000, 700, QRect(40, 25, 900, 600)},
        {kept, 1001, 700, usual.adjusted(0, 0, 1, 0)},
        {"", 1000, 700, usual},
        {"1000 700 x", 1000, 700, usual},
        {FirstPage::KeptPlace(1000, 700, QRect(900, 0, 200, 100)), 1000, 700, usual},
        {"", 10, 30, QRect()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FirstPage::PagePlace(c.kept, c.width, c.height), c.page)
            << "\"" << c.kept << "\" in " << c.width << "x" << c.height;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
