#include "viewer.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <cstring>

#include "highlight_editor.h"
#include "host_values.h"
#include "linepane.h"
#include "picture_box.h"
#include "qt_providers.h"
#include "vbhost.h"
#include "view_status.h"
#include "w16.h"

namespace {

using lp::TakeHostString;

QString Local(const std::string& s) {
    return QString::fromLocal8Bit(s.c_str());
}
std::string Local(const QString& s) {
    return s.toLocal8Bit().toStdString();
}

constexpr int kScrollSteps = 10000;

} // namespace

Viewer::Viewer(const Options& options, QWidget* parent) : QMainWindow(parent) {
    setWindowTitle("linepane-view");
    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    picture_ = new PictureBox(central);
    scroll_ = new QScrollBar(Qt::Vertical, central);
    scroll_->setRange(0, kScrollSteps);
    layout->addWidget(picture_, 1);
    layout->addWidget(scroll_);
    setCentralWidget(central);
    status_ = new QLabel(this);
    statusBar()->addWidget(status_, 1);
    if (options.font != "DejaVu Sans Mono" || options.px != 16) // the window's default face
        w16SetWindowFont(hwnd(), options.font.toUtf8().constData(), options.px, 0, 0);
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
        Watch(path); // a replaced file is watched anew
    });
    poll_ = new QTimer(this);
    poll_->setInterval(100);
    connect(poll_, &QTimer::timeout, this, [this] { document_->CheckFile(); });
    // The menus are built once the first page is on the screen.
    QTimer::singleShot(0, this, &Viewer::BuildMenus);
    InstallQtProviders(this);

    Document& doc = *document_;
    connect(picture_, &PictureBox::resized, this, [&doc] { doc.Resized(); });
    connect(picture_, &PictureBox::clicked, this, [&doc](QPoint at, bool extend) {
        if (extend) return doc.SetFarEnd(at.y());
        doc.MarkLine(GETLINENBR(doc.hwnd(), int16_t(at.y())));
    });
    connect(picture_, &PictureBox::doubleClicked, this,
            [&doc](QPoint at) { doc.ShowWordAt(at.x(), at.y()); });
    connect(picture_, &PictureBox::wheelSteps, this, [&doc](int lines) {
        for (int i = 0; i < std::abs(lines); ++i) lines > 0 ? doc.LineDown() : doc.LineUp();
    });
    connect(scroll_, &QScrollBar::sliderReleased, this, [this, &doc] {
        doc.GoTo(doc.FileSize() * scroll_->value() / kScrollSteps + 1, false);
    });
    connect(scroll_, &QScrollBar::actionTriggered, this, [&doc](int action) {
        if (action == QAbstractSlider::SliderSingleStepAdd) doc.LineDown();
        if (action == QAbstractSlider::SliderSingleStepSub) doc.LineUp();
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
    setWindowTitle(QFileInfo(path).fileName() + " - linepane-view");
    const bool opened = document_->Open(Local(path));
    if (opened) {
        Watch(path);
        if (followAtStart_) document_->SetFollow(true);
    }
    return opened;
}

void Viewer::Watch(const QString& path) {
    if (!watcher_->files().isEmpty()) watcher_->removePaths(watcher_->files());
    watcher_->addPath(path);
    poll_->start();
}

QString Viewer::StatusText() const {
    return QString::fromStdString(document_->StatusText()); // UTF-8: the kind's separator
}

void Viewer::BuildMenus() {
    Document& doc = *document_;
    QMenu* file = menuBar()->addMenu("&File");
    file->addAction("&Open...", QKeySequence::Open, this, [this] {
        const std::string r = TakeHostString(SELECTAFILE(hwnd(), "Open a text file", "", "", "",
                                                         "Text files|*.txt *.log|All files|*|"));
        if (r.size() < 4 || r == "-1" || r == "Filter too long") return;
        // "PATH DIRECTORY TITLE": the directory and the title together are the path again,
        // so the path is the first (length - 2) / 2 bytes, spaces in it or not.
        Open(Local(r.substr(0, (r.size() - 2) / 2)));
    });
    file->addAction("&Load highlights...", this, [this, &doc] {
        const QString p =
            QFileDialog::getOpenFileName(this, "Load highlights", {}, "Highlight files (*.hl)");
        if (!p.isEmpty()) doc.LoadHighlights(Local(p));
    });
    file->addAction("&Save highlights...", this, [this, &doc] {
        const QString p =
            QFileDialog::getSaveFileName(this, "Save highlights", {}, "Highlight files (*.hl)");
        if (!p.isEmpty()) doc.SaveHighlights(Local(p));
    });
    file->addAction("Copy to &file...", this, [this, &doc] {
        const QString p = QFileDialog::getSaveFileName(this, "Append the range to");
        if (!p.isEmpty()) doc.CopyToFile(Local(p));
    });
    file->addSeparator();
    file->addAction("&Quit", QKeySequence::Quit, this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu("&Edit");
    edit->addAction("&Copy", QKeySequence::Copy, this, [&doc] { doc.CopyToClipboard(); });

    QMenu* view = menuBar()->addMenu("&View");
    view->addAction("&Font...", this, [&doc] { doc.ChooseFont(); });
    view->addAction("&Text colour...", this, [&doc] { doc.ChooseColor(true); });
    view->addAction("&Background colour...", this, [&doc] { doc.ChooseColor(false); });
    view->addAction("&Highlights...", this, [this, &doc] {
        HighlightEditor editor(hwnd(), doc.highlights(), this);
        if (editor.exec() == QDialog::Accepted) doc.SetHighlights(editor.highlights());
    });
    view->addAction("&Repaint", QKeySequence(Qt::CTRL | Qt::Key_L), this,
                    [&doc] { doc.Repaint(); });
    view->addSeparator();
    QAction* follow = view->addAction("F&ollow the end", QKeySequence(Qt::Key_F), this,
                                      [&doc](bool on) { doc.SetFollow(on); });
    follow->setCheckable(true);
    follow->setChecked(doc.following());
    QAction* wrap = view->addAction("&Wrap long lines", QKeySequence(Qt::Key_W), this,
                                    [&doc](bool on) { doc.SetWrap(on); });
    wrap->setCheckable(true);
    wrap->setChecked(doc.wrap());
    QMenu* ends = view->addMenu("&Line ends");
    ends->addAction("&CR LF", this, [&doc] { doc.SetLineEnds(lp::LineEnds::CrLf); });
    ends->addAction("&LF", this, [&doc] { doc.SetLineEnds(lp::LineEnds::Lf); });
    QMenu* encoding = view->addMenu("&Encoding");
    encoding->addAction("&UTF-8", this, [&doc] { doc.SetEncoding(lp::Encoding::Utf8); });
    encoding->addAction("Windows-&1252", this, [&doc] { doc.SetEncoding(lp::Encoding::Cp1252); });

    QMenu* go = menuBar()->addMenu("&Go");
    go->addAction("Go to &line...", QKeySequence(Qt::CTRL | Qt::Key_G), this, [this, &doc] {
        bool ok = false;
        const QString text =
            QInputDialog::getText(this, "Go to line", "Line number:", QLineEdit::Normal,
                                  QString::number(doc.TopLineNumber().value_or(1)), &ok);
        const qulonglong line = text.toULongLong(&ok);
        if (ok && line >= 1) doc.GoToLine(line);
    });
    go->addAction("Go to &position...", this, [this, &doc] {
        bool ok = false;
        // A text box: positions of a file may pass 32 bits.
        const QString text =
            QInputDialog::getText(this, "Go to position", "File position:", QLineEdit::Normal,
                                  QString::number(doc.TopPosition()), &ok);
        const long long p = text.toLongLong(&ok);
        if (ok && p >= 1 && p <= doc.FileSize() + 1) doc.GoToLineOf(p);
    });
    go->addAction("Go to p&ercent...", this, [this, &doc] {
        bool ok = false;
        const double pc =
            QInputDialog::getDouble(this, "Go to percent", "Percent:", 0, 0, 100, 1, &ok);
        if (ok) doc.GoToPercent(pc);
    });
}

void Viewer::Refresh() {
    if (!document_) return;
    status_->setText(StatusText());
    const int64_t size = document_->FileSize();
    const QSignalBlocker block(scroll_);
    if (!scroll_->isSliderDown())
        scroll_->setValue(size > 0 ? int(document_->TopPosition() * kScrollSteps / size) : 0);
}

void Viewer::keyPressEvent(QKeyEvent* event) {
    Document& doc = *document_;
    if (event->matches(QKeySequence::Copy)) return doc.CopyToClipboard();
    switch (event->key()) {
    case Qt::Key_Down:
        doc.LineDown();
        break;
    case Qt::Key_Up:
        doc.LineUp();
        break;
    case Qt::Key_PageDown:
    case Qt::Key_Space:
        doc.PageDown();
        break;
    case Qt::Key_PageUp:
        doc.PageUp();
        break;
    case Qt::Key_Home:
        doc.Home();
        break;
    case Qt::Key_End:
        doc.End();
        break;
    case Qt::Key_Right:
        doc.ShiftRight();
        break;
    case Qt::Key_Left:
        doc.ShiftLeft();
        break;
    default:
        QMainWindow::keyPressEvent(event);
        return;
    }
}
