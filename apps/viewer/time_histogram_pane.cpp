/*
 * Draws how many log lines fall in each stretch of time, with the match list's hits over them, and
 * turns clicks and drags into times. Data runs from the document through a sampler to Rebuild,
 * which makes a new histogram_ that painting, tooltips and pixel-to-time conversion read. Rebuild
 * tries the merge path first and goes on to the single-file path when that declines. It runs on
 * show, on each timer tick, after a zoom and when a sampler calls back, so it has to be cheap to
 * repeat. generation_ is shared by both paths and tells when the samplers belong to an earlier
 * file.
 */
#include "time_histogram_pane.h"

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "document.h"
#include "line_gutter.h"
#include "merge_cursor.h"
#include "merged_source.h"
#include "text_search.h"

namespace lp {

namespace {

constexpr int kLabelHeight = 14;       // the row of times below the bars
constexpr size_t kMostListed = 100000; // matches placed one by one; past it, every k-th
// Bounds the reading one rebuild can cause: at up to 64 KB a lookup, 1024 of them read at most 64
// MB.
constexpr size_t kLookupsPerRebuild = 1024;

} // namespace

// The document is held by reference, so it must outlive the pane. The timer is only set up here;
// showEvent starts it.
TimeHistogramPane::TimeHistogramPane(const Document& document,
                                     std::function<const MatchList*()> list, QWidget* parent)
    : QWidget(parent), document_(document), list_(std::move(list)), timer_(new QTimer(this)) {
    // Without tracking, Qt sends moves only while a button is down, and the tooltip would not
    // follow a plain hover.
    setMouseTracking(true);
    setMinimumHeight(48);
    timer_->setInterval(300);
    connect(timer_, &QTimer::timeout, this, &TimeHistogramPane::Rebuild);
}

TimeHistogramPane::~TimeHistogramPane() = default;

// A merge is done when the samplers of all its sources are. They are asked first because sampler_
// may be left from a single file shown earlier; RebuildMerged empties the list once the document
// is no merge. With no sampler at all the answer is false.
bool TimeHistogramPane::Sampled() const {
    if (!sourceSamplers_.empty())
        return std::all_of(sourceSamplers_.begin(), sourceSamplers_.end(),
                           [](const auto& s) { return s->Done(); });
    return sampler_ && sampler_->Done();
}

// Returns whether the document is a merge, not whether there was something to draw: true with an
// empty histogram still keeps Rebuild from taking the single-file path.
bool TimeHistogramPane::RebuildMerged() {
    const MergedFile* merged = MergedFileOf(document_.source().get());
    if (!merged) {
        sourceSamplers_.clear();
        return false;
    }
    const std::vector<MergeInput> inputs = merged->Inputs();
    // The samplers are kept from one rebuild to the next, since making them anew on each tick
    // would start the sampling over. A change in the number of inputs also covers the first call,
    // when the list is empty.
    if (sourceSamplers_.size() != inputs.size() || generation_ != document_.generation()) {
        generation_ = document_.generation();
        sourceSamplers_.clear();
        for (const MergeInput& input : inputs)
            sourceSamplers_.push_back(
                std::make_unique<TimeSampler>(input.source, input.stamps, [this] {
                    // Queued, so that Rebuild runs later from the event loop of the pane's own
                    // thread, whichever thread the sampler calls from.
                    QMetaObject::invokeMethod(this, &TimeHistogramPane::Rebuild,
                                              Qt::QueuedConnection);
                }));
    }
    // Each source's samples on the clock of the first, over the span of them all.
    MergeCursor clock(inputs);
    std::vector<std::vector<TimeSample>> samples;
    // The extremes stand for no sample yet: first stays above last until one sample has been seen,
    // which is what the test after the loop relies on.
    int64_t first = INT64_MAX, last = INT64_MIN;
    for (size_t i = 0; i < inputs.size(); ++i) {
        samples.push_back(sourceSamplers_[i]->Samples());
        for (TimeSample& sample : samples.back()) {
            // Goes through the instant, since the same wall time in two sources can be two
            // different moments. The result is the time the first source's clock showed at that
            // moment.
            sample.ms = clock.ToWall(0, clock.ToInstant(i, sample.ms));
            first = std::min(first, sample.ms);
            last = std::max(last, sample.ms);
        }
    }
    histogram_ = {};
    if (first > last) {
        update();
        return true;
    }
    const size_t buckets = size_t(std::max(width() / 3, 1));
    for (size_t i = 0; i < inputs.size(); ++i) {
        // The same span and bucket count go in for every source, so that bucket k means the same
        // stretch of time in each and the counts can be added by index.
        Histogram one = BuildHistogram(samples[i], sourceSamplers_[i]->size(), buckets, {}, {}, 1,
                                       std::pair{first, last});
        if (one.lines.empty()) one.lines.assign(histogram_.lines.size(), 0);
        if (histogram_.lines.empty()) {
            histogram_.first = one.first;
            histogram_.width = one.width;
            histogram_.last = one.last;
            histogram_.lines.assign(one.lines.size(), 0);
            histogram_.matches.assign(one.lines.size(), 0);
        }
        one.lines.resize(histogram_.lines.size(), 0);
        for (size_t k = 0; k < one.lines.size(); ++k) histogram_.lines[k] += one.lines[k];
        histogram_.sources.push_back(std::move(one.lines));
    }
    // The match list's lines by their records' times, on the same clock.
    if (const MatchList* list = list_ ? list_() : nullptr; list && list->Merged()) {
        const size_t n = list->Count();
        // With 250,000 matches the step is 2: 125,000 are placed and each counts for 2, so the
        // total stays about right. Below 200,000 the step is 1.
        const size_t step = std::max<size_t>(n / kMostListed, 1);
        for (size_t i = 0; i < n; i += step)
            if (const auto instant = list->EntryInstant(i))
                histogram_.matches[histogram_.BucketOf(clock.ToWall(0, *instant))] += double(step);
        // Line counts are estimates from samples and can fall short of the matches placed. A
        // bucket of about 3 lines with 5 matches is raised to 5, so that matches never outnumber
        // lines.
        for (size_t k = 0; k < histogram_.lines.size(); ++k)
            histogram_.lines[k] = std::max(histogram_.lines[k], histogram_.matches[k]);
    }
    update();
    return true;
}

void TimeHistogramPane::Rebuild() {
    if (RebuildMerged()) return;
    const auto& stamps = document_.stamps();
    if (!stamps) {
        sampler_.reset();
        histogram_ = {};
        update();
        return;
    }
    // A new file, or one that has grown by a tenth since it was sampled, is sampled again.
    const uint64_t size = uint64_t(std::max<int64_t>(document_.FileSize(), 0));
    // The fixed 65536 bytes keep a small, growing file from being sampled again at every few
    // lines. A file sampled at 1,000,000 bytes is sampled again once it is past 1,165,536.
    if (!sampler_ || generation_ != document_.generation() ||
        size > sampler_->size() + sampler_->size() / 10 + 65536) {
        generation_ = document_.generation();
        lineAt_.clear();
        sampler_ = std::make_unique<TimeSampler>(document_.source(), *stamps, [this] {
            QMetaObject::invokeMethod(this, &TimeHistogramPane::Rebuild, Qt::QueuedConnection);
        });
    }
    const std::vector<TimeSample> samples = sampler_->Samples();
    // A sample's line number reads up to a checkpoint's 64 KB of the file, and it holds once
    // known: each is looked up once, a bounded number a rebuild, as the line count gets there.
    size_t lookups = 0;
    for (const TimeSample& sample : samples) {
        // With 4,000 samples to look up, three rebuilds take 1024 each and a fourth the last 928.
        // A lookup without an answer counts too, and is tried again at the next rebuild.
        if (lookups == kLookupsPerRebuild) break;
        if (lineAt_.count(sample.position)) continue;
        ++lookups;
        if (const auto line = document_.LineNumberOf(int64_t(sample.position) + 1))
            lineAt_.emplace(sample.position, *line);
    }
    const LinesBetween exact = [this](uint64_t from, uint64_t to) -> std::optional<uint64_t> {
        const auto lineAt = [this](uint64_t position) -> std::optional<uint64_t> {
            if (position == 0) return 1;
            const auto known = lineAt_.find(position);
            if (known != lineAt_.end()) return known->second;
            return std::nullopt;
        };
        const auto a = lineAt(from), b = lineAt(to);
        if (!a || !b || *b < *a) return std::nullopt;
        return *b - *a;
    };
    std::vector<uint64_t> matches;
    double weight = 1;
    // A merge's listed lines have no places until they are chosen: not drawn over it.
    if (const MatchList* list = list_ ? list_() : nullptr; list && !list->Merged()) {
        const size_t n = list->Count();
        const size_t step = std::max<size_t>(n / kMostListed, 1);
        weight = double(step);
        for (size_t i = 0; i < n; i += step) matches.push_back(list->LineStart(i));
    }
    const auto zoom = zooms_.empty() ? std::nullopt : std::optional(zooms_.back());
    // One bucket for about three pixels: a pane 400 wide gets 133. The lower bound of 1 covers a
    // pane that has no width yet.
    histogram_ = BuildHistogram(samples, sampler_->size(), size_t(std::max(width() / 3, 1)), exact,
                                matches, weight, zoom, zoom.has_value());
    update();
}

// An empty or reversed stretch is ignored. Zooms stack up, and Rebuild comes before the signal
// because StretchText reads the new histogram.
void TimeHistogramPane::ZoomIn(int64_t from, int64_t to) {
    if (to <= from) return;
    zooms_.push_back({from, to});
    Rebuild();
    emit zoomed(StretchText());
}

// False tells the caller that the whole file was shown already and nothing changed.
bool TimeHistogramPane::ZoomOut() {
    if (zooms_.empty()) return false;
    zooms_.pop_back();
    Rebuild();
    emit zoomed(StretchText());
    return true;
}

QString TimeHistogramPane::StretchText() const {
    const Histogram& h = histogram_;
    if (h.lines.empty()) return {};
    double lines = 0, matches = 0;
    for (size_t i = 0; i < h.lines.size(); ++i) {
        // Added up as fractions and rounded once at the end: three buckets of 0.4 lines make about
        // 1 line, where rounding each would give 0.
        lines += h.lines[i];
        matches += h.matches[i];
    }
    // A fixed locale groups the digits as 1,234 whatever the user's settings are.
    const QLocale locale(QLocale::English);
    QString text = QString("%1 to %2: about %3 lines")
                       .arg(QString::fromStdString(TimeText(h.first)).left(19),
                            QString::fromStdString(TimeText(h.last)).left(19),
                            locale.toString(qlonglong(lines + 0.5)));
    if (matches > 0)
        text += QString(", %1 matching").arg(locale.toString(qlonglong(matches + 0.5)));
    return text;
}

int64_t TimeHistogramPane::TimeAtX(int x) const {
    if (histogram_.lines.empty()) return 0;
    const size_t n = histogram_.lines.size();
    // Maps a column to its bucket: with 400 pixels and 133 buckets, x = 200 gives 66. Columns
    // outside the pane, which a drag can reach, go to the first or last bucket. The time returned
    // is the bucket's start, so it is no finer than a bucket.
    const size_t i = std::min(size_t(std::max(x, 0)) * n / size_t(std::max(width(), 1)), n - 1);
    return histogram_.BucketStart(i);
}

void TimeHistogramPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    QFont small = font();
    small.setPixelSize(10);
    painter.setFont(small);
    const Histogram& h = histogram_;
    if (h.lines.empty()) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(rect(), Qt::AlignCenter,
                         document_.stamps() ? "sampling the file's times..."
                                            : "this file has no time stamps the viewer knows");
        return;
    }
    const int bars = height() - kLabelHeight;
    const size_t n = h.lines.size();
    // At least 1, so that the divisions below hold when every bucket is empty.
    const double most = std::max(*std::max_element(h.lines.begin(), h.lines.end()), 1.0);
    const double mostMatches = std::max(*std::max_element(h.matches.begin(), h.matches.end()), 1.0);
    const QColor lineColour(0x7A, 0x9C, 0xC6), matchColour(0xFF, 0x96, 0x28);
    // Left edge and width of a bucket's bar, one pixel short to leave a gap. At 400 pixels and 133
    // buckets, bucket 1 runs from 3 to 6 and is drawn 2 wide.
    const auto bucketX = [&](size_t i) {
        const int x0 = int(i * size_t(width()) / n), x1 = int((i + 1) * size_t(width()) / n);
        return std::pair{x0, std::max(x1 - x0 - 1, 1)};
    };
    for (size_t i = 0; i < n; ++i) {
        // A bar for what the tooltip counts: a stretch of about 0 lines has none.
        const double lines = std::round(h.lines[i]);
        // A stretch with lines gets at least one pixel: 5 lines against a highest bar of 1,000 on
        // 66 pixels would round to 0.
        const int lh = lines > 0 ? std::max(int(lines / most * bars + 0.5), 1) : 0;
        const auto [x, w] = bucketX(i);
        if (lh <= 0) continue;
        if (h.sources.empty()) {
            painter.fillRect(x, bars - lh, w, lh, lineColour);
            continue;
        }
        // A merge's bar: its sources' shares stacked, the first at the bottom.
        double below = 0;
        // Both edges of a share come from the running sum, so neighbours meet without gaps. Three
        // equal shares of a bar 10 high end at 3, 7 and 10. The stack can stay below the bar's
        // height where RebuildMerged raised the line count to the matches.
        for (size_t s = 0; s < h.sources.size(); ++s) {
            const int y0 = bars - int(below / h.lines[i] * lh + 0.5);
            below += h.sources[s][i];
            const int y1 = bars - int(below / h.lines[i] * lh + 0.5);
            if (y0 > y1) painter.fillRect(x, y1, w, y0 - y1, LineGutter::SourceColour(s));
        }
    }
    // Where the page is: over the lines, under the matches, so that a rare match there stays
    // in sight.
    if (const auto top = document_.TopTime()) {
        const double share = double(*top - h.first) / double(h.width * int64_t(n));
        // A page whose time lies outside the stretch shown has its marker held at the nearer edge.
        const int x = std::clamp(int(share * width()), 0, width() - 1);
        painter.fillRect(x, 0, 2, bars, QColor(0xD0, 0x20, 0x20));
    }
    // The matches among the lines, on the lines' scale; rare ones on a scale of their own up
    // to half the height, so that they show too, at least 3 pixels high and 2 wide.
    const double scale = mostMatches >= most / 10 ? bars / most : bars / 2 / mostMatches;
    for (size_t i = 0; i < n; ++i) {
        const double matches = std::round(h.matches[i]);
        const int mh = matches > 0 ? std::max(int(matches * scale + 0.5), 3) : 0;
        const auto [x, w] = bucketX(i);
        if (mh > 0) painter.fillRect(x, bars - mh, std::max(w, 2), mh, matchColour);
    }
    painter.setPen(palette().color(QPalette::Text));
    const QRect labels(2, bars, width() - 4, kLabelHeight);
    painter.drawText(labels, Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(TimeText(h.first)).left(19));
    // The true first and last times, not the buckets' edges.
    painter.drawText(labels, Qt::AlignRight | Qt::AlignVCenter,
                     QString::fromStdString(TimeText(h.last)).left(19));
    if (!Sampled()) painter.drawText(labels, Qt::AlignHCenter | Qt::AlignVCenter, "sampling...");
    // The stretch a drag goes over, shaded.
    if (dragFrom_ >= 0 && dragTo_ != dragFrom_)
        painter.fillRect(std::min(dragFrom_, dragTo_), 0, std::abs(dragTo_ - dragFrom_), bars,
                         QColor(0x30, 0x60, 0xC0, 0x50));
}

