// A picture of the log over time, above the match list: the lines in each stretch of time as
// bars, the matching lines of the match list among them in the search's colour, and a line
// where the page is. It appears at once from the first samples and sharpens as more come and
// as the line index counts; a click goes to the time clicked, a drag zooms in on the stretch
// of time it goes over (ZoomOut, on Backspace, back out).
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "time_histogram.h"

class QTimer;

namespace lp {

class Document;
class MatchList;

class TimeHistogramPane : public QWidget {
    Q_OBJECT
  public:
    // `document` is the tab's; `list` gives the match list shown (null: none).
    TimeHistogramPane(const Document& document, std::function<const MatchList*()> list,
                      QWidget* parent = nullptr);
    ~TimeHistogramPane() override;
    QSize sizeHint() const override { return {400, 80}; }

    // Builds the picture again from what is known now (the timer does it while shown).
    void Rebuild();
    const Histogram& histogram() const { return histogram_; }
    // Whether the samples are all in.
    bool Sampled() const;
    // The time at pixel column x.
    int64_t TimeAtX(int x) const;
    // The stretch shown: the zooms in, the last the one shown; none for the whole file.
    const std::vector<std::pair<int64_t, int64_t>>& zooms() const { return zooms_; }
    void ZoomIn(int64_t from, int64_t to);
    bool ZoomOut();
    // "09:00:00 to 09:05:00: about 1,234 lines, 56 matching" for the stretch shown.
    QString StretchText() const;

  signals:
    void chosen(int64_t ms);
    // The stretch shown changed (a zoom in or out), with its StretchText.
    void zoomed(const QString& text);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    const Document& document_;
    std::function<const MatchList*()> list_;
    std::unique_ptr<TimeSampler> sampler_;
    // A merge's sources each sampled on their own (their times on the merge's clock), drawn
    // stacked in their colours.
    std::vector<std::unique_ptr<TimeSampler>> sourceSamplers_;
    bool RebuildMerged();
    uint64_t generation_ = 0; // the document's file that the profile samples
    Histogram histogram_;
    std::unordered_map<uint64_t, uint64_t> lineAt_; // the line numbers of samples known so far
    QTimer* timer_;
    std::vector<std::pair<int64_t, int64_t>> zooms_;
    int dragFrom_ = -1, dragTo_ = -1; // the pixel columns a drag went over, while it goes
};

} // namespace lp
