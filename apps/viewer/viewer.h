// The viewer's main window: plays the calling program of LINEPANE, turning keys, mouse, menus
// and dialogs into calls of its exports.
#pragma once

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "host_values.h"

class PictureBox;
class QLabel;
class QScrollBar;

using Highlight = lp::Highlight;

class Viewer : public QMainWindow {
    Q_OBJECT
  public:
    struct Options {
        int lineWidth = 0; // 0: the widest the page allows
        QString font = "DejaVu Sans Mono";
        int px = 16;
        QString highlights; // a highlight file to load
    };
    explicit Viewer(const Options& options, QWidget* parent = nullptr);
    ~Viewer() override;

    // Relates a file; false, with the reason in the status bar, when it cannot be shown.
    bool Open(const QString& path);
    uint16_t hwnd() const;
    PictureBox* picture() const { return picture_; }
    int lineWidth() const { return lineWidth_; }
    const std::vector<Highlight>& highlights() const { return highlights_; }
    void SetHighlights(std::vector<Highlight> highlights);
    bool LoadHighlights(const QString& path);
    void SaveHighlights(const QString& path);
    QString StatusText() const;
    // Why the last relate or move failed; empty when it did not.
    QString Message() const { return message_; }
    // The widest line width the window's page allows, and its lines.
    int LargestLineWidth() const;
    int PageLines() const;
    // Moves the page; each returns what the export returned.
    int32_t LineDown();
    int32_t LineUp();
    int32_t PageDown();
    int32_t PageUp();
    void Home();
    void End();
    void GoTo(int32_t position, bool exact);
    void ChooseFont();
    void ChooseColor(bool text);
    void CopyToClipboard();
    void CopyToFile(const QString& path);
    void MarkAt(QPoint at);
    void MarkLine(int16_t n);
    int32_t markPosition() const { return markPos_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void BuildMenus();
    void Resized();
    // Relates the file again at the same top line, keeping highlights, mark and shift.
    bool Rerelate(int lineWidth);
    int WidestLineWidth() const;
    void Report(int32_t status);
    void Refresh();
    void StoreHighlights();
    void WordAt(QPoint at);

    Options options_;
    PictureBox* picture_;
    QScrollBar* scroll_;
    QLabel* status_;
    QString path_, message_;
    int lineWidth_ = 0;
    int16_t horizValue_ = 0;
    int32_t lastClick_ = 0; // the position of the line clicked last: the far end of copies
    int32_t markPos_ = 0;
    std::vector<Highlight> highlights_;
};
