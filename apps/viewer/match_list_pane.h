// The pane below the page that lists every line matching the current search, with its number
// and text, filled as the scan goes on. The list holds positions only; the model reads a row's
// text and number when the view shows the row.
#pragma once

#include <QAbstractListModel>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "text_search.h"

class QLabel;
class QListView;

namespace lp {

class MatchListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    using LineOf = std::function<std::optional<uint64_t>(uint64_t offset)>;
    MatchListModel(LineOf lineOf, QObject* parent);

    void SetList(std::shared_ptr<MatchList> list);
    // Takes in the lines the scan has found since the last call.
    void Grow();
    MatchList* list() const { return list_.get(); }
    uint64_t LineStart(int row) const { return list_ ? list_->LineStart(size_t(row)) : 0; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    LineOf lineOf_;
    std::shared_ptr<MatchList> list_;
    int rows_ = 0;
};

class MatchListPane : public QWidget {
    Q_OBJECT
  public:
    MatchListPane(MatchListModel::LineOf lineOf, QWidget* parent = nullptr);
    ~MatchListPane() override;

    // Lists the lines of the file that match, from its start; `options` are the search's (a
    // remote file's lines are listed on its host where grep can be told them).
    void Start(std::shared_ptr<const Source> source, std::shared_ptr<const Matcher> matcher,
               const SearchOptions& options);
    void Stop();
    // The file grew to `size`: the lines it gained are listed too, once the scan that runs is
    // done (false until then).
    bool Extend(uint64_t size);
    bool Running() const;
    QListView* view() const { return view_; }
    MatchListModel* model() const { return model_; }
    QString Header() const;

  signals:
    // An entry was clicked or Enter pressed on it: the real position of its line's start.
    void chosen(int64_t position);
    // The list took in more lines, or ended.
    void grown();

  private:
    void Poll();

    QLabel* header_;
    QListView* view_;
    MatchListModel* model_;
    QString pattern_;
    bool inverted_ = false;
};

} // namespace lp
