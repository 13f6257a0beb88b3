/*
 * Paints one line of plain text at a size taken from the font, so that a new text asks for a
 * repaint but not for a new layout.
 */
#include "status_line.h"

#include <QPainter>

namespace lp {

namespace {

constexpr int kMargin = 2;

} // namespace

StatusLine::StatusLine(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StatusLine::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    update();
}

QSize StatusLine::sizeHint() const {
    // A font 15 pixels high gives 4 by 17, whatever the text.
    return {kMargin * 2, fontMetrics().height() + kMargin};
}

void StatusLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect().adjusted(kMargin, 0, -kMargin, 0),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

} // namespace lp
