#include "first_page.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <utility>
#include <xcb/xcb.h>

#include "log_levels.h"
#include "w16.h"
#include "x11_surface.h"

namespace lp {

namespace {

constexpr uint32_t kWindowGrey = 0xEFEFEF; // the window colour of the application's style
constexpr uint32_t kPageWhite = 0xFFFFFF;
// The window's layout around the picture box: the menu bar above it, the status bar below,
// the scroll bar at its right, at the application's usual font.
constexpr int kMenuBar = 19, kStatusBar = 22, kScrollBar = 14;

// Until `window` is viewable: a put before then shows nothing, and a window manager maps a
// window only once it has framed it. False when it is not within `ms`, or once `stop` holds.
bool WaitUntilExposed(xcb_connection_t* c, uint32_t window, int ms, const std::atomic<bool>& stop) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!xcb_connection_has_error(c)) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const bool exposed = (event->response_type & 0x7F) == XCB_EXPOSE &&
                                 reinterpret_cast<xcb_expose_event_t*>(event)->window == window;
            std::free(event);
            if (exposed) return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0 || stop) return false;
        pollfd ready{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&ready, 1, int(std::min<long long>(left, 2)));
    }
    return false;
}

} // namespace

FirstPage::FirstPage(Request request) : request_(std::move(request)) {
    thread_ = std::thread([this] { Show(); });
}

bool FirstPage::Wait() {
    // The application is ready for its own window: a window manager that has not shown this
    // one yet is not waited for.
    waited_ = true;
    if (thread_.joinable()) thread_.join();
    return shown_;
}

FirstPage::~FirstPage() {
    Wait();
    Close();
}

void FirstPage::Show() {
    const Request& r = request_;
    if (r.page.isEmpty() || !QRect(0, 0, r.width, r.height).contains(r.page)) return;
    int number = 0;
    connection_ = xcb_connect(nullptr, &number);
    xcb_connection_t* c = connection_;
    if (xcb_connection_has_error(c)) return Close();
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (; number > 0 && screens.rem; --number) xcb_screen_next(&screens);
    if (!screens.rem) return Close();
    const xcb_screen_t* screen = screens.data;
    window_ = xcb_generate_id(c);
    const uint32_t grey = kWindowGrey;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, uint16_t(r.width),
                      uint16_t(r.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL, &grey);
    // Named as the application but for the file, which names the application's window alone.
    const char title[] = "linepane-view";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof title - 1, title);
    const char instanceAndClass[] = "linepane-view\0linepane-view";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof instanceAndClass, instanceAndClass);
    const uint32_t page = xcb_generate_id(c);
    const uint32_t pageValues[] = {kPageWhite, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, page, window_, int16_t(r.page.x()),
                      int16_t(r.page.y()), uint16_t(r.page.width()), uint16_t(r.page.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, pageValues);
    xcb_map_window(c, page);
    // Mapped before the page is drawn: a window manager frames it meanwhile.
    xcb_map_window(c, window_);
    xcb_flush(c);
    std::unique_ptr<X11Surface> surface = X11Surface::Create(c, page);
    if (!surface) return Close();

    // Drawn as a tab's picture box draws it: a shared frame of the box's size, the run's font,
    // the document's options and highlights.
    const uint16_t hwnd = w16CreateWindow("PictureBox", 0, 0);
    if (hwnd == 0) return Close();
    if (w16ShareWindowPixels(hwnd) == 0 &&
        w16ResizeWindow(hwnd, r.page.width(), r.page.height()) == 0 &&
        (r.face.empty() || w16SetWindowFont(hwnd, r.face.c_str(), r.px, 0, 0) == 0)) {
        Document document(hwnd, r.options);
        if (r.levels) document.SetHighlights(LevelHighlights());
        const bool opened = document.Open(r.path);
        int w = 0, h = 0;
        size_t bytes = 0;
        const int file = w16WindowPixelFile(hwnd, &bytes);
        if (opened && w16WindowPixels(hwnd, &w, &h) && WaitUntilExposed(c, page, 500, waited_) &&
            surface->Put(file, bytes, w, h, QRect(0, 0, w, h), w16WindowPixelStart(hwnd))) {
            surface->Flush(); // the server has read the frame, which may go
            shown_ = true;
            if (r.shown) r.shown();
        }
    }
    surface.reset();
    w16DestroyWindow(hwnd); // its frame goes back for the picture box
    if (!shown_) Close();
}

std::optional<QPoint> FirstPage::Position() const {
    if (!window()) return std::nullopt;
    xcb_connection_t* c = connection_;
    // The window, or the frame around it: the ancestor whose parent is the root.
    uint32_t top = window_;
    for (int depth = 0; depth < 8; ++depth) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr);
        if (!tree) return std::nullopt;
        const uint32_t parent = tree->parent, root = tree->root;
        std::free(tree);
        if (parent == root || parent == XCB_NONE) break;
        top = parent;
    }
    xcb_get_geometry_reply_t* at = xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr);
    if (!at) return std::nullopt;
    const QPoint position(at->x, at->y);
    std::free(at);
    return position;
}

void FirstPage::Close() {
    if (!connection_) return;
    if (window_) xcb_destroy_window(connection_, window_);
    xcb_flush(connection_);
    xcb_disconnect(connection_);
    connection_ = nullptr;
    window_ = 0;
}

QRect FirstPage::PagePlace(const std::string& kept, int width, int height) {
    int w = 0, h = 0, x = 0, y = 0, pw = 0, ph = 0;
    if (std::sscanf(kept.c_str(), "%d %d %d %d %d %d", &w, &h, &x, &y, &pw, &ph) == 6 &&
        w == width && h == height) {
        const QRect page(x, y, pw, ph);
        if (!page.isEmpty() && QRect(0, 0, width, height).contains(page)) return page;
    }
    const QRect page(0, kMenuBar, width - kScrollBar, height - kMenuBar - kStatusBar);
    return page.isEmpty() ? QRect() : page;
}

std::string FirstPage::KeptPlace(int width, int height, const QRect& page) {
    char text[96];
    std::snprintf(text, sizeof text, "%d %d %d %d %d %d", width, height, page.x(), page.y(),
                  page.width(), page.height());
    return text;
}

} // namespace lp
