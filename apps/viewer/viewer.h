// The viewer's main window: a tab for each file shown (the tab bar appears with the second),
// the search bar, the status bar and the menus, which route keys, menus and dialogs to the tab
// shown.
#pragma once

#include <QMainWindow>
#include <QSettings>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

#include "commands.h"
#include "document.h"
#include "file_tab.h"
#include "line_filters.h"
#include "move_pacing.h"
#include "ssh_connection.h"
#include "text_search.h"

class QAction;
class QLabel;
class QMenu;
class QTabWidget;
class QTimer;

namespace lp {

class LineGutter;
class LineKeys;
class MatchListPane;
class PictureBox;
class SearchBar;
class StatusLine;

class Viewer : public QMainWindow {
    Q_OBJECT
  public:
    struct Options {
        int lineWidth = 0; // 0: the widest the page allows
        QString font = "DejaVu Sans Mono";
        int px = 16;
        QString highlights;                    // a highlight file to load
        std::vector<Highlight> highlightLines; // or highlights read from lines of text
        // What the files hold; unset, it is judged from each file's start.
        std::optional<lp::LineEnds> lineEnds;
        std::optional<lp::Encoding> encoding;
        bool wrap = false;     // long lines go on over several page lines, else they are cut
        bool follow = false;   // follow mode from the start
        int64_t column = 0;    // the page's first column (0: the lines' starts)
        uint64_t spoolMax = 0; // what a spool may take (0: its default)
        // Files on other machines: the ssh configuration (empty: ~/.ssh/config), and whether
        // a host key known_hosts lacks is taken without asking (--snapshot never asks).
        std::string sshConfig;
        bool acceptNewHostKey = false;
        bool askHostKeys = true;
    };
    explicit Viewer(const Options& options, QWidget* parent = nullptr);
    // What a tab's document is made with, of the options of the run.
    static Document::Options DocumentOptions(const Options& options);
    // Whether a face and size are a picture box's own (then no font is set on a tab's window).
    static bool WindowDefaultFont(const QString& face, int px);
    ~Viewer() override;

    // The tab shown, and what it shows.
    FileTab& tab() const;
    Document& document() { return tab().document(); }
    uint16_t hwnd() const { return tab().hwnd(); }
    PictureBox* picture() const { return tab().picture(); }
    int TabCount() const;
    int CurrentTab() const;
    void ShowTab(int index);
    // Closes a tab; the last one closes the window.
    void CloseTab(int index);
    // Relates a file, in a tab of its own unless the tab shown shows nothing yet (a file shown
    // already: its tab comes to the front). False, with the reason in the status bar, when it
    // cannot be shown; the tab made for it goes again.
    bool Open(const QString& path);
    // The same for a name given as bytes (the command line's), which need not be UTF-8.
    bool OpenBytes(const std::string& path);
    // Why the last Open that failed failed.
    const std::string& OpenFailure() const { return openFailure_; }
    // Shows what a pipe or a device (`input`, taken over) delivers, as it arrives, in a tab as
    // Open does: kept in a private spool file, the page follows its end until it ends. `name`
    // names it in the status ("standard input").
    // With a compression, what is shown is the input decoded, from its start.
    void OpenPipe(int input, const QString& name, Compression compression = Compression::None);
    // The journal's entries written as lines into a pipe, shown as pipes are; its writer lasts
    // as long as the viewer (following, it writes what comes). False, with the reason in
    // `error`, when it cannot be read.
    bool OpenJournal(const JournalOptions& options, std::string* error);
    // A FIFO by its path: opened in the background, as its open waits for a writer.
    void OpenFifo(const std::string& path, const QString& name);
    // A source made ready (a merge), in a tab of its own.
    void OpenMade(std::shared_ptr<Source> source, const QString& name);
    const Spool* spool() const { return tab().spool(); }
    QString StatusText() const { return tab().StatusText(); }

