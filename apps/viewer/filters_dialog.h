// View > Filters: the tab's stack of filters, each "only" or "hide" with its test, applied in
// order; each can be switched off, moved up or down, or removed, and new ones added. Apply
// shows the tab's file through the stack.
#pragma once

#include <QDialog>
#include <vector>

#include "line_filters.h"

class QTableWidget;

namespace lp {

class FiltersDialog : public QDialog {
    Q_OBJECT
  public:
    FiltersDialog(std::vector<LineFilter> filters, QWidget* parent = nullptr);
    // The stack as the dialog holds it now.
    std::vector<LineFilter> Filters() const;
    QTableWidget* table() const { return table_; }

  private:
    void AddRow(const LineFilter& filter);
    void Move(int by);
    QTableWidget* table_;
};

} // namespace lp
