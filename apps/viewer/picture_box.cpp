#include "picture_box.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <map>
#include <utility>

#include "w16.h"

namespace {
// The window system has one change hook and one scroll hook; they reach each picture box
// through its window handle.
std::map<uint16_t, PictureBox*>& Boxes() {
    static std::map<uint16_t, PictureBox*> boxes;
    return boxes;
}
} // namespace

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(80, 40);
    // Sized when the layout gives the widget its size.
    hwnd_ = w16CreateWindow("PictureBox", 0, 0);
    Boxes()[hwnd_] = this;
    w16SetWindowChangeHook(&PictureBox::Changed, nullptr);
    w16SetWindowScrollHook(&PictureBox::Scrolled, nullptr);
}

PictureBox::~PictureBox() {
    Boxes().erase(hwnd_);
    if (Boxes().empty()) {
        w16SetWindowChangeHook(nullptr, nullptr);
        w16SetWindowScrollHook(nullptr, nullptr);
    }
    w16DestroyWindow(hwnd_);
}

void PictureBox::Changed(uint16_t hwnd, const RECT* r, void*) {
    auto it = Boxes().find(hwnd);
    if (it == Boxes().end()) return;
    PictureBox* self = it->second;
    self->pending_ = true;
    self->update(QRect(r->left, r->top, r->right - r->left, r->bottom - r->top));
}

void PictureBox::Scrolled(uint16_t hwnd, int dx, int dy, const RECT* r, void*) {
    auto it = Boxes().find(hwnd);
    if (it == Boxes().end()) return;
    PictureBox* self = it->second;
    const QRect area(r->left, r->top, r->right - r->left, r->bottom - r->top);
    // What is shown can be moved only when it is all painted; otherwise paint the area anew.
    if (self->pending_) {
        self->update(area);
    } else {
        self->scroll(dx, dy, area);
    }
}

void PictureBox::paintEvent(QPaintEvent* event) {
    pending_ = false;
    int w = 0, h = 0;
    const uint32_t* pixels = w16WindowPixels(hwnd_, &w, &h);
    QPainter painter(this);
    if (!pixels || w == 0 || h == 0) return;
    // Colour values hold red in the low byte: in memory R, G, B, unused, as RGBX8888 reads.
    const QImage image(reinterpret_cast<const uchar*>(pixels), w, h, w * 4,
                       QImage::Format_RGBX8888);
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

void PictureBox::wheelEvent(QWheelEvent* event) {
    // Three lines per notch of 120.
    wheelRemainder_ += event->angleDelta().y();
    const int notches = wheelRemainder_ / 120;
    wheelRemainder_ -= notches * 120;
    if (notches) emit wheelSteps(-notches * 3);
}