    // Searches the file from the page's top line on (or back from it); the page moves to the
    // first matching line found, and the pane, when shown, lists every one.
    void Find(const SearchOptions& options, bool backward);
    // The next match after the page's top line, or the one before it.
    void FindNext(bool previous);
    // Stops a search that runs (the next match or the list); true when one ran.
    bool CancelSearch() { return tab().CancelSearch(); }
    // A pager's &: the tab's file shown through one more "only" filter, the one the last &
    // made replaced (an empty pattern takes it away).
    bool SetPagerFilter(const SearchOptions& options);
    // H: `text` (else the selection, else the search's pattern, else one asked for) coloured
    // wherever it stands, in the first colour of a palette no highlight takes yet.
    bool HighlightText(std::string text);
    // v: the file in $VISUAL (else $EDITOR, else vi) at the top line; false, said in the
    // status, when there is no file to edit or the editor cannot be started.
    bool OpenInEditor();
    // The first key of a pager's pair waiting for the second (-, m, ', :), or none.
    QChar pendingPrefix() const { return prefix_; }
    bool Searching() const { return tab().Searching(); }
    // What the search did: progress, where it found, "not found", a wrap past an end.
    QString SearchStatus() const { return tab().SearchStatus(); }
    // Whether a search or a line move waits for the file to be scanned.
    bool Busy() const { return tab().Busy(); }

    SearchBar* searchBar() const { return searchBar_; }
    MatchListPane* matchPane() const { return tab().matchPane(); }
    LineGutter* gutter() const { return tab().gutter(); }
    // The panes go with the window: every tab shows them or none.
    void ShowMatchList(bool show);
    void ShowLineNumbers(bool show);
    void ShowSourceColumn(bool show);
    // The files of every tab merged by time into a tab of its own; false, with the status
    // saying why, when fewer than two can be (a file without time stamps is named).
    bool MergeTabs();
    // Sessions: every tab's file (a plain file, a merge's files), its place, search, filters,
    // columns and marks, kept under a name (letters, digits, . _ -) in the settings' folder,
    // and brought back in tabs of their own. False, with the status saying why, when the name
    // is none or the session cannot be written or read.
    bool SaveSession(const QString& name);
    bool RestoreSession(const QString& name);
    QString SessionFile(const QString& name) const;
    // The session the window keeps when it closes (--session NAME); none: "last", when the
    // user asked for the last session to come back at a plain start.
    void KeepSession(const QString& name) { sessionName_ = name; }
    bool RestoresLastSession() const { return restoreLast_; }
    // View > Columns: asks for the fields, the keys met offered.
    void AskColumns();
    // The tab's file shown through the filters (none: the file itself again); false, with the
    // status saying why, when a filter cannot be read.
    bool SetFilters(const std::vector<LineFilter>& filters);
    // The filters the tab's file is shown through.
    std::vector<LineFilter> Filters() const;
    // The tab's file's records as the fields at `columns` (none: as they are written), through
    // its filters; false, with the status saying why, when that cannot be.
    bool SetColumns(const std::vector<std::string>& columns);
    std::vector<std::string> Columns() const;
    // The tab's stamps shown in `zone` ("UTC", "local", "Europe/Berlin"; none: as written).
    bool SetZone(const std::string& zone);
    std::string Zone() const;
    // The zone the tab's stamps without one were written in (empty: the local zone); false,
    // said in the status, for a zone the tz database has not.
    bool SetFileZone(const std::string& zone);
    // Whether a new tab takes the wrapping and the column shift of the tab shown (else it
    // starts as the window started).
    void SetCarryOver(bool carry);
    bool carryOver() const { return carryOver_; }
    // The picture of the log over time, above the match list.
    void ShowHistogram(bool show);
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
    // The marks kept for a file between runs, as LineMarks::Text writes them.
    QString SavedMarks(const QString& source) const;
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
    // The tab's file through the filters and as the columns (neither: the file itself).
    bool ShowThrough(const std::vector<LineFilter>& filters,
                     const std::vector<std::string>& columns, const std::string& zone);
    // Shows what the tab shown says: the title, the status bar and the menus' checks.
    void Refresh();
    // A tab for a file about to be opened: the tab shown when it shows nothing yet, else a new
    // one, shown.
    FileTab& TabToOpen();
    // The tab at `index` of the tab bar.
    FileTab* TabAt(int index) const;
    FileTab* AddTab();
    // Takes away a tab whose file could not be opened, unless it is the only one.
    void DropFailedTab(FileTab& tab);
    // Line moves queued by keys, the wheel or the scroll bar: made as one move as `pacing_`
    // says, and before any other input.
    void QueueLines(int64_t n);
    // Makes the queued moves if they are due, else sets the timer for when they are.
    void MoveWhenDue();
    // Puts a file at the head of File > Open recent.
    void Remember(const QString& path);
    // Keeps the marks of the tab's file for its next opening (the newest files' first).
    void RememberMarks(FileTab& tab);
    void ShowMarks();
    // The table of commands, built once; the menus, the keys and Help > Keys come from it.
    // Asks for the address of a file on another machine, and opens it.
    void OpenRemoteAsked();
    // The commands, menu by menu.
    void MakeCommands();
    std::vector<Command> FileCommands();
    std::vector<Command> EditCommands();
    std::vector<Command> ViewCommands();
    std::vector<Command> GoCommands();
    std::vector<Command> MoveCommands();
    std::vector<Command> TabCommands();
    std::vector<Command> HelpCommands();
    void ShowKeys();
    void ShowAbout();

