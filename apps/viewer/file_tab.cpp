#include "file_tab.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <fcntl.h>
#include <unistd.h>

#include "direct_scroll_bar.h"
#include "line_gutter.h"
#include "linepane.h"
#include "local_text.h"
#include "match_list_pane.h"
#include "match_strip.h"
#include "picture_box.h"
#include "remote_source.h"
#include "time_histogram_pane.h"

namespace lp {

namespace {

constexpr int kScrollSteps = 10000;

// Runs `ask` on the window's thread and waits for its answer: a connection's question.
template <class Ask> auto OnWindowThread(QObject* window, Ask&& ask) {
    decltype(ask()) answer{};
    QMetaObject::invokeMethod(
        window, [&] { answer = ask(); }, Qt::BlockingQueuedConnection);
    return answer;
}

} // namespace

FileTab::FileTab(const Document::Options& options, QWidget* parent) : QWidget(parent) {
    // The page with its line numbers and scroll bar; below it the match list.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    splitter_ = new QSplitter(Qt::Vertical, this);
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
    sideways_ = new DirectScrollBar(Qt::Horizontal, page);
    sideways_->hide();
    pageColumn->addWidget(picture_, 1);
    pageColumn->addWidget(sideways_);
    scroll_ = new DirectScrollBar(Qt::Vertical, page);
    scroll_->setRange(0, kScrollSteps);
    // Beside the scroll bar, with the match list: where its lines are in the file.
    strip_ = new MatchStrip(
        [this] { return matchPane_->model()->list(); },
        [this] { return uint64_t(std::max<int64_t>(document_->FileSize(), 0)); }, page);
    strip_->hide();
    layout->addWidget(gutter_);
    layout->addLayout(pageColumn, 1);
    layout->addWidget(strip_);
    layout->addWidget(scroll_);
    splitter_->addWidget(page);
    // Built once the document is: it reads the document's file and stamps.
    histogram_ = nullptr;
    matchPane_ = new MatchListPane(
        [this](uint64_t offset) { return document_->LineNumberOf(int64_t(offset) + 1); },
        splitter_);
    matchPane_->hide();
    splitter_->addWidget(matchPane_);
    splitter_->setStretchFactor(0, 3);
    splitter_->setStretchFactor(1, 1);
    column->addWidget(splitter_, 1);
    connect(matchPane_, &MatchListPane::chosen, this, [this](int64_t position) {
        document_->GoTo(position, true);
        search_.ForgetLastMatch();
    });
    connect(matchPane_, &MatchListPane::grown, strip_, [this] { strip_->update(); });
    connect(strip_, &MatchStrip::chosen, this, [this](uint64_t lineStart) {
        document_->GoTo(int64_t(lineStart) + 1, true);
        search_.ForgetLastMatch();
    });
    document_ = std::make_unique<Document>(hwnd(), options, [this] {
        // The page first: bringing the widgets that show where it is up to date (the status
        // line, the scroll bars, the line numbers, the menus' checks) took 80 us of the 0.36 ms
        // from a Down to the page's put.
        picture_->PutNow();
        Refresh();
        emit changed();
    });
    // The picture of the log over time, between the page and the match list.
    histogram_ = new TimeHistogramPane(
        *document_, [this] { return matchPane_->model()->list(); }, splitter_);
    histogram_->hide();
    splitter_->insertWidget(1, histogram_);
    splitter_->setStretchFactor(1, 0);
    splitter_->setStretchFactor(2, 1);
    connect(histogram_, &TimeHistogramPane::chosen, this,
            [this](int64_t ms) { GoToTime(QString::fromStdString(TimeText(ms))); });
    connect(histogram_, &TimeHistogramPane::zoomed, this, [this](const QString& stretch) {
        document_->Say(stretch.toStdString());
        Refresh();
        emit changed();
    });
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
        if (handover_.source()) return TakeSpool();
        document_->CheckFile();
        KeepMatchListWithFile();
        if (poll_->interval() < 1000 && document_->source() && !document_->source()->Growing())
            poll_->setInterval(1000);
    });

    Document& doc = *document_;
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
    connect(picture_, &PictureBox::wheelSteps, this, [this](int lines) { emit linesAsked(lines); });
    connect(picture_, &PictureBox::sidewaysSteps, this,
            [&doc](int halves) { doc.SetColumn(doc.column() + halves * doc.HalfPageColumns()); });
    connect(sideways_, &QScrollBar::valueChanged, this,
            [&doc](int value) { doc.SetColumn(value); });
    connect(scroll_, &QScrollBar::sliderReleased, this, [this, &doc] {
        doc.GoTo(doc.FileSize() * scroll_->value() / kScrollSteps + 1, false);
    });
    connect(scroll_, &QScrollBar::actionTriggered, this, [this, &doc](int action) {
        if (action == QAbstractSlider::SliderSingleStepAdd) emit linesAsked(1);
        if (action == QAbstractSlider::SliderSingleStepSub) emit linesAsked(-1);
        if (action == QAbstractSlider::SliderPageStepAdd) doc.PageDown();
        if (action == QAbstractSlider::SliderPageStepSub) doc.PageUp();
    });
}

