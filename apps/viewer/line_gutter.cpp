#include "line_gutter.h"

#include <QPainter>
#include <array>

namespace lp {

namespace {

// Source names are cut to this many characters: the column stays narrow.
constexpr int kNameChars = 12;

QString ShortName(const std::string& name) {
    QString text = QString::fromStdString(name);
    return text.size() > kNameChars ? text.left(kNameChars - 1) + QChar(0x2026) : text;
}

} // namespace

LineGutter::LineGutter(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor LineGutter::SourceColour(size_t source) {
    // Hues apart from one another, dark enough to read on a light window.
    static const std::array<QColor, 8> colours = {
        QColor(0x1f, 0x5f, 0xb4), QColor(0xb4, 0x3c, 0x1e), QColor(0x2a, 0x8a, 0x2a),
        QColor(0x8a, 0x2a, 0x9a), QColor(0xa0, 0x70, 0x00), QColor(0x00, 0x80, 0x80),
        QColor(0xc0, 0x20, 0x70), QColor(0x60, 0x60, 0x60)};
    return colours[source % colours.size()];
}

void LineGutter::SetNumbers(std::vector<std::optional<uint64_t>> numbers, int lineHeight) {
    if (numbers == numbers_ && lineHeight == lineHeight_) return;
    numbers_ = std::move(numbers);
    lineHeight_ = std::max(lineHeight, 1);
    Fit();
}

void LineGutter::SetSources(std::vector<std::optional<size_t>> sources,
                            std::vector<std::string> names) {
    if (sources == sources_ && names == names_) return;
    sources_ = std::move(sources);
    names_ = std::move(names);
    Fit();
}

void LineGutter::SetMarks(std::vector<QString> marks, bool column) {
    if (marks == marks_ && column == markColumn_) return;
    marks_ = std::move(marks);
    markColumn_ = column;
    Fit();
}

QColor LineGutter::MarkTint() {
    return QColor(0xff, 0xe8, 0xa0);
}

void LineGutter::Fit() {
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(std::max(6, lineHeight_ * 3 / 4));
    setFont(font);
    const QFontMetrics metrics(font);
    // Numbers wide enough for the largest shown, and at least for five digits, so that the
    // page does not move at every tenfold; names as wide as the longest source's.
    numbersWidth_ = 0;
    if (!numbers_.empty()) {
        uint64_t largest = 0;
        for (const auto& n : numbers_) largest = std::max(largest, n.value_or(0));
        const int digits = std::max<int>(5, int(QString::number(largest).size()));
        numbersWidth_ = metrics.horizontalAdvance('0') * digits + 10;
    }
    namesWidth_ = 0;
    if (!sources_.empty())
        for (const std::string& name : names_)
            namesWidth_ = std::max(namesWidth_, metrics.horizontalAdvance(ShortName(name)) + 8);
    marksWidth_ = markColumn_ ? metrics.horizontalAdvance("MM") + 6 : 0;
    setFixedWidth(std::max(marksWidth_ + numbersWidth_ + namesWidth_, 1));
    update();
}

void LineGutter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    // The marks first, at the left: a marked row tinted, its sign or its mark's letters.
    for (size_t i = 0; i < marks_.size() && marksWidth_ > 0; ++i) {
        if (marks_[i].isEmpty()) continue;
        const QRect row(0, int(i) * lineHeight_, width(), lineHeight_);
        painter.fillRect(row, MarkTint());
        painter.setPen(QColor(0x90, 0x50, 0x00));
        painter.drawText(QRect(2, row.top(), marksWidth_ - 4, lineHeight_), Qt::AlignCenter,
                         marks_[i]);
    }
    for (size_t i = 0; i < sources_.size(); ++i) {
        if (!sources_[i] || *sources_[i] >= names_.size()) continue;
        const QRect row(marksWidth_ + 4, int(i) * lineHeight_, namesWidth_ - 4, lineHeight_);
        painter.setPen(SourceColour(*sources_[i]));
        painter.drawText(row, Qt::AlignLeft | Qt::AlignVCenter, ShortName(names_[*sources_[i]]));
    }
    painter.setPen(palette().color(QPalette::PlaceholderText));
    for (size_t i = 0; i < numbers_.size(); ++i) {
        if (!numbers_[i]) continue;
        const QRect row(marksWidth_ + namesWidth_, int(i) * lineHeight_, numbersWidth_ - 5,
                        lineHeight_);
        painter.drawText(row, Qt::AlignRight | Qt::AlignVCenter, QString::number(*numbers_[i]));
    }
}

} // namespace lp
