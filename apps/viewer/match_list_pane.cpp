#include "match_list_pane.h"

#include <QLabel>

#include "remote_grep.h"
#include <QListView>
#include <QLocale>
#include <QVBoxLayout>

namespace lp {

MatchListModel::MatchListModel(LineOf lineOf, QObject* parent)
    : QAbstractListModel(parent), lineOf_(std::move(lineOf)) {}

void MatchListModel::SetList(std::shared_ptr<MatchList> list) {
    beginResetModel();
    list_ = std::move(list);
    // The new list starts with no rows even if it has already found lines; the next Grow announces
    // them.
    rows_ = 0;
    endResetModel();
}

void MatchListModel::Grow() {
    if (!list_) return;
    const int count = int(std::min<size_t>(list_->Count(), INT32_MAX));
    if (count <= rows_) return;
    // A merge's new lines come in among the others at their times: every row may change.
    if (list_->Merged() && rows_ > 0) {
        beginResetModel();
        rows_ = count;
        endResetModel();
        return;
    }
    beginInsertRows({}, rows_, count - 1);
    rows_ = count;
    endInsertRows();
}

int MatchListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invalid root index has children.
    return parent.isValid() ? 0 : rows_;
}

QVariant MatchListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !list_ || index.row() < 0 || index.row() >= rows_) return {};
    const size_t row = size_t(index.row());
    // A merge's line by its source: its place in the merge is found only when it is chosen.
    QString head;
    if (list_->Merged()) {
        head = QString::fromStdString(list_->EntrySource(row));
    } else {
        const auto line = lineOf_ ? lineOf_(list_->LineStart(row)) : std::nullopt;
        head = line ? QString::number(*line) : QString("\u2026");
    }
    QString text = QString::fromUtf8(list_->EntryText(row));
    // One row a line: tabs and control bytes shown as spaces.
    for (QChar& c : text)
        if (c.unicode() < 0x20) c = ' ';
    return head + ":  " + text;
}

MatchListPane::MatchListPane(MatchListModel::LineOf lineOf, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new QLabel("No search", this);
    header_->setContentsMargins(4, 2, 4, 2);
    view_ = new QListView(this);
    // Rows of one height: the view never asks every row for its size.
    view_->setUniformItemSizes(true);
    view_->setFont(QFont("DejaVu Sans Mono"));
    model_ = new MatchListModel(std::move(lineOf), this);
    view_->setModel(model_);
    layout->addWidget(header_);
    layout->addWidget(view_, 1);
    const auto choose = [this](const QModelIndex& index) {
        // The list counts offsets from 0, the signal positions from 1: a line at offset 0 is sent
        // as position 1.
        if (index.isValid()) emit chosen(int64_t(model_->LineStart(index.row())) + 1);
    };
    connect(view_, &QListView::clicked, this, choose);
    connect(view_, &QListView::activated, this, choose);
}

MatchListPane::~MatchListPane() {
    Stop();
}

void MatchListPane::Start(std::shared_ptr<const Source> source,
                          std::shared_ptr<const Matcher> matcher, const SearchOptions& options) {
    Stop();
    pattern_ = QString::fromStdString(options.pattern);
    inverted_ = options.invert;
    // The scan tells of the lines it lists as they come, and of its end. A remote file's are
    // listed on its host where that can be.
    MatchList::Elsewhere atData = ListedAtData(source, options);
    model_->SetList(std::make_shared<MatchList>(
        std::move(source), std::move(matcher),
        [this] { QMetaObject::invokeMethod(this, &MatchListPane::Poll, Qt::QueuedConnection); },
        std::move(atData)));
    Poll();
}

void MatchListPane::Stop() {
    if (model_->list() && !model_->list()->Done()) {
        model_->list()->Cancel();
        Poll();
    }
}

bool MatchListPane::Extend(uint64_t size) {
    return model_->list() && model_->list()->Extend(size);
}

bool MatchListPane::Running() const {
    return model_->list() && !model_->list()->Done();
}

QString MatchListPane::Header() const {
    return header_->text();
}

void MatchListPane::Poll() {
    model_->Grow();
    const MatchList* list = model_->list();
    if (!list) return;
    const QLocale locale(QLocale::English);
    QString text = locale.toString(qulonglong(list->Count())) +
                   (inverted_ ? " lines without \"" : " matching lines of \"") + pattern_ + "\"";
    if (const uint64_t costly = list->TooComplex(); costly > 0)
        text += QString("   (%1 too complex for this pattern)")
                    .arg(locale.toString(qulonglong(costly)));
    if (!list->Done()) {
        const uint64_t size = std::max<uint64_t>(list->Size(), 1);
        text += QString("   scanning %1%").arg(list->Reached() * 100 / size);
    } else if (list->Failed()) {
        text += "   (the file could not be read to its end)";
    }
    if (const std::string way = list->Way(); list->Done() && !way.empty())
        text += QString::fromStdString("   (" + way + ")");
    header_->setText(text);
    emit grown();
}

} // namespace lp