FileTab::~FileTab() {
    connecting_ = 0; // what the connections bring is not taken
    for (std::thread& connector : connectors_) connector.join();
    search_.Cancel();
    matchPane_->Stop();
    document_.reset();
}

void FileTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    document_->SetShown(true);
}

void FileTab::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) document_->SetShown(false);
}

uint16_t FileTab::hwnd() const {
    return picture_->hwnd();
}

void FileTab::Leave(const QString& source) {
    connecting_ = 0;
    connectError_.clear();
    jumps_.Cancel();
    CancelSearch(); // the search waiting for a pipe too
    search_.ForgetLastMatch();
    SetSearchStatus({});
    source_ = source;
    journal_.reset();
    jumpedFrom_.clear();
    jumpedBack_.clear();
    namedMarks_.clear();
    pagerFilter.reset();
}

std::vector<QString> FileTab::PageMarks() const {
    // A mark stands on the line that begins at its place: a dot, or its names' letters.
    std::vector<QString> shown;
    const int lines = document_->PageLines();
    for (int16_t n = 1; n <= lines; ++n) {
        const int64_t at = document_->LinePosition(n);
        QString sign;
        for (const auto& [name, position] : namedMarks_)
            if (position == at) sign += name;
        const std::vector<int64_t>& marked = document_->marks().positions();
        if (sign.isEmpty() && at > 0 && std::binary_search(marked.begin(), marked.end(), at))
            sign = QChar(0x25CF); // a filled circle
        shown.push_back(sign);
    }
    return shown;
}

void FileTab::NoteJump() {
    if (!Shows()) return;
    const int64_t top = document_->TopPosition();
    if (!jumpedFrom_.empty() && jumpedFrom_.back() == top) return;
    jumpedFrom_.push_back(top);
    if (jumpedFrom_.size() > 200) jumpedFrom_.erase(jumpedFrom_.begin());
    jumpedBack_.clear();
}

bool FileTab::JumpBack(bool toggle) {
    if (jumpedFrom_.empty()) return false;
    const int64_t here = document_->TopPosition(), there = jumpedFrom_.back();
    if (toggle) {
        jumpedFrom_.back() = here; // '' again comes back here
    } else {
        jumpedFrom_.pop_back();
        jumpedBack_.push_back(here);
    }
    GoTo(there, true);
    return true;
}

bool FileTab::JumpForward() {
    if (jumpedBack_.empty()) return false;
    jumpedFrom_.push_back(document_->TopPosition());
    const int64_t there = jumpedBack_.back();
    jumpedBack_.pop_back();
    GoTo(there, true);
    return true;
}

void FileTab::SetNamedMark(QChar name) {
    if (Shows()) namedMarks_[name] = document_->TopPosition();
}

bool FileTab::GoToNamedMark(QChar name) {
    const auto it = namedMarks_.find(name);
    if (it == namedMarks_.end()) return false;
    NoteJump();
    GoTo(it->second, true);
    return true;
}

