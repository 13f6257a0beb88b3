// One file shown in a tab of the viewer's window: its page with the line numbers and scroll
// bars, its match list, and what is its own apart from the widgets: the document, the search,
// the spool of a pipe or a compressed file, the watch of the file.
#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "decoders.h"
#include "document.h"
#include "journal_text.h"
#include "jump_wait.h"
#include "line_filters.h"
#include "search_session.h"
#include "spool.h"
#include "spool_handover.h"
#include "ssh_connection.h"
#include "text_search.h"

class QFileSystemWatcher;
class QScrollBar;
class QSplitter;
class QTimer;

namespace lp {

class LineGutter;
class MatchListPane;
class MatchStrip;
class TimeHistogramPane;
class PictureBox;

class FileTab : public QWidget {
    Q_OBJECT
  public:
    FileTab(const Document::Options& options, QWidget* parent = nullptr);
    ~FileTab() override;

    Document& document() { return *document_; }
    const Document& document() const { return *document_; }
    uint16_t hwnd() const;
    PictureBox* picture() const { return picture_; }
    LineGutter* gutter() const { return gutter_; }
    MatchListPane* matchPane() const { return matchPane_; }
    MatchStrip* strip() const { return strip_; }
    TimeHistogramPane* histogram() const { return histogram_; }
    const Spool* spool() const { return handover_.spool(); }
    // The file's name, or the pipe's ("standard input"), as given; empty before either.
    const QString& source() const { return source_; }
    bool Shows() const { return !source_.isEmpty(); }
    // What it shows comes from a pipe or a device, not a file that could be opened again.
    bool ShowsPipe() const { return handover_.follows(); }
    // The journal it shows, read into its pipe (a session opens it again); none for others.
    const std::optional<JournalOptions>& journal() const { return journal_; }
    void SetJournal(JournalOptions options) { journal_ = std::move(options); }
    // Where jumps started, for a pager's '' (back to where the last jump started, and again
    // back) and Alt+Left, Alt+Right (back and forth through them): NoteJump before a jump.
    void NoteJump();
    bool JumpBack(bool toggle);
    bool JumpForward();
    // Marks named by a letter (ma, then 'a), kept while the file is shown.
    void SetNamedMark(QChar name);
    bool GoToNamedMark(QChar name);
    const std::map<QChar, int64_t>& namedMarks() const { return namedMarks_; }
    // What the gutter shows of the marks on each page line.
    std::vector<QString> PageMarks() const;
    // The filter a pager's & made, replaced by the next one.
    std::optional<LineFilter> pagerFilter;

    // Relates a file by the bytes of its name; false, with the reason in the status, when it
    // cannot be shown. A compressed file is decoded into a spool and shown from its start.
    bool OpenBytes(const std::string& path, bool follow);
    // Shows what a pipe or a device (`input`, taken over) delivers, as it arrives; the page
    // follows its end until it ends. With a compression, the input decoded, from its start.
    void OpenPipe(int input, const QString& name, Compression compression);
    // The same for a FIFO, opened in the background: its open waits for a writer, and the tab
    // says so meanwhile.
    void OpenFifo(const std::string& path, const QString& name);
    // What the spools of the pipes and compressed files opened from now on may take.
    void SetSpoolLimits(const SpoolLimits& limits) { spoolLimits_ = limits; }
    // How files on other machines are reached.
    void SetSshOptions(const SshOptions& options) { ssh_ = options; }
    // Shows a file on another machine: connected in the background (the status says so; Esc
    // gives up), then read where it lies.
    void OpenRemote(const RemoteAddress& address);
    // A source made ready (the merge of several logs by time), under `name`.
    void OpenMade(std::shared_ptr<Source> source, const QString& name);
    // Whether a connection for the tab's file is being made.
    bool Connecting() const { return connecting_ > 0; }

    QString StatusText() const;
    const QString& SearchStatus() const { return searchStatus_; }
    // Whether a search or a line move waits for the file, or the page for a pipe.
    bool Busy() const;

    // Jumps. Past what a compressed file has decoded so far, the jump waits for the decoding
    // to get there (Busy, with the way in the status; Esc gives it up), as a line number waits
    // for the line count.
    void GoTo(int64_t position, bool exact);
    // The page starts at the line that holds the position.
    void GoToLineOf(int64_t position);
    void GoToLine(uint64_t line);
    void GoToPercent(double percent);
    // The first line stamped at or after a time as the user gave it (a compressed file once a
    // line stamped at or after it has been decoded).
    void GoToTime(const QString& time);
    void End();
    // The next marked line after the top line, or the one before (going round at the ends).
    void GoToMark(bool previous);