void TimeHistogramPane::mousePressEvent(QMouseEvent* event) {
    // No drag starts without a picture, since its columns would have no times. dragFrom_ stays -1
    // then, and the release is ignored.
    if (event->button() == Qt::LeftButton && !histogram_.lines.empty())
        dragFrom_ = dragTo_ = int(event->position().x());
}

void TimeHistogramPane::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || dragFrom_ < 0) return;
    const int from = std::min(dragFrom_, int(event->position().x())),
              to = std::max(dragFrom_, int(event->position().x()));
    // The drag ends before the signal or the zoom, so that whatever these set off finds no drag
    // under way.
    dragFrom_ = dragTo_ = -1;
    update();
    // A click goes to its time; a drag of a few pixels and more zooms in on what it went over.
    if (to - from < 4) return emit chosen(TimeAtX(to));
    // TimeAtX gives the start of a bucket, so one width is added to take in the last one. With
    // buckets of 10,000 ms, a drag from bucket 2 to bucket 5 covers 20,000 to 60,000 ms after the
    // start.
    ZoomIn(TimeAtX(from), TimeAtX(to) + histogram_.width);
}

void TimeHistogramPane::mouseMoveEvent(QMouseEvent* event) {
    if (dragFrom_ >= 0) {
        dragTo_ = int(event->position().x());
        update();
        return;
    }
    const Histogram& h = histogram_;
    if (h.lines.empty()) return;
    const size_t n = h.lines.size();
    const int x = int(event->position().x());
    // The same mapping as in TimeAtX; the two must stay alike for the tooltip to describe the
    // bucket a click goes to.
    const size_t i = std::min(size_t(std::max(x, 0)) * n / size_t(std::max(width(), 1)), n - 1);
    QString tip = QString("%1 to %2: about %3 lines")
                      .arg(QString::fromStdString(TimeText(h.BucketStart(i))).left(19),
                           QString::fromStdString(TimeText(h.BucketStart(i + 1))).left(19))
                      .arg(qlonglong(h.lines[i] + 0.5));
    if (h.matches[i] > 0) tip += QString(", %1 matching").arg(qlonglong(h.matches[i] + 0.5));
    QToolTip::showText(event->globalPosition().toPoint(), tip, this);
}

// Rebuilds at once rather than leave an old picture up until the first tick.
void TimeHistogramPane::showEvent(QShowEvent*) {
    Rebuild();
    timer_->start();
}

void TimeHistogramPane::hideEvent(QHideEvent*) {
    // A hidden pane stops polling; a sampler's callback can still rebuild it.
    timer_->stop();
}

} // namespace lp
