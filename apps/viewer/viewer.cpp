/*
 * Runs the viewer's window, from opening a source to moving about in it. The constructor builds
 * the widgets, the first tab and the command table, in an order that matters because new tabs copy
 * their state from the window's fields. Each way of opening picks its tab through TabToOpen or
 * replaces the content of the one shown. A key goes first to a pending two-key prefix, then to a
 * typed count, then to the first matching command; menu entries run the same commands without a
 * count. Line moves are gathered in queuedLines_ and made together, and whatever depends on the
 * page's place must flush them first. Refresh copies the shown tab's state into title, status bar
 * and menu ticks.
 */
#include "viewer.h"

#include <sys/stat.h>

#include "filtered_source.h"
#include "merge_sources.h"
#include "merged_source.h"
#include "records.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "columns_dialog.h"
#include "commands.h"
#include "filters_dialog.h"
#include "highlight_editor.h"
#include "host_values.h"
#include "line_gutter.h"
#include "line_keys.h"
#include "linepane.h"
#include "local_text.h"
#include "log_levels.h"
#include "marks_dialog.h"
#include "match_list_pane.h"
#include "picture_box.h"
#include "qt_providers.h"
#include "remote_address.h"
#include "search_bar.h"
#include "status_line.h"
#include "time_histogram_pane.h"
#include "time_zones.h"
#include "vbhost.h"
#include "view_status.h"
#include "w16.h"

namespace lp {

// The order of the steps counts here: AddTab reads face_, px_, documentOptions_, spoolMax_ and
// ssh_, so they are filled before it. The firstPainted connection needs a first page to exist, and
// MakeCommands runs before control returns to the event loop, so the queued BuildMenus finds its
// commands.
Viewer::Viewer(const Options& options, QWidget* parent) : QMainWindow(parent) {
    setWindowTitle("linepane-view");
    // The tabs, each a page with its line numbers, scroll bars and match list; below them the
    // search bar, above the status bar. One file shows no tab bar.
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    tabs_ = new QTabWidget(central);
    tabs_->setDocumentMode(true);
    tabs_->setTabBarAutoHide(true);
    tabs_->setTabsClosable(true);
    tabs_->setMovable(true);
    // Tab and Ctrl+Tab are the window's: the page keeps the focus.
    tabs_->setFocusPolicy(Qt::NoFocus);
    tabs_->tabBar()->setFocusPolicy(Qt::NoFocus);
    searchBar_ = new SearchBar(central);
    searchBar_->hide();
    column->addWidget(tabs_, 1);
    column->addWidget(searchBar_);
    setCentralWidget(central);
    status_ = new StatusLine(this);
    statusBar()->addWidget(status_, 1);
    searchStatus_ = new QLabel(this);
    statusBar()->addPermanentWidget(searchStatus_);
    moveTimer_ = new QTimer(this);
    moveTimer_->setSingleShot(true);
    moveTimer_->setTimerType(Qt::PreciseTimer);
    connect(moveTimer_, &QTimer::timeout, this, &Viewer::MoveWhenDue);
    // The native event filter is made on the X11 platform alone; elsewhere lineKeys_ stays null
    // and Up and Down arrive as ordinary key events. Each later use of lineKeys_ therefore checks
    // it first.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        lineKeys_ = std::make_unique<LineKeys>([this](uint32_t w) { return TakesLineKeys(w); },
                                               [this](int lines) {
                                                   count_ = 0; // as any command's key
                                                   QueueLines(lines);
                                               });
        QCoreApplication::instance()->installNativeEventFilter(lineKeys_.get());
    }
    connect(searchBar_, &SearchBar::search, this, [this](const SearchOptions& o, bool backward) {
        Find(o, backward);
        // The bar goes with the focus: what is typed next are the page's keys (n, N), as in a
        // pager, and a bar still shown would look as if it took them.
        searchBar_->hide();
        picture()->setFocus();
    });
    connect(searchBar_, &SearchBar::filter, this, [this](const SearchOptions& o) {
        SetPagerFilter(o);
        searchBar_->hide();
        picture()->setFocus();
    });
    connect(searchBar_, &SearchBar::cancel, this, [this] {
        // The bar goes away only when CancelSearch returns false, that is when there was nothing
        // to cancel. An Esc that does cancel a search leaves the bar open, ready for a changed
        // pattern.
        if (!CancelSearch()) {
            searchBar_->hide();
            picture()->setFocus();
        }
    });
    // These fields are what AddTab reads for the first tab and for the later ones, so they have to
    // be set before it is called. startPx_ keeps the starting size for Ctrl+0 while px_ changes
    // with the zoom.
    face_ = options.font;
    px_ = startPx_ = options.px;
    setAcceptDrops(true);
    documentOptions_ = DocumentOptions(options);
    spoolMax_ = options.spoolMax;
    ssh_.config = options.sshConfig;
    ssh_.acceptNewHostKey = options.acceptNewHostKey;
    if (options.askHostKeys)
        ssh_.askSecret = [this](const std::string& prompt) -> std::optional<std::string> {
            // Typed unseen, used for the login and not kept.
            bool ok = false;
            // `ok` tells a cancelled dialog from an empty answer: cancelling gives nullopt, while
            // OK on an empty box gives an empty string. The typed QString is overwritten once its
            // bytes have been copied into the answer.
            QString typed = QInputDialog::getText(this, "Log in", QString::fromStdString(prompt),
                                                  QLineEdit::Password, {}, &ok);
            std::optional<std::string> secret;
            if (ok) secret = typed.toStdString();
            typed.fill(QChar(0));
            return secret;
        };
    // Without askHostKeys both hooks stay unset. Yes alone returns true; No, Esc or closing the
    // box counts as a refusal.
    if (options.askHostKeys)
        ssh_.askHostKey = [this](const std::string& host, const std::string& fingerprint) {
            // Asked on the window's thread; the connection waits for the answer.
            return QMessageBox::question(
                       this, "Unknown host key",
                       QString::fromStdString(
                           "The host " + host + " is not known yet. Its key's fingerprint is\n\n" +
                           fingerprint +
                           "\n\nTake this key, and keep it in known_hosts, only when it is the "
                           "host's own (ask its administrator).")) == QMessageBox::Yes;
        };
    followAtStart_ = options.follow;
    AddTab();
    // Levels in colour until the user's own table (restored with the settings) or a highlight
    // file given for the run replaces them.
    runHighlights_ = !options.highlights.isEmpty() || !options.highlightLines.empty();
    // Lines given directly win. A highlight file by name has already reached the first document
    // through documentOptions_, so nothing is set over it here, and the level colours are used
    // only when neither was given.
    if (!options.highlightLines.empty())
        document().SetHighlights(options.highlightLines);
    else if (options.highlights.isEmpty())
        document().SetHighlights(LevelHighlights());
    // Connected after the first AddTab, so that adding it does not run Refresh on a half-built
    // window. The count is tested because the destructor removes the tabs one by one, and after
    // the last of them picture() would have no page to return.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int) {
        if (tabs_->count() == 0) return;
        picture()->setFocus();
        Refresh();
    });
    connect(tabs_, &QTabWidget::tabCloseRequested, this, &Viewer::CloseTab);
    // The menus are filled once the first page is painted and flushed (or after half a second
    // without one): the menu bar's icons load image plugins, which the first page need not
    // wait for. Their titles are there from the start, so that the menu bar has its height in
    // the first layout and the page is not laid out and painted again when it fills.
    const char* const titles[] = {"&File", "&Edit", "&View", "&Go", "&Help"};
    for (size_t i = 0; i < menus_.size(); ++i) menus_[i] = menuBar()->addMenu(titles[i]);
    connect(picture(), &PictureBox::firstPainted, this, [this] {
        w16PrepareWindowPixels(0, 0); // a frame made ahead that the page did not take goes
        // The zero timer puts the menu work after the paint event that is being handled now, so
        // building the menus does not delay the first page.
        QTimer::singleShot(0, this, [this] {
            BuildMenus();
            if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
                x11 && lineKeys_)
                lineKeys_->LearnFromKeymap(x11->connection());
        });
    });
    // Both this timer and the first paint lead to BuildMenus. Whichever comes first does the work,
    // and the other returns at once because of menusBuilt_.
    QTimer::singleShot(500, this, &Viewer::BuildMenus);
    InstallQtProviders(this);

    MakeCommands();
    // Input after queued line moves finds them made, as it would one at a time.
    qApp->installEventFilter(this);
    Refresh();
}

Document::Options Viewer::DocumentOptions(const Options& options) {
    Document::Options d;
    d.lineWidth = options.lineWidth;
    d.highlights = Local(options.highlights);
    d.lineEnds = options.lineEnds;
    d.encoding = options.encoding;
    d.wrap = options.wrap;
    return d;
}

// Must name the very font a page has before w16SetWindowFont is called on it, since AddTab leaves
// that call out when this returns true. If the page's own default changes, these two values have
// to change with it.
bool Viewer::WindowDefaultFont(const QString& face, int px) {
    return face == "DejaVu Sans Mono" && px == 16;
}

Viewer::~Viewer() {
    RemoveQtProviders();
    // The tabs' documents go before the window's hooks do.
    while (tabs_->count() > 0) {
        // QTabWidget::removeTab takes a page out without deleting it, hence the delete after it.
        // Index 0 is taken each time because the remaining pages move down by one.
        QWidget* page = tabs_->widget(0);
        tabs_->removeTab(0);
        delete page;
    }
}

// Needs at least one tab, as the current widget is dereferenced unchecked. The cast holds because
// AddTab is where pages are added here, and it adds FileTabs.
FileTab& Viewer::tab() const {
    return *static_cast<FileTab*>(tabs_->currentWidget());
}

FileTab* Viewer::TabAt(int index) const {
    return static_cast<FileTab*>(tabs_->widget(index));
}

int Viewer::TabCount() const {
    return tabs_->count();
}

int Viewer::CurrentTab() const {
    return tabs_->currentIndex();
}

// The queued moves belong to the page shown when the keys were pressed. MoveQueuedLines acts on
// the current document, so it has to run before the index changes, or the next tab would scroll
// instead. An index out of range changes nothing.
void Viewer::ShowTab(int index) {
    if (index < 0 || index >= tabs_->count()) return;
    MoveQueuedLines();
    tabs_->setCurrentIndex(index);
}

// Written to the settings at once and not by SaveSettings, so the choice is kept without waiting
// for the window to close. Before RestoreSettings has named a settings file it holds for this run
// alone.
void Viewer::SetCarryOver(bool carry) {
    carryOver_ = carry;
    if (saveSettings_) QSettings(settingsFile_, settingsFormat_).setValue("view/carryOver", carry);
    Refresh();
}

