// Puts a picture box's pixels straight on its X window, without a copy: the server maps the
// memory file the pixels are drawn in (MIT-SHM 1.2), a changed rectangle is one put from it,
// and scrolled pixels are moved inside the server, so that a line move sends only the new
// line. Without such a server or a 24-bit true-colour visual there is no surface and the
// widget paints through Qt.
#pragma once

#include <QImage>
#include <QRect>
#include <cstddef>
#include <cstdint>
#include <memory>

struct xcb_connection_t;
class QWidget;

namespace lp {

class X11Surface {
  public:
    // Null when the server or the window cannot take the window system's shared pixels.
    static std::unique_ptr<X11Surface> Create(xcb_connection_t* connection, uint32_t window);
    // The surface of `widget`'s own window on Qt's X connection, the widget then painted on
    // the screen by its owner, not through Qt's backing store. Null off X or as Create.
    static std::unique_ptr<X11Surface> ForWidget(QWidget& widget);
    ~X11Surface();
    X11Surface(const X11Surface&) = delete;
    X11Surface& operator=(const X11Surface&) = delete;

    // Shows the part `r` of a frame of 0x00RRGGBB pixels, `width` x `height`, held in the
    // memory file `file` of `bytes` bytes from pixel `start` on, as a ring (pixel i at
    // (start + i) modulo the file's pixels), at the same place of the window. False when the
    // server cannot map the file.
    bool Put(int file, size_t bytes, int width, int height, const QRect& r, size_t start = 0);
    // Shows `image` (RGB32) at the window's top left, sent with the request: for a small
    // window that keeps its pixels in an image of its own. Sent at once.
    void PutImage(const QImage& image);
    // Moves what the window shows inside `area` by (dx, dy), as the frame's pixels moved.
    void Move(int dx, int dy, const QRect& area);
    // Sends what is queued, and (with `wait`) waits until the server has read what was put:
    // the pixels are drawn over in place, and a put read late could show newer pixels at an
    // older place.
    void Flush(bool wait = true);
    // The part of the window a server event asks to be put again: pixels a move took from a
    // covered part of the window. Empty for every other event (an xcb_generic_event_t).
    QRect Exposed(const void* event) const;

  private:
    X11Surface(xcb_connection_t* connection, uint32_t window, uint32_t gc, uint8_t depth);
    bool Attach(int file, size_t bytes);

    xcb_connection_t* connection_;
    uint32_t window_;
    uint32_t gc_;
    uint8_t depth_;
    uint32_t segment_ = 0; // the server's name of the mapped file, 0 for none
    int file_ = -1;        // the file it maps, and its length
    size_t bytes_ = 0;
    bool sent_ = false; // puts sent and not yet known to be read
};

} // namespace lp
