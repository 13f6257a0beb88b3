// Line numbers beside the page: the number of each line that begins on a page line, in rows
// as high as the page's lines.
#pragma once

#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

namespace lp {

class LineGutter : public QWidget {
    Q_OBJECT
  public:
    explicit LineGutter(QWidget* parent = nullptr);
    void SetNumbers(std::vector<std::optional<uint64_t>> numbers, int lineHeight);
    const std::vector<std::optional<uint64_t>>& numbers() const { return numbers_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<std::optional<uint64_t>> numbers_;
    int lineHeight_ = 16;
};

} // namespace lp
