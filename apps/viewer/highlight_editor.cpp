/*
 * Edits a table of highlights held in a Qt table model of its own, so the list passed in stays as
 * it was. Text and check box edits come from the view through setData, while colours take another
 * way: a double click leads to PickColor, which borrows the window's colours for the colour dialog
 * and hands the choice to SetColor. Each change is in the model at once; OK and Cancel differ only
 * in the dialog's result, and the edited list is read through highlights().
 */
#include "highlight_editor.h"

#include "w16.h"

#include <QColor>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "linepane.h"

namespace lp {

namespace {

// Colours hold red in the lowest byte, then green, then blue: 0x0000FF is pure red.
QColor ToQColor(uint32_t c) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Writes red first, as web colours do, so the bytes come out reversed: 0x0000FF gives "#ff0000".
// Each part is padded to two digits.
QString ColorName(uint32_t c) {
    return QString("#%1%2%3")
        .arg(c & 0xFF, 2, 16, QChar('0'))
        .arg((c >> 8) & 0xFF, 2, 16, QChar('0'))
        .arg((c >> 16) & 0xFF, 2, 16, QChar('0'));
}

} // namespace

HighlightModel::HighlightModel(std::vector<Highlight> highlights, QObject* parent)
    : QAbstractTableModel(parent), highlights_(std::move(highlights)) {}

void HighlightModel::Add(const Highlight& h) {
    const int row = int(highlights_.size());
    // The begin and end calls must enclose the change, or attached views lose track of the rows.
    // Both numbers are the new row's: with 3 highlights, row 3 is inserted.
    beginInsertRows({}, row, row);
    highlights_.push_back(h);
    endInsertRows();
}

void HighlightModel::Remove(int row) {
    if (row < 0 || row >= rowCount()) return;
    beginRemoveRows({}, row, row);
    highlights_.erase(highlights_.begin() + row);
    endRemoveRows();
}

void HighlightModel::SetColor(int row, int column, uint32_t color) {
    // The colour columns change only here, since setData refuses them.
    if (row < 0 || row >= rowCount() || (column != kBack && column != kText)) return;
    Highlight& h = highlights_[size_t(row)];
    (column == kBack ? h.back : h.text) = color;
    emit dataChanged(index(row, column), index(row, column));
}

int HighlightModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : int(highlights_.size());
}

int HighlightModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant HighlightModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Highlight& h = highlights_[size_t(index.row())];
    switch (index.column()) {
    case kKeyword:
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return QString::fromStdString(h.keyword);
        break;
    case kColumn:
        if (role == Qt::DisplayRole || role == Qt::EditRole) return int(h.column);
        break;
    case kWhole:
        if (role == Qt::CheckStateRole) return h.wholeLine ? Qt::Checked : Qt::Unchecked;
        break;
    case kWord:
        if (role == Qt::CheckStateRole) return h.wholeWord ? Qt::Checked : Qt::Unchecked;
        break;
    case kBack:
    case kText: {
        // A colour cell shows its code on a background of that same colour.
        const uint32_t c = index.column() == kBack ? h.back : h.text;
        if (role == Qt::DisplayRole) return ColorName(c);
        if (role == Qt::BackgroundRole) return ToQColor(c);
        break;
    }
    default:
        break;
    }
    return {};
}

bool HighlightModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= rowCount()) return false;
    Highlight& h = highlights_[size_t(index.row())];
    if (index.column() == kKeyword && role == Qt::EditRole) {
        // The limit counts bytes of UTF-8, not characters.
        h.keyword = value.toString().toStdString().substr(0, 255);
    } else if (index.column() == kColumn && role == Qt::EditRole) {
        // Clamped to what int16_t holds from 0 up: -5 becomes 0, which means anywhere, and 40000
        // becomes 32767. Input that is no number also gives 0.
        h.column = int16_t(std::clamp(value.toInt(), 0, 32767));
    } else if (index.column() == kWhole && role == Qt::CheckStateRole) {
        h.wholeLine = value.toInt() == Qt::Checked;
    } else if (index.column() == kWord && role == Qt::CheckStateRole) {
        h.wholeWord = value.toInt() == Qt::Checked;
    } else {
        return false;
    }
    // Reached only when a value was stored; the last branch above has already returned.
    emit dataChanged(index, index);
    return true;
}

QVariant HighlightModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // In the order of the Column enum, which indexes it.
    static const char* const kNames[] = {"Keyword",    "Column (0: anywhere)", "Whole line",
                                         "Whole word", "Background",           "Text"};
    return section >= 0 && section < kColumns ? kNames[section] : QVariant();
}

Qt::ItemFlags HighlightModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // The colour cells get neither flag, which leaves a double click on them free for PickColor.
    if (index.column() == kKeyword || index.column() == kColumn) f |= Qt::ItemIsEditable;
    if (index.column() == kWhole || index.column() == kWord) f |= Qt::ItemIsUserCheckable;
    return f;
}

HighlightEditor::HighlightEditor(uint16_t hwnd, const std::vector<Highlight>& highlights,
                                 QWidget* parent)
    : QDialog(parent), hwnd_(hwnd), model_(new HighlightModel(highlights, this)) {
    setWindowTitle("Highlights");
    table_ = new QTableView(this);
    table_->setModel(model_);
    table_->horizontalHeader()->setSectionResizeMode(HighlightModel::kKeyword,
                                                     QHeaderView::Stretch);
    connect(table_, &QTableView::doubleClicked, this, &HighlightEditor::PickColor);
    auto* add = new QPushButton("Add", this);
    auto* remove = new QPushButton("Remove", this);
    connect(add, &QPushButton::clicked, this, [this] {
        // The new row in view, its keyword's cell open for typing.
        model_->Add(Highlight{});
        const QModelIndex keyword = model_->index(model_->rowCount() - 1, HighlightModel::kKeyword);
        table_->scrollTo(keyword);
        table_->setCurrentIndex(keyword);
        table_->edit(keyword);
    });
    // With no current cell the row is -1, which Remove ignores.
    connect(remove, &QPushButton::clicked, this,
            [this] { model_->Remove(table_->currentIndex().row()); });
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

void HighlightEditor::PickColor(const QModelIndex& index) {
    const int column = index.column();
    // The signal comes for a double click on any cell, so the other columns are turned away here.
    if (column != HighlightModel::kBack && column != HighlightModel::kText) return;
    // The dialog starts on the window's colour: the cell's, for as long as it is open.
    const Highlight& h = model_->highlights()[size_t(index.row())];
    uint32_t fore = 0, back = 0;
    // Both colours are saved, as the next call overwrites one of them. For a text cell of 0x0000FF
    // in a window of 0 on 0xFFFFFF, the window has 0x0000FF on 0xFFFFFF while the dialog is open.
    w16GetWindowColors(hwnd_, &fore, &back);
    const bool text = column == HighlightModel::kText;
    w16SetWindowColors(hwnd_, text ? h.text : fore, text ? back : h.back);
    const int32_t c = SELECTPICCOLOR(hwnd_, text ? 1 : 0);
    // Restored before the answer is looked at, so the window gets its own colours back whether or
    // not one was chosen.
    w16SetWindowColors(hwnd_, fore, back);
    // An answer of -1 leaves the cell as it was.
    if (c != -1) model_->SetColor(index.row(), column, uint32_t(c));
}

} // namespace lp