void FileTab::OpenMade(std::shared_ptr<Source> source, const QString& name) {
    Leave(name);
    if (!watcher_->files().isEmpty()) watcher_->removePaths(watcher_->files());
    emit opened();
    document_->Open(std::move(source));
    picture_->PutNow();
    Refresh();
    emit changed();
    // A made file grows with its sources (a merge, a filtered view still filling in): looked
    // at often while it fills, once a second after.
    poll_->setInterval(document_->source() && document_->source()->Growing() ? 200 : 1000);
    poll_->start();
}

void FileTab::OpenPipe(int input, const QString& name, Compression compression) {
    Leave(name);
    StartSpool(
        std::make_unique<Spool>(input, Local(name), SpoolNotice(), compression, spoolLimits_),
        compression == Compression::None);
}

void FileTab::OpenFifo(const std::string& path, const QString& name) {
    Leave(name);
    StartSpool(std::make_unique<Spool>(path, Local(name), SpoolNotice(), spoolLimits_), true);
}

std::function<void()> FileTab::SpoolNotice() {
    return [this] { QMetaObject::invokeMethod(this, &FileTab::TakeSpool, Qt::QueuedConnection); };
}

void FileTab::StartSpool(std::unique_ptr<Spool> spool, bool follow) {
    if (!watcher_->files().isEmpty()) watcher_->removePaths(watcher_->files());
    // The spool tells as bytes arrive; the slow look stands in where a notice went missing.
    poll_->start();
    // The page comes once a page of bytes has.
    handover_.Start(MakeSpoolSource(std::move(spool)), follow);
    emit opened();
    TakeSpool();
}

void FileTab::TakeSpool() {
    if (!handover_.source()) return;
    std::optional<SpoolHandover::Clock::time_point> again;
    switch (handover_.Look(*document_, SpoolHandover::Clock::now(), &again)) {
    case SpoolHandover::Step::None:
        break;
    case SpoolHandover::Step::Wait:
        if (again)
            QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   *again - SpoolHandover::Clock::now()),
                               this, &FileTab::TakeSpool);
        emit changed();
        return;
    case SpoolHandover::Step::ShowFirstPage:
        document_->Open(handover_.source());
        picture_->PutNow();
        // A pipe's page follows its end while it is open; a compressed file opens at its
        // start.
        if (handover_.follows() && !jumps_.Waiting() && !pendingFind_) document_->SetFollow(true);
        if (search_.HasPattern() && matchPane_->isVisible()) StartMatchList();
        break;
    case SpoolHandover::Step::TakeGrowth:
        document_->CheckFile();
        KeepMatchListWithFile();
        break;
    }
    if (handover_.StopsFollowing(*document_)) document_->SetFollow(false);
    TakePendingJump();
    TakePendingFind();
    Refresh();
    emit changed();
}

bool FileTab::Arriving() const {
    return Connecting() || handover_.Arriving(*document_);
}

bool FileTab::Busy() const {
    // A pipe's first page waits for a page of bytes, or for its end, and for the page to take
    // it in; a pipe that has ended, for the page to take in all it gave and to leave following.
    return Connecting() || Searching() || document_->WaitingForLine() ||
           handover_.PageWaits(*document_) || jumps_.Waiting() || pendingFind_.has_value();
}

void FileTab::OpenRemote(const RemoteAddress& address) {
    Leave(Local(address.Text()));
    handover_.Leave();
    connecting_ = ++connections_;
    connectingTo_ = address.host;
    // Its questions are asked on the window's thread, which the connection waits for.
    SshOptions options = ssh_;
    if (ssh_.askHostKey)
        options.askHostKey = [this](const std::string& host, const std::string& fingerprint) {
            return OnWindowThread(this, [&] { return ssh_.askHostKey(host, fingerprint); });
        };
    if (ssh_.askSecret)
        options.askSecret = [this](const std::string& prompt) {
            return OnWindowThread(this, [&] { return ssh_.askSecret(prompt); });
        };
    const int connection = connecting_;
    // A connection given up for another goes on to its end (its answer is not taken): the
    // window never waits for it.
    connectors_.emplace_back([this, address, options, connection] {
        // A glob is matched on the host; the tab shows the first file it names.
        std::string error;
        const std::vector<RemoteAddress> files =
            ExpandRemoteGlob(address, options, &error).value_or(std::vector<RemoteAddress>{});
        std::shared_ptr<Source> source =
            files.empty() ? nullptr : OpenRemoteSource(files.front(), options, &error);
        QMetaObject::invokeMethod(
            this,
            [this, connection, source, error, files] {
                TakeRemote(connection, source, error, files);
            },
            Qt::QueuedConnection);
    });
    emit opened();
    emit changed();
}

