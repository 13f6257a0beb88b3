#include "x11_surface.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdlib>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <utility>
#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace {

template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;
template <typename Reply> ReplyPtr<Reply> Own(Reply* reply) {
    return ReplyPtr<Reply>(reply, &std::free);
}

// The window's visual keeps red, green and blue in bits 16-23, 8-15 and 0-7 of a 32-bit
// pixel stored least significant byte first: the layout the conversion below writes.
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
    if (!packed || (geometry->depth != 24 && geometry->depth != 32)) return false;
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

// 0x00BBGGRR to 0xFFRRGGBB: red and blue trade places, four pixels a step (SSE2 is in every
// x86-64 processor).
void Convert(const uint32_t* from, uint32_t* to, int count) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i green = _mm_set1_epi32(0x0000FF00), low = _mm_set1_epi32(0x000000FF);
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    for (; i + 4 <= count; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i red = _mm_slli_epi32(_mm_and_si128(p, low), 16);
        const __m128i blue = _mm_and_si128(_mm_srli_epi32(p, 16), low);
        const __m128i q = _mm_or_si128(_mm_or_si128(_mm_and_si128(p, green), alpha),
                                       _mm_or_si128(red, blue));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), q);
    }
#endif
    for (; i < count; ++i) {
        const uint32_t p = from[i];
        to[i] = 0xFF000000u | (p & 0x00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    }
}

} // namespace

std::unique_ptr<X11Surface> X11Surface::Create(xcb_connection_t* c, uint32_t window) {
    if (!c || !window) return nullptr;
    const auto shm = Own(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    uint8_t depth = 0;
    if (!shm || !TakesOurPixels(c, window, &depth)) return nullptr;
    const uint32_t gc = xcb_generate_id(c);
    // Exposures on: a move that takes pixels from a covered part reports them to be put again.
    const uint32_t exposures = 1;
    xcb_create_gc(c, gc, window, XCB_GC_GRAPHICS_EXPOSURES, &exposures);
    return std::unique_ptr<X11Surface>(new X11Surface(c, window, gc, depth));
}

X11Surface::X11Surface(xcb_connection_t* c, uint32_t window, uint32_t gc, uint8_t depth)
    : connection_(c), window_(window), gc_(gc), depth_(depth) {}

X11Surface::~X11Surface() {
    Release();
    xcb_free_gc(connection_, gc_);
    xcb_flush(connection_);
}

void X11Surface::Release() {
    AwaitReads();
    if (segment_) xcb_shm_detach(connection_, segment_);
    if (image_) shmdt(image_);
    segment_ = 0;
    image_ = nullptr;
    capacity_ = 0;
}

bool X11Surface::Reserve(size_t bytes) {
    if (bytes <= capacity_) return true;
    Release();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* memory = shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    const uint32_t segment = xcb_generate_id(connection_);
    xcb_generic_error_t* error = xcb_request_check(
        connection_, xcb_shm_attach_checked(connection_, segment, uint32_t(id), 1));
    // Once both sides hold it, the segment goes away with the last of them.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        std::free(error);
        shmdt(memory);
        return false;
    }
    segment_ = segment;
    image_ = static_cast<uint32_t*>(memory);
    capacity_ = bytes;
    return true;
}

// The server reads a shared image when it comes to the request, not when it is sent. Before
// the image is written again, the answer to a request sent after the last images tells that
// they were read; otherwise a put still queued could show newer pixels at an older place.
void X11Surface::AwaitReads() {
    if (!awaited_) return;
    awaited_ = false;
    std::free(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus_cookie_t{answer_}, nullptr));
}

bool X11Surface::Put(const uint32_t* pixels, int width, int height, const QRect& rect) {
    const QRect r = rect & QRect(0, 0, width, height);
    if (r.isEmpty()) return true;
    if (width > 0xFFFF || height > 0xFFFF) return false;
    AwaitReads();
    if (!Reserve(size_t(width) * size_t(height) * 4)) return false;
    // The shared image has the frame's shape, so a rectangle is at the same place in both.
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const size_t at = size_t(y) * size_t(width) + size_t(r.left());
        Convert(pixels + at, image_ + at, r.width());
    }
    xcb_shm_put_image(connection_, window_, gc_, uint16_t(width), uint16_t(height),
                      uint16_t(r.left()), uint16_t(r.top()), uint16_t(r.width()),
                      uint16_t(r.height()), int16_t(r.left()), int16_t(r.top()), depth_,
                      XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, 0);
    sent_ = true;
    return true;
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

void X11Surface::Flush() {
    if (std::exchange(sent_, false)) {
        AwaitReads();
        answer_ = xcb_get_input_focus(connection_).sequence;
        awaited_ = true;
    }
    xcb_flush(connection_);
}

QRect X11Surface::Exposed(const void* message) const {
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_GRAPHICS_EXPOSURE) return {};
    const auto* e = reinterpret_cast<const xcb_graphics_exposure_event_t*>(event);
    if (e->drawable != window_) return {};
    return QRect(e->x, e->y, e->width, e->height);
}
