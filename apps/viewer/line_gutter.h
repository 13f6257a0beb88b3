// Beside the page: the number of each line that begins on a page line, in a merge its
// source's short name in the source's colour, and the marks: a sign on a marked line, a
// named mark's letter, on a tinted row; in rows as high as the page's lines.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lp {

class LineGutter : public QWidget {
    Q_OBJECT
  public:
    explicit LineGutter(QWidget* parent = nullptr);
    // No numbers (an empty list) shows no number column; no sources, no source column.
    void SetNumbers(std::vector<std::optional<uint64_t>> numbers, int lineHeight);
    void SetSources(std::vector<std::optional<size_t>> sources, std::vector<std::string> names);
    const std::vector<std::optional<uint64_t>>& numbers() const { return numbers_; }
    const std::vector<std::optional<size_t>>& sources() const { return sources_; }
    // Each row's mark: empty for none, else what it shows (a sign, a mark's letters). No
    // marks in the file (`column` false): no mark column.
    void SetMarks(std::vector<QString> marks, bool column);
    const std::vector<QString>& marks() const { return marks_; }
    static QColor MarkTint();
    // The colour source `source` of a merge is drawn in, in the gutter and wherever it is
    // named.
    static QColor SourceColour(size_t source);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void Fit();
    std::vector<std::optional<uint64_t>> numbers_;
    std::vector<std::optional<size_t>> sources_;
    std::vector<std::string> names_;
    std::vector<QString> marks_;
    bool markColumn_ = false;
    int lineHeight_ = 16;
    int namesWidth_ = 0, numbersWidth_ = 0, marksWidth_ = 0;
};

} // namespace lp
