/*
 * Lists a tab's marked lines and acts on the ones picked. Fill builds the rows from the document's
 * marks and stores each mark's position in its row; the button handlers read that position back
 * and pass it to the tab or its document. Going to a mark and copying close the dialog, while
 * removing rebuilds the list and emits marksChanged.
 */
#include "marks_dialog.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "file_tab.h"
#include "linepane.h"
#include "local_text.h"
#include "source.h"

namespace lp {

MarksDialog::MarksDialog(FileTab& tab, QWidget* parent)
    : QDialog(parent), tab_(tab), list_(new QListWidget(this)) {
    setWindowTitle("Marks");
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setFont(QFont("DejaVu Sans Mono"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* go = buttons->addButton("&Go to", QDialogButtonBox::AcceptRole);
    QPushButton* copy =
        buttons->addButton("&Copy from first to last", QDialogButtonBox::ActionRole);
    QPushButton* remove = buttons->addButton("&Remove", QDialogButtonBox::ActionRole);
    // The accept role closes nothing by itself, as accepted() is not connected: GoToSelected calls
    // accept() once it has a row.
    connect(go, &QPushButton::clicked, this, &MarksDialog::GoToSelected);
    connect(copy, &QPushButton::clicked, this, &MarksDialog::CopySelected);
    connect(remove, &QPushButton::clicked, this, &MarksDialog::RemoveSelected);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListWidget::itemActivated, this, &MarksDialog::GoToSelected);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addWidget(buttons);
    resize(640, 360);
    Fill();
}

void MarksDialog::Fill() {
    list_->clear();
    const Document& doc = tab_.document();
    const bool lfEnds = doc.textMode() & LP_TEXT_LF;
    const SourceReader reader(doc.source());
    for (const int64_t p : doc.marks().positions()) {
        const auto line = doc.LineNumberOf(p);
        std::string text;
        // A failed read puts its error in the row, so the mark can still be picked and removed.
        if (const ReadResult read = ReadRange(reader, p, p, lfEnds, text); read.failed())
            text = "(" + read.error + ")";
        text = text.substr(0, 200);
        const QString where = line ? QString("line %1").arg(*line) : QString("byte %1").arg(p);
        auto* item = new QListWidgetItem(where.leftJustified(14) + Local(text), list_);
        item->setData(Qt::UserRole, qlonglong(p));
    }
    if (list_->count() > 0) list_->setCurrentRow(0);
}

void MarksDialog::GoToSelected() {
    const QListWidgetItem* item = list_->currentItem();
    if (!item) return;
    tab_.GoTo(item->data(Qt::UserRole).toLongLong(), true);
    accept();
}

void MarksDialog::RemoveSelected() {
    for (const QListWidgetItem* item : list_->selectedItems())
        tab_.document().RemoveMark(item->data(Qt::UserRole).toLongLong());
    // Only after the loop, since Fill clears the list and so deletes the items being read.
    Fill();
    emit marksChanged();
}

void MarksDialog::CopySelected() {
    // Selected marks at 500, 90 and 300 give 90 to 500, whatever their order; with none selected,
    // last stays 0 and nothing is copied.
    int64_t first = INT64_MAX, last = 0;
    for (const QListWidgetItem* item : list_->selectedItems()) {
        const int64_t p = item->data(Qt::UserRole).toLongLong();
        first = std::min(first, p);
        last = std::max(last, p);
    }
    if (last == 0) return;
    tab_.document().CopyLines(first, last);
    accept();
}

} // namespace lp
