#include "viewer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>
#include <fcntl.h>

#include "commands.h"
#include "highlight_editor.h"
#include "host_values.h"
#include "line_gutter.h"
#include "linepane.h"
#include "match_list_pane.h"
#include "picture_box.h"
#include "qt_providers.h"
#include "search_bar.h"
#include "vbhost.h"
#include "view_status.h"
#include "w16.h"

namespace lp {

namespace {

using lp::TakeHostString;

QString Local(const std::string& s) {
    return QString::fromLocal8Bit(s.c_str());
}
std::string Local(const QString& s) {
    return s.toLocal8Bit().toStdString();
}

constexpr int kScrollSteps = 10000;

// Columns of a sideways move by half a page.
int64_t HalfPage(const Document& doc) {
    return std::max(doc.VisibleColumns() / 2, 1);
}

} // namespace

Viewer::Viewer(const Options& options, QWidget* parent) : QMainWindow(parent) {
    setWindowTitle("linepane-view");
    // The page with its line numbers and scroll bar; below it the match list, then the search
    // bar, above the status bar.
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    splitter_ = new QSplitter(Qt::Vertical, central);
    auto* page = new QWidget(splitter_);
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    gutter_ = new LineGutter(page);
    gutter_->hide();
    // The page above its sideways scroll bar, shown while a line shown is wider than the page.
    auto* pageColumn = new QVBoxLayout();
    pageColumn->setContentsMargins(0, 0, 0, 0);
    pageColumn->setSpacing(0);
    picture_ = new PictureBox(page);
    sideways_ = new QScrollBar(Qt::Horizontal, page);
    sideways_->hide();
    pageColumn->addWidget(picture_, 1);
    pageColumn->addWidget(sideways_);
    scroll_ = new QScrollBar(Qt::Vertical, page);
    scroll_->setRange(0, kScrollSteps);
    layout->addWidget(gutter_);
    layout->addLayout(pageColumn, 1);
    layout->addWidget(scroll_);
    splitter_->addWidget(page);
    matchPane_ = new MatchListPane(
        [this](uint64_t offset) { return document_->LineNumberOf(int64_t(offset) + 1); },
        splitter_);
    matchPane_->hide();
    splitter_->addWidget(matchPane_);
    splitter_->setStretchFactor(0, 3);
    splitter_->setStretchFactor(1, 1);
    searchBar_ = new SearchBar(central);
    searchBar_->hide();
    column->addWidget(splitter_, 1);
    column->addWidget(searchBar_);
    setCentralWidget(central);
    status_ = new QLabel(this);
    statusBar()->addWidget(status_, 1);
    searchStatus_ = new QLabel(this);
    statusBar()->addPermanentWidget(searchStatus_);
    moveTimer_ = new QTimer(this);
    moveTimer_->setSingleShot(true);
    connect(moveTimer_, &QTimer::timeout, this, &Viewer::MoveQueuedLines);
    connect(searchBar_, &SearchBar::search, this, [this](const SearchOptions& o, bool backward) {
        Find(o, backward);
        // The bar goes with the focus: what is typed next are the page's keys (n, N), as in a
        // pager, and a bar still shown would look as if it took them.
        searchBar_->hide();
        picture_->setFocus();
    });
    connect(searchBar_, &SearchBar::cancel, this, [this] {
        if (!CancelSearch()) {
            searchBar_->hide();
            picture_->setFocus();
        }
    });
    connect(matchPane_, &MatchListPane::chosen, this, [this](int64_t position) {
        document_->GoTo(position, true);
        search_.ForgetLastMatch();
    });
    face_ = options.font;
    px_ = startPx_ = options.px;
    if (options.font != "DejaVu Sans Mono" || options.px != 16) // the window's default face
        w16SetWindowFont(hwnd(), options.font.toUtf8().constData(), options.px, 0, 0);
    setAcceptDrops(true);
    Document::Options documentOptions;
    documentOptions.lineWidth = options.lineWidth;
    documentOptions.highlights = Local(options.highlights);
    documentOptions.lineEnds = options.lineEnds;
    documentOptions.encoding = options.encoding;
    documentOptions.wrap = options.wrap;
    document_ = std::make_unique<Document>(hwnd(), documentOptions, [this] { Refresh(); });
    followAtStart_ = options.follow;
    watcher_ = new QFileSystemWatcher(this);
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this](const QString& path) {
        document_->CheckFile();
        KeepMatchListWithFile();
        Watch(path); // a replaced file is watched anew
    });
    // The line count tells when it has got further; the watcher tells of writes. A slow look
    // stands in for a watcher that is told of nothing (a file on a network file system).
    document_->SetCountNotice([this] {
        QMetaObject::invokeMethod(
            this, [this] { document_->CheckFile(); }, Qt::QueuedConnection);
    });
    poll_ = new QTimer(this);
    poll_->setInterval(1000);
    connect(poll_, &QTimer::timeout, this, [this] {
        document_->CheckFile();
        KeepMatchListWithFile();
    });
    // The menus are filled once the first page is painted and flushed (or after half a second
    // without one): the menu bar's icons load image plugins, which the first page need not
    // wait for. Their titles are there from the start, so that the menu bar has its height in
    // the first layout and the page is not laid out and painted again when it fills.
    const char* const titles[] = {"&File", "&Edit", "&View", "&Go", "&Help"};
    for (size_t i = 0; i < menus_.size(); ++i) menus_[i] = menuBar()->addMenu(titles[i]);
    connect(picture_, &PictureBox::firstPainted, this,
            [this] { QTimer::singleShot(0, this, &Viewer::BuildMenus); });
    QTimer::singleShot(500, this, &Viewer::BuildMenus);
    InstallQtProviders(this);

    MakeCommands();
    Document& doc = *document_;
    // Input after queued line moves finds them made, as it would one at a time.
    qApp->installEventFilter(this);
    connect(picture_, &PictureBox::resized, this, [this, &doc] {
        MoveQueuedLines();
        doc.Resized();
    });
    connect(picture_, &PictureBox::clicked, this, [this, &doc](QPoint at, bool extend) {
        if (extend) return doc.SetFarEnd(at.y());
        pressedAt_ = at;
        dragging_ = false;
        doc.ClearSelection();
        doc.MarkLine(GETLINENBR(doc.hwnd(), int16_t(at.y())));
    });
    connect(picture_, &PictureBox::doubleClicked, this, [this, &doc](QPoint at) {
        doc.UndoMarkLine(); // what the double click's first press marked
        doc.ShowWordAt(at.x(), at.y());
        TakeSelection();
    });
    // A drag selects from where the button went down; the press's mark is taken back.
    connect(picture_, &PictureBox::dragged, this, [this, &doc](QPoint at) {
        if (!dragging_) {
            if ((at - pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
            dragging_ = true;
            doc.UndoMarkLine();
            doc.BeginSelection(pressedAt_.x(), pressedAt_.y());
        }
        doc.ExtendSelection(at.x(), at.y());
    });
    connect(picture_, &PictureBox::released, this, [this](QPoint) {
        if (std::exchange(dragging_, false)) TakeSelection();
    });
    connect(picture_, &PictureBox::wheelSteps, this, [this](int lines) { QueueLines(lines); });
    connect(picture_, &PictureBox::sidewaysSteps, this,
            [&doc](int halves) { doc.SetColumn(doc.column() + halves * HalfPage(doc)); });
    connect(sideways_, &QScrollBar::valueChanged, this,
            [&doc](int value) { doc.SetColumn(value); });
    connect(scroll_, &QScrollBar::sliderReleased, this, [this, &doc] {
        doc.GoTo(doc.FileSize() * scroll_->value() / kScrollSteps + 1, false);
    });
    connect(scroll_, &QScrollBar::actionTriggered, this, [this, &doc](int action) {
        if (action == QAbstractSlider::SliderSingleStepAdd) QueueLines(1);
        if (action == QAbstractSlider::SliderSingleStepSub) QueueLines(-1);
        if (action == QAbstractSlider::SliderPageStepAdd) doc.PageDown();
        if (action == QAbstractSlider::SliderPageStepSub) doc.PageUp();
    });
    Refresh();
}

Viewer::~Viewer() {
    RemoveQtProviders();
    document_.reset();
}

uint16_t Viewer::hwnd() const {
    return picture_->hwnd();
}

bool Viewer::Open(const QString& path) {
    return OpenBytes(QFile::encodeName(path).toStdString());
}

void Viewer::Remember(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    recent_.removeAll(absolute);
    recent_.prepend(absolute);
    while (recent_.size() > 10) recent_.removeLast();
}

void Viewer::OpenPipe(int input, const QString& name, Compression compression) {
    CancelSearch();
    search_.ForgetLastMatch();
    SetSearchStatus({});
    setWindowTitle(QFileInfo(name).fileName() + " - linepane-view");
    // The spool tells as bytes arrive; the page comes once a page of them has.
    spool_ = std::make_unique<Spool>(
        input, Local(name),
        [this] { QMetaObject::invokeMethod(this, &Viewer::TakeSpool, Qt::QueuedConnection); },
        compression);
    followSpool_ = compression == Compression::None;
    TakeSpool();
}

void Viewer::TakeSpool() {
    if (!spool_) return;
    constexpr uint64_t kFirstPage = 64 * 1024;
    if (spool_->path().empty()) {
        Refresh();
        return;
    }
    if (document_->path() != spool_->path()) {
        if (spool_->Bytes() < kFirstPage && !spool_->Ended()) return Refresh();
        document_->Open(spool_->path());
        picture_->PutNow();
        // A pipe's page follows its end while it is open; a compressed file opens at its start.
        if (followSpool_) document_->SetFollow(true);
    } else {
        document_->CheckFile();
    }
    if (spool_->Ended() && followSpool_ && document_->following()) document_->SetFollow(false);
    Refresh();
}

bool Viewer::Busy() const {
    // A pipe's first page waits for a page of bytes, or for its end; a pipe that has ended,
    // for the page to take in all it gave and to leave following.
    bool waiting = false;
    if (spool_ && document_->path() != spool_->path()) {
        waiting = !spool_->Ended();
    } else if (spool_ && spool_->Ended()) {
        const uint64_t shown = uint64_t(std::max<int64_t>(document_->FileSize(), 0));
        waiting = shown < spool_->Bytes() || document_->following();
    }
    return Searching() || document_->WaitingForLine() || waiting;
}

bool Viewer::OpenBytes(const std::string& bytes) {
    // A compressed file is decoded into a spool as it is read, and shown from its start.
    if (const Compression c = CompressionOfFile(bytes); c != Compression::None) {
        const int fd = ::open(bytes.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            OpenPipe(fd, QString::fromLocal8Bit(bytes.c_str()), c);
            Remember(QString::fromLocal8Bit(bytes.c_str()));
            return true;
        }
    }
    spool_.reset(); // a file opened takes the pipe's place
    // Shown with replacement characters where the name is not UTF-8; opened by its bytes.
    const QString path = QString::fromLocal8Bit(bytes.c_str());
    // A search of the file shown before stops; its pattern goes on in the new one.
    CancelSearch();
    search_.ForgetLastMatch();
    SetSearchStatus({});
    setWindowTitle(QFileInfo(path).fileName() + " - linepane-view");
    const bool opened = document_->Open(bytes);
    // The page goes to the screen now, ahead of the window's other painting.
    picture_->PutNow();
    if (opened) {
        Remember(path);
        if (search_.HasPattern() && matchPane_->isVisible()) StartMatchList();
        Watch(path);
        if (followAtStart_) document_->SetFollow(true);
    }
    return opened;
}

void Viewer::TakeSelection() {
    // X11 pastes the primary selection with the middle button.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (document_->HasSelection() && clipboard->supportsSelection())
        clipboard->setText(QString::fromLocal8Bit(document_->SelectedText().c_str()),
                           QClipboard::Selection);
}

void Viewer::Watch(const QString& path) {
    if (!watcher_->files().isEmpty()) watcher_->removePaths(watcher_->files());
    watcher_->addPath(path);
    poll_->start();
}

QString Viewer::StatusText() const {
    // UTF-8: the kind's separator. A pipe's own state comes first.
    const std::string doc =
        spool_ && document_->path() != spool_->path() ? "" : document_->StatusText();
    if (!spool_) return QString::fromStdString(doc);
    return QString::fromStdString(spool_->StatusText() + (doc.empty() ? "" : "   " + doc));
}

void Viewer::Find(const SearchOptions& options, bool backward) {
    CancelSearch();
    std::string error;
    if (!search_.SetPattern(options, &error)) {
        SetSearchStatus(QString::fromStdString(error));
        return;
    }
    document_->SetSearch(search_.matcher());
    if (matchPane_->isVisible()) StartMatchList();
    // From the top line on, so that a match on it is found first; back, from the line above.
    StartFind(SearchSession::FirstFrom(*document_), backward);
}

void Viewer::FindNext(bool previous) {
    if (!search_.HasPattern()) {
        searchBar_->Begin(previous);
        return;
    }
    StartFind(search_.NextFrom(*document_, previous), previous);
}

void Viewer::StartFind(uint64_t from, bool backward) {
    // The scan tells of its progress and of its result as they come.
    search_.Start(*document_, from, backward, [this] {
        QMetaObject::invokeMethod(this, &Viewer::PollFind, Qt::QueuedConnection);
    });
    if (search_.Running()) PollFind();
}

bool Viewer::CancelSearch() {
    const bool running = Searching() || matchPane_->Running();
    search_.Cancel();
    matchPane_->Stop();
    if (running) SetSearchStatus(kSearchStopped);
    return running;
}

bool Viewer::Searching() const {
    return search_.Running(); // until its result is taken in
}

QString Viewer::SearchStatus() const {
    return searchStatus_->text();
}

void Viewer::SetSearchStatus(const QString& text) {
    searchStatus_->setText(text);
}

void Viewer::PollFind() {
    if (!search_.Running()) return;
    if (!search_.Done()) return SetSearchStatus(QString::fromStdString(search_.Progress()));
    SetSearchStatus(QString::fromStdString(search_.Finish(*document_)));
}

void Viewer::QueueLines(int64_t n) {
    queuedLines_ += n;
    if (moveTimer_->isActive()) return;
    // The first move of a burst goes at once, after the input read with it; the next ones wait
    // for the next display frame.
    constexpr auto kFrame = std::chrono::milliseconds(16);
    const auto since = std::chrono::steady_clock::now() - lastMove_;
    moveTimer_->start(
        since >= kFrame
            ? 0
            : int(std::chrono::duration_cast<std::chrono::milliseconds>(kFrame - since).count()));
}

bool Viewer::eventFilter(QObject* watched, QEvent* event) {
    if (queuedLines_ != 0) {
        const QEvent::Type type = event->type();
        const bool key = type == QEvent::KeyPress || type == QEvent::ShortcutOverride;
        const int code = key ? static_cast<QKeyEvent*>(event)->key() : 0;
        if ((key && code != Qt::Key_Down && code != Qt::Key_Up) ||
            type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
            type == QEvent::Shortcut)
            MoveQueuedLines();
    }
    return QMainWindow::eventFilter(watched, event);
}

void Viewer::MoveQueuedLines() {
    moveTimer_->stop();
    const int64_t n = std::exchange(queuedLines_, 0);
    if (n == 0) return;
    lastMove_ = std::chrono::steady_clock::now();
    document_->MoveLines(n);
}

void Viewer::ShowMatchList(bool show) {
    matchPane_->setVisible(show);
    if (show && search_.HasPattern() && !matchPane_->model()->list()) StartMatchList();
}

void Viewer::StartMatchList() {
    listedGeneration_ = document_->generation();
    matchPane_->Start(document_->path(), search_.matcher(),
                      QString::fromStdString(search_.options().pattern));
}

void Viewer::KeepMatchListWithFile() {
    // A search of a file that has since been replaced or cut would name a place of the old one.
    if (search_.Stale(*document_)) {
        search_.Cancel();
        SetSearchStatus(kSearchFileChanged);
    }
    const MatchList* list = matchPane_->model()->list();
    if (!list || !search_.HasPattern()) return;
    const int64_t size = document_->FileSize();
    if (listedGeneration_ != document_->generation() || uint64_t(size) < list->Size())
        StartMatchList(); // another file, or the same cut: listed anew
    else if (uint64_t(size) > list->Size())
        matchPane_->Extend(uint64_t(size)); // retried at the next look while a scan runs
}

void Viewer::ShowLineNumbers(bool show) {
    gutter_->setVisible(show);
    Refresh();
}

void Viewer::MakeCommands() {
    Document& doc = *document_;
    const auto add = [this](Command c) { commands_.push_back(std::move(c)); };
    // File
    add({"&Open...", 0, {"Ctrl+O"}, "Ctrl+O", "open a file", [this](uint64_t) {
             const std::string r =
                 TakeHostString(SELECTAFILE(hwnd(), "Open a text file", "", "", "",
                                            "All files|*|Text and log files|*.txt *.log|"));
             if (r.size() < 4 || r == "-1" || r == "Filter too long") return;
             // "PATH DIRECTORY TITLE": the directory and the title together are the path
             // again, so the path is the first (length - 2) / 2 bytes, spaces in it or not.
             Open(Local(r.substr(0, (r.size() - 2) / 2)));
         }});
    add({"&Load highlights...", 0, {}, "", "", [this, &doc](uint64_t) {
             const QString p = QFileDialog::getOpenFileName(this, "Load highlights", {},
                                                            "Highlight files (*.hl)");
             if (!p.isEmpty()) doc.LoadHighlights(Local(p));
         }});
    add({"&Save highlights...", 0, {}, "", "", [this, &doc](uint64_t) {
             const QString p = QFileDialog::getSaveFileName(this, "Save highlights", {},
                                                            "Highlight files (*.hl)");
             if (!p.isEmpty()) doc.SaveHighlights(Local(p));
         }});
    add({"Copy to &file...", 0, {}, "", "", [this, &doc](uint64_t) {
             const QString p = QFileDialog::getSaveFileName(this, "Append the range to");
             if (!p.isEmpty()) doc.CopyToFile(Local(p));
         }});
    add({"Save &as...",
         0,
         {"Ctrl+S"},
         "Ctrl+S",
         "save the file shown, or what a pipe gave so far",
         [this, &doc](uint64_t) {
             const QString p = QFileDialog::getSaveFileName(this, "Save as");
             if (!p.isEmpty()) doc.SaveAs(Local(p));
         }});
    Command quit{
        "&Quit", 0, {"Ctrl+Q", "q"}, "q", "close the window", [this](uint64_t) { close(); }};
    quit.separatorBefore = true;
    add(std::move(quit));
    // Edit
    add({"&Copy",
         1,
         {"Ctrl+C"},
         "Ctrl+C",
         "copy the selection, else from the marked line to the end of the far line",
         [&doc](uint64_t) { doc.CopyToClipboard(); }});
    Command find{"&Find...",
                 1,
                 {"/", "Ctrl+F"},
                 "/, Ctrl+F",
                 "search forward from the page",
                 [this](uint64_t) { searchBar_->Begin(false); }};
    find.separatorBefore = true;
    add(std::move(find));
    add({"Find &backward...", 1, {"?"}, "?", "search backward from the page", [this](uint64_t) {
             searchBar_->Begin(true);
         }});
    add({"Find &next", 1, {"n", "F3"}, "n, F3", "the next match", [this](uint64_t) {
             FindNext(false);
         }});
    add({"Find &previous",
         1,
         {"N", "Shift+F3"},
         "N, Shift+F3",
         "the previous match",
         [this](uint64_t) { FindNext(true); }});
    add({"", -1, {"Esc"}, "Esc", "stop a search, or close the search bar", [this](uint64_t) {
             if (!CancelSearch()) searchBar_->hide();
         }});
    // View
    add({"&Font...", 2, {}, "", "", [&doc](uint64_t) { doc.ChooseFont(); }});
    add({"&Text colour...", 2, {}, "", "", [&doc](uint64_t) { doc.ChooseColor(true); }});
    add({"&Background colour...", 2, {}, "", "", [&doc](uint64_t) { doc.ChooseColor(false); }});
    add({"&Highlights...", 2, {}, "", "", [this, &doc](uint64_t) {
             HighlightEditor editor(hwnd(), doc.highlights(), this);
             if (editor.exec() == QDialog::Accepted) doc.SetHighlights(editor.highlights());
         }});
    add({"&Repaint", 2, {"Ctrl+L"}, "Ctrl+L", "repaint", [&doc](uint64_t) { doc.Repaint(); }});
    add({"&Larger text", 2, {"Ctrl++", "Ctrl+="}, "Ctrl+Plus", "larger text", [this](uint64_t) {
             SetFontPx(px_ + 1);
         }});
    add({"&Smaller text", 2, {"Ctrl+-"}, "Ctrl+Minus", "smaller text", [this](uint64_t) {
             SetFontPx(px_ - 1);
         }});
    add({"&Starting size",
         2,
         {"Ctrl+0"},
         "Ctrl+0",
         "the text size the window started with",
         [this](uint64_t) { SetFontPx(startPx_); }});
    Command numbers{
        "Line &numbers", 2, {"l"}, "l", "line numbers beside the page", [this](uint64_t) {
            ShowLineNumbers(!gutter_->isVisible());
        }};
    numbers.checked = [this] { return gutter_->isVisible(); };
    numbers.separatorBefore = true;
    add(std::move(numbers));
    Command list{"&Match list", 2, {"m"}, "m", "the list of the matching lines", [this](uint64_t) {
                     ShowMatchList(!matchPane_->isVisible());
                 }};
    list.checked = [this] { return matchPane_->isVisible(); };
    add(std::move(list));
    Command follow{
        "F&ollow the end", 2, {"f"}, "f", "follow the end of a growing file", [&doc](uint64_t) {
            doc.SetFollow(!doc.following());
        }};
    follow.checked = [&doc] { return doc.following(); };
    add(std::move(follow));
    Command wrap{
        "&Wrap long lines", 2, {"w"}, "w", "wrap long lines, or cut them again", [&doc](uint64_t) {
            doc.SetWrap(!doc.wrap());
        }};
    wrap.checked = [&doc] { return doc.wrap(); };
    add(std::move(wrap));
    // Go
    add({"Go to &line...", 3, {"Ctrl+G"}, "Ctrl+G", "go to a line", [this, &doc](uint64_t) {
             bool ok = false;
             const QString text =
                 QInputDialog::getText(this, "Go to line", "Line number:", QLineEdit::Normal,
                                       QString::number(doc.TopLineNumber().value_or(1)), &ok);
             const qulonglong line = text.toULongLong(&ok);
             if (ok && line >= 1) doc.GoToLine(line);
         }});
    add({"Go to &position...", 3, {}, "", "", [this, &doc](uint64_t) {
             bool ok = false;
             // A text box: positions of a file may pass 32 bits.
             const QString text =
                 QInputDialog::getText(this, "Go to position", "File position:", QLineEdit::Normal,
                                       QString::number(doc.TopPosition()), &ok);
             const long long p = text.toLongLong(&ok);
             if (ok && p >= 1 && p <= doc.FileSize() + 1) doc.GoToLineOf(p);
         }});
    add({"Go to p&ercent...", 3, {}, "", "", [this, &doc](uint64_t) {
             bool ok = false;
             const double pc =
                 QInputDialog::getDouble(this, "Go to percent", "Percent:", 0, 0, 100, 1, &ok);
             if (ok) doc.GoToPercent(pc);
         }});
    add({"",
         -1,
         {"g"},
         "g",
         "go to line N typed before it (alone: the first line)",
         [&doc](uint64_t n) { doc.GoToLine(n > 0 ? n : 1); }});
    add({"",
         -1,
         {"G"},
         "G",
         "go to line N typed before it (alone: the last page)",
         [&doc](uint64_t n) { n > 0 ? doc.GoToLine(n) : doc.End(); }});
    add({"", -1, {"%"}, "%", "go to N percent of the file, N typed before it", [&doc](uint64_t n) {
             doc.GoToPercent(double(std::min<uint64_t>(n, 100)));
         }});
    add({"", -1, {"Down"}, "Down", "one line forward", [this](uint64_t) { QueueLines(1); }});
    add({"", -1, {"Up"}, "Up", "one line back", [this](uint64_t) { QueueLines(-1); }});
    add({"", -1, {"PgDown", "Space"}, "Page Down, Space", "one page forward", [&doc](uint64_t) {
             doc.PageDown();
         }});
    add({"", -1, {"PgUp"}, "Page Up", "one page back", [&doc](uint64_t) { doc.PageUp(); }});
    add({"", -1, {"Home"}, "Home", "the first page", [&doc](uint64_t) { doc.Home(); }});
    add({"", -1, {"End"}, "End", "the last page", [&doc](uint64_t) { doc.End(); }});
    add({"", -1, {"Right"}, "Right", "shift the text a column", [&doc](uint64_t) {
             doc.ShiftRight();
         }});
    add({"", -1, {"Left"}, "Left", "shift the text back a column", [&doc](uint64_t) {
             doc.ShiftLeft();
         }});
    add({"", -1, {"Shift+Right"}, "Shift+Right", "shift the text half a page", [&doc](uint64_t) {
             doc.SetColumn(doc.column() + HalfPage(doc));
         }});
    add({"", -1, {"Shift+Left"}, "Shift+Left", "shift the text back half a page", [&doc](uint64_t) {
             doc.SetColumn(doc.column() - HalfPage(doc));
         }});
    add({"", -1, {"Shift+Home"}, "Shift+Home", "back to the lines' first column", [&doc](uint64_t) {
             doc.SetColumn(0);
         }});
    // Help
    add({"&Keys", 4, {"F1"}, "F1", "this list", [this](uint64_t) { ShowKeys(); }});
    add({"&About linepane-view", 4, {}, "", "", [this](uint64_t) { ShowAbout(); }});
}

void Viewer::BuildMenus() {
    if (std::exchange(menusBuilt_, true)) return;
    Document& doc = *document_;
    for (Command& c : commands_) {
        if (c.menu < 0) continue;
        QMenu* menu = menus_[size_t(c.menu)];
        if (c.separatorBefore) menu->addSeparator();
        c.action = menu->addAction(MenuText(c));
        c.action->setShortcuts(Shortcuts(c));
        if (c.checked) {
            c.action->setCheckable(true);
            c.action->setChecked(c.checked());
        }
        connect(c.action, &QAction::triggered, this, [run = c.run] { run(0); });
        // The files opened last, after Open.
        if (c.name == "&Open...") {
            QMenu* recent = menu->addMenu("Open &recent");
            connect(recent, &QMenu::aboutToShow, this, [this, recent] {
                recent->clear();
                for (const QString& path : recent_)
                    recent->addAction(path, this, [this, path] { Open(path); });
                recent->setEnabled(!recent_.isEmpty());
            });
        }
    }
    QMenu* view = menus_[2];
    QMenu* ends = view->addMenu("&Line ends");
    lineEndActions_ = {
        ends->addAction("&CR LF", this, [&doc] { doc.SetLineEnds(lp::LineEnds::CrLf); }),
        ends->addAction("&LF", this, [&doc] { doc.SetLineEnds(lp::LineEnds::Lf); })};
    QMenu* encoding = view->addMenu("&Encoding");
    encodingActions_ = {
        encoding->addAction("&UTF-8", this, [&doc] { doc.SetEncoding(lp::Encoding::Utf8); }),
        encoding->addAction("Windows-&1252", this,
                            [&doc] { doc.SetEncoding(lp::Encoding::Cp1252); })};
    for (QAction* a : lineEndActions_) a->setCheckable(true);
    for (QAction* a : encodingActions_) a->setCheckable(true);
    Refresh();
}

void Viewer::ShowKeys() {
    // The commands' own keys, then what the pointer does.
    QString rows;
    const auto row = [&rows](const QString& keys, const QString& help) {
        rows += QString("<tr><td><b>%1</b>&nbsp;&nbsp;</td><td>%2</td></tr>")
                    .arg(keys.toHtmlEscaped(), help.toHtmlEscaped());
    };
    for (const Command& c : commands_)
        if (!c.label.isEmpty()) row(c.label, c.help);
    row("click, Shift+click", "mark a line, the far end of a copy");
    row("drag, double click", "select text, a word");
    row("wheel, sideways wheel", "lines forward or back, half a page sideways");
    QMessageBox::information(this, "Keys", "<table>" + rows + "</table>");
}

void Viewer::ShowAbout() {
    QMessageBox::about(this, "About linepane-view",
                       QString("<b>linepane-view</b> %1<p>Views text files of any size, one page "
                               "at a time.")
                           .arg(QCoreApplication::applicationVersion()));
}

void Viewer::SetFontPx(int px) {
    px = std::clamp(px, 4, 200);
    if (px == px_) return;
    if (w16SetWindowFont(hwnd(), face_.toUtf8().constData(), px, 0, 0) != 0) return;
    px_ = px;
    document_->Resized();
    Refresh();
}

void Viewer::RestoreSettings(QSettings& settings) {
    saveSettings_ = true;
    if (const QByteArray g = settings.value("window/geometry").toByteArray(); !g.isEmpty())
        restoreGeometry(g);
    ShowLineNumbers(settings.value("view/lineNumbers", false).toBool());
    ShowMatchList(settings.value("view/matchList", false).toBool());
    searchBar_->SetHistory(settings.value("search/history").toStringList());
    SearchOptions o;
    o.regex = settings.value("search/regex", false).toBool();
    o.letterCase = settings.value("search/matchCase", false).toBool()
                       ? SearchOptions::Case::Sensitive
                       : SearchOptions::Case::Smart;
    o.word = settings.value("search/word", false).toBool();
    searchBar_->SetOptions(o);
    recent_ = settings.value("files/recent").toStringList().mid(0, 10);
    // The highlight table the user had; a highlight file of the command line replaces it when
    // the file opens.
    if (settings.contains("highlights/table")) {
        std::vector<Highlight> table;
        for (const QVariant& v : settings.value("highlights/table").toList()) {
            const QVariantMap m = v.toMap();
            Highlight h;
            h.keyword = m.value("keyword").toByteArray().left(255).toStdString();
            h.column = int16_t(std::clamp(m.value("column").toInt(), 0, 32767));
            h.wholeLine = m.value("wholeLine").toBool();
            h.back = m.value("back").toUInt();
            h.text = m.value("text").toUInt();
            table.push_back(std::move(h));
        }
        document_->SetHighlights(std::move(table));
    }
}

void Viewer::SaveSettings(QSettings& settings) const {
    settings.setValue("window/geometry", saveGeometry());
    settings.setValue("view/lineNumbers", gutter_->isVisible());
    settings.setValue("view/matchList", matchPane_->isVisible());
    settings.setValue("view/px", px_);
    settings.setValue("view/font", face_);
    settings.setValue("view/wrap", document_->wrap());
    settings.setValue("search/history", searchBar_->history());
    const SearchOptions o = searchBar_->options();
    settings.setValue("search/regex", o.regex);
    settings.setValue("search/matchCase", o.letterCase == SearchOptions::Case::Sensitive);
    settings.setValue("search/word", o.word);
    settings.setValue("files/recent", recent_);
    QVariantList table;
    for (const Highlight& h : document_->highlights())
        table.push_back(QVariantMap{{"keyword", QByteArray::fromStdString(h.keyword)},
                                    {"column", int(h.column)},
                                    {"wholeLine", h.wholeLine},
                                    {"back", uint(h.back)},
                                    {"text", uint(h.text)}});
    settings.setValue("highlights/table", table);
}

void Viewer::closeEvent(QCloseEvent* event) {
    if (saveSettings_) {
        QSettings settings;
        SaveSettings(settings);
    }
    QMainWindow::closeEvent(event);
}

void Viewer::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.first().isLocalFile()) event->acceptProposedAction();
}

