#include "line_gutter.h"

#include <QPainter>

namespace lp {

LineGutter::LineGutter(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LineGutter::SetNumbers(std::vector<std::optional<uint64_t>> numbers, int lineHeight) {
    if (numbers == numbers_ && lineHeight == lineHeight_) return;
    numbers_ = std::move(numbers);
    lineHeight_ = std::max(lineHeight, 1);
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(std::max(6, lineHeight_ * 3 / 4));
    setFont(font);
    // Wide enough for the largest number shown, and at least for five digits, so that the
    // page does not move at every tenfold.
    uint64_t largest = 0;
    for (const auto& n : numbers_) largest = std::max(largest, n.value_or(0));
    const int digits = std::max<int>(5, int(QString::number(largest).size()));
    setFixedWidth(QFontMetrics(font).horizontalAdvance('0') * digits + 10);
    update();
}

void LineGutter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    for (size_t i = 0; i < numbers_.size(); ++i) {
        if (!numbers_[i]) continue;
        const QRect row(0, int(i) * lineHeight_, width() - 5, lineHeight_);
        painter.drawText(row, Qt::AlignRight | Qt::AlignVCenter, QString::number(*numbers_[i]));
    }
}

} // namespace lp
