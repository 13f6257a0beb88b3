// The first page on the screen before the application's window is there. The application's
// start (its connection and style, its window made and laid out) took two thirds of the time
// from exec to the first page; the page itself needs none of it. On X, a window of the
// viewer's size shows the file's first page where the picture box will show it, drawn by the
// same document, on a thread of its own while the application starts. It goes once the
// window's own page is on the screen; keys typed into it before then are not kept.
#pragma once

#include <QPoint>
#include <QRect>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "document.h"

struct xcb_connection_t;

namespace lp {

class FirstPage {
  public:
    struct Request {
        std::string path;          // a plain file
        int width = 0, height = 0; // the window's size
        QRect page;                // where the picture box lies in the window
        Document::Options options;
        std::string face; // the page's font, empty for the platform window's own
        int px = 0;
        bool levels = true;          // the log levels in colour, as a tab without highlights
        std::function<void()> shown; // called on the thread once the page is on the screen
    };
    // Starts on a thread of its own, which has the platform's windows to itself until Wait.
    explicit FirstPage(Request request);
    // Waits for the thread: the page is on the screen, or it is not shown at all (no X server
    // that maps the platform's frames, a file that would not open). The frame it was drawn in
    // has gone back to the platform, for the picture box to take.
    bool Wait();
    // The window goes.
    ~FirstPage();
    // Its X window while shown, else 0.
    uint32_t window() const { return shown_ ? window_ : 0; }
    // Where it is on the screen, the frame a window manager gave it and all: the application's
    // window goes there, over it. Empty when not shown.
    std::optional<QPoint> Position() const;
    FirstPage(const FirstPage&) = delete;
    FirstPage& operator=(const FirstPage&) = delete;

    // Where the picture box lay in a window of `width` x `height` at an earlier start, as
    // KeptPlace writes it; else where the window's layout puts it with the usual menu and status
    // bar heights and scroll bar width.
    static QRect PagePlace(const std::string& kept, int width, int height);
    static std::string KeptPlace(int width, int height, const QRect& page);

  private:
    void Show();
    void Close();

    Request request_;
    xcb_connection_t* connection_ = nullptr;
    uint32_t window_ = 0;
    bool shown_ = false;
    std::atomic<bool> waited_ = false;
    std::thread thread_;
};

} // namespace lp