void FileTab::TakeRemote(int connection, std::shared_ptr<Source> source, const std::string& error,
                         const std::vector<RemoteAddress>& files) {
    if (connection != connecting_) return; // given up, or another file opened since
    connecting_ = 0; // connectingTo_ names the host of the file shown from now on
    if (!source) {
        // The page shows what it showed; the status says why the file is not there.
        connectError_ = error;
        emit changed();
        return;
    }
    // A glob: the tab is the first file's, and the others go to tabs of their own.
    source_ = Local(files.front().Text());
    if (files.size() > 1) {
        QStringList more;
        for (size_t i = 1; i < files.size(); ++i) more << Local(files[i].Text());
        emit moreFiles(more);
    }
    emit opened(); // the tab's name
    // A compressed remote file is decoded from remote reads, as a local one is.
    if (const Compression c = CompressionOfSource(source); c != Compression::None) {
        handover_.Start(DecodedSource(source, c, SpoolNotice(), spoolLimits_), false);
        poll_->start();
        return TakeSpool();
    }
    document_->Open(std::move(source));
    picture_->PutNow();
    poll_->start(); // follows the remote file's size, at most once a second
    if (search_.HasPattern() && matchPane_->isVisible()) StartMatchList();
    TakePendingJump();
    TakePendingFind();
    Refresh();
    emit changed();
}

bool FileTab::OpenBytes(const std::string& bytes, bool follow) {
    if (const std::optional<RemoteAddress> address = ParseRemoteAddress(bytes)) {
        OpenRemote(*address);
        if (follow) document_->SetFollow(true);
        return true;
    }
    if (const Compression c = CompressionOfFile(bytes); c != Compression::None) {
        const int fd = ::open(bytes.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            OpenPipe(fd, Local(bytes), c);
            return true;
        }
    }
    // A file opened takes the spool's place; the page holds the spool until it leaves it.
    handover_.Leave();
    // Shown with replacement characters where the name is not UTF-8; opened by its bytes.
    const QString path = Local(bytes);
    const QString before = source_;
    Leave(path);
    const bool related = document_->Open(bytes);
    // The page goes to the screen now, ahead of the window's other painting.
    picture_->PutNow();
    if (!related) {
        source_ = before;
        emit changed();
        return false;
    }
    if (search_.HasPattern() && matchPane_->isVisible()) StartMatchList();
    Watch(path);
    if (follow) document_->SetFollow(true);
    emit opened();
    return true;
}

void FileTab::GoTo(int64_t position, bool exact) {
    jumps_.Ask(Jump::Position(position, exact));
    TakePendingJump();
}

void FileTab::GoToLineOf(int64_t position) {
    jumps_.Ask(Jump::LineOf(position));
    TakePendingJump();
}

void FileTab::GoToMark(bool previous) {
    if (const auto to = document_->MarkAfterTop(previous)) {
        GoTo(*to, true);
    } else {
        emit changed(); // the status says how to set one
    }
}

void FileTab::GoToLine(uint64_t line) {
    jumps_.Ask(Jump::Line(line));
    TakePendingJump();
}

void FileTab::GoToPercent(double percent) {
    jumps_.Ask(Jump::Percent(percent));
    TakePendingJump();
}

void FileTab::GoToTime(const QString& time) {
    jumps_.Ask(Jump::Time(Local(time)));
    TakePendingJump();
}

void FileTab::End() {
    jumps_.Ask(Jump::End());
    TakePendingJump();
}

void FileTab::TakePendingJump() {
    if (!jumps_.Waiting()) return;
    Arrival arrival;
    arrival.shown = !Connecting() && (!handover_.source() || handover_.Shown(*document_));
    arrival.arriving = Arriving();
    arrival.following = handover_.follows();
    if (const std::optional<Jump> jump = jumps_.Take(*document_, arrival)) {
        MakeJump(*document_, *jump);
        // A search asked for while it waited starts from where it landed.
        if (pendingFind_ && !search_.Running())
            pendingFind_->from = SearchSession::FirstFrom(*document_);
    }
    emit changed();
}

