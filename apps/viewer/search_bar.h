// The bar below the page where a search's pattern is typed, as a pager's prompt is: the pattern
// with its history, toggles for regular expressions, the case of letters and whole words, and
// what the search is doing.
#pragma once

#include <QStringList>
#include <QWidget>

#include "text_search.h"

class QLabel;
class QLineEdit;
class QToolButton;

namespace lp {

class SearchBar : public QWidget {
    Q_OBJECT
  public:
    explicit SearchBar(QWidget* parent = nullptr);

    // Shows the bar with the pattern selected, for a search in the direction given.
    void Begin(bool backward);
    // Shows it for a pager's &: the lines that hold the pattern are the only ones shown.
    void BeginFilter();
    bool filtering() const { return filter_; }
    SearchOptions options() const;
    bool backward() const { return backward_; }
    void SetOptions(const SearchOptions& options);
    QStringList history() const { return history_; }
    void SetHistory(const QStringList& history);
    QLineEdit* edit() const { return edit_; }

  signals:
    // Enter: search for the pattern.
    void search(const SearchOptions& options, bool backward);
    // Enter after BeginFilter: show only the lines that hold the pattern (empty: all lines).
    void filter(const SearchOptions& options);
    // Esc: stop what runs, or leave the bar.
    void cancel();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Remember(const QString& pattern);

    QLineEdit* edit_;
    QToolButton *regex_, *caseSensitive_, *word_;
    QLabel* prompt_;
    QStringList history_; // newest first
    int historyAt_ = -1;  // the entry shown while walking the history with Up and Down
    bool backward_ = false;
    bool filter_ = false;
};

} // namespace lp
