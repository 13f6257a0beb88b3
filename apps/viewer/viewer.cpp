#include "viewer.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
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

constexpr int kScrollSteps = 10000;

} // namespace

Viewer::Viewer(const Options& options, QWidget* parent) : QMainWindow(parent), options_(options) {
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
    if (options_.font != "DejaVu Sans Mono" || options_.px != 16) // the window's default face
        w16SetWindowFont(hwnd(), options_.font.toUtf8().constData(), options_.px, 0, 0);
    // The menus are built once the first page is on the screen.
    QTimer::singleShot(0, this, &Viewer::BuildMenus);
    InstallQtProviders(this);

    connect(picture_, &PictureBox::resized, this, &Viewer::Resized);
    connect(picture_, &PictureBox::clicked, this, [this](QPoint at, bool extend) {
        if (!extend) return MarkAt(at);
        const int16_t n = GETLINENBR(hwnd(), int16_t(at.y()));
        if (n >= 1) lastClick_ = GETLINEPOS(hwnd(), n);
    });
    connect(picture_, &PictureBox::doubleClicked, this, &Viewer::WordAt);
    connect(picture_, &PictureBox::wheelSteps, this, [this](int lines) {
        for (int i = 0; i < std::abs(lines); ++i) lines > 0 ? LineDown() : LineUp();
    });
    connect(scroll_, &QScrollBar::sliderReleased, this, [this] {
        GoTo(int32_t(int64_t(GETFILESIZE(hwnd())) * scroll_->value() / kScrollSteps), false);
    });
    connect(scroll_, &QScrollBar::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderSingleStepAdd) LineDown();
        if (action == QAbstractSlider::SliderSingleStepSub) LineUp();
        if (action == QAbstractSlider::SliderPageStepAdd) PageDown();
        if (action == QAbstractSlider::SliderPageStepSub) PageUp();
    });
    Refresh();
}

Viewer::~Viewer() {
    RemoveQtProviders();
    CLOSEPICFILE(hwnd());
}

uint16_t Viewer::hwnd() const {
    return picture_->hwnd();
}

void Viewer::BuildMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    file->addAction("&Open...", QKeySequence::Open, this, [this] {
        const std::string r = TakeHostString(SELECTAFILE(hwnd(), "Open a text file", "", "", "",
                                                         "Text files|*.txt *.log|All files|*|"));
        if (r.size() < 4 || r == "-1" || r == "Filter too long") return;
        // "PATH DIRECTORY TITLE": the directory and the title together are the path again,
        // so the path is the first (length - 2) / 2 bytes, spaces in it or not.
        Open(QString::fromLocal8Bit(r.substr(0, (r.size() - 2) / 2).c_str()));
    });
    file->addAction("&Load highlights...", this, [this] {
        const QString p =
            QFileDialog::getOpenFileName(this, "Load highlights", {}, "Highlight files (*.hl)");
        if (!p.isEmpty()) LoadHighlights(p);
    });
    file->addAction("&Save highlights...", this, [this] {
        const QString p =
            QFileDialog::getSaveFileName(this, "Save highlights", {}, "Highlight files (*.hl)");
        if (!p.isEmpty()) SaveHighlights(p);
    });
    file->addAction("Copy to &file...", this, [this] {
        const QString p = QFileDialog::getSaveFileName(this, "Append the range to");
        if (!p.isEmpty()) CopyToFile(p);
    });
    file->addSeparator();
    file->addAction("&Quit", QKeySequence::Quit, this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu("&Edit");
    edit->addAction("&Copy", QKeySequence::Copy, this, &Viewer::CopyToClipboard);

    QMenu* view = menuBar()->addMenu("&View");
    view->addAction("&Font...", this, &Viewer::ChooseFont);
    view->addAction("&Text colour...", this, [this] { ChooseColor(true); });
    view->addAction("&Background colour...", this, [this] { ChooseColor(false); });
    view->addAction("&Highlights...", this, [this] {
        HighlightEditor editor(hwnd(), highlights_, this);
        if (editor.exec() == QDialog::Accepted) SetHighlights(editor.highlights());
    });
    view->addAction("&Repaint", QKeySequence(Qt::CTRL | Qt::Key_L), this,
                    [this] { REWRITEPIC(hwnd()); });

    QMenu* go = menuBar()->addMenu("&Go");
    go->addAction("Go to &position...", this, [this] {
        bool ok = false;
        const int p =
            QInputDialog::getInt(this, "Go to position", "File position:", GETLINEPOS(hwnd(), 1), 1,
                                 std::max(1, GETFILESIZE(hwnd())), 1, &ok);
        if (ok) GoTo(p, false);
    });
    go->addAction("Go to p&ercent...", this, [this] {
        bool ok = false;
        const double pc =
            QInputDialog::getDouble(this, "Go to percent", "Percent:", 0, 0, 100, 1, &ok);
        if (ok) GoTo(int32_t(double(GETFILESIZE(hwnd())) * pc / 100.0) + 1, true);
    });
}

int Viewer::LargestLineWidth() const {
    return lp::WidestLineWidth(hwnd());
}

