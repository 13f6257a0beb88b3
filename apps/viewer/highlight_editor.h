// Editing the highlight table: keyword, column, whole line or keyword only, and the colours,
// which are chosen with the colour dialog of LINEPANE.
#pragma once

#include <QDialog>
#include <vector>

#include "viewer.h"

class QTableWidget;

class HighlightEditor : public QDialog {
    Q_OBJECT
  public:
    HighlightEditor(uint16_t hwnd, const std::vector<Highlight>& highlights, QWidget* parent);
    std::vector<Highlight> highlights() const;

  private:
    void AddRow(const Highlight& h);
    void PickColor(int row, int column);
    uint16_t hwnd_;
    QTableWidget* table_;
};
