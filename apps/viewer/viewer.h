// The viewer's main window: the widgets that show a Document and route keys, mouse, menus and
// dialogs to it.
#pragma once

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>

#include "document.h"

class PictureBox;
class QLabel;
class QScrollBar;

class Viewer : public QMainWindow {
    Q_OBJECT
  public:
    struct Options {
        int lineWidth = 0; // 0: the widest the page allows
        QString font = "DejaVu Sans Mono";
        int px = 16;
        QString highlights; // a highlight file to load
        // What the files hold; unset, it is judged from each file's start.
        std::optional<lp::LineEnds> lineEnds;
        std::optional<lp::Encoding> encoding;
        bool wrap = false;   // long lines go on over several page lines, else they are cut
        bool follow = false; // follow mode from the start
    };
    explicit Viewer(const Options& options, QWidget* parent = nullptr);
    ~Viewer() override;

    Document& document() { return *document_; }
    uint16_t hwnd() const;
    PictureBox* picture() const { return picture_; }
    // Relates a file; false, with the reason in the status bar, when it cannot be shown.
    bool Open(const QString& path);
    QString StatusText() const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void BuildMenus();
    // Shows what the document says: the status bar and the scroll bar.
    void Refresh();

    // Watches the file for writes, renames and cuts; a timer looks too, where no notice comes.
    void Watch(const QString& path);

    PictureBox* picture_;
    class QFileSystemWatcher* watcher_;
    class QTimer* poll_;
    bool followAtStart_ = false;
    QScrollBar* scroll_;
    QLabel* status_;
    std::unique_ptr<Document> document_;
};
