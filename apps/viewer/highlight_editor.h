// Editing the highlight table: keyword, column, whole line or keyword only, and the colours,
// which are chosen with the colour dialog of LINEPANE. The highlights live in a table model of
// their own; the dialog only shows it.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <vector>

#include "document.h"

class QTableView;

namespace lp {

class HighlightModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { kKeyword, kColumn, kWhole, kWord, kBack, kText, kColumns };
    explicit HighlightModel(std::vector<Highlight> highlights, QObject* parent = nullptr);
    const std::vector<Highlight>& highlights() const { return highlights_; }
    void Add(const Highlight& h);
    void Remove(int row);
    void SetColor(int row, int column, uint32_t color);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    std::vector<Highlight> highlights_;
};

class HighlightEditor : public QDialog {
    Q_OBJECT
  public:
    HighlightEditor(uint16_t hwnd, const std::vector<Highlight>& highlights, QWidget* parent);
    std::vector<Highlight> highlights() const { return model_->highlights(); }
    HighlightModel* model() const { return model_; }

  private:
    void PickColor(const QModelIndex& index);
    uint16_t hwnd_;
    HighlightModel* model_;
    QTableView* table_;
};

} // namespace lp
