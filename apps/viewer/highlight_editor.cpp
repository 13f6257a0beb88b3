#include "highlight_editor.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "linepane.h"

namespace {

enum Column { kKeyword, kColumn, kWhole, kBack, kText };

QColor ToQColor(uint32_t c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

void ShowColor(QTableWidgetItem* item, uint32_t c) {
    item->setData(Qt::UserRole, c);
    item->setBackground(ToQColor(c));
    item->setText(QString("#%1").arg(c & 0xFF, 2, 16, QChar('0')) +
                  QString("%1").arg((c >> 8) & 0xFF, 2, 16, QChar('0')) +
                  QString("%1").arg((c >> 16) & 0xFF, 2, 16, QChar('0')));
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
}

} // namespace

HighlightEditor::HighlightEditor(uint16_t hwnd, const std::vector<Highlight>& highlights,
                                 QWidget* parent)
    : QDialog(parent), hwnd_(hwnd) {
    setWindowTitle("Highlights");
    table_ = new QTableWidget(0, 5, this);
    table_->setHorizontalHeaderLabels(
        {"Keyword", "Column (0: anywhere)", "Whole line", "Background", "Text"});
    table_->horizontalHeader()->setSectionResizeMode(kKeyword, QHeaderView::Stretch);
    for (const Highlight& h : highlights) AddRow(h);
    connect(table_, &QTableWidget::cellDoubleClicked, this, &HighlightEditor::PickColor);
    auto* add = new QPushButton("Add", this);
    auto* remove = new QPushButton("Remove", this);
    connect(add, &QPushButton::clicked, this, [this] { AddRow(Highlight{}); });
    connect(remove, &QPushButton::clicked, this,
            [this] { table_->removeRow(table_->currentRow()); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->addButton(add, QDialogButtonBox::ActionRole);
    buttons->addButton(remove, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addWidget(buttons);
    resize(640, 320);
}

void HighlightEditor::AddRow(const Highlight& h) {
    const int row = table_->rowCount();
    table_->insertRow(row);
    table_->setItem(row, kKeyword, new QTableWidgetItem(QString::fromStdString(h.keyword)));
    auto* column = new QSpinBox(table_);
    column->setRange(0, 32767);
    column->setValue(h.column);
    table_->setCellWidget(row, kColumn, column);
    auto* whole = new QCheckBox(table_);
    whole->setChecked(h.wholeLine);
    table_->setCellWidget(row, kWhole, whole);
    auto *back = new QTableWidgetItem, *text = new QTableWidgetItem;
    ShowColor(back, h.back);
    ShowColor(text, h.text);
    table_->setItem(row, kBack, back);
    table_->setItem(row, kText, text);
}

void HighlightEditor::PickColor(int row, int column) {
    if (column != kBack && column != kText) return;
    const int32_t c = SELECTPICCOLOR(hwnd_, column == kText ? 1 : 0);
    if (c != -1) ShowColor(table_->item(row, column), uint32_t(c));
}

std::vector<Highlight> HighlightEditor::highlights() const {
    std::vector<Highlight> out;
    for (int row = 0; row < table_->rowCount(); ++row) {
        Highlight h;
        h.keyword = table_->item(row, kKeyword)->text().toStdString();
        h.column = int16_t(static_cast<QSpinBox*>(table_->cellWidget(row, kColumn))->value());
        h.wholeLine = static_cast<QCheckBox*>(table_->cellWidget(row, kWhole))->isChecked();
        h.back = table_->item(row, kBack)->data(Qt::UserRole).toUInt();
        h.text = table_->item(row, kText)->data(Qt::UserRole).toUInt();
        out.push_back(h);
    }
    return out;
}