void FileTab::TakeSelection() {
    // X11 pastes the primary selection with the middle button.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (document_->HasSelection() && clipboard->supportsSelection())
        clipboard->setText(Local(document_->SelectedText()), QClipboard::Selection);
}

void FileTab::Watch(const QString& path) {
    if (!watcher_->files().isEmpty()) watcher_->removePaths(watcher_->files());
    watcher_->addPath(path);
    poll_->start();
}

QString FileTab::StatusText() const {
    // UTF-8: the kind's separator. A pipe's own state comes first.
    if (Connecting())
        return QString::fromStdString(jumps_.StatusText() + "connecting to " + connectingTo_ +
                                      "\u2026");
    if (!connectError_.empty()) return QString::fromStdString(connectError_);
    const Spool* spool = handover_.spool();
    const std::string doc = spool && !handover_.Shown(*document_) ? "" : document_->StatusText();
    // A file on another machine: its host first.
    const std::shared_ptr<Source>& shown = document_->source();
    if (!spool && shown && shown->Kind() == SourceKind::Remote)
        return QString::fromStdString(connectingTo_ + "   " + doc);
    if (!spool) return QString::fromStdString(doc);
    return QString::fromStdString(jumps_.StatusText() + spool->StatusText() +
                                  (doc.empty() ? "" : "   " + doc));
}

bool FileTab::KeepSearch(const SearchOptions& options) {
    std::string error;
    SearchOptions read = options;
    read.crlf = document_->kind().lineEnds == LineEnds::CrLf;
    if (!search_.SetPattern(read, &error, SampleOf(SourceReader(document_->source()))))
        return false;
    document_->SetSearch(search_.matcher());
    return true;
}

void FileTab::Find(const SearchOptions& options, bool backward) {
    // A jump that waits (--time, then --search) is kept: the search starts where it lands.
    StopSearch();
    std::string error;
    // The bytes the literal search compares first are the file's own rarest.
    // A CR LF file's lines end before their CR, for the pattern's $ too.
    SearchOptions read = options;
    read.crlf = document_->kind().lineEnds == LineEnds::CrLf;
    if (!search_.SetPattern(read, &error, SampleOf(SourceReader(document_->source())))) {
        SetSearchStatus(QString::fromStdString(error));
        return;
    }
    document_->SetSearch(search_.matcher());
    if (matchPane_->isVisible()) StartMatchList();
    const bool shown = !Connecting() && (!handover_.source() || handover_.Shown(*document_));
    if (!backward && Arriving()) {
        // From the top line on over what has come, then over what comes.
        pendingFind_ = PendingFind{shown ? SearchSession::FirstFrom(*document_) : 0};
        if (document_->following()) document_->SetFollow(false);
        TakePendingFind();
        return;
    }
    // From the top line on, so that a match on it is found first; back, from the line above.
    StartFind(SearchSession::FirstFrom(*document_), backward);
}

void FileTab::TakePendingFind() {
    if (!pendingFind_ || search_.Running() || jumps_.Waiting()) return;
    if (Connecting() || (handover_.source() && !handover_.Shown(*document_))) return;
    const uint64_t size = uint64_t(std::max<int64_t>(document_->FileSize(), 0));
    if (Arriving() && size <= pendingFind_->from) return; // nothing new yet
    // The last scan reads up to the end, then goes round to the page as a search does.
    pendingFind_->last = !Arriving();
    search_.Start(
        *document_, pendingFind_->from, false,
        [this] { QMetaObject::invokeMethod(this, &FileTab::PollFind, Qt::QueuedConnection); },
        pendingFind_->last);
    if (search_.Running()) PollFind();
}

bool FileTab::FindNext(bool previous) {
    if (!search_.HasPattern()) return false;
    StartFind(search_.NextFrom(*document_, previous), previous);
    return true;
}