int Viewer::PageLines() const {
    return GETLINENBR(hwnd(), INT16_MAX); // the last line, for any row below the page
}

int Viewer::WidestLineWidth() const {
    return options_.lineWidth > 0 ? options_.lineWidth : lp::WidestLineWidth(hwnd());
}

bool Viewer::Open(const QString& path) {
    CLOSEPICFILE(hwnd());
    path_ = path;
    horizValue_ = 0;
    markPos_ = 0;
    lineWidth_ = WidestLineWidth();
    const int32_t size =
        RELATEFILETOPIC(path.toLocal8Bit().constData(), hwnd(), int16_t(lineWidth_));
    setWindowTitle(QFileInfo(path).fileName() + " - linepane-view");
    if (size < 0) {
        message_ = QString::fromStdString(lp::FailureSentence(
            size, path.toLocal8Bit().toStdString(), lineWidth_, GETNEXTFILEPOS(hwnd())));
        Refresh();
        return false;
    }
    message_.clear();
    // Relating painted the page; highlights need one more painting.
    if (!highlights_.empty()) SetHighlights(highlights_);
    if (!options_.highlights.isEmpty()) {
        LoadHighlights(options_.highlights);
        options_.highlights.clear();
    }
    Refresh();
    return true;
}

bool Viewer::Rerelate(int lineWidth) {
    const int32_t top = GETLINEPOS(hwnd(), 1);
    const int32_t mark = markPos_;
    CLOSEPICFILE(hwnd());
    lineWidth_ = lineWidth;
    const int32_t size =
        RELATEFILETOPIC(path_.toLocal8Bit().constData(), hwnd(), int16_t(lineWidth_));
    if (size < 0) {
        Report(size);
        return false;
    }
    if (mark > 0) {
        // The mark is a file position: put its line on top, mark it, and go back.
        if (SETFILEPOSTO(hwnd(), mark) > 0) MARKLINE(hwnd(), 1);
    }
    StoreHighlights();
    SETHORIZVALUE(hwnd(), horizValue_, 1);
    Report(SETFILEPOSTO(hwnd(), top > 0 ? top : 1));
    return true;
}

void Viewer::Resized() {
    if (path_.isEmpty() || GETNEXTFILEPOS(hwnd()) == LP_NO_VIEW) return;
    // A taller page may need a narrower line width than the view has: relate again then.
    const int widest = WidestLineWidth();
    if (widest < lineWidth_) {
        Rerelate(widest);
    } else {
        Report(RESIZETEXTPIC(hwnd()));
    }
    Refresh();
}

void Viewer::Report(int32_t status) {
    if (status >= 0) {
        message_.clear();
    } else {
        message_ =
            QString::fromStdString(lp::StatusSentence(status, lineWidth_, GETNEXTFILEPOS(hwnd())));
    }
    Refresh();
}

QString Viewer::StatusText() const {
    const uint16_t w = hwnd();
    const int32_t size = GETFILESIZE(w), top = GETLINEPOS(w, 1), next = GETNEXTFILEPOS(w);
    if (path_.isEmpty()) return "No file - File > Open";
    const double percent = size > 0 ? std::min(100.0, 100.0 * double(next - 1) / size) : 100.0;
    QString text = QString("%1 bytes   top %2   %3%").arg(size).arg(top).arg(percent, 0, 'f', 1);
    const int32_t mark = markPos_;
    if (mark > 0) text += QString("   mark %1").arg(mark);
    if (!message_.isEmpty()) text += "   " + message_;
    return text;
}

void Viewer::Refresh() {
    status_->setText(StatusText());
    const int32_t size = GETFILESIZE(hwnd());
    const QSignalBlocker block(scroll_);
    if (!scroll_->isSliderDown())
        scroll_->setValue(size > 0 ? int(int64_t(GETLINEPOS(hwnd(), 1)) * kScrollSteps / size) : 0);
}

int32_t Viewer::LineDown() {
    const int32_t r = SCROLLFILEFWD(hwnd());
    Report(r);
    return r;
}

int32_t Viewer::LineUp() {
    const int32_t r = SCROLLFILEBWD(hwnd());
    Report(r);
    return r;
}

int32_t Viewer::PageDown() {
    int32_t r = SCROLLFILEFWDPAGE(hwnd());
    if (r == LP_NO_FILE) r = GETNEXTFILEPOS(hwnd()); // a page without lines below the top
    Report(r);
    return r;
}

int32_t Viewer::PageUp() {
    const int32_t r = SCROLLFILEBWDPAGE(hwnd());
    Report(r);
    return r;
}

void Viewer::Home() {
    Report(SETFILEPOSTO(hwnd(), 1));
}

void Viewer::End() {
    // A page past the end of the file, then back by a page: the last lines fill the page.
    SETFILEPOSTO(hwnd(), GETFILESIZE(hwnd()) + 1);
    Report(SCROLLFILEBWDPAGE(hwnd()));
}

void Viewer::GoTo(int32_t position, bool exact) {
    Report(exact ? SETFILEPOSTO(hwnd(), position) : SETFILEPOS(hwnd(), position));
}

