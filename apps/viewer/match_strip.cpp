/*
 * Draws the match list as marks on a narrow strip scaled to the file's size, and turns a click
 * back into a listed line. The list and the size are asked for anew at each paint and click, so
 * the strip keeps no pointer to a list that may be replaced.
 */
#include "match_strip.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "text_search.h"

namespace lp {

MatchStrip::MatchStrip(std::function<const MatchList*()> list, std::function<uint64_t()> size,
                       QWidget* parent)
    : QWidget(parent), list_(std::move(list)), size_(std::move(size)) {
    setFixedWidth(8);
    setToolTip("where the listed lines are: a click goes there");
}

void MatchStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const MatchList* list = list_();
    const uint64_t size = size_();
    if (!list || size == 0 || height() <= 0) return;
    const std::vector<bool> rows = list->Rows(size_t(height()), size);
    const QColor mark(0xFF, 0x96, 0x28); // the colour of the matches on the page
    for (int y = 0; y < height(); ++y)
        if (rows[size_t(y)]) painter.fillRect(1, y, width() - 2, 1, mark);
}

void MatchStrip::mousePressEvent(QMouseEvent* event) {
    const MatchList* list = list_();
    const uint64_t size = size_();
    if (!list || size == 0 || height() <= 0 || list->Count() == 0) return;
    // In a strip 400 pixels high, a click at y 100 in a file of 1,000,000 bytes gives 250,000. A
    // negative y is taken as 0, since the result is unsigned.
    const uint64_t at =
        uint64_t(double(std::max(event->position().y(), 0.0)) / height() * double(size));
    // The first listed line at or after the place, else the last one.
    size_t low = 0, high = list->Count();
    // A binary search, which needs the line starts in ascending order. With starts 100, 300 and
    // 700, a place of 250 ends at index 1; 800 ends at 3, past the last, and is brought back to 2
    // below.
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (list->LineStart(mid) < at)
            low = mid + 1;
        else
            high = mid;
    }
    emit chosen(list->LineStart(std::min(low, list->Count() - 1)));
}

} // namespace lp
