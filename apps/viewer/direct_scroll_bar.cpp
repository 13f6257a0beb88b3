#include "direct_scroll_bar.h"

#include <QGuiApplication>
#include <utility>

#include "x11_surface.h"

namespace lp {

DirectScrollBar::DirectScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        setAttribute(Qt::WA_DontCreateNativeAncestors);
        setAttribute(Qt::WA_NativeWindow);
    }
}

DirectScrollBar::~DirectScrollBar() = default;

QPaintEngine* DirectScrollBar::paintEngine() const {
    return surface_ ? nullptr : QScrollBar::paintEngine();
}

void DirectScrollBar::showEvent(QShowEvent* event) {
    QScrollBar::showEvent(event);
    if (std::exchange(triedDirect_, true)) return;
    surface_ = X11Surface::ForWidget(*this);
    if (surface_) setAttribute(Qt::WA_OpaquePaintEvent);
}

void DirectScrollBar::paintEvent(QPaintEvent* event) {
    // Painted into an image (its own, or a grab of the window): the bar's own painting.
    if (!surface_ || redirected(nullptr) || sharedPainter()) return QScrollBar::paintEvent(event);
    if (std::exchange(putQueued_, true)) return;
    // Rendered after the event at hand: a widget cannot be rendered inside its own paint.
    QMetaObject::invokeMethod(this, &DirectScrollBar::Put, Qt::QueuedConnection);
}

void DirectScrollBar::Put() {
    putQueued_ = false;
    if (!surface_ || !isVisible() || size().isEmpty()) return;
    if (image_.size() != size()) image_ = QImage(size(), QImage::Format_RGB32);
    render(&image_);
    surface_->PutImage(image_);
}

} // namespace lp
