// Puts a picture box's pixels straight on its X window: changed rectangles go through one
// shared-memory image, and scrolled pixels are moved inside the server, so that a line move
// sends only the new line. Without MIT-SHM or a 24-bit true-colour visual there is no surface
// and the widget paints through Qt.
#pragma once

#include <QRect>
#include <cstdint>
#include <memory>

struct xcb_connection_t;

class X11Surface {
  public:
    // Null when the server or the window cannot take shared-memory images of 32-bit pixels.
    static std::unique_ptr<X11Surface> Create(xcb_connection_t* connection, uint32_t window);
    ~X11Surface();
    X11Surface(const X11Surface&) = delete;
    X11Surface& operator=(const X11Surface&) = delete;

    // Sends the part `r` of a frame of 0x00BBGGRR values, `width` x `height`, to the same place
    // of the window. False when no shared image of that size could be made.
    bool Put(const uint32_t* pixels, int width, int height, const QRect& r);
    // Moves what the window shows inside `area` by (dx, dy), as the frame's pixels moved.
    void Move(int dx, int dy, const QRect& area);
    // Sends what is queued to the server.
    void Flush();
    // The part of the window a server event asks to be put again: pixels a move took from a
    // covered part of the window. Empty for every other event.
    QRect Exposed(const void* event) const; // an xcb_generic_event_t

  private:
    X11Surface(xcb_connection_t* connection, uint32_t window, uint32_t gc, uint8_t depth);
    bool Reserve(size_t bytes);
    void AwaitReads();
    void Release();

    xcb_connection_t* connection_;
    uint32_t window_;
    uint32_t gc_;
    uint8_t depth_;
    uint32_t segment_ = 0; // the server's name of the shared memory, 0 for none
    int shmId_ = -1;
    uint32_t* image_ = nullptr;
    size_t capacity_ = 0;  // bytes
    bool sent_ = false;    // images sent since the server last answered
    unsigned answer_ = 0;  // the request whose answer says the server read them
    bool awaited_ = false; // an answer is on its way
};
