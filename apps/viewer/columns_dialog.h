// View > Columns: the fields a file of records shows as columns. Each key met in the file is a
// row: shown or hidden, moved up or down (the columns' order), and given a width (auto: its
// values'). The result is the columns as --columns takes them ("ts,level,msg:60").
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QTableWidget;

namespace lp {

class ColumnsDialog : public QDialog {
    Q_OBJECT
  public:
    // The columns shown now (in order, with their widths) first, then the other keys.
    ColumnsDialog(const std::vector<std::string>& shown, const std::vector<std::string>& keys,
                  QWidget* parent = nullptr);
    std::vector<std::string> Columns() const;
    QTableWidget* table() const { return table_; }
    void Move(int by);

  private:
    void AddRow(const std::string& key, bool shown, int width);
    QTableWidget* table_;
};

} // namespace lp
