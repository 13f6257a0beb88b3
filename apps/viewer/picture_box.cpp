#include "picture_box.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <utility>

#include "w16.h"
#include "x11_surface.h"

namespace lp {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(80, 40);
    // Sized when the layout gives the widget its size.
    hwnd_ = w16CreateWindow("PictureBox", 0, 0);
    // On X the pixels are drawn where the server can map them, in its order, from the first
    // one: the box may show them without a copy once it is on the screen.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        w16ShareWindowPixels(hwnd_);
        // The one native window: neither the widgets around it nor those beside it need one.
        QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
        setAttribute(Qt::WA_DontCreateNativeAncestors);
        setAttribute(Qt::WA_NativeWindow);
    }
    // The window's hooks reach this box through their user value.
    w16SetWindowHooks(hwnd_, &PictureBox::Changed, &PictureBox::Scrolled, this);
}

PictureBox::~PictureBox() {
    if (surface_) QCoreApplication::instance()->removeNativeEventFilter(this);
    w16DestroyWindow(hwnd_);
}

void PictureBox::Changed(uint16_t, const RECT* r, void* user) {
    auto* self = static_cast<PictureBox*>(user);
    const QRect changed(r->left, r->top, r->right - r->left, r->bottom - r->top);
    if (self->surface_) return self->Note(changed);
    self->pending_ = true;
    self->update(changed);
}

void PictureBox::Scrolled(uint16_t, int dx, int dy, const RECT* r, void* user) {
    auto* self = static_cast<PictureBox*>(user);
    const QRect area(r->left, r->top, r->right - r->left, r->bottom - r->top);
    // What is shown can be moved only when it is all painted; otherwise paint the area anew.
    if (self->surface_) {
        if (self->dirty_.isEmpty()) {
            // Sent with the put of what the scroll uncovers, which follows: a flush of its own
            // waited on the X connection for up to 1.5 ms before the frame could move.
            self->surface_->Move(dx, dy, area);
        } else {
            self->Note(area);
        }
        return;
    }
    if (self->pending_) {
        self->update(area);
    } else {
        self->scroll(dx, dy, area);
    }
}

QPaintEngine* PictureBox::paintEngine() const {
    return surface_ ? nullptr : QWidget::paintEngine();
}

void PictureBox::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!std::exchange(triedDirect_, true)) StartDirect();
}

// On X the box gets a window of its own and puts its pixels there itself; Qt's backing store
// would convert and copy every changed pixel once more and send scrolled ones again.
void PictureBox::StartDirect() {
    if (w16WindowPixelFile(hwnd_, nullptr) < 0) return; // the pixels are not shared
    surface_ = X11Surface::ForWidget(*this);
    if (surface_) QCoreApplication::instance()->installNativeEventFilter(this);
}

void PictureBox::Note(const QRect& r) {
    // A page is painted from the top down: the rows above the change at hand are done. Once
    // they are a band of the box, they go to the server, which copies them while the rest is
    // painted; the page is then on the screen soon after its painting ends. A row sent is
    // painted again before the wait at the event's end (Flush) only under a later change,
    // which is sent after it.
    if (surface_ && !dirty_.isEmpty() && r.top() - dirty_.top() >= std::max(64, height() / 5)) {
        const QRect done =
            dirty_ & QRect(dirty_.left(), dirty_.top(), dirty_.width(), r.top() - dirty_.top());
        if (Send(done)) {
            dirty_.setTop(done.bottom() + 1);
            if (dirty_.height() <= 0) dirty_ = QRect();
            surface_->Flush(false);
        }
    }
    dirty_ |= r;
    if (std::exchange(putQueued_, true)) return;
    // After the event at hand, so that the pieces of one page go out as one image.
    QMetaObject::invokeMethod(this, &PictureBox::Put, Qt::QueuedConnection);
}

bool PictureBox::Send(const QRect& r) {
    int w = 0, h = 0;
    w16WindowPixels(hwnd_, &w, &h);
    size_t bytes = 0;
    const int file = w16WindowPixelFile(hwnd_, &bytes);
    return surface_->Put(file, bytes, w, h, r, w16WindowPixelStart(hwnd_));
}

void PictureBox::Put() {
    putQueued_ = false;
    if (!surface_) return;
    if (!dirty_.isEmpty() && !Send(dirty_)) {
        // No shared image of this size: paint through Qt from now on.
        QCoreApplication::instance()->removeNativeEventFilter(this);
        surface_.reset();
        setAttribute(Qt::WA_PaintOnScreen, false);
        dirty_ = QRect();
        update();
        return;
    }
    dirty_ = QRect();
    surface_->Flush();
    if (!std::exchange(painted_, true)) emit firstPainted();
}

bool PictureBox::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (surface_ && type == "xcb_generic_event_t") {
        const QRect r = surface_->Exposed(message);
        if (!r.isEmpty()) Note(r);
    }
    return false;
}

void PictureBox::paintEvent(QPaintEvent* event) {
    if (surface_) return Note(event->rect());
    pending_ = false;
    int w = 0, h = 0;
    const uint32_t* pixels = w16WindowPixels(hwnd_, &w, &h);
    QPainter painter(this);
    if (!pixels || w == 0 || h == 0) return;
    // Colour values hold red in the low byte: in memory R, G, B, unused, as RGBX8888 reads;
    // pixels shared with the X server hold it in bits 16-23.
    const bool shared = w16WindowPixelFile(hwnd_, nullptr) >= 0;
    const QImage image(reinterpret_cast<const uchar*>(pixels), w, h, w * 4,
                       shared ? QImage::Format_RGB32 : QImage::Format_RGBX8888);
    const QRect r = event->rect() & QRect(0, 0, w, h);
    painter.drawImage(r.topLeft(), image, r);
    if (!std::exchange(painted_, true)) emit firstPainted();
}

void PictureBox::resizeEvent(QResizeEvent*) {
    w16ResizeWindow(hwnd_, width(), height());
    emit resized();
}

void PictureBox::mousePressEvent(QMouseEvent* event) {
    setFocus();
    if (event->button() == Qt::LeftButton)
        emit clicked(event->position().toPoint(), event->modifiers() & Qt::ShiftModifier);
}

void PictureBox::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit doubleClicked(event->position().toPoint());
}

void PictureBox::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) emit dragged(event->position().toPoint());
}

void PictureBox::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit released(event->position().toPoint());
}

void PictureBox::wheelEvent(QWheelEvent* event) {
    // Three lines per notch of 120.
    wheelRemainder_ += event->angleDelta().y();
    const int notches = wheelRemainder_ / 120;
    wheelRemainder_ -= notches * 120;
    if (notches) emit wheelSteps(-notches * 3);
    // Sideways (a tilt wheel, a touchpad, or Shift with the wheel): half a page a notch.
    sidewaysRemainder_ += event->angleDelta().x();
    const int sideways = sidewaysRemainder_ / 120;
    sidewaysRemainder_ -= sideways * 120;
    if (sideways) emit sidewaysSteps(-sideways);
}

} // namespace lp
