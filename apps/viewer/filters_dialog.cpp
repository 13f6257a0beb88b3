/*
 * Lets the user edit a stack of line filters as rows of a table. The table itself is the only copy
 * of the stack: the constructor fills it through AddRow, the buttons change its rows, and Filters
 * reads the rows back into filters. Apply only closes the dialog as accepted, so the result has to
 * be fetched through Filters.
 */
#include "filters_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace lp {

namespace {

// The order must match the header labels and the column count of 3 given in the constructor.
enum Column { kOn, kKeep, kTest };

} // namespace

FiltersDialog::FiltersDialog(std::vector<LineFilter> filters, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Filters");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Applied in order: a text, a /regular expression/, or a field "
                                 "test (status >= 500, level = error, user ~ ^adm).",
                                 this));
    table_ = new QTableWidget(0, 3, this);
    table_->setHorizontalHeaderLabels({"On", "Lines", "Test"});
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    layout->addWidget(table_, 1);
    auto* buttons = new QHBoxLayout;
    const auto button = [&](const char* text, auto work) {
        auto* b = new QPushButton(text, this);
        connect(b, &QPushButton::clicked, this, work);
        buttons->addWidget(b);
    };
    button("&Add", [this] {
        AddRow({LineFilter::Keep::Only, ""});
        // AddRow appends, so the new row is the last one; its test cell opens for typing.
        table_->setCurrentCell(table_->rowCount() - 1, kTest);
        table_->editItem(table_->item(table_->rowCount() - 1, kTest));
    });
    button("&Remove", [this] {
        // The current row is -1 while no cell is current.
        if (table_->currentRow() >= 0) table_->removeRow(table_->currentRow());
    });
    button("&Up", [this] { Move(-1); });
    button("&Down", [this] { Move(1); });
    layout->addLayout(buttons);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this);
    // Apply has a role that the box's accepted signal does not cover, so the button itself is
    // connected.
    connect(box->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
    for (const LineFilter& filter : filters) AddRow(filter);
    resize(560, 320);
}

void FiltersDialog::AddRow(const LineFilter& filter) {
    const int row = table_->rowCount();
    table_->insertRow(row);
    auto* on = new QTableWidgetItem;
    // Without the editable flag the cell offers its check box but no text editing.
    on->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    on->setCheckState(filter.enabled ? Qt::Checked : Qt::Unchecked);
    table_->setItem(row, kOn, on);
    auto* keep = new QComboBox(table_);
    keep->addItems({"only", "hide"});
    // Index 0 is "only" and 1 is "hide"; Filters relies on the same order.
    keep->setCurrentIndex(filter.keep == LineFilter::Keep::Only ? 0 : 1);
    table_->setCellWidget(row, kKeep, keep);
    table_->setItem(row, kTest, new QTableWidgetItem(QString::fromStdString(filter.test)));
}

void FiltersDialog::Move(int by) {
    const int row = table_->currentRow(), to = row + by;
    // Nothing moves without a current row, above the first or below the last: from row 0, Up gives
    // -1.
    if (row < 0 || to < 0 || to >= table_->rowCount()) return;
    std::vector<LineFilter> filters = Filters();
    std::swap(filters[size_t(row)], filters[size_t(to)]);
    table_->setRowCount(0);
    for (const LineFilter& filter : filters) AddRow(filter);
    table_->setCurrentCell(to, kTest);
}

std::vector<LineFilter> FiltersDialog::Filters() const {
    std::vector<LineFilter> filters;
    for (int row = 0; row < table_->rowCount(); ++row) {
        const auto* keep = qobject_cast<QComboBox*>(table_->cellWidget(row, kKeep));
        const QTableWidgetItem* test = table_->item(row, kTest);
        // Trimming serves this check alone: a test of " error" is returned with its space.
        if (!test || test->text().trimmed().isEmpty()) continue; // an empty row is no filter
        filters.push_back(
            {keep && keep->currentIndex() == 1 ? LineFilter::Keep::Hide : LineFilter::Keep::Only,
             test->text().toStdString(), table_->item(row, kOn)->checkState() == Qt::Checked});
    }
    return filters;
}

} // namespace lp