void FileTab::StartFind(uint64_t from, bool backward) {
    // The scan tells of its progress and of its result as they come.
    search_.Start(*document_, from, backward, [this] {
        QMetaObject::invokeMethod(this, &FileTab::PollFind, Qt::QueuedConnection);
    });
    if (search_.Running()) PollFind();
}

bool FileTab::CancelSearch() {
    // Esc gives up a connection being made.
    if (Connecting()) {
        connecting_ = 0;
        document_->Say("gave up connecting to " + connectingTo_);
        emit changed();
        return true;
    }
    // Esc gives up a jump that waits for the decoding too.
    if (jumps_.Waiting()) {
        jumps_.Cancel();
        emit changed();
        return true;
    }
    return StopSearch();
}

bool FileTab::StopSearch() {
    pendingFind_.reset();
    const bool running = Searching() || matchPane_->Running();
    search_.Cancel();
    matchPane_->Stop();
    if (running) SetSearchStatus(kSearchStopped);
    return running;
}

void FileTab::SetSearchStatus(const QString& text) {
    searchStatus_ = text;
    emit changed();
}

void FileTab::PollFind() {
    if (!search_.Running()) return;
    if (!search_.Done()) return SetSearchStatus(QString::fromStdString(search_.Progress()));
    if (pendingFind_ && !pendingFind_->last && !search_.Found() && !search_.Failed()) {
        // Nothing in what had come: on from the start of its last line (a match may be cut
        // by the end of what came) once more comes.
        // A line start that cannot be read is searched from where the last scan began.
        pendingFind_->from = LastLineStart(SourceReader(document_->source()), search_.ScannedSize())
                                 .value_or(pendingFind_->from);
        search_.Cancel();
        SetSearchStatus(QString::fromStdString("searching for \"" + search_.options().pattern +
                                               "\" as the input arrives"));
        return TakePendingFind();
    }
    pendingFind_.reset();
    SetSearchStatus(QString::fromStdString(search_.Finish(*document_)));
}

void FileTab::ShowMatchList(bool show) {
    matchPane_->setVisible(show);
    strip_->setVisible(show);
    // A list of another search (the pattern, or ! since) is made anew.
    if (show && search_.HasPattern() &&
        (!matchPane_->model()->list() || listedMatcher_ != search_.matcher().get()))
        StartMatchList();
}

void FileTab::ShowHistogram(bool show) {
    histogram_->setVisible(show);
}

void FileTab::StartMatchList() {
    listedGeneration_ = document_->generation();
    listedMatcher_ = search_.matcher().get();
    matchPane_->Start(document_->source(), search_.matcher(), search_.options());
}

void FileTab::KeepMatchListWithFile() {
    // A search of a file that has since been replaced or cut would name a place of the old one.
    if (search_.Stale(*document_)) {
        search_.Cancel();
        SetSearchStatus(kSearchFileChanged);
    }
    const MatchList* list = matchPane_->model()->list();
    if (!list || !search_.HasPattern()) return;
    switch (FollowFile(*document_, listedGeneration_, list->Size())) {
    case ListFollow::Keep:
        break;
    case ListFollow::Anew:
        StartMatchList();
        break;
    case ListFollow::Extend: // retried at the next look while a scan runs
        matchPane_->Extend(uint64_t(document_->FileSize()));
        break;
    }
}

void FileTab::ShowLineNumbers(bool show) {
    showNumbers_ = show;
    Refresh();
}

void FileTab::ShowSourceColumn(bool show) {
    showSources_ = show;
    Refresh();
}

void FileTab::Refresh() {
    if (!document_) return;
    {
        const bool sources = showSources_ && !document_->SourceNames().empty();
        const bool marks = !document_->marks().empty() || !namedMarks_.empty();
        gutter_->setVisible(showNumbers_ || sources || marks);
        if (gutter_->isVisible()) {
            gutter_->SetMarks(marks ? PageMarks() : std::vector<QString>{}, marks);
            gutter_->SetNumbers(showNumbers_ ? document_->PageLineNumbers()
                                             : std::vector<std::optional<uint64_t>>{},
                                document_->LineHeight());
            if (sources)
                gutter_->SetSources(document_->PageSources(), document_->SourceNames());
            else
                gutter_->SetSources({}, {});
        }
    }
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

} // namespace lp
