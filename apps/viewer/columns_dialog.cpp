/*
 * Lets the user choose, order and size the columns in a table that is itself the only state. The
 * constructor fills one row per field, moving a row rebuilds the table from its own contents, and
 * the result is read back from the rows. Nothing is reported on a change: the caller asks for the
 * columns once the dialog is accepted.
 */
#include "columns_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "records.h"

namespace lp {

namespace {

// The table's column numbers, in the order of the header labels.
enum Column { kShown, kKey, kWidth };

} // namespace

ColumnsDialog::ColumnsDialog(const std::vector<std::string>& shown,
                             const std::vector<std::string>& keys, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Columns");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("The fields shown as columns, in this order (none: the lines "
                                 "as written). Width 0: as wide as the values.",
                                 this));
    table_ = new QTableWidget(0, 3, this);
    table_->setHorizontalHeaderLabels({"Shown", "Field", "Width"});
    table_->horizontalHeader()->setSectionResizeMode(kKey, QHeaderView::Stretch);
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(table_, 1);
    auto* buttons = new QHBoxLayout;
    // `by = by` makes a plain copy, as C++17 lambdas cannot capture a structured binding by name.
    for (const auto& [text, by] : {std::pair{"&Up", -1}, std::pair{"&Down", 1}}) {
        auto* b = new QPushButton(text, this);
        connect(b, &QPushButton::clicked, this, [this, by = by] { Move(by); });
        buttons->addWidget(b);
    }
    buttons->addStretch();
    layout->addLayout(buttons);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this);
    // An Apply button does not emit the box's accepted signal, so its click is connected itself.
    connect(box->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
    std::vector<std::string> listed;
    for (const std::string& spec : shown) {
        const ColumnSpec column = ReadColumnSpec(spec);
        AddRow(std::string(column.key), true, int(column.width));
        listed.emplace_back(column.key);
    }
    // Keys already listed as shown are left out, so that a field does not get a second, unchecked
    // row.
    for (const std::string& key : keys)
        if (std::find(listed.begin(), listed.end(), key) == listed.end()) AddRow(key, false, 0);
    resize(480, 420);
}

void ColumnsDialog::AddRow(const std::string& key, bool shown, int width) {
    const int row = table_->rowCount();
    table_->insertRow(row);
    auto* on = new QTableWidgetItem;
    on->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    on->setCheckState(shown ? Qt::Checked : Qt::Unchecked);
    table_->setItem(row, kShown, on);
    auto* name = new QTableWidgetItem(QString::fromStdString(key));
    // Without the editable flag the key cannot be typed over; it is read back from this cell as
    // the field's name.
    name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    table_->setItem(row, kKey, name);
    auto* spin = new QSpinBox(table_);
    // The range also clamps the value set next: a width of 1500 becomes 1000.
    spin->setRange(0, 1000);
    spin->setValue(width);
    table_->setCellWidget(row, kWidth, spin);
}

// Moves the current row by one step, -1 up or 1 down. With no current row (-1), or at the table's
// edge, nothing happens.
void ColumnsDialog::Move(int by) {
    const int row = table_->currentRow(), to = row + by;
    if (row < 0 || to < 0 || to >= table_->rowCount()) return;
    // The rows as they stand, two of them swapped, made again.
    struct Row {
        std::string key;
        bool shown;
        int width;
    };
    // Copied out in full first, because setting the row count to 0 deletes the items and spin
    // boxes they are read from.
    std::vector<Row> rows;
    for (int r = 0; r < table_->rowCount(); ++r)
        rows.push_back({table_->item(r, kKey)->text().toStdString(),
                        table_->item(r, kShown)->checkState() == Qt::Checked,
                        qobject_cast<QSpinBox*>(table_->cellWidget(r, kWidth))->value()});
    std::swap(rows[size_t(row)], rows[size_t(to)]);
    table_->setRowCount(0);
    for (const Row& r : rows) AddRow(r.key, r.shown, r.width);
    // The current row follows the moved field, so pressing the button again moves the same one
    // further.
    table_->setCurrentCell(to, kKey);
}

// The checked rows from top to bottom; none checked gives an empty list. A hidden row's width is
// not kept in the result.
std::vector<std::string> ColumnsDialog::Columns() const {
    std::vector<std::string> columns;
    for (int row = 0; row < table_->rowCount(); ++row) {
        if (table_->item(row, kShown)->checkState() != Qt::Checked) continue;
        const int width = qobject_cast<QSpinBox*>(table_->cellWidget(row, kWidth))->value();
        // A width of 0 is left out: "msg" with 60 gives "msg:60", with 0 just "msg".
        columns.push_back(table_->item(row, kKey)->text().toStdString() +
                          (width > 0 ? ":" + std::to_string(width) : ""));
    }
    return columns;
}

} // namespace lp
