// A strip beside the scroll bar that marks where the lines of the match list lie in the file:
// one mark a pixel row, for a file of any size, drawn as the list fills. A click goes to the
// first listed line at or after the place.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

namespace lp {

class MatchList;

class MatchStrip : public QWidget {
    Q_OBJECT
  public:
    // `list` gives the list shown (null: none), `size` the file's size.
    MatchStrip(std::function<const MatchList*()> list, std::function<uint64_t()> size,
               QWidget* parent = nullptr);
    QSize sizeHint() const override { return {8, 100}; }

  signals:
    // The start of the line clicked to (a file offset).
    void chosen(uint64_t lineStart);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    std::function<const MatchList*()> list_;
    std::function<uint64_t()> size_;
};

} // namespace lp
