// The viewer's main window: the widgets that show a Document and route keys, mouse, menus and
// dialogs to it.
#pragma once

#include <QMainWindow>
#include <QString>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

#include "commands.h"
#include "document.h"
#include "search_session.h"
#include "spool.h"
#include "text_search.h"

class QAction;
class QFileSystemWatcher;
class QLabel;
class QMenu;
class QSettings;
class QTimer;
class QScrollBar;
class QSplitter;

namespace lp {

class LineGutter;
class MatchListPane;
class PictureBox;
class SearchBar;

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
        int64_t column = 0;  // the page's first column (0: the lines' starts)
    };
    explicit Viewer(const Options& options, QWidget* parent = nullptr);
    ~Viewer() override;

    Document& document() { return *document_; }
    uint16_t hwnd() const;
    PictureBox* picture() const { return picture_; }
    // Relates a file; false, with the reason in the status bar, when it cannot be shown.
    bool Open(const QString& path);
    // The same for a name given as bytes (the command line's), which need not be UTF-8.
    bool OpenBytes(const std::string& path);
    // Shows what a pipe or a device (`input`, taken over) delivers, as it arrives: kept in a
    // private spool file, the page follows its end until it ends. `name` names it in the
    // status ("standard input").
    // With a compression, what is shown is the input decoded, from its start.
    void OpenPipe(int input, const QString& name, Compression compression = Compression::None);
    const Spool* spool() const { return spool_.get(); }
    QString StatusText() const;

    // Searches the file from the page's top line on (or back from it); the page moves to the
    // first matching line found, and the pane, when shown, lists every one.
    void Find(const SearchOptions& options, bool backward);
    // The next match after the page's top line, or the one before it.
    void FindNext(bool previous);
    // Stops a search that runs (the next match or the list); true when one ran.
    bool CancelSearch();
    bool Searching() const;
    // What the search did: progress, where it found, "not found", a wrap past an end.
    QString SearchStatus() const;
    // Whether a search or a line move waits for the file to be scanned.
    bool Busy() const;

    SearchBar* searchBar() const { return searchBar_; }
    MatchListPane* matchPane() const { return matchPane_; }
    LineGutter* gutter() const { return gutter_; }
    void ShowMatchList(bool show);
    void ShowLineNumbers(bool show);
    // Makes the line moves that keys, the wheel or the scroll bar queued, now; they are made
    // as one move, at most once a display frame, and before any other input.
    void MoveQueuedLines();
    // The page's character height in pixels: Ctrl+Plus, Ctrl+Minus and Ctrl+0.
    void SetFontPx(int px);
    int fontPx() const { return px_; }

    // What the window remembers between runs: its size, the panes, the search and the recent
    // files (the font and wrapping are options, read by the program). Once restored, they are
    // saved when the window closes.
    void RestoreSettings(QSettings& settings);
    void SaveSettings(QSettings& settings) const;
    const QStringList& recentFiles() const { return recent_; }
    const std::vector<Command>& commands() const { return commands_; }
    // Builds the menus now, if the first page has not already brought them (a snapshot).
    void BuildMenus();
    bool MenusBuilt() const { return menusBuilt_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Makes queued line moves before any other input is taken.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Shows what the document says: the status bar and the scroll bar.
    void Refresh();

    // Watches the file for writes, renames and cuts; a timer looks too, where no notice comes.
    void Watch(const QString& path);
    // Starts the scan for the next (or previous) match from file offset `from`.
    void StartFind(uint64_t from, bool backward);
    // Takes in what the search found once it is done, or shows how far it is: the scan calls
    // for it as it goes on.
    void PollFind();
    void SetSearchStatus(const QString& text);
    // Line moves queued by keys, the wheel or the scroll bar: made as one move once the
    // input that came with them is read, and at most once a display frame.
    void QueueLines(int64_t n);
    // Starts the match list over the file, or lists what it gained since.
    void StartMatchList();
    void KeepMatchListWithFile();
    // The selection becomes the primary selection, where the window system has one.
    void TakeSelection();
    // Puts a file at the head of File > Open recent.
    void Remember(const QString& path);
    // Takes in what the pipe delivered: the first page once a page of bytes has come, then the
    // growth, and the end.
    void TakeSpool();
    // The table of commands, built once; the menus, the keys and Help > Keys come from it.
    void MakeCommands();
    void ShowKeys();
    void ShowAbout();

    PictureBox* picture_;
    QFileSystemWatcher* watcher_;
    QTimer* poll_;
    bool followAtStart_ = false;
    QScrollBar* scroll_;
    QScrollBar* sideways_;
    QLabel* status_;
    QLabel* searchStatus_;
    LineGutter* gutter_;
    QSplitter* splitter_;
    MatchListPane* matchPane_;
    SearchBar* searchBar_;
    QTimer* moveTimer_;
    int64_t queuedLines_ = 0;
    std::chrono::steady_clock::time_point lastMove_{};
    std::unique_ptr<Document> document_;

    // The search: its pattern, its scan and the last match, apart from the widgets.
    SearchSession search_;
    std::unique_ptr<Spool> spool_;  // a pipe's bytes, while one is shown
    bool followSpool_ = false;      // the page follows it (a pipe, not a compressed file)
    QPoint pressedAt_;              // where the left button went down
    bool dragging_ = false;         // it moved far enough since to select
    uint64_t listedGeneration_ = 0; // the document's file that the match list lists
    uint64_t count_ = 0;            // digits typed before a command, as a pager takes them
    QString face_;
    int px_ = 16, startPx_ = 16;
    QStringList recent_; // newest first
    bool saveSettings_ = false;
    bool menusBuilt_ = false;
    std::array<QMenu*, 5> menus_{}; // File, Edit, View, Go, Help: titles first, filled later
    std::vector<Command> commands_;
    // View > Line ends and View > Encoding: the one in use is checked.
    std::array<QAction*, 2> lineEndActions_{}, encodingActions_{};
};

} // namespace lp