// Builds a tab from the window's current state and connects its signals, but does not bring it
// forward; TabToOpen does that. The tab shown before is looked up first, because wrapping and
// highlights may be taken from it. For the very first tab `shown` is null, and the start options
// apply unchanged.
FileTab* Viewer::AddTab() {
    Document::Options options = documentOptions_;
    FileTab* shown = tabs_->count() > 0 ? &tab() : nullptr;
    // Wrapping and the shift are each file's own, unless they carry over to a new tab.
    if (shown && carryOver_) options.wrap = shown->document().wrap();
    // A highlight file given for the run comes with the first file; a new tab takes the
    // highlights of the tab shown, that file's among them.
    if (shown) options.highlights.clear();
    auto* added = new FileTab(options, tabs_);
    SpoolLimits limits;
    limits.maxBytes = spoolMax_;
    added->SetSpoolLimits(limits);
    added->SetSshOptions(ssh_);
    if (!WindowDefaultFont(face_, px_))
        w16SetWindowFont(added->hwnd(), face_.toUtf8().constData(), px_, 0, 0);
    // Copies the table as it is now, including changes made in this run. This is why the highlight
    // file's name was cleared above: the new document gets its records from here and not from the
    // file.
    if (shown) added->document().SetHighlights(shown->document().highlights());
    added->ShowLineNumbers(showNumbers_);
    added->ShowSourceColumn(showSources_);
    added->ShowMatchList(showList_);
    added->ShowHistogram(showHistogram_);
    connect(added, &FileTab::changed, this, [this, added] {
        // A background tab may report changes at any time. Only the shown one may write the title
        // and the status bar, so the others are ignored here; the currentChanged handler refreshes
        // when they come to the front.
        if (tabs_->currentWidget() == added) Refresh();
    });
    connect(added, &FileTab::linesAsked, this, [this, added](int64_t n) {
        if (tabs_->currentWidget() == added) QueueLines(n);
    });
    connect(added, &FileTab::moreFiles, this, [this](const QStringList& addresses) {
        // Each OpenBytes can bring another tab to the front, so the index shown at the start is
        // kept and returned to once the further files are open.
        const int front = CurrentTab();
        for (const QString& address : addresses) OpenBytes(address.toLocal8Bit().toStdString());
        ShowTab(front);
    });
    connect(added, &FileTab::opened, this, [this, added] {
        // The index is looked up when the signal comes and not captured, because tabs can be
        // dragged and closed. A source whose address ends without a file name, such as one ending
        // in a slash, shows its whole address as the tab's text.
        const int index = tabs_->indexOf(added);
        const QString name = QFileInfo(added->source()).fileName();
        tabs_->setTabText(index, name.isEmpty() ? added->source() : name);
        tabs_->setTabToolTip(index, added->source());
        if (!added->ShowsPipe()) {
            Remember(added->source());
            // The marks it had when it was last shown; those past a plain file's end go.
            // A mark whose line no longer holds the text it marked (a file rotated and
            // written anew) goes.
            const Document& doc = added->document();
            // A mark whose line moved (the file rotated, or written anew) is found by its text.
            LineMarks marks = LineMarks::FromCheckedText(
                SavedMarks(added->source()).toStdString(),
                [&](int64_t p) { return doc.LineCheck(p); },
                [&](uint32_t check) { return doc.FindLineCheck(check); });
            // A spool's size is not taken as a limit for the marks, so they are trimmed to
            // FileSize only when the tab has no spool.
            if (!added->spool()) marks.KeepWithin(added->document().FileSize());
            added->document().SetMarks(std::move(marks));
        }
        if (tabs_->currentWidget() == added) Refresh();
    });
    // Line moves queued for the page are made before it takes a new size.
    connect(added->picture(), &PictureBox::resized, this, [this, added] {
        // Only the shown page can own the queued lines. They are made while the document still has
        // its old layout, and Resized then lays the page out for the new size.
        if (tabs_->currentWidget() == added) MoveQueuedLines();
        added->document().Resized();
    });
    tabs_->addTab(added, "linepane-view");
    return added;
}

FileTab& Viewer::TabToOpen() {
    // A tab that shows nothing yet, such as the one made at the start, is used again; otherwise a
    // new tab is added and brought to the front. After this call the returned tab is the current
    // one, which callers such as OpenJournal count on.
    if (!tab().Shows()) return tab();
    FileTab* added = AddTab();
    ShowTab(tabs_->indexOf(added));
    return *added;
}

void Viewer::DropFailedTab(FileTab& failed) {
    // A tab that still shows something is kept, and so is the only tab, since CloseTab on it would
    // close the window. In both cases Refresh lets the status bar show the tab's own message.
    if (failed.Shows() || tabs_->count() == 1) return Refresh();
    // The reason stays in the status bar of the tab shown instead.
    const QString why = failed.StatusText();
    CloseTab(tabs_->indexOf(&failed));
    // Set after CloseTab because that ends in Refresh, which writes the neighbour's status over
    // the bar. The text was copied before the close since the tab that held it is deleted there.
    status_->setText(why);
}

void Viewer::CloseTab(int index) {
    if (index < 0 || index >= tabs_->count()) return;
    // The window never stays open without a tab: closing the last one closes the window instead,
    // and closeEvent then saves the session and the settings while the tab still exists.
    if (tabs_->count() == 1) {
        close();
        return;
    }
    MoveQueuedLines();
    // The neighbour is shown first, while every tab is there: it takes its new size and
    // reports to the window before the tab goes, not from within the removal.
    if (tabs_->currentIndex() == index)
        tabs_->setCurrentIndex(index == tabs_->count() - 1 ? index - 1 : index + 1);
    // With three tabs, closing the shown tab 0 first brings tab 1 forward, which becomes index 0
    // after the removal; closing tab 2 brings tab 1 forward. The page is deleted by hand because
    // removeTab leaves it alive.
    QWidget* page = tabs_->widget(index);
    tabs_->removeTab(index);
    delete page;
    Refresh();
}

bool Viewer::Open(const QString& path) {
    return OpenBytes(QFile::encodeName(path).toStdString());
}

namespace {

// The name a file is kept by (the recent files, the marks): a local one's absolute path, a
// remote one's address as given (host and path).
QString KeptName(const QString& source) {
    // A remote address must not go through QFileInfo, which would put the working directory in
    // front of it. A local name is made absolute so that "a.log" opened in /var/log and
    // "/var/log/a.log" count as one file; symbolic links are not resolved, so two links to one
    // file remain two names.
    if (ParseRemoteAddress(source.toLocal8Bit().toStdString())) return source;
    return QFileInfo(source).absoluteFilePath();
}

} // namespace

// Taking the old entry out before prepending keeps each path once, the latest first. The limit of
// ten is the same as the one RestoreSettings applies when it reads the list.
void Viewer::Remember(const QString& path) {
    const QString absolute = KeptName(path);
    recent_.removeAll(absolute);
    recent_.prepend(absolute);
    while (recent_.size() > 10) recent_.removeLast();
}

namespace {

// A file's entry of the marks kept, "POSITIONS\tPATH": `tail` is "\tPATH".
bool IsMarksOf(const QString& entry, const QString& tail) {
    // The test on the first tab keeps a path that itself contains a tab from matching a shorter
    // one. For the entry "5\t/x\t/b" and the tail "\t/b" the ending fits, but the first tab stands
    // at 1 and not at 7 - 3 = 4, so it is another file's entry.
    return entry.endsWith(tail) && entry.indexOf('\t') == entry.size() - tail.size();
}

} // namespace

namespace {

// A file's identity, its device and inode ("2049:1234"): a file renamed (a log rotated away)
// keeps it; empty for a file that cannot be looked at.
QString FileIdentity(const QString& source) {
    struct stat st {};
    // stat follows symbolic links, so the identity is that of the file a link leads to. The empty
    // result is a real case that both SavedMarks and RememberMarks allow for: an entry is then
    // written with nothing after its '@'.
    if (::stat(QFileInfo(source).absoluteFilePath().toLocal8Bit().constData(), &st) != 0) return {};
    return QString::number(qulonglong(st.st_dev)) + ':' + QString::number(qulonglong(st.st_ino));
}

} // namespace

// Two passes, so that an entry with the right path wins over an earlier one that merely has the
// right inode. The result is the positions part alone; an empty string means that no marks were
// kept.
QString Viewer::SavedMarks(const QString& source) const {
    // An entry is "POSITIONS@IDENTITY\tPATH" (older ones "POSITIONS\tPATH"): by its path, else
    // (a file renamed since) by its identity.
    const QString tail = '\t' + KeptName(source);
    // An older entry has no '@', so indexOf gives -1, and QString::left with a negative length
    // returns the whole string, which is then all positions. The path is cut off before this is
    // called, so an '@' in a file name does no harm.
    const auto positions = [](const QString& kept) { return kept.left(kept.indexOf('@')); };
    for (const QString& entry : marks_)
        if (IsMarksOf(entry, tail)) return positions(entry.left(entry.size() - tail.size()));
    const QString identity = FileIdentity(source);
    if (identity.isEmpty()) return {};
    for (const QString& entry : marks_) {
        const QString kept = entry.left(entry.indexOf('\t'));
        // The contains test matters for older entries: with no '@' the mid starts at 0 and would
        // compare the positions themselves with the identity.
        if (kept.mid(kept.indexOf('@') + 1) == identity && kept.contains('@'))
            return positions(kept);
    }
    return {};
}

// Replaces one file's entry in marks_ and, when settings are kept, writes the list back to disk. A
// pipe has no name to find its marks by again, so it is left out. SavedMarks is the reading side
// and depends on the entry format made here.
void Viewer::RememberMarks(FileTab& tab) {
    if (!tab.Shows() || tab.ShowsPipe()) return;
    const QString tail = '\t' + KeptName(tab.source());
    // Another window may have kept marks of other files since this one read them: the list on
    // disk is read again, under a lock, and only this file's entry changes in it.
    std::optional<QLockFile> lock;
    if (saveSettings_) {
        lock.emplace(settingsFile_ + ".marks.lock"); // QSettings takes ".lock" itself
        lock->tryLock(2000);
        QSettings disk(settingsFile_, settingsFormat_);
        marks_ = disk.value("files/marks").toStringList().mid(0, 200);
    }
    // The old entry is dropped in any case and a new one is added only if marks remain. A file
    // whose last mark was taken away thus leaves the list, and a file marked again moves to its
    // front; past 200 entries the ones at the back go.
    marks_.erase(std::remove_if(marks_.begin(), marks_.end(),
                                [&](const QString& e) { return IsMarksOf(e, tail); }),
                 marks_.end());
    const Document& doc = tab.document();
    const LineMarks& marks = doc.marks();
    if (!marks.empty())
        marks_.prepend(
            QString::fromStdString(marks.CheckedText([&](int64_t p) { return doc.LineCheck(p); })) +
            '@' + FileIdentity(tab.source()) + tail);
    while (marks_.size() > 200) marks_.removeLast();
    if (!saveSettings_) return;
    // sync() forces the write now, while `lock` is still in scope, and makes status() tell of a
    // failure that would otherwise show up only later.
    QSettings disk(settingsFile_, settingsFormat_);
    disk.setValue("files/marks", marks_);
    disk.sync();
    if (disk.status() != QSettings::NoError) {
        // Said where the user looks, and once on standard error.
        const std::string why =
            "the marks cannot be kept: " + settingsFile_.toLocal8Bit().toStdString() +
            " cannot be written";
        tab.document().Say(why);
        // The status message is repeated for each failed try, while marksUnkeptSaid_ holds the
        // line on standard error to one for the window's life.
        if (!marksUnkeptSaid_) std::fprintf(stderr, "linepane-view: %s\n", why.c_str());
        marksUnkeptSaid_ = true;
    }
}

void Viewer::ShowMarks() {
    MarksDialog dialog(tab(), this);
    // The dialog works on the marks of the shown tab while it is open. Each change is kept at
    // once, so closing the dialog needs no separate saving step.
    connect(&dialog, &MarksDialog::marksChanged, this, [this] {
        RememberMarks(tab());
        Refresh();
    });
    dialog.exec();
    Refresh();
}

void Viewer::OpenPipe(int input, const QString& name, Compression compression) {
    TabToOpen().OpenPipe(input, name, compression);
}

