// Go > Marks: the marked lines of the tab shown, numbered, with their text; a double click or
// Go to jumps to one, Remove takes marks away, and Copy puts the lines from the first selected
// mark to the end of the last on the clipboard.
#pragma once

#include <QDialog>
#include <cstdint>

class QListWidget;

namespace lp {

class FileTab;

class MarksDialog : public QDialog {
    Q_OBJECT
  public:
    explicit MarksDialog(FileTab& tab, QWidget* parent = nullptr);
    QListWidget* list() const { return list_; }

  signals:
    // The marks changed (one was removed): the window keeps them.
    void marksChanged();

  private:
    void Fill();
    void GoToSelected();
    void RemoveSelected();
    void CopySelected();

    FileTab& tab_;
    QListWidget* list_;
};

} // namespace lp
