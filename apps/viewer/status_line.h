// A line of text in the status bar that keeps its size: the status changes with every move,
// and a label's size hint follows its text, so that each change had the status bar measured
// (the text shaped) and laid out again before it was painted. Plain text, cut at the right.
#pragma once

#include <QString>
#include <QWidget>

namespace lp {

class StatusLine final : public QWidget {
  public:
    explicit StatusLine(QWidget* parent);
    // Paints the line again only when the text changed.
    void setText(const QString& text);
    const QString& text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
};

} // namespace lp