void Viewer::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile()) return;
    event->acceptProposedAction();
    Open(urls.first().toLocalFile());
}

void Viewer::Refresh() {
    if (!document_) return;
    status_->setText(StatusText());
    status_->setToolTip(QString::fromStdString(document_->PositionText()));
    if (menusBuilt_) {
        for (const Command& c : commands_)
            if (c.action && c.checked) c.action->setChecked(c.checked());
        const lp::FileKind& kind = document_->kind();
        lineEndActions_[0]->setChecked(kind.lineEnds == lp::LineEnds::CrLf);
        lineEndActions_[1]->setChecked(kind.lineEnds == lp::LineEnds::Lf);
        encodingActions_[0]->setChecked(kind.encoding == lp::Encoding::Utf8);
        encodingActions_[1]->setChecked(kind.encoding == lp::Encoding::Cp1252);
    }
    if (gutter_->isVisible())
        gutter_->SetNumbers(document_->PageLineNumbers(), document_->LineHeight());
    {
        // Sideways over the longest line shown; hidden while every line shown fits.
        const int64_t visible = document_->VisibleColumns();
        const int64_t beyond =
            std::max<int64_t>(document_->LongestLine() - visible, document_->column());
        const bool show = !document_->wrap() && beyond > 0;
        const QSignalBlocker blockSideways(sideways_);
        sideways_->setRange(0, int(std::min<int64_t>(beyond, INT32_MAX)));
        sideways_->setPageStep(int(visible));
        sideways_->setValue(int(std::min<int64_t>(document_->column(), INT32_MAX)));
        if (sideways_->isVisible() != show) sideways_->setVisible(show);
    }
    const int64_t size = document_->FileSize();
    const QSignalBlocker block(scroll_);
    if (!scroll_->isSliderDown())
        scroll_->setValue(size > 0 ? int(document_->TopPosition() * kScrollSteps / size) : 0);
}

void Viewer::keyPressEvent(QKeyEvent* event) {
    // A number typed first is the line of g and G, as in a pager.
    const QString text = event->text();
    if (text.size() == 1 && text[0].isDigit() && !(event->modifiers() & Qt::ControlModifier)) {
        count_ = std::min<uint64_t>(count_ * 10 + uint64_t(text[0].digitValue()), UINT64_MAX / 20);
        return;
    }
    // A modifier pressed on its way to a '%' or 'G' keeps the number.
    const int key = event->key();
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
        key == Qt::Key_Meta || key == Qt::Key_AltGr)
        return QMainWindow::keyPressEvent(event);
    const uint64_t count = std::exchange(count_, 0);
    for (const Command& c : commands_)
        if (Matches(c, *event)) return c.run(count);
    QMainWindow::keyPressEvent(event);
}

} // namespace lp
