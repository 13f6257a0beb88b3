#include "x11_surface.h"

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <utility>
#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace lp {

namespace {

template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;
template <typename Reply> ReplyPtr<Reply> Own(Reply* reply) {
    return ReplyPtr<Reply>(reply, &std::free);
}

// The window's visual keeps red, green and blue in bits 16-23, 8-15 and 0-7 of a 32-bit
// pixel stored least significant byte first: the layout of a shared window's pixels.
bool TakesOurPixels(xcb_connection_t* c, uint32_t window, uint8_t* depth) {
    const auto geometry = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    const auto attributes =
        Own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!geometry || !attributes) return false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    bool packed = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == geometry->depth) packed = f.data->bits_per_pixel == 32;
    // Depth 24 only: in a 32-bit visual the unused high byte would be read as transparency.
    if (!packed || geometry->depth != 24) return false;
    for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == attributes->visual) {
                    *depth = geometry->depth;
                    return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                           v.data->red_mask == 0xFF0000 && v.data->green_mask == 0xFF00 &&
                           v.data->blue_mask == 0xFF;
                }
    return false;
}

} // namespace

std::unique_ptr<X11Surface> X11Surface::Create(xcb_connection_t* c, uint32_t window) {
    if (!c || !window) return nullptr;
    // A file descriptor passes only over a local socket; sending one over TCP would end the
    // connection.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(xcb_get_file_descriptor(c), reinterpret_cast<sockaddr*>(&address), &length) !=
            0 ||
        address.ss_family != AF_UNIX)
        return nullptr;
    // A request of an extension the server lacks would end the connection.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_shm_id);
    if (!extension || !extension->present) return nullptr;
    const auto shm = Own(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    // Version 1.2 maps a file given by its descriptor.
    if (!shm || (shm->major_version == 1 && shm->minor_version < 2)) return nullptr;
    uint8_t depth = 0;
    if (!TakesOurPixels(c, window, &depth)) return nullptr;
    const uint32_t gc = xcb_generate_id(c);
    // Exposures on: a move that takes pixels from a covered part reports them to be put again.
    const uint32_t exposures = 1;
    xcb_create_gc(c, gc, window, XCB_GC_GRAPHICS_EXPOSURES, &exposures);
    return std::unique_ptr<X11Surface>(new X11Surface(c, window, gc, depth));
}

std::unique_ptr<X11Surface> X11Surface::ForWidget(QWidget& widget) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return nullptr;
    auto surface = Create(x11->connection(), uint32_t(widget.winId()));
    if (!surface) return nullptr;
    widget.setAttribute(Qt::WA_PaintOnScreen);
    widget.setAttribute(Qt::WA_NoSystemBackground);
    return surface;
}

X11Surface::X11Surface(xcb_connection_t* c, uint32_t window, uint32_t gc, uint8_t depth)
    : connection_(c), window_(window), gc_(gc), depth_(depth) {}

X11Surface::~X11Surface() {
    if (segment_) xcb_shm_detach(connection_, segment_);
    xcb_free_gc(connection_, gc_);
    xcb_flush(connection_);
}

// The window system gives a new file only when a window grows past the old one, so a file
// and length seen before are the same mapping.
bool X11Surface::Attach(int file, size_t bytes) {
    if (file == file_ && bytes == bytes_ && segment_) return true;
    if (segment_) xcb_shm_detach(connection_, segment_);
    segment_ = 0;
    file_ = -1;
    const int copy = fcntl(file, F_DUPFD_CLOEXEC, 0); // the connection closes what it sends
    if (copy < 0) return false;
    const uint32_t segment = xcb_generate_id(connection_);
    xcb_generic_error_t* error =
        xcb_request_check(connection_, xcb_shm_attach_fd_checked(connection_, segment, copy, 1));
    if (error) {
        std::free(error);
        return false;
    }
    segment_ = segment;
    file_ = file;
    bytes_ = bytes;
    return true;
}

bool X11Surface::Put(int file, size_t bytes, int width, int height, const QRect& rect,
                     size_t start) {
    const QRect r = rect & QRect(0, 0, width, height);
    if (r.isEmpty()) return true;
    const size_t ring = bytes / 4; // pixels
    if (file < 0 || width <= 0 || width > 0xFFFF || height > 0xFFFF ||
        size_t(width) * size_t(height) > ring || start >= ring || !Attach(file, bytes))
        return false;
    // An image of `w` x `h` pixels at pixel `at` of the file; its columns [x0, x1) of rows
    // from `top` on go to the window at column dx, row `top`.
    const auto put = [&](size_t at, int w, int h, int x0, int x1, int top, int dx) {
        if (x1 <= x0 || h <= 0) return;
        xcb_shm_put_image(connection_, window_, gc_, uint16_t(w), uint16_t(h), uint16_t(x0), 0,
                          uint16_t(x1 - x0), uint16_t(h), int16_t(dx), int16_t(top), depth_,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, uint32_t(at * 4));
    };
    const size_t w = size_t(width);
    const int left = r.left(), right = r.right() + 1;
    for (int y = r.top(); y <= r.bottom();) {
        const size_t at = (start + size_t(y) * w) % ring;
        if (at + w <= ring) {
            // Rows that lie whole before the file's end: one image.
            const int rows = int(std::min<size_t>(size_t(r.bottom() - y + 1), (ring - at) / w));
            put(at, width, rows, left, right, y, left);
            y += rows;
        } else {
            // The row that goes on at the file's start: its two parts.
            const int first = int(ring - at);
            put(at, first, 1, left, std::min(right, first), y, left);
            put(0, width - first, 1, std::max(left, first) - first, right - first, y,
                std::max(left, first));
            ++y;
        }
    }
    sent_ = true;
    return true;
}

void X11Surface::PutImage(const QImage& image) {
    if (image.format() != QImage::Format_RGB32 || image.isNull()) return;
    const auto line = size_t(image.bytesPerLine());
    // A request holds at most the server's maximum length (in 4-byte units), its header too.
    const size_t most = size_t(xcb_get_maximum_request_length(connection_)) * 4;
    const int band = int(std::max<size_t>(1, (most - 64) / line));
    for (int y = 0; y < image.height(); y += band) {
        const int rows = std::min(band, image.height() - y);
        xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, uint16_t(image.width()),
                      uint16_t(rows), 0, int16_t(y), 0, depth_, uint32_t(line * size_t(rows)),
                      image.constScanLine(y));
    }
    xcb_flush(connection_);
}

void X11Surface::Move(int dx, int dy, const QRect& area) {
    // The pixels that stay inside the area after the move, taken from where they were.
    const QRect to = area & area.translated(dx, dy);
    if (to.isEmpty()) return;
    const QRect from = to.translated(-dx, -dy);
    xcb_copy_area(connection_, window_, window_, gc_, int16_t(from.left()), int16_t(from.top()),
                  int16_t(to.left()), int16_t(to.top()), uint16_t(to.width()),
                  uint16_t(to.height()));
}

void X11Surface::Flush(bool wait) {
    if (!wait || !std::exchange(sent_, false)) {
        xcb_flush(connection_);
        return;
    }
    // The answer comes after the server has done the puts before it.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

QRect X11Surface::Exposed(const void* message) const {
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_GRAPHICS_EXPOSURE) return {};
    const auto* e = reinterpret_cast<const xcb_graphics_exposure_event_t*>(event);
    if (e->drawable != window_) return {};
    return QRect(e->x, e->y, e->width, e->height);
}

} // namespace lp