// The journal is shown like any pipe: JournalText gets the write end, and the tab reads the other.
// Returns false with *error set when the pipe cannot be made; `error` must not be null.
bool Viewer::OpenJournal(const JournalOptions& options, std::string* error) {
    int ends[2];
    // O_CLOEXEC keeps both ends out of programs started later, such as the editor. A child holding
    // the write end would keep the reader from seeing the end of the data.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        *error = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    std::unique_ptr<JournalText> writer = JournalText::Start(options, ends[1], error);
    if (!writer) {
        ::close(ends[0]);
        return false;
    }
    // The writer has to outlive this call because the tab goes on reading what it writes. Left in
    // the local unique_ptr it would be destroyed on return.
    journals_.push_back(std::move(writer));
    OpenPipe(ends[0], options.paths.empty() ? QString("journal")
                                            : QString::fromLocal8Bit(options.paths[0].c_str()));
    // OpenPipe may have added a tab and brought it forward, so tab() is the journal's own tab only
    // after that call.
    tab().SetJournal(options);
    return true;
}

void Viewer::OpenMade(std::shared_ptr<Source> source, const QString& name) {
    TabToOpen().OpenMade(std::move(source), name);
}

void Viewer::OpenFifo(const std::string& path, const QString& name) {
    TabToOpen().OpenFifo(path, name);
}

// Returns true also when the file was open already and merely came to the front. On failure the
// reason is kept in openFailure_ before the tab that holds it can be deleted by DropFailedTab.
bool Viewer::OpenBytes(const std::string& bytes) {
    // A file shown already comes to the front.
    const QString absolute = KeptName(Local(bytes));
    for (int i = 0; i < tabs_->count(); ++i) {
        const FileTab* t = TabAt(i);
        // Pipes are passed over because their name is only a label: one that happens to be called
        // like a file must not stand in for it. Both sides go through KeptName, so relative and
        // absolute spellings meet.
        if (t->Shows() && !t->ShowsPipe() && KeptName(t->source()) == absolute) {
            ShowTab(i);
            Remember(t->source());
            return true;
        }
    }
    // The shown tab's shift, for a new tab it carries over to.
    const int64_t column = carryOver_ && tabs_->count() > 0 ? document().column() : 0;
    // TabToOpen may switch to a new tab, after which document() is another one; that is why the
    // shift was read before this line. It is set again only once the file is open and only if it
    // is not zero.
    FileTab& target = TabToOpen();
    const bool opened = target.OpenBytes(bytes, followAtStart_);
    if (opened && column > 0) target.document().SetColumn(column);
    if (!opened) {
        openFailure_ = target.document().message();
        DropFailedTab(target);
    }
    return opened;
}

void Viewer::Find(const SearchOptions& options, bool backward) {
    // Remembered in the window for the keys n and N: after a search begun with ?, n goes on
    // backward and N goes forward. F3 and Shift+F3 do not look at it.
    searchBackward_ = backward;
    tab().NoteJump();
    tab().Find(options, backward);
}

void Viewer::FindNext(bool previous) {
    // No pattern yet in this tab: the bar asks for one.
    tab().NoteJump();
    if (!tab().FindNext(previous)) searchBar_->Begin(previous);
}

// Begins a two-key command. The next key press goes to TakePrefixed before any command sees it,
// and the page's place is stored so that a move in between can be noticed.
void Viewer::StartPrefix(QChar prefix) {
    prefix_ = prefix;
    if (!prefixTimer_) {
        prefixTimer_ = new QTimer(this);
        prefixTimer_->setSingleShot(true);
        connect(prefixTimer_, &QTimer::timeout, this, [this] { EndPrefix(true); });
    }
    // - and : wait for their letter however long it takes, as a pager's prompt does; ' alone
    // is the next mark a moment later.
    prefixTop_ = document().TopPosition();
    // Only ' has a meaning of its own that must happen without a second key, so it alone gets the
    // timer, 1.5 seconds. After m the mark is set already, and nothing remains to be done if no
    // letter follows.
    if (prefix == '\'') prefixTimer_->start(1500);
    if (prefix == '-' || prefix == ':') {
        document().Say(prefix == '-' ? "option: -" : ":");
        Refresh();
    }
}

void Viewer::EndPrefix(bool alone) {
    // The prefix is cleared before anything else runs, so nothing called from here can find it
    // still pending. `alone` is true when no pairing key came, either by the timer or because
    // TakePrefixed met an unrelated key.
    const QChar prefix = std::exchange(prefix_, QChar());
    if (prefixTimer_) prefixTimer_->stop();
    // ' with no letter after it: the next marked line, as ' was before the pairs.
    if (alone && prefix == '\'' && document().TopPosition() == prefixTop_) {
        tab().NoteJump();
        tab().GoToMark(false);
        picture()->PutNow();
    }
}

// True means that the key is used up; false lets keyPressEvent go on with it as a key of its own,
// counts included. Each way out that ends the pair has to clear prefix_, or the following key
// would be taken as well.
bool Viewer::TakePrefixed(const QKeyEvent& event) {
    const int key = event.key();
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
        key == Qt::Key_Meta || key == Qt::Key_AltGr)
        return true; // on the way to a capital
    const QChar prefix = prefix_;
    const QString text = event.text();
    // Keys without text, such as the arrows, give a null QChar, which is no letter, so they fall
    // through to the cases for unknown keys.
    const QChar c = text.size() == 1 ? text[0] : QChar();
    // The page moved since the first key (a click, the wheel, a file's growth): the pair is
    // given up, and this key is a key of its own.
    if (document().TopPosition() != prefixTop_ && (prefix == 'm' || prefix == '\'')) {
        // Cleared directly and not through EndPrefix, so that a ' whose page has moved on does not
        // jump to the next mark as well. - and : do not depend on the page's place and stay
        // pending.
        prefix_ = QChar();
        if (prefixTimer_) prefixTimer_->stop();
        return false;
    }
    if (key == Qt::Key_Escape) {
        prefix_ = QChar();
        if (prefixTimer_) prefixTimer_->stop();
        document().Say("");
        Refresh();
        return true;
    }
    if (prefix == 'm' && c.isLetter() && c.unicode() < 128) {
        EndPrefix(false);
        // The first key already toggled the plain mark on this line, so a second toggle restores
        // what was there: an unmarked line loses the mark m set, a marked one gets back the mark m
        // took. Only then is the named mark set.
        ToggleMark(); // m marked the top line: the letter names the mark instead
        tab().SetNamedMark(c);
        document().Say(std::string("mark ") + char(c.unicode()) + " set");
        Refresh();
        return true;
    }
    if (prefix == '\'' && ((c.isLetter() && c.unicode() < 128) || c == '\'')) {
        EndPrefix(false);
        // '' goes back through JumpBack(true), while a letter looks up its mark. Both report
        // failure by their result, so a missing mark gives a message and the page stays where it
        // is.
        const bool went = c == '\'' ? tab().JumpBack(true) : tab().GoToNamedMark(c);
        if (!went)
            document().Say(c == '\'' ? "no jump to go back from"
                                     : std::string("no mark ") + char(c.unicode()));
        picture()->PutNow();
        Refresh();
        return true;
    }
    if (prefix == '-') {
        EndPrefix(false);
        PagerOption(c);
        return true;
    }
    if (prefix == ':') {
        EndPrefix(false);
        if (c == 'n' || c == 'p') {
            // Wraps round at both ends: with 3 tabs, :p on tab 0 gives (0 + 3 - 1) % 3 = 2, and :n
            // on tab 2 gives 3 % 3 = 0. ShowTab changes the current tab, so the Refresh below
            // shows the new one.
            if (tabs_->count() > 1)
                ShowTab((CurrentTab() + (c == 'n' ? 1 : tabs_->count() - 1)) % tabs_->count());
            else
                document().Say(c == 'n' ? "no next file" : "no file before");
        } else {
            document().Say(":" + text.toStdString() + " is no command here (:n, :p)");
        }
        Refresh();
        return true;
    }
    // m or ' and another key: what m or ' alone does, then that key as itself.
    EndPrefix(true);
    // The pending key has done its own work by now, so m has left its mark and ' has gone to the
    // next one. The key in hand then goes on to the ordinary commands.
    return false;
}

// Handles the letter after -, and answers an unknown one with the list of those it knows. Each
// option is a switch: the same letter again undoes it, and `said` tells the state after the
// change.
void Viewer::PagerOption(QChar option) {
    SearchOptions o = searchBar_->options();
    std::string said;
    if (option == 'S') {
        document().SetWrap(!document().wrap());
        said = document().wrap() ? "long lines wrapped" : "long lines cut";
    } else if (option == 'N') {
        ShowLineNumbers(!showNumbers_);
        said = showNumbers_ ? "line numbers shown" : "line numbers hidden";
    } else if (option == 'i' || option == 'I') {
        const auto ignore =
            option == 'i' ? SearchOptions::Case::Smart : SearchOptions::Case::Insensitive;
        // A second press of the same letter returns to Sensitive, while the other letter switches
        // over directly. From Smart, -i gives Sensitive and -I gives Insensitive.
        o.letterCase = o.letterCase == ignore ? SearchOptions::Case::Sensitive : ignore;
        searchBar_->SetOptions(o);
        // The bar's options serve the next search, while the tab holds the options of the one
        // already made. Both get the new case rule so that n and N follow it; only letterCase is
        // taken over, and the pattern and its other switches stay.
        if (tab().search().HasPattern()) {
            SearchOptions kept = tab().search().options();
            kept.letterCase = o.letterCase;
            tab().KeepSearch(kept);
        }
        said = o.letterCase == SearchOptions::Case::Sensitive ? "case matters in searches"
               : option == 'i' ? "case ignored in searches, unless the pattern has capitals"
                               : "case ignored in searches";
    } else if (option == 'R') {
        said = "-R: colour escapes need no option here (the highlights colour lines)";
    } else {
        said = "there is no option -" + QString(option).toStdString() + " (-S, -N, -i, -I, -R)";
    }
    document().Say(said);
    Refresh();
}

// Going through here and not straight to the document keeps the marks on disk in step, as
// RememberMarks follows every toggle.
void Viewer::ToggleMark() {
    document().ToggleMark();
    RememberMarks(tab());
    Refresh();
}

// Gives the number of lines for d and u. A count is remembered for both keys: after 10d a plain u
// also moves 10 lines. Without one it is half the page as it is now, 20 for a page of 41 lines,
// and at least 1 so that a tiny window still moves. The cap of 1 << 20 lines keeps the stored
// count small.
int64_t Viewer::HalfPage(uint64_t count) {
    if (count > 0) halfPage_ = std::min<uint64_t>(count, 1 << 20);
    return halfPage_ > 0 ? int64_t(halfPage_) : std::max(1, document().PageLines() / 2);
}

// Looks for the text in four places, the first that is not empty winning: the argument, the
// selection, the search pattern, a dialog. A regular expression is passed over because a record
// holds plain text to find. False means that no highlight was added.
bool Viewer::HighlightText(std::string text) {
    if (text.empty()) text = document().SelectedText();
    if (text.empty() && tab().search().HasPattern() && !tab().search().options().regex)
        text = tab().search().options().pattern;
    if (text.empty()) {
        bool ok = false;
        text = QInputDialog::getText(this, "Highlight", "The text to colour:", QLineEdit::Normal,
                                     {}, &ok)
                   .toStdString();
        if (!ok) return false;
    }
    // A record holds one line's text of at most 255 bytes.
    text = text.substr(0, std::min(text.find_first_of("\r\n"), size_t(255)));
    if (text.empty()) return false;
    // Light backgrounds the text stays readable on, each taken once before any twice (red in
    // the low byte).
    static constexpr uint32_t palette[] = {0x9DF5FF, 0xC9E6C8, 0xFBDEBB, 0xD0BBF8,
                                           0xB2E0FF, 0xE7BEE1, 0xEBEBB2, 0xC3F4F0};
    std::vector<Highlight> table = document().highlights();
    // Used only when the loop below finds every colour taken already. With ten records in the
    // table that would be the entry 10 % 8 = 2, so repeats are spread over the palette and do not
    // all fall on the first colour.
    uint32_t back = palette[table.size() % std::size(palette)];
    for (const uint32_t colour : palette)
        if (std::none_of(table.begin(), table.end(),
                         [&](const Highlight& h) { return h.back == colour; })) {
            back = colour;
            break;
        }
    // First, so that it wins on a line over the records after it (the levels').
    table.insert(table.begin(), Highlight{text, 0, false, back, 0x000000});
    document().SetHighlights(std::move(table));
    document().Say("highlighted \"" + text + "\"");
    Refresh();
    return true;
}