    // On a pipe or a compressed file still arriving, a forward search goes on over what
    // arrives until it finds a match or the input ends (Busy meanwhile; Esc gives it up).
    void Find(const SearchOptions& options, bool backward);
    // The search to find again (a session's), set without moving the page.
    bool KeepSearch(const SearchOptions& options);
    // False when there is no pattern yet to find again.
    bool FindNext(bool previous);
    bool CancelSearch();
    // Stops the search (one that waits for the input too) and the match list, not a jump.
    bool StopSearch();
    bool Searching() const { return search_.Running(); }
    const SearchSession& search() const { return search_; }

    void ShowMatchList(bool show);
    void ShowLineNumbers(bool show);
    // A merge's source column, beside the numbers (the column a merge shows unless hidden).
    void ShowSourceColumn(bool show);
    void ShowHistogram(bool show);
    // Shows what the document says on the tab's own widgets: line numbers and scroll bars.
    void Refresh();
    // The selection becomes the primary selection, where the window system has one.
    void TakeSelection();

  signals:
    // The status, the search's status or the page changed.
    void changed();
    // Lines that the wheel or the scroll bar's arrows ask for: the window queues them.
    void linesAsked(int64_t n);
    // A file or a pipe began to be shown.
    void opened();
    // A remote glob named these files too, after the one the tab shows: each in a tab.
    void moreFiles(const QStringList& addresses);

  protected:
    // A tab not shown gives its view up when another tab needs one.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void Watch(const QString& path);
    void StartFind(uint64_t from, bool backward);
    void PollFind();
    void SetSearchStatus(const QString& text);
    void StartMatchList();
    void KeepMatchListWithFile();
    // Takes in what the spool holds: the first page once a page of bytes has come, then the
    // growth, and the end.
    void TakeSpool();
    // A new file or pipe: the search of the old one stops; its pattern goes on.
    void Leave(const QString& source);
    // The notice of a spool: it calls TakeSpool on the window's thread.
    std::function<void()> SpoolNotice();
    // Shows what a new spool holds as it comes.
    void StartSpool(std::unique_ptr<Spool> spool, bool follow);
    // Whether the spool's input still arrives, or the page has not yet taken in all of it.
    bool Arriving() const;
    // Scans what has arrived since a waiting search last looked, or takes its end.
    void TakePendingFind();
    // Makes a waiting jump once the decoding has got there.
    void TakePendingJump();

    PictureBox* picture_;
    QScrollBar* scroll_;
    QScrollBar* sideways_;
    LineGutter* gutter_;
    QSplitter* splitter_;
    MatchListPane* matchPane_;
    MatchStrip* strip_;
    TimeHistogramPane* histogram_;
    QFileSystemWatcher* watcher_;
    QTimer* poll_;
    std::unique_ptr<Document> document_;
    SearchSession search_;
    QString searchStatus_;
    QString source_;
    std::optional<JournalOptions> journal_;
    std::vector<int64_t> jumpedFrom_, jumpedBack_; // tops before jumps; those gone back from
    std::map<QChar, int64_t> namedMarks_;
    // A pipe's or a compressed file's bytes on their way to the page. The page holds the
    // source it shows until it shows the next: the spool of a gzip file, or of an xz file of
    // blocks, makes its bytes as they are read.
    SpoolHandover handover_;
    SpoolLimits spoolLimits_;
    SshOptions ssh_;
    // The connection being made for the tab's file (its number: a later open gives it up).
    int connecting_ = 0, connections_ = 0;
    std::string connectingTo_, connectError_; // the host, and why it could not be reached
    std::vector<std::thread> connectors_;     // joined when the tab goes
    // Takes in the remote file a connection opened (or why it could not).
    void TakeRemote(int connection, std::shared_ptr<Source> source, const std::string& error,
                    const std::vector<RemoteAddress>& files);
    QPoint pressedAt_; // where the left button went down
    bool showNumbers_ = false, showSources_ = true;
    bool dragging_ = false;                  // it moved far enough since to select
    uint64_t listedGeneration_ = 0;          // the document's file that the match list lists
    const Matcher* listedMatcher_ = nullptr; // and the search it lists
    // A jump that waits for the decoding: a position, a line, a percent or the end.
    JumpWait jumps_;
    // A forward search on a source still arriving: what is searched next starts at `from`.
    struct PendingFind {
        uint64_t from = 0;
        bool last = false; // the scan that runs reads the input whole
    };
    std::optional<PendingFind> pendingFind_;
};

} // namespace lp