void Viewer::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) return CopyToClipboard();
    switch (event->key()) {
    case Qt::Key_Down:
        LineDown();
        break;
    case Qt::Key_Up:
        LineUp();
        break;
    case Qt::Key_PageDown:
    case Qt::Key_Space:
        PageDown();
        break;
    case Qt::Key_PageUp:
        PageUp();
        break;
    case Qt::Key_Home:
        Home();
        break;
    case Qt::Key_End:
        End();
        break;
    case Qt::Key_Right:
        SETHORIZVALUE(hwnd(), ++horizValue_, 0);
        break;
    case Qt::Key_Left:
        if (horizValue_ > 0) SETHORIZVALUE(hwnd(), --horizValue_, 0);
        break;
    default:
        QMainWindow::keyPressEvent(event);
        return;
    }
}

void Viewer::MarkAt(QPoint at) {
    MarkLine(GETLINENBR(hwnd(), int16_t(at.y())));
}

void Viewer::MarkLine(int16_t n) {
    if (n < 1) return;
    lastClick_ = GETLINEPOS(hwnd(), n);
    markPos_ = MARKLINE(hwnd(), n) > 0 ? lastClick_ : 0;
    Refresh();
}

void Viewer::WordAt(QPoint at) {
    const int16_t n = GETLINENBR(hwnd(), int16_t(at.y()));
    const std::string line = TakeHostString(GETLINETEXT(hwnd(), n));
    const uint16_t dc = GetDC(hwnd());
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    ReleaseDC(hwnd(), dc);
    if (line.empty() || tm.tmAveCharWidth <= 0) return;
    // The column under the mouse, in a line without tabs.
    const int column = (at.x() - tm.tmAveCharWidth) / tm.tmAveCharWidth + 1 + horizValue_;
    if (column < 1 || column > int(line.size()) || line[size_t(column - 1)] == ' ') return;
    int first = column, last = column;
    while (first > 1 && line[size_t(first - 2)] != ' ') --first;
    while (last < int(line.size()) && line[size_t(last)] != ' ') ++last;
    MARKAREA(hwnd(), n, int16_t(first), int16_t(last - first + 1));
}

void Viewer::CopyToClipboard() {
    COPYTOCLIP(hwnd(), lastClick_);
}

void Viewer::CopyToFile(const QString& path) {
    COPYTOFILE(hwnd(), path.toLocal8Bit().constData(), lastClick_);
}

void Viewer::ChooseFont() {
    const std::string r = TakeHostString(SELECTPICFONT(hwnd()));
    if (r.empty()) return;
    // "FACE: TENTHS [BOLD ][ITALIC]"
    const size_t colon = r.rfind(": ");
    if (colon == std::string::npos) return;
    const std::string face = r.substr(0, colon);
    const int tenths = std::atoi(r.c_str() + colon + 2);
    const bool bold = r.find(" BOLD ", colon) != std::string::npos;
    const bool italic = r.size() >= 6 && r.compare(r.size() - 6, 6, "ITALIC") == 0;
    const int px = std::max(4, (tenths * 96 + 360) / 720); // points at 96 pixels per inch
    if (w16SetWindowFont(hwnd(), face.c_str(), px, bold, italic) != 0) {
        message_ = QString("no font face \"%1\"").arg(QString::fromStdString(face));
        Refresh();
        return;
    }
    options_.font = QString::fromStdString(face);
    options_.px = px;
    Resized();
}

void Viewer::ChooseColor(bool text) {
    const int32_t color = SELECTPICCOLOR(hwnd(), text ? 1 : 0);
    if (color == -1) return;
    uint32_t fore = 0, back = 0;
    w16GetWindowColors(hwnd(), &fore, &back);
    (text ? fore : back) = uint32_t(color);
    w16SetWindowColors(hwnd(), fore, back);
    Report(RESIZETEXTPIC(hwnd())); // erases in the new background and repaints
}

void Viewer::SetHighlights(std::vector<Highlight> highlights) {
    highlights_ = std::move(highlights);
    StoreHighlights();
    REWRITEPIC(hwnd());
}

void Viewer::StoreHighlights() {
    const lp::HostHighlightArray array(highlights_);
    STOREHIGHLIGHTS(hwnd(), array.get());
}

bool Viewer::LoadHighlights(const QString& path) {
    const QByteArray name = path.toLocal8Bit();
    const int16_t count = TESTHIGHLIGHTS(name.constData());
    if (count < 1) {
        message_ = "cannot read highlights from " + path;
        Refresh();
        return false;
    }
    const uint32_t array = vbArrayCreate(1, count);
    LOADHIGHLIGHTS(hwnd(), name.constData(), array);
    std::vector<Highlight> loaded = lp::TakeHighlights(array, count);
    vbArrayFree(array);
    if (loaded.size() != size_t(count)) {
        message_ = path + " is not a highlight file";
        Refresh();
        return false;
    }
    highlights_ = std::move(loaded);
    REWRITEPIC(hwnd());
    return true;
}

void Viewer::SaveHighlights(const QString& path) {
    SAVEHIGHLIGHTS(hwnd(), path.toLocal8Bit().constData());
}