// The & command keeps at most one filter of its own per tab among those set in the filter dialog.
// The earlier one is taken out and the new one goes to the end; an empty pattern only takes out.
// False means the view could not be made.
bool Viewer::SetPagerFilter(const SearchOptions& options) {
    std::vector<LineFilter> filters = Filters();
    if (tab().pagerFilter) {
        // Found by its content and not by its place, because the dialog may have reordered or
        // removed it in the meantime. If it is gone, nothing is erased.
        const auto made = std::find_if(filters.begin(), filters.end(), [&](const LineFilter& f) {
            return f.test == tab().pagerFilter->test && f.keep == tab().pagerFilter->keep;
        });
        if (made != filters.end()) filters.erase(made);
    }
    std::optional<LineFilter> made;
    if (!options.pattern.empty()) {
        // A regular expression as the bar's toggle says, else the text itself.
        made = LineFilter{LineFilter::Keep::Only,
                          options.regex ? "/" + options.pattern + "/" : options.pattern};
        filters.push_back(*made);
    }
    // pagerFilter is changed only after the view has been made. When SetFilters refuses, for
    // instance because of a bad regular expression, the earlier filter is still in effect, and the
    // record of it has to stay.
    if (!SetFilters(filters)) return false;
    tab().pagerFilter = made;
    return true;
}