    Document::Options documentOptions_; // of every tab's document
    uint64_t spoolMax_ = 0;
    SshOptions ssh_;
    bool runHighlights_ = false; // the command line gave highlights: the settings' stay out
    std::string openFailure_;
    bool followAtStart_ = false;
    bool showNumbers_ = false, showList_ = false, showHistogram_ = false;
    bool showSources_ = true; // a merge's source column
    QTabWidget* tabs_;
    StatusLine* status_;
    QLabel* searchStatus_;
    SearchBar* searchBar_;
    QTimer* moveTimer_;
    int64_t queuedLines_ = 0;
    MovePacing pacing_;
    uint64_t count_ = 0; // digits typed before a command, as a pager takes them
    // A pager's pairs of keys: the first waits for the second, a while at most (m and ' alone
    // then do what they did before the pairs).
    void StartPrefix(QChar prefix);
    bool TakePrefixed(const QKeyEvent& event);
    void EndPrefix(bool alone);
    void PagerOption(QChar option);
    void ToggleMark();
    int64_t HalfPage(uint64_t count);
    QChar prefix_;
    int64_t prefixTop_ = 0; // the top when the first key came
    QTimer* prefixTimer_ = nullptr;
    QString typed_;               // the text of the key whose command runs
    bool searchBackward_ = false; // the last search's direction, which n keeps and N turns
    uint64_t halfPage_ = 0;       // d and u: the lines a count set (0: half the page)
    // Down and Up straight from the X connection, while the page has the keys.
    std::unique_ptr<LineKeys> lineKeys_;
    // Whether a Down or Up that came to the X window `window` goes to the page.
    bool TakesLineKeys(uint32_t window) const;
    QString face_;
    int px_ = 16, startPx_ = 16;
    QStringList recent_; // newest first
    QStringList marks_;  // "POSITIONS\tPATH" for each file with marks, newest first
    bool saveSettings_ = false;
    QString sessionName_;
    bool restoreLast_ = false; // a plain start brings the last session back
    bool askToQuit_ = true;    // q with several tabs asks first
    bool carryOver_ = false;   // new tabs take the shown tab's wrapping and shift
    bool AskToQuit();
    bool marksUnkeptSaid_ = false; // that marks cannot be kept was said on standard error
    // Where RestoreSettings read them: the marks are written there as they change, so that a
    // window that is killed keeps them too.
    QString settingsFile_;
    QSettings::Format settingsFormat_ = QSettings::NativeFormat;
    bool menusBuilt_ = false;
    std::array<QMenu*, 5> menus_{}; // File, Edit, View, Go, Help: titles first, filled later
    std::vector<Command> commands_;
    // View > Line ends and View > Encoding: the one in use is checked.
    std::array<QAction*, 2> lineEndActions_{}, encodingActions_{};
    std::vector<std::unique_ptr<JournalText>> journals_; // the journal tabs' writers
};

} // namespace lp