namespace {

// A command's words as a shell splits them: apart at spaces, quoted with ' or ", a backslash
// taking the next character; nothing else of a shell (no variables, no globs).
QStringList ShellWords(const QString& command) {
    QStringList words;
    QString word;
    // Kept apart from the word's text so that a quoted empty word counts: '' adds an empty
    // argument, while a run of spaces adds nothing. The line code -g "my dir" gives three words,
    // the last being "my dir".
    bool inWord = false;
    QChar quote;
    for (int i = 0; i < command.size(); ++i) {
        const QChar c = command[i];
        if (!quote.isNull()) {
            if (c == quote) {
                // Only the quote that opened closes it, so ' may stand inside "..." and the other
                // way round. The word goes on after the quote, as in a shell: a"b c"d is the one
                // word ab cd.
                quote = QChar();
            } else if (c == '\\' && quote == '"' && i + 1 < command.size()) {
                word += command[++i];
            } else {
                word += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < command.size()) {
            word += command[++i];
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord) words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no space after it to end it. A quote left open ends here too, and its text
    // is kept as the word.
    if (inWord) words << word;
    return words;
}

} // namespace

bool Viewer::OpenInEditor() {
    const std::shared_ptr<Source> shown = document().source();
    // A filtered view is looked through to the file beneath it, since an editor needs a file on
    // disk. The Kind test then refuses sources that are not plain files.
    std::shared_ptr<Source> source = shown;
    if (const FilteredFile* filtered = source ? FilteredFileOf(source.get()) : nullptr)
        source = filtered->Underlying();
    if (!tab().Shows() || !source || source->Kind() != SourceKind::File) {
        document().Say("v: only a plain file can be edited");
        Refresh();
        return false;
    }
    // The top line's number in the file (of a filtered view: its own line's).
    const std::optional<uint64_t> line = document().TopLineNumber();
    // VISUAL goes before EDITOR, and one that is set but blank counts as not set. The result may
    // hold arguments, such as "code --wait", so it is split into words below.
    QString editor = qEnvironmentVariable("VISUAL");
    if (editor.trimmed().isEmpty()) editor = qEnvironmentVariable("EDITOR");
    if (editor.trimmed().isEmpty()) editor = "vi";
    // The editor's words as they are written, and the file as one more argument, never
    // through a shell: a name with spaces or quotes in it is the file's name.
    QStringList words = ShellWords(editor);
    if (words.isEmpty()) words << "vi";
    const QString program = words.takeFirst();
    // +N before the file name is the form vi and many other editors take for the line to start at.
    // It is left out when the top line's number is not known.
    if (line) words << "+" + QString::number(*line);
    words << QString::fromStdString(source->Name());
    // A terminal's editor gets a terminal of its own: the viewer has none.
    static const QStringList inTerminal = {"vi", "vim",    "nvim",  "nano",  "emacs",
                                           "mg", "joe",    "micro", "ne",    "jed",
                                           "ed", "mcedit", "kak",   "helix", "hx"};
    QString run = program;
    if (inTerminal.contains(QFileInfo(program).fileName()) &&
        !QStandardPaths::findExecutable("x-terminal-emulator").isEmpty()) {
        // Prepended in reverse, so that the arguments end up as -e, the editor, its own words, +N
        // and the file. Without x-terminal-emulator on the path the editor is started directly.
        words.prepend(program);
        words.prepend("-e");
        run = "x-terminal-emulator";
    }
    if (!QProcess::startDetached(run, words)) {
        document().Say("v: cannot start " + run.toStdString());
        Refresh();
        return false;
    }
    document().Say("v: " + program.toStdString() + " opened at line " +
                   std::to_string(line.value_or(1)));
    Refresh();
    return true;
}

// Takes signed counts, so opposite moves cancel out before the page is drawn. The move is made at
// once when pacing_ allows it; otherwise the timer makes it, and presses that come meanwhile just
// add to the sum.
void Viewer::QueueLines(int64_t n) {
    queuedLines_ += n;
    // Made from the key's own event, not after a turn of the event loop: the window's first
    // activation repaints every widget, and those paintings came first.
    if (pacing_.Queue(std::chrono::steady_clock::now())) return MoveQueuedLines();
    // An active timer already leads to MoveWhenDue, so nothing is started twice.
    if (!moveTimer_->isActive()) MoveWhenDue();
}

void Viewer::MoveWhenDue() {
    const auto left = pacing_.Due() - std::chrono::steady_clock::now();
    // Also reached from the timer, which may find the due time moved on by a later key; the check
    // then starts it again for the rest. Rounding up matters: with 3.2 ms left, a 3 ms timer would
    // wake too early and need a second round.
    if (left <= std::chrono::steady_clock::duration::zero()) return MoveQueuedLines();
    // The timer's milliseconds, rounded up; a key that comes meanwhile moves `Due` on, which
    // the timer finds when it goes.
    moveTimer_->start(int(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

bool Viewer::eventFilter(QObject* watched, QEvent* event) {
    // Installed on the application, so it sees the events of every widget, and the test on
    // queuedLines_ keeps it cheap when nothing waits. ShortcutOverride is included because Qt
    // sends it before a key can set off a menu shortcut. Up and Down are left out, or each repeat
    // would flush the queue that is meant to gather them.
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
    // The sum is taken out before the document moves, so a call made from within that move finds
    // nothing left and does not scroll twice. When nothing waits, the pacing is left alone.
    const int64_t n = std::exchange(queuedLines_, 0);
    if (n == 0) return;
    pacing_.Moved(std::chrono::steady_clock::now());
    document().MoveLines(n); // its report puts the page ahead of the widgets (FileTab)
}

// Kept in showList_ as well as in the tabs, since AddTab gives a later tab the same state.
void Viewer::ShowMatchList(bool show) {
    showList_ = show;
    for (int i = 0; i < tabs_->count(); ++i) TabAt(i)->ShowMatchList(show);
}

void Viewer::ShowLineNumbers(bool show) {
    showNumbers_ = show;
    for (int i = 0; i < tabs_->count(); ++i) TabAt(i)->ShowLineNumbers(show);
    Refresh();
}

void Viewer::ShowSourceColumn(bool show) {
    showSources_ = show;
    for (int i = 0; i < tabs_->count(); ++i) TabAt(i)->ShowSourceColumn(show);
    Refresh();
}

// Collects one input for each tab that shows something and opens the merge through OpenMade; the
// tabs merged stay open. It is all or nothing: a tab that cannot be merged stops the command with
// its name and the reason.
bool Viewer::MergeTabs() {
    std::vector<MergeInput> inputs;
    std::vector<std::string> names;
    for (int i = 0; i < tabs_->count(); ++i) {
        const FileTab* tab = TabAt(i);
        const std::shared_ptr<Source> source = tab->document().source();
        if (!tab->Shows() || !source) continue;
        // A merge shown already gives its sources.
        if (const MergedFile* merged = MergedFileOf(source.get())) {
            // Taking a merge apart keeps the result flat, so its own files appear as separate
            // sources with their own names. `names` and `inputs` have to grow together, as the
            // name at place k belongs to the input at place k.
            std::vector<MergeInput> given = merged->Inputs();
            for (size_t k = 0; k < given.size(); ++k) {
                names.push_back(merged->InputName(k));
                inputs.push_back(std::move(given[k]));
            }
            continue;
        }
        std::string error;
        std::optional<MergeInput> input = MergeInputOf(source, source->Modified(), &error);
        const std::string name = tabs_->tabText(i).toStdString();
        if (!input) {
            document().Say(name + ": " + error);
            Refresh();
            return false;
        }
        inputs.push_back(std::move(*input));
        names.push_back(name);
    }
    // Counted after merges are taken apart, so a single tab that shows a merge of two files passes
    // this test.
    if (inputs.size() < 2) {
        document().Say("Merge tabs: two tabs of logs or more are merged");
        Refresh();
        return false;
    }
    // Takes both lists so that the names move along with their inputs.
    OrderByFirstStamps(inputs, names);
    std::string error;
    std::shared_ptr<Source> merged = MakeMergedSource(inputs, names, &error);
    if (!merged) {
        document().Say(error);
        Refresh();
        return false;
    }
    OpenMade(merged, QString::fromStdString(merged->Name()));
    return true;
}

// Each of the three setters changes one property and reads the other two back from the view shown,
// so a new filter keeps the columns and the zone. The shown source is the single record of all
// three.
bool Viewer::SetFilters(const std::vector<LineFilter>& filters) {
    return ShowThrough(filters, Columns(), Zone());
}

bool Viewer::SetColumns(const std::vector<std::string>& columns) {
    return ShowThrough(Filters(), columns, Zone());
}

bool Viewer::SetZone(const std::string& zone) {
    return ShowThrough(Filters(), Columns(), zone);
}

bool Viewer::SetFileZone(const std::string& zone) {
    // Asks for the zone's offset at instant 0 just to learn whether the name is known. An empty
    // name is allowed and takes the setting back to none.
    if (!zone.empty() && !ZoneOffsetAtInstant(zone, 0)) {
        document().Say("\"" + zone + "\" is no time zone (UTC, Europe/Berlin, +05:30)");
        Refresh();
        return false;
    }
    // Set before ShowThrough, which passes document().FileZone() on to the new view.
    document().SetFileZone(zone);
    // A view that shows the stamps in a zone reads them again.
    if (!Zone().empty()) return ShowThrough(Filters(), Columns(), Zone());
    Refresh();
    return true;
}

std::string Viewer::Zone() const {
    const FilteredFile* filtered = FilteredFileOf(tab().document().source().get());
    return filtered ? filtered->Zone() : std::string();
}

// Puts a new view in place of the shown one, in the same tab. An existing view is first unwrapped
// to its underlying source, so views never pile up and removing a filter brings its lines back.
// When the view cannot be made, the old one stays and the reason is shown.
bool Viewer::ShowThrough(const std::vector<LineFilter>& filters,
                         const std::vector<std::string>& columns, const std::string& zone) {
    std::shared_ptr<Source> source = document().source();
    if (!tab().Shows() || !source) return false;
    if (const FilteredFile* filtered = FilteredFileOf(source.get()))
        source = filtered->Underlying();
    const QString name = tabs_->tabText(CurrentTab());
    // Disabled filters do not count here: with no columns, no zone and every filter switched off
    // there is nothing to change in the lines, and the source itself is shown.
    bool any = !columns.empty() || !zone.empty();
    for (const LineFilter& filter : filters) any = any || filter.enabled;
    if (!any) {
        // tab().OpenMade and not the window's own, which would go through TabToOpen and add a tab.
        // The name was read beforehand so that the tab keeps its title.
        tab().OpenMade(source, name);
        return true;
    }
    std::string error;
    std::shared_ptr<Source> shown =
        MakeFilteredSource(source, filters, &error, columns, zone, document().FileZone());
    if (!shown) {
        document().Say(error);
        Refresh();
        return false;
    }
    tab().OpenMade(shown, name);
    return true;
}

void Viewer::AskColumns() {
    // The keys the file's records hold, offered to pick from in order.
    std::shared_ptr<Source> source = document().source();
    if (!source) return;
    if (const FilteredFile* filtered = FilteredFileOf(source.get()))
        source = filtered->Underlying();
    std::string sample;
    // The first 256 KiB decide the format and the keys offered, which keeps the dialog quick on a
    // huge file; a key met only further on is not in the list. The read is from the underlying
    // source, as a view with columns no longer has the records' own text.
    SourceReader(source).Read(0, 256 * 1024, sample);
    const RecordFormat format = DetectRecords(sample);
    if (format == RecordFormat::None) {
        document().Say("this file's lines are no records (JSON lines or logfmt): no columns");
        Refresh();
        return;
    }
    // A file opened without columns is offered its time, level and message to start from.
    const std::vector<std::string> keys = KeysMet(format, sample);
    // Keys are proposed only when no columns are set, one at most from each group and in the order
    // of the names there. For records with time, ts and msg the proposal is ts and msg: ts stands
    // before time in its group, and no level is present. Columns() is asked again each time
    // because `shown` grows in the loop.
    std::vector<std::string> shown = Columns();
    for (const auto& names :
         {std::vector<std::string>{"ts", "time", "timestamp", "@timestamp", "t", "date"},
          std::vector<std::string>{"level", "lvl", "severity"},
          std::vector<std::string>{"msg", "message"}})
        for (const std::string& name : names)
            if (Columns().empty() && std::find(keys.begin(), keys.end(), name) != keys.end()) {
                shown.push_back(name);
                break;
            }
    ColumnsDialog dialog(shown, keys, this);
    if (dialog.exec() != QDialog::Accepted) return;
    const std::vector<std::string> columns = dialog.Columns();
    SetColumns(columns);
}

// Read from the source and not from a copy in the window, so each tab answers for itself. A source
// shown without a view has no filters.
std::vector<LineFilter> Viewer::Filters() const {
    const FilteredFile* filtered = FilteredFileOf(tab().document().source().get());
    return filtered ? filtered->Filters() : std::vector<LineFilter>{};
}

std::vector<std::string> Viewer::Columns() const {
    const FilteredFile* filtered = FilteredFileOf(tab().document().source().get());
    return filtered ? filtered->Columns() : std::vector<std::string>{};
}

void Viewer::ShowHistogram(bool show) {
    showHistogram_ = show;
    for (int i = 0; i < tabs_->count(); ++i) TabAt(i)->ShowHistogram(show);
}

// File: opening, highlights, copies to files, saving, closing.
void Viewer::OpenRemoteAsked() {
    // The hosts of the ssh configuration and of known_hosts are offered, as host:.
    const QString home = QDir::homePath();
    // A configuration given for the run takes the place of the user's own, the same one the
    // connections use through ssh_.
    const std::string config =
        ssh_.config.empty() ? (home + "/.ssh/config").toStdString() : ssh_.config;
    QStringList offered;
    for (const std::string& host : OfferedHosts(config, (home + "/.ssh/known_hosts").toStdString()))
        offered << QString::fromStdString(host) + ":";
    bool ok = false;
    const QString address = QInputDialog::getItem(
        this, "Open remote",
        "File on another machine (host:path, ssh://user@host:port/path):", offered, 0, true, &ok);
    if (!ok || address.trimmed().isEmpty()) return;
    // The box is editable, so anything can come back from it. The address is checked here because
    // OpenBytes would take one it does not recognise as the name of a local file.
    if (!ParseRemoteAddress(address.trimmed().toStdString()))
        return document().Say("\"" + address.toStdString() +
                              "\" is no address of a file on another machine (host:path)");
    OpenBytes(address.trimmed().toStdString());
}

std::vector<Command> Viewer::FileCommands() {
    std::vector<Command> commands;
    const auto add = [&commands](Command c) { commands.push_back(std::move(c)); };
    add({"&Open...", Menu::File, {"Ctrl+O"}, "Ctrl+O", "open a file", [this](uint64_t) {
             const std::string r =
                 TakeHostString(SELECTAFILE(hwnd(), "Open a text file", "", "", "",
                                            "All files|*|Text and log files|*.txt *.log|"));
             // Picking "/a/b.txt" gives "/a/b.txt /a/ b.txt": 8 + 1 + 3 + 1 + 5 = 18 bytes, and
             // (18 - 2) / 2 = 8 is the path's length. Shorter results, "-1" and the error text are
             // no paths and end the command.
             if (r.size() < 4 || r == "-1" || r == "Filter too long") return;
             // "PATH DIRECTORY TITLE": the directory and the title together are the path
             // again, so the path is the first (length - 2) / 2 bytes, spaces in it or not.
             Open(Local(r.substr(0, (r.size() - 2) / 2)));
         }});
    add({"Open &remote...",
         Menu::File,
         {"Ctrl+Shift+O"},
         "Ctrl+Shift+O",
         "open a file on another machine over SSH (host:path)",
         [this](uint64_t) { OpenRemoteAsked(); }});
    add({"&Load highlights...", Menu::File, {}, "", "", [this](uint64_t) {
             const QString p = QFileDialog::getOpenFileName(this, "Load highlights", {},
                                                            "Highlight files (*.hl)");
             if (!p.isEmpty()) document().LoadHighlights(Local(p));
         }});
    add({"&Save highlights...", Menu::File, {}, "", "", [this](uint64_t) {
             const QString p = QFileDialog::getSaveFileName(this, "Save highlights", {},
                                                            "Highlight files (*.hl)");
             if (!p.isEmpty()) document().SaveHighlights(Local(p));
         }});
    add({"Copy to &file...", Menu::File, {}, "", "", [this](uint64_t) {
             const QString p = QFileDialog::getSaveFileName(this, "Append the range to");
             if (!p.isEmpty()) document().CopyToFile(Local(p));
         }});
    add({"Save &as...",
         Menu::File,
         {"Ctrl+S"},
         "Ctrl+S",
         "save the file shown, or what a pipe gave so far",
         [this](uint64_t) {
             const QString p = QFileDialog::getSaveFileName(this, "Save as");
             if (!p.isEmpty()) document().SaveAs(Local(p));
         }});
    add({"&Edit the file",
         Menu::File,
         {"v"},
         "v",
         "the file in $VISUAL or $EDITOR, at the top line",
         [this](uint64_t) { OpenInEditor(); }});
    add({"Save sess&ion...", Menu::File, {}, "", "", [this](uint64_t) {
             bool ok = false;
             const QString name = QInputDialog::getText(
                 this, "Save session", "The session's name:", QLineEdit::Normal, sessionName_, &ok);
             // The name becomes the window's session only if the saving worked. From then on
             // closeEvent saves to it each time.
             if (ok && SaveSession(name)) sessionName_ = name;
         }});
    add({"Open sessio&n...", Menu::File, {}, "", "", [this](uint64_t) {
             QStringList names;
             // The name x is a mere filler: only the folder of the path it gives is used, to list
             // the sessions in it. completeBaseName takes off the last ending alone, so
             // "web.old.ini" is offered as "web.old".
             const QString any = SessionFile("x");
             for (const QFileInfo& f :
                  QDir(QFileInfo(any).absolutePath()).entryInfoList({"*.ini"}, QDir::Files))
                 names << f.completeBaseName();
             bool ok = false;
             const QString name =
                 QInputDialog::getItem(this, "Open session", "The session:", names, 0, true, &ok);
             if (ok && RestoreSession(name)) sessionName_ = name;
         }});
    Command last{"Restore the last session at start", Menu::File, {}, "", "", [this](uint64_t) {
                     restoreLast_ = !restoreLast_;
                 }};
    last.checked = [this] { return restoreLast_; };
    add(std::move(last));
    add({"&Close tab",
         Menu::File,
         {"Ctrl+W"},
         "Ctrl+W",
         "close the tab (the last one: the window)",
         [this](uint64_t) { CloseTab(CurrentTab()); }});
    Command quit{"&Quit",
                 Menu::File,
                 {"Ctrl+Q", "q"},
                 "q, Ctrl+Q",
                 "close the window (with several tabs, asked once unless the setting below is "
                 "off)",
                 [this](uint64_t) {
                     // The question is put here and not in closeEvent, so closing by the window's
                     // own button, or by closing the last tab, does not ask.
                     if (AskToQuit()) close();
                 }};
    quit.separatorBefore = true;
    add(std::move(quit));
    Command ask{
        "As&k before closing several tabs", Menu::File, {}, "", "", [this](uint64_t) {
            // Written at once, like the carry-over setting, because SaveSettings does not include
            // it.
            askToQuit_ = !askToQuit_;
            if (saveSettings_)
                QSettings(settingsFile_, settingsFormat_).setValue("window/askToQuit", askToQuit_);
        }};
    ask.checked = [this] { return askToQuit_; };
    add(std::move(ask));
    return commands;
}

// Edit: copies and searches.
std::vector<Command> Viewer::EditCommands() {
    std::vector<Command> commands;
    const auto add = [&commands](Command c) { commands.push_back(std::move(c)); };
    add({"&Copy",
         Menu::Edit,
         {"Ctrl+C"},
         "Ctrl+C",
         "copy the selection, else from the anchor's line to the end of the far line (following "
         "the end: stop following, as a pager's Ctrl+C)",
         [this](uint64_t) {
             // While the page follows the end, Ctrl+C only stops that and copies nothing; a second
             // press then copies.
             if (document().following()) return document().SetFollow(false);
             document().CopyToClipboard();
         }});
    add({"Copy from mark to &mark",
         Menu::Edit,
         {"Ctrl+Shift+C"},
         "Ctrl+Shift+C",
         "copy from the mark at or above the top line to the end of the next marked line",
         [this](uint64_t) {
             document().CopyMarkToMark();
             Refresh();
         }});
    add({"Highlight the selection",
         Menu::Edit,
         {"H"},
         "H",
         "colour the selection (else the search's pattern, else a text asked for) wherever it "
         "stands, in the next free colour",
         [this](uint64_t) { HighlightText({}); }});
    Command find{"&Find...",
                 Menu::Edit,
                 {"/", "Ctrl+F"},
                 "/, Ctrl+F",
                 "search forward from the page",
                 [this](uint64_t) { searchBar_->Begin(false); }};
    find.separatorBefore = true;
    add(std::move(find));
    add({"Find &backward...",
         Menu::Edit,
         {"?"},
         "?",
         "search backward from the page",
         [this](uint64_t) { searchBar_->Begin(true); }});
    add({"Find &next", Menu::Edit, {"F3"}, "F3", "the next match", [this](uint64_t) {
             FindNext(false);
         }});
    add({"Find &previous",
         Menu::Edit,
         {"Shift+F3"},
         "Shift+F3",
         "the previous match",
         [this](uint64_t) { FindNext(true); }});
    add({"",
         Menu::None,
         {"n"},
         "n",
         "the next match in the last search's direction (after ?: backward)",
         [this](uint64_t) { FindNext(searchBackward_); }});
    add({"", Menu::None, {"N"}, "N", "the next match the other way", [this](uint64_t) {
             FindNext(!searchBackward_);
         }});
    add({"Show only matching lines...",
         Menu::Edit,
         {"&"},
         "&",
         "only the lines that hold a pattern (an empty one: every line again)",
         [this](uint64_t) { searchBar_->BeginFilter(); }});
    add({"",
         Menu::None,
         {"Esc"},
         "Esc",
         "stop following the end, a search, or close the search bar",
         [this](uint64_t) {
             // One thing for each press, in this order: following stops, else a running search is
             // cancelled, else the bar is hidden.
             if (document().following()) return document().SetFollow(false);
             if (!CancelSearch()) searchBar_->hide();
         }});
    return commands;
}

// View: fonts and colours, text size, the panes, what the page takes in.
std::vector<Command> Viewer::ViewCommands() {
    std::vector<Command> commands;
    const auto add = [&commands](Command c) { commands.push_back(std::move(c)); };
    add({"&Font...", Menu::View, {}, "", "", [this](uint64_t) { document().ChooseFont(); }});
    add({"&Text colour...", Menu::View, {}, "", "", [this](uint64_t) {
             document().ChooseColor(true);
         }});
    add({"&Background colour...", Menu::View, {}, "", "", [this](uint64_t) {
             document().ChooseColor(false);
         }});
    add({"&Highlights...", Menu::View, {}, "", "", [this](uint64_t) {
             HighlightEditor editor(hwnd(), document().highlights(), this);
             if (editor.exec() == QDialog::Accepted) document().SetHighlights(editor.highlights());
         }});
    add({"&Repaint", Menu::View, {"Ctrl+L"}, "Ctrl+L", "repaint", [this](uint64_t) {
             document().Repaint();
         }});
    add({"&Larger text",
         Menu::View,
         {"Ctrl++", "Ctrl+="},
         "Ctrl+Plus",
         "larger text",
         [this](uint64_t) { SetFontPx(px_ + 1); }});
    // The size may be asked for below the limit, as SetFontPx clamps it and then does nothing if
    // it has not changed.
    add({"&Smaller text", Menu::View, {"Ctrl+-"}, "Ctrl+Minus", "smaller text", [this](uint64_t) {
             SetFontPx(px_ - 1);
         }});
    add({"&Starting size",
         Menu::View,
         {"Ctrl+0"},
         "Ctrl+0",
         "the text size the window started with",
         [this](uint64_t) { SetFontPx(startPx_); }});
    Command numbers{
        "Line &numbers", Menu::View, {"l"}, "l", "line numbers beside the page", [this](uint64_t) {
            ShowLineNumbers(!showNumbers_);
        }};
    numbers.checked = [this] { return showNumbers_; };
    numbers.separatorBefore = true;
    add(std::move(numbers));
    Command sources{"S&ource column",
                    Menu::View,
                    {"S"},
                    "S",
                    "a merge's source beside each line",
                    [this](uint64_t) { ShowSourceColumn(!showSources_); }};
    sources.checked = [this] { return showSources_; };
    add(std::move(sources));
    add({"&Filters...",
         Menu::View,
         {"Ctrl+Shift+F"},
         "Ctrl+Shift+F",
         "only the lines where a text, a /regular expression/ or a field test holds, or all but "
         "those, in order",
         [this](uint64_t) {
             FiltersDialog dialog(Filters(), this);
             if (dialog.exec() == QDialog::Accepted) SetFilters(dialog.Filters());
         }});
    add({"&Columns...",
         Menu::View,
         {"c"},
         "c",
         "a JSON-lines or logfmt file's fields as columns (none: the lines as they are written)",
         [this](uint64_t) { AskColumns(); }});
    add({"Time &zone...",
         Menu::View,
         {},
         "",
         "the stamps as written, or as the same instants in UTC, the local zone or any zone",
         [this](uint64_t) {
             bool ok = false;
             const QStringList zones = {"as written",          "UTC",           "local",
                                        "Europe/London",       "Europe/Berlin", "America/New_York",
                                        "America/Los_Angeles", "Asia/Tokyo"};
             const QString current = QString::fromStdString(Zone());
             const QString zone = QInputDialog::getItem(
                 this, "Time zone", "Show the stamps in (a tz database zone, an offset):", zones,
                 std::max<int>(0, int(zones.indexOf(current))), true, &ok);
             // "as written" is a label in the list only. It becomes the empty string, which Zone
             // and ShowThrough take as no zone.
             if (ok) SetZone(zone == "as written" ? std::string() : zone.toStdString());
         }});
    add({"The file's own &zone...",
         Menu::View,
         {},
         "",
         "the zone the file's stamps without one were written in (none: the local zone)",
         [this](uint64_t) {
             bool ok = false;
             const QString zone = QInputDialog::getText(
                 this, "The file's own zone",
                 "Stamps without a zone were written in (a tz database zone, an offset; none: "
                 "the local zone):",
                 QLineEdit::Normal, QString::fromStdString(document().FileZone()), &ok);
             if (ok) SetFileZone(zone.trimmed().toStdString());
         }});
    add({"&Merge tabs",
         Menu::View,
         {},
         "",
         "the files of every tab in one tab, their lines in time order",
         [this](uint64_t) { MergeTabs(); }});
    Command list{
        "&Match list", Menu::View, {"L"}, "L", "the list of the matching lines", [this](uint64_t) {
            ShowMatchList(!showList_);
        }};
    list.checked = [this] { return showList_; };
    add(std::move(list));
    Command histogram{"T&ime histogram",
                      Menu::View,
                      {"t"},
                      "t",
                      "the lines over time, and the matching ones; a click goes to that time",
                      [this](uint64_t) { ShowHistogram(!showHistogram_); }};
    histogram.checked = [this] { return showHistogram_; };
    add(std::move(histogram));
    Command invert{"Lines that do &not match",
                   Menu::View,
                   {"!"},
                   "!",
                   "the search and the match list take the lines without the pattern, or again "
                   "those with it",
                   [this](uint64_t) {
                       // Without a pattern there is nothing to invert, so the search bar opens
                       // instead. Otherwise the same search is made again with the switch turned,
                       // always forward, and searchBackward_ changes with it.
                       if (!tab().search().HasPattern()) return searchBar_->Begin(false);
                       SearchOptions o = tab().search().options();
                       o.invert = !o.invert;
                       Find(o, false);
                   }};
    invert.checked = [this] {
        return tab().search().HasPattern() && tab().search().options().invert;
    };
    add(std::move(invert));
    Command follow{"F&ollow the end",
                   Menu::View,
                   {"F"},
                   "F",
                   "follow the end of a growing file (Esc or Ctrl+C: stop, as in a pager)",
                   [this](uint64_t) {
                       const bool on = !document().following();
                       // Following leaves the present place for the end, so the place is noted as
                       // for a jump, but only when it is switched on. This is why the command is
                       // not marked as a jump as a whole.
                       if (on) tab().NoteJump();
                       document().SetFollow(on);
                   }};
    follow.checked = [this] { return document().following(); };
    add(std::move(follow));
    Command wrap{"&Wrap long lines",
                 Menu::View,
                 {"w"},
                 "w",
                 "wrap long lines, or cut them again",
                 [this](uint64_t) { document().SetWrap(!document().wrap()); }};
    wrap.checked = [this] { return document().wrap(); };
    add(std::move(wrap));
    Command carry{"Wrapping and shift carry &over to new tabs",   Menu::View, {}, "", "",
                  [this](uint64_t) { SetCarryOver(!carryOver_); }};
    carry.checked = [this] { return carryOver_; };
    add(std::move(carry));
    return commands;
}

// Go: jumps by line, position, time and percent, and the marks.
std::vector<Command> Viewer::GoCommands() {
    std::vector<Command> commands;
    const auto add = [&commands](Command c) { commands.push_back(std::move(c)); };
    // Sets the flag that MakeCommands looks for to note the starting place before the command
    // runs. The place is thus noted even if a dialog is cancelled afterwards.
    const auto jump = [&add](Command c) {
        c.jump = true;
        add(std::move(c));
    };
    jump({"Go to &line...", Menu::Go, {"Ctrl+G"}, "Ctrl+G", "go to a line", [this](uint64_t) {
              bool ok = false;
              const QString text = QInputDialog::getText(
                  this, "Go to line", "Line number:", QLineEdit::Normal,
                  QString::number(document().TopLineNumber().value_or(1)), &ok);
              const qulonglong line = text.toULongLong(&ok);
              if (ok && line >= 1) tab().GoToLine(line);
          }});
    jump({"Go to &position...", Menu::Go, {}, "", "", [this](uint64_t) {
              bool ok = false;
              // A text box: positions of a file may pass 32 bits.
              const QString text =
                  QInputDialog::getText(this, "Go to position", "File position:", QLineEdit::Normal,
                                        QString::number(document().TopPosition()), &ok);
              const long long p = text.toLongLong(&ok);
              // Positions count from 1, so FileSize() + 1 is the place just past the last byte and
              // still allowed. A spool is not held to that limit.
              if (ok && p >= 1 && (tab().spool() || p <= document().FileSize() + 1))
                  tab().GoToLineOf(p);
          }});
    jump({"Go to &time...",
          Menu::Go,
          {"Ctrl+T"},
          "Ctrl+T",
          "go to the first line stamped at or after a time",
          [this](uint64_t) {
              bool ok = false;
              const auto top = document().TopTime();
              const QString text = QInputDialog::getText(
                  this, "Go to time",
                  "Time (2026-12-21 09:00, Dec 21 09:00:00, or 09:00 on the file's first day):",
                  QLineEdit::Normal, top ? QString::fromStdString(TimeText(*top)) : QString(), &ok);
              if (ok && !text.trimmed().isEmpty()) tab().GoToTime(text.trimmed());
          }});
    jump({"Go to p&ercent...", Menu::Go, {}, "", "", [this](uint64_t) {
              bool ok = false;
              const double pc =
                  QInputDialog::getDouble(this, "Go to percent", "Percent:", 0, 0, 100, 1, &ok);
              if (ok) tab().GoToPercent(pc);
          }});
    Command mark{"&Mark the top line",
                 Menu::Go,
                 {"m"},
                 "m",
                 "mark the top line, or take its mark away; m then a letter: a mark of that name",
                 [this](uint64_t) {
                     // The mark is set at once and not after a wait, so m alone answers without
                     // delay. typed_ is empty when the menu runs this, and then no second key is
                     // awaited.
                     ToggleMark();
                     // The key m may be the start of ma...mz: the letter after it names a mark
                     // instead.
                     if (typed_ == "m") StartPrefix('m');
                 }};
    mark.separatorBefore = true;
    add(std::move(mark));
    Command next{"&Next mark",
                 Menu::Go,
                 {"'", "F2"},
                 "', F2",
                 "the next marked line; ' then a "
                 "letter: the mark of that name; '' back to where the last jump started",
                 [this](uint64_t) {
                     // The key ' waits for the letter after it; F2 and the menu go at once.
                     if (typed_ == "'") return StartPrefix('\'');
                     // Noted here and not by the jump flag: the key ' returns above, before it is
                     // known whether '' follows. A place noted at the first ' would be the present
                     // one, and '' would have nowhere else to go back to.
                     tab().NoteJump();
                     tab().GoToMark(false);
                 }};
    add(std::move(next));
    // Back and Forward are not marked as jumps, since noting a new starting place before them
    // would disturb the very places they move between.
    Command back{"&Back",
                 Menu::Go,
                 {"Alt+Left"},
                 "Alt+Left",
                 "back to where the last jump started",
                 [this](uint64_t) { tab().JumpBack(false); }};
    add(std::move(back));
    add({"&Forward",
         Menu::Go,
         {"Alt+Right"},
         "Alt+Right",
         "forth to where that jump went",
         [this](uint64_t) { tab().JumpForward(); }});
    jump({"P&revious mark",
          Menu::Go,
          {"Shift+F2"},
          "Shift+F2",
          "the marked line before",
          [this](uint64_t) { tab().GoToMark(true); }});
    Command marks{"M&arks...",
                  Menu::Go,
                  {"Ctrl+B"},
                  "Ctrl+B",
                  "the list of the marks: go to one, remove them, copy from one to another",
                  [this](uint64_t) { ShowMarks(); }};
    add(std::move(marks));
    return commands;
}

// Moves that only keys make: counts, lines, pages, the ends, sideways.
std::vector<Command> Viewer::MoveCommands() {
    std::vector<Command> commands;
    const auto add = [&commands](Command c) { commands.push_back(std::move(c)); };
    const auto jump = [&add](Command c) {
        c.jump = true;
        add(std::move(c));
    };
    // The number n is 0 when none was typed, so a typed 0 and no number mean the same for these
    // commands.
    jump({"",
          Menu::None,
          {"g"},
          "g",
          "go to line N typed before it (alone: the first line)",
          [this](uint64_t n) { tab().GoToLine(n > 0 ? n : 1); }});
    jump({"",
          Menu::None,
          {"G"},
          "G",
          "go to line N typed before it (alone: the last page)",
          [this](uint64_t n) { n > 0 ? tab().GoToLine(n) : tab().End(); }});
    // A count above 100 is held at 100, so 250% goes to the end. Without a number n is 0, which is
    // the start of the file.
    jump({"",
          Menu::None,
          {"%"},
          "%",
          "go to N percent of the file, N typed before it",
          [this](uint64_t n) { tab().GoToPercent(double(std::min<uint64_t>(n, 100))); }});
    add({"",
         Menu::None,
         {"Backspace"},
         "Backspace",
         "the time histogram zoomed out again, after a drag over it zoomed in",
         [this](uint64_t) {
             if (TimeHistogramPane* pane = tab().histogram(); pane && pane->isVisible())
                 pane->ZoomOut();
         }});
    // A pager's keys: a number before them is a count of lines.
    add({"", Menu::None, {"j", "e"}, "j, e", "N lines forward (one without N)", [this](uint64_t n) {
             // A missing count becomes one line. The cast to a signed number cannot overflow,
             // because keyPressEvent holds a typed count at UINT64_MAX / 20.
             QueueLines(int64_t(std::max<uint64_t>(n, 1)));
         }});
    add({"", Menu::None, {"k", "y"}, "k, y", "N lines back (one without N)", [this](uint64_t n) {
             QueueLines(-int64_t(std::max<uint64_t>(n, 1)));
         }});
    add({"", Menu::None, {"f"}, "f", "one page forward (N lines with N)", [this](uint64_t n) {
             // With a count this is a move by lines and joins the queue; without one the document
             // turns the page itself at once.
             if (n > 0) return QueueLines(int64_t(n));
             document().PageDown();
         }});
    add({"", Menu::None, {"b"}, "b", "one page back (N lines with N)", [this](uint64_t n) {
             if (n > 0) return QueueLines(-int64_t(n));
             document().PageUp();
         }});
    add({"",
         Menu::None,
         {"d"},
         "d",
         "half a page forward (with N: N lines, and N lines from then on)",
         [this](uint64_t n) { QueueLines(HalfPage(n)); }});
    add({"",
         Menu::None,
         {"u"},
         "u",
         "half a page back (with N: N lines, and from then on)",
         [this](uint64_t n) { QueueLines(-HalfPage(n)); }});
    add({"",
         Menu::None,
         {"-"},
         "-S, -N, -i, -I",
         "an option as a pager takes it: -S wraps long lines or cuts them, -N line numbers, -i "
         "case ignored unless the pattern has capitals, -I case ignored",
         [this](uint64_t) { StartPrefix('-'); }});
    add({"", Menu::None, {":"}, ":n, :p", "the next tab, the one before", [this](uint64_t) {
             StartPrefix(':');
         }});
    add({"", Menu::None, {"Down"}, "Down", "one line forward", [this](uint64_t) {
             QueueLines(1);
         }});
    add({"", Menu::None, {"Up"}, "Up", "one line back", [this](uint64_t) { QueueLines(-1); }});
    add({"",
         Menu::None,
         {"PgDown", "Space"},
         "Page Down, Space",
         "one page forward",
         [this](uint64_t) { document().PageDown(); }});
    add({"", Menu::None, {"PgUp"}, "Page Up", "one page back", [this](uint64_t) {
             document().PageUp();
         }});
    jump({"", Menu::None, {"Home"}, "Home", "the first page", [this](uint64_t) {
              document().Home();
          }});
    jump({"", Menu::None, {"End"}, "End", "the last page", [this](uint64_t) { tab().End(); }});
    add({"", Menu::None, {"Right"}, "Right", "shift the text a column", [this](uint64_t) {
             document().ShiftRight();
         }});
    add({"", Menu::None, {"Left"}, "Left", "shift the text back a column", [this](uint64_t) {
             document().ShiftLeft();
         }});
    add({"",
         Menu::None,
         {"Shift+Right"},
         "Shift+Right",
         "shift the text half a page",
         [this](uint64_t) {
             document().SetColumn(document().column() + document().HalfPageColumns());
         }});
    add({"",
         Menu::None,
         {"Shift+Left"},
         "Shift+Left",
         "shift the text back half a page",
         [this](uint64_t) {
             document().SetColumn(document().column() - document().HalfPageColumns());
         }});
    add({"",
         Menu::None,
         {"Shift+Home"},
         "Shift+Home",
         "back to the lines' first column",
         [this](uint64_t) { document().SetColumn(0); }});
    return commands;
}

// Go: the tabs.
std::vector<Command> Viewer::TabCommands() {
    std::vector<Command> commands;
    const auto add = [&commands](Command c) { commands.push_back(std::move(c)); };
    // The remainder makes the tabs a ring. Going back adds TabCount() - 1 and does not subtract 1,
    // so the value cannot become negative: from tab 0 of 3 it is 2 % 3 = 2.
    add({"Ne&xt tab",
         Menu::Go,
         {"Ctrl+Tab", "Ctrl+PgDown"},
         "Ctrl+Tab",
         "the next tab",
         [this](uint64_t) { ShowTab((CurrentTab() + 1) % TabCount()); }});
    add({"Pre&vious tab",
         Menu::Go,
         // One sequence for the key: Ctrl+Backtab beside it made the shortcut ambiguous on X
         // (Backtab with Shift held), and Qt then does nothing.
         {"Ctrl+Shift+Tab", "Ctrl+PgUp"},
         "Ctrl+Shift+Tab",
         "the tab before",
         [this](uint64_t) { ShowTab((CurrentTab() + TabCount() - 1) % TabCount()); }});
    return commands;
}

// Help.
std::vector<Command> Viewer::HelpCommands() {
    std::vector<Command> commands;
    const auto add = [&commands](Command c) { commands.push_back(std::move(c)); };
    add({"&Keys", Menu::Help, {"F1", "h"}, "F1, h", "this list", [this](uint64_t) { ShowKeys(); }});
    add({"&About linepane-view", Menu::Help, {}, "", "", [this](uint64_t) { ShowAbout(); }});
    return commands;
}

// Fills commands_ once. It has to come before BuildMenus, which copies each `run` into its menu
// entry and stores the action in the command. keyPressEvent takes the first command that matches a
// key, so the order of the tables also decides between two that share one.
void Viewer::MakeCommands() {
    // In this order the menus list their entries and Help > Keys the keys.
    for (auto table :
         {&Viewer::FileCommands, &Viewer::EditCommands, &Viewer::ViewCommands, &Viewer::GoCommands,
          &Viewer::MoveCommands, &Viewer::TabCommands, &Viewer::HelpCommands})
        for (Command& c : (this->*table)()) commands_.push_back(std::move(c));
    // Where a jump starts is kept, whichever key or menu entry makes it.
    for (Command& c : commands_)
        if (c.jump)
            c.run = [this, run = std::move(c.run)](uint64_t n) {
                // The wrapper takes over the command's own function and runs it second, so the
                // place noted is the one before the move.
                tab().NoteJump();
                run(n);
            };
}

void Viewer::BuildMenus() {
    // exchange makes every call after the first return at once, and there are two callers: the
    // first paint and the half-second timer.
    if (std::exchange(menusBuilt_, true)) return;
    for (Command& c : commands_) {
        if (c.menu == Menu::None) continue;
        // The number of the Menu value picks the menu, so the values have to stand in the order of
        // the titles in the constructor: File, Edit, View, Go, Help.
        QMenu* menu = menus_[size_t(c.menu)];
        if (c.separatorBefore) menu->addSeparator();
        c.action = menu->addAction(MenuText(c));
        c.action->setShortcuts(Shortcuts(c));
        if (c.checked) {
            c.action->setCheckable(true);
            c.action->setChecked(c.checked());
        }
        // `run` is copied into the connection, already wrapped for jumps by MakeCommands. A menu
        // entry has no number typed before it, hence the 0.
        connect(c.action, &QAction::triggered, this, [run = c.run] { run(0); });
        // The files opened last, after Open.
        if (c.name == "&Open...") {
            QMenu* recent = menu->addMenu("Open &recent");
            connect(recent, &QMenu::aboutToShow, this, [this, recent] {
                // Filled anew each time it is about to show, so it follows recent_ without being
                // told of changes. Each entry holds its own copy of the path, as opening it
                // reorders the list.
                recent->clear();
                for (const QString& path : recent_)
                    recent->addAction(path, this, [this, path] { Open(path); });
                recent->setEnabled(!recent_.isEmpty());
            });
        }
    }
    QMenu* view = menus_[size_t(Menu::View)];
    QMenu* ends = view->addMenu("&Line ends");
    // The order of these entries, and of the encodings below, is fixed by Refresh, which ticks
    // them by index.
    lineEndActions_ = {
        ends->addAction("&CR LF", this, [this] { document().SetLineEnds(lp::LineEnds::CrLf); }),
        ends->addAction("&LF", this, [this] { document().SetLineEnds(lp::LineEnds::Lf); })};
    QMenu* encoding = view->addMenu("&Encoding");
    encodingActions_ = {
        encoding->addAction("&UTF-8", this, [this] { document().SetEncoding(lp::Encoding::Utf8); }),
        encoding->addAction("Windows-&1252", this,
                            [this] { document().SetEncoding(lp::Encoding::Cp1252); })};
    for (QAction* a : lineEndActions_) a->setCheckable(true);
    for (QAction* a : encodingActions_) a->setCheckable(true);
    // Sets the first ticks, which calls of Refresh before now had to leave out.
    Refresh();
}

void Viewer::ShowKeys() {
    // The commands' own keys, then what the pointer does.
    QString rows;
    // Escaped because the table is HTML and some keys are signs with a meaning there, & among
    // them. Commands without a label are left out, which is how entries with no key stay off the
    // list.
    const auto row = [&rows](const QString& keys, const QString& help) {
        rows += QString("<tr><td><b>%1</b>&nbsp;&nbsp;</td><td>%2</td></tr>")
                    .arg(keys.toHtmlEscaped(), help.toHtmlEscaped());
    };
    for (const Command& c : commands_)
        if (!c.label.isEmpty()) row(c.label, c.help);
    row("click, Shift+click", "mark a line, the far end of a copy");
    row("drag, double click", "select text, a word");
    row("wheel, sideways wheel", "three lines forward or back, half a page sideways");
    QMessageBox::information(this, "Keys", "<table>" + rows + "</table>");
}

void Viewer::ShowAbout() {
    QMessageBox::about(this, "About linepane-view",
                       QString("<b>linepane-view</b> %1<p>Views text files of any size, one page "
                               "at a time.")
                           .arg(QCoreApplication::applicationVersion()));
}

// Holds the size between 4 and 200. The shown page is tried first, and if its font cannot be set
// nothing else changes, so px_ and the other tabs stay at the old size.
void Viewer::SetFontPx(int px) {
    px = std::clamp(px, 4, 200);
    if (px == px_) return;
    if (w16SetWindowFont(hwnd(), face_.toUtf8().constData(), px, 0, 0) != 0) return;
    px_ = px;
    // Every tab's page takes the size; the one shown lays its page out now.
    for (int i = 0; i < tabs_->count(); ++i) {
        FileTab* t = TabAt(i);
        // The shown tab already has its font from the call above. Resized is called for each tab,
        // since the number of lines and columns that fit has changed for all.
        if (t != &tab()) w16SetWindowFont(t->hwnd(), face_.toUtf8().constData(), px, 0, 0);
        t->document().Resized();
    }
    Refresh();
}

// Also switches saving on: the file name and format are kept so that later writes open the same
// settings again. Needs the first tab to exist, because the panes and the highlight table are
// applied to it.
void Viewer::RestoreSettings(QSettings& settings) {
    saveSettings_ = true;
    settingsFile_ = settings.fileName();
    settingsFormat_ = settings.format();
    if (const QByteArray g = settings.value("window/geometry").toByteArray(); !g.isEmpty())
        restoreGeometry(g);
    restoreLast_ = settings.value("session/restoreLast", false).toBool();
    askToQuit_ = settings.value("window/askToQuit", true).toBool();
    carryOver_ = settings.value("view/carryOver", false).toBool();
    ShowLineNumbers(settings.value("view/lineNumbers", false).toBool());
    ShowSourceColumn(settings.value("view/sourceColumn", true).toBool());
    ShowMatchList(settings.value("view/matchList", false).toBool());
    ShowHistogram(settings.value("view/histogram", false).toBool());
    searchBar_->SetHistory(settings.value("search/history").toStringList());
    SearchOptions o;
    o.regex = settings.value("search/regex", false).toBool();
    // Stored as yes or no: yes gives Sensitive, anything else gives Smart, which is also the value
    // for a first start.
    o.letterCase = settings.value("search/matchCase", false).toBool()
                       ? SearchOptions::Case::Sensitive
                       : SearchOptions::Case::Smart;
    o.word = settings.value("search/word", false).toBool();
    searchBar_->SetOptions(o);
    recent_ = settings.value("files/recent").toStringList().mid(0, 10);
    marks_ = settings.value("files/marks").toStringList().mid(0, 200);
    // The highlight table the user had, unless the command line gave highlights.
    if (settings.contains("highlights/table") && !runHighlights_) {
        std::vector<Highlight> table;
        for (const QVariant& v : settings.value("highlights/table").toList()) {
            const QVariantMap m = v.toMap();
            Highlight h;
            // The file can have been edited by hand, so the values are brought into range: the
            // keyword to 255 bytes, the same limit HighlightText keeps, and the column to what an
            // int16_t holds.
            h.keyword = m.value("keyword").toByteArray().left(255).toStdString();
            h.column = int16_t(std::clamp(m.value("column").toInt(), 0, 32767));
            h.wholeLine = m.value("wholeLine").toBool();
            h.wholeWord = m.value("wholeWord").toBool();
            h.back = m.value("back").toUInt();
            h.text = m.value("text").toUInt();
            table.push_back(std::move(h));
        }
        document().SetHighlights(std::move(table));
    }
}

// Writes what the window shows at this moment, with wrapping and highlights taken from the current
// tab, so it must run while a tab exists. askToQuit_ and carryOver_ are not here because they are
// written when they change. The size, the font and the wrapping are not read by RestoreSettings;
// the window gets them through its constructor's options.
void Viewer::SaveSettings(QSettings& settings) const {
    settings.setValue("window/geometry", saveGeometry());
    settings.setValue("view/lineNumbers", showNumbers_);
    settings.setValue("view/sourceColumn", showSources_);
    settings.setValue("session/restoreLast", restoreLast_);
    settings.setValue("view/matchList", showList_);
    settings.setValue("view/histogram", showHistogram_);
    settings.setValue("view/px", px_);
    settings.setValue("view/font", face_);
    settings.setValue("view/wrap", tab().document().wrap());
    settings.setValue("search/history", searchBar_->history());
    const SearchOptions o = searchBar_->options();
    settings.setValue("search/regex", o.regex);
    settings.setValue("search/matchCase", o.letterCase == SearchOptions::Case::Sensitive);
    settings.setValue("search/word", o.word);
    settings.setValue("files/recent", recent_);
    // Marks are kept on disk as they change, merged with other windows' (RememberMarks): this
    // window's list may be older than the file's.
    if (!saveSettings_) settings.setValue("files/marks", marks_);
    QVariantList table;
    for (const Highlight& h : tab().document().highlights())
        table.push_back(QVariantMap{{"keyword", QByteArray::fromStdString(h.keyword)},
                                    {"column", int(h.column)},
                                    {"wholeLine", h.wholeLine},
                                    {"wholeWord", h.wholeWord},
                                    {"back", uint(h.back)},
                                    {"text", uint(h.text)}});
    settings.setValue("highlights/table", table);
}

bool Viewer::AskToQuit() {
    // A single tab is never asked about, whatever the setting.
    if (!askToQuit_ || tabs_->count() < 2) return true;
    QMessageBox box(QMessageBox::Question, "Quit",
                    QString("Close the window and its %1 tabs?").arg(tabs_->count()),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::Yes);
    auto* never = new QCheckBox("Do not ask again", &box);
    box.setCheckBox(never);
    const bool yes = box.exec() == QMessageBox::Yes;
    // The tick counts with either answer: No with the box ticked keeps the window open now and
    // still ends the asking from here on.
    if (never->isChecked()) {
        askToQuit_ = false;
        if (saveSettings_)
            QSettings(settingsFile_, settingsFormat_).setValue("window/askToQuit", false);
    }
    return yes;
}

void Viewer::closeEvent(QCloseEvent* event) {
    // A named session goes before the automatic one called "last", so only one of them is written.
    // Both this and the settings are saved before the base class handles the event, while the tabs
    // are all there.
    if (!sessionName_.isEmpty())
        SaveSession(sessionName_);
    else if (restoreLast_ && saveSettings_)
        SaveSession("last");
    if (saveSettings_) {
        QSettings settings(settingsFile_, settingsFormat_);
        SaveSettings(settings);
    }
    QMainWindow::closeEvent(event);
}

void Viewer::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only the first address is looked at, and dropEvent makes the same test, so what is accepted
    // here is also taken there.
    if (!urls.isEmpty() && urls.first().isLocalFile()) event->acceptProposedAction();
}

void Viewer::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile()) return;
    event->acceptProposedAction();
    // Further addresses that are not local files are passed over one by one. Each file opens in a
    // tab of its own, or brings its tab forward if it is open already.
    for (const QUrl& url : urls)
        if (url.isLocalFile()) Open(url.toLocalFile());
}

// May be called at any time and as often as wanted, as it only copies state into the widgets.
// Without a current page it returns, because tab() would have nothing to refer to.
void Viewer::Refresh() {
    if (!tabs_->currentWidget()) return;
    FileTab& shown = tab();
    setWindowTitle(shown.Shows() ? tabs_->tabText(tabs_->currentIndex()) + " - linepane-view"
                                 : QString("linepane-view"));
    status_->setText(shown.StatusText());
    status_->setToolTip(QString::fromStdString(shown.document().PositionText()));
    searchStatus_->setText(shown.SearchStatus());
    // Before BuildMenus the commands have no actions and the two lists below are empty. setChecked
    // does not emit triggered, so setting a tick here does not run the command behind it.
    if (menusBuilt_) {
        for (const Command& c : commands_)
            if (c.action && c.checked) c.action->setChecked(c.checked());
        const lp::FileKind& kind = shown.document().kind();
        lineEndActions_[0]->setChecked(kind.lineEnds == lp::LineEnds::CrLf);
        lineEndActions_[1]->setChecked(kind.lineEnds == lp::LineEnds::Lf);
        encodingActions_[0]->setChecked(kind.encoding == lp::Encoding::Utf8);
        encodingActions_[1]->setChecked(kind.encoding == lp::Encoding::Cp1252);
    }
}

bool Viewer::TakesLineKeys(uint32_t window) const {
    // Decides whether an Up or Down seen by the native filter may move the page directly. An open
    // menu or dialog needs these keys itself, so the answer is no while one is up.
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget()) return false;
    // Qt gives a key to its window that has the focus, there to its focus widget. Without a
    // window manager no window has the focus: keys go to the window under the pointer, the
    // page's or this one's, and from the page (or this window without a focus widget) to this
    // window's handling of keys, which moves the page.
    if (const QWindow* focus = QGuiApplication::focusWindow())
        return focus == windowHandle() && QApplication::focusWidget() == picture();
    return (window == winId() || window == picture()->winId()) &&
           (!focusWidget() || focusWidget() == picture());
}

// The order of the steps is the rule here: a pending prefix is served before digits, so a digit
// after - or : belongs to the pair and does not begin a count. Only what neither takes is looked
// up among the commands, and what matches none goes to the base class.
void Viewer::keyPressEvent(QKeyEvent* event) {
    if (lineKeys_) lineKeys_->Learn(*event);
    if (!prefix_.isNull() && TakePrefixed(*event)) return;
    // A number typed first is the line of g and G, as in a pager.
    const QString text = event->text();
    if (text.size() == 1 && text[0].isDigit() && !(event->modifiers() & Qt::ControlModifier)) {
        // Typing 1 then 2 gives 1 * 10 + 2 = 12. Held at UINT64_MAX / 20, the stored count times
        // ten plus a digit still fits in 64 bits, so a long run of digits stops at the limit and
        // does not wrap round.
        count_ = std::min<uint64_t>(count_ * 10 + uint64_t(text[0].digitValue()), UINT64_MAX / 20);
        return;
    }
    // A modifier pressed on its way to a '%' or 'G' keeps the number.
    const int key = event->key();
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
        key == Qt::Key_Meta || key == Qt::Key_AltGr)
        return QMainWindow::keyPressEvent(event);
    // Taken and cleared in one step, so a count serves the next key only, even if that key matches
    // no command.
    const uint64_t count = std::exchange(count_, 0);
    for (const Command& c : commands_)
        if (Matches(c, *event)) {
            // Holds the key's text during the run alone. Commands that begin a pair compare it
            // with "m" or "'", so the same command started by F2 or from the menu does not wait
            // for a letter.
            typed_ = text; // the key as typed, for the commands whose keys begin a pair
            c.run(count);
            typed_.clear();
            // Checked because the command may have closed tabs, and picture() needs one.
            if (tabs_->count() > 0) picture()->PutNow(); // as after line moves
            return;
        }
    QMainWindow::keyPressEvent(event);
}

} // namespace lp
