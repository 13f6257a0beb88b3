// linepane-view: a desktop viewer for text files of any size, built on LINEPANE.
#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "decoders.h"
#include "filtered_source.h"
#include "first_page.h"
#include "highlight_text.h"
#include "journal_text.h"
#include "lazy_icon_style.h"
#include "merge_sources.h"
#include "merged_source.h"
#include "output_file.h"
#include "picture_box.h"
#include "remote_source.h"
#include "spool.h"
#include "view_command_line.h"
#include "view_status.h"
#include "viewer.h"
#include "w16.h"

using namespace lp;

namespace {

// Where the page lay in the window at the last start, for the first page of the next.
constexpr const char* kPagePlace = "window/page";

// With LP_STARTUP_TRACE set to the launch time (CLOCK_MONOTONIC, ns), each phase of the start
// is written to stderr as "startup PHASE MS" (milliseconds since the launch), for benchmarks.
void Phase(const char* name) {
    static const char* launch = std::getenv("LP_STARTUP_TRACE");
    if (!launch) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double ns = double(now.tv_sec) * 1e9 + double(now.tv_nsec) - std::atof(launch);
    std::fprintf(stderr, "startup %s %.1f\n", name, ns / 1e6);
}

// Qt's own notes (a runtime folder it made up, what a platform plugin does not support) are
// for developers, not for the user of the viewer: shown only with LP_QT_MESSAGES set.
void QtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    static const bool all = std::getenv("LP_QT_MESSAGES") != nullptr;
    if (!all && type != QtCriticalMsg && type != QtFatalMsg) return;
    std::fprintf(stderr, "linepane-view: %s\n", message.toLocal8Bit().constData());
}

// The settings of the window between runs; none for a snapshot, which shows only what the
// command line says. The command line comes first.
std::unique_ptr<QSettings> KeptSettings(ViewCommandLine& line) {
    if (line.snapshot) return nullptr;
    auto settings = std::make_unique<QSettings>();
    Viewer::Options& options = line.options;
    if (!line.pxSet)
        options.px = std::clamp(settings->value("view/px", options.px).toInt(), 4, 200);
    if (!line.fontSet) options.font = settings->value("view/font", options.font).toString();
    options.wrap = options.wrap || settings->value("view/wrap").toBool();
    return settings;
}

// A plain file shown from its start: its first page goes to the screen while the application
// starts, in a window that the application's own replaces. Null where that does not apply.
std::unique_ptr<FirstPage> StartFirstPage(const ViewCommandLine& line, const QSettings* settings) {
    const Viewer::Options& options = line.options;
    if (line.rawFiles.size() != 1 || line.rawFiles[0] == "-" || options.lineWidth != 0 ||
        options.follow || line.position != 0 || line.line != 0 || line.column != 0 ||
        line.mark != 0 || line.time || line.search)
        return nullptr;
    FirstPage::Request request;
    request.path = line.rawFiles[0];
    struct stat plain {};
    if (::stat(request.path.c_str(), &plain) != 0 || !S_ISREG(plain.st_mode) ||
        access(request.path.c_str(), R_OK) != 0 ||
        CompressionOfFile(request.path) != Compression::None)
        return nullptr;
    request.width = line.width;
    request.height = line.height;
    request.page =
        FirstPage::PagePlace(settings ? settings->value(kPagePlace).toString().toStdString() : "",
                             request.width, request.height);
    request.options = Viewer::DocumentOptions(options);
    if (!Viewer::WindowDefaultFont(options.font, options.px)) { // as a tab sets it
        request.face = options.font.toUtf8().toStdString();
        request.px = options.px;
    }
    request.levels = options.highlights.isEmpty() && options.highlightLines.empty();
    request.shown = [] { Phase("first page"); };
    return std::make_unique<FirstPage>(std::move(request));
}

// Opens the files of the command line, each in a tab. A pipe: "-", standard input piped in
// without a FILE, or a FILE that is a FIFO or a character device (<(cmd), /dev/stdin): its
// bytes are spooled and shown as they come. 1 when a file could not be opened, else 0.
int OpenFiles(Viewer& viewer, const ViewCommandLine& line) {
    int status = 0;
    // A merge is one tab of its files' lines in time order, read from a made file.
    if (line.merge) {
        static lp::MergeSources sources;
        std::string error;
        lp::SshOptions ssh;
        ssh.config = line.options.sshConfig;
        ssh.acceptNewHostKey = line.options.acceptNewHostKey;
        std::shared_ptr<lp::Source> merged;
        if (lp::OpenMergeSources(line.rawFiles, ssh, lp::SpoolLimits{}, sources, &error))
            merged = lp::MakeMergedSource(sources.inputs, sources.names, &error);
        if (!merged) {
            std::fprintf(stderr, "linepane-view: %s\n", error.c_str());
            return 1;
        }
        if (!line.filters.empty() || !line.columns.empty() || !line.zone.empty()) {
            merged = lp::MakeFilteredSource(merged, line.filters, &error, line.columns, line.zone);
            if (!merged) {
                std::fprintf(stderr, "linepane-view: %s\n", error.c_str());
                return 1;
            }
        }
        viewer.OpenMade(merged, QString::fromStdString(merged->Name()));
        return status;
    }
    // Filtered or in columns: each file is shown through the filters, as the lines that pass.
    if (!line.filters.empty() || !line.columns.empty() || !line.zone.empty()) {
        for (const std::string& raw : line.rawFiles) {
            std::string error;
            const std::shared_ptr<lp::Source> filtered = lp::MakeFilteredSource(
                lp::MakeFileSource(raw), line.filters, &error, line.columns, line.zone);
            if (!filtered) {
                std::fprintf(stderr, "linepane-view: %s: %s\n", raw.c_str(), error.c_str());
                return 1;
            }
            viewer.OpenMade(filtered, QString::fromLocal8Bit(raw.c_str()));
        }
        return status;
    }
    if (line.journal) {
        std::string error;
        lp::JournalOptions options;
        options.paths = line.rawFiles;
        options.matches = line.matches;
        options.follow = line.options.follow && !line.snapshot;
        if (!viewer.OpenJournal(options, &error)) {
            std::fprintf(stderr, "linepane-view: %s\n", error.c_str());
            return 1;
        }
        return status;
    }
    struct stat input {};
    const bool stdinPiped = line.files.isEmpty() && !isatty(0) && ::fstat(0, &input) == 0 &&
                            (S_ISFIFO(input.st_mode) || S_ISSOCK(input.st_mode));
    if (stdinPiped) viewer.OpenPipe(::dup(0), "standard input");
    for (const std::string& raw : line.rawFiles) {
        struct stat given {};
        const bool pipeGiven = raw != "-" && ::stat(raw.c_str(), &given) == 0 &&
                               (S_ISFIFO(given.st_mode) || S_ISCHR(given.st_mode));
        if (raw == "-") {
            viewer.OpenPipe(::dup(0), "standard input");
        } else if (pipeGiven && S_ISFIFO(given.st_mode)) {
            // A FIFO's open waits for its writer: in the background, not in the window.
            viewer.OpenFifo(raw, QString::fromLocal8Bit(raw.c_str()));
        } else if (pipeGiven) {
            const int fd = ::open(raw.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                std::fprintf(stderr, "linepane-view: %s: %s\n", raw.c_str(), std::strerror(errno));
                status = 1;
            } else {
                viewer.OpenPipe(fd, QString::fromLocal8Bit(raw.c_str()));
            }
        } else if (!viewer.OpenBytes(raw)) {
            std::fprintf(stderr, "linepane-view: %s\n", viewer.OpenFailure().c_str());
            status = 1;
        }
    }
    return status;
}

// The places of the command line, in the first tab: -1, or the exit code of a mistake.
int GoToPlaces(Viewer& viewer, const ViewCommandLine& line) {
    FileTab& tab = viewer.tab();
    if (line.position > 0) tab.GoTo(line.position, true);
    if (!tab.Shows()) return -1;
    Document& doc = viewer.document();
    if (line.line > 0) tab.GoToLine(line.line);
    if (line.time) {
        // Read against the file's own stamps: a time of day alone is on its first day.
        const std::string text = line.time->toStdString();
        // A pipe, a compressed file and a remote one are judged once they are there.
        const bool later = viewer.spool() || tab.Connecting();
        if (!doc.stamps() && !later)
            return Usage("--time: " + tab.source() + " has no time stamps this viewer knows");
        if (!doc.ReadTime(text) && !later)
            return Usage("--time wants a time such as 2026-12-21 09:00, Dec 21 09:00:00 or 09:00, "
                         "not " +
                         Quoted(*line.time));
        tab.GoToTime(*line.time);
    }
    if (line.column > 0) doc.SetColumn(line.column);
    if (line.search) viewer.Find(*line.search, false);
    return -1;
}

// A snapshot shows the line or the match: it waits for the scans that find them, and for a
// pipe's input to get there; of a pipe without a place asked for, its end. --wait bounds the
// wait. The exit status so far, 1 when what was asked for did not come or the source stopped
// early.
int WaitForPlaces(Viewer& viewer, const ViewCommandLine& line, int status) {
    const auto waiting = [&] {
        const Spool* spool = viewer.spool();
        return viewer.Busy() ||
               (!line.PlaceAsked() && viewer.tab().ShowsPipe() && spool && !spool->Ended());
    };
    timespec began{};
    clock_gettime(CLOCK_MONOTONIC, &began);
    bool waitedOut = false;
    while (waiting()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        usleep(2000);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (line.waitSeconds > 0 &&
            double(now.tv_sec - began.tv_sec) + double(now.tv_nsec - began.tv_nsec) / 1e9 >=
                line.waitSeconds) {
            waitedOut = true;
            break;
        }
    }
    if (waitedOut) {
        // What was asked for and has not come is said, and no picture is written of it; a
        // pipe's picture shows what came.
        std::fprintf(stderr, "linepane-view: after %g s: %s\n", line.waitSeconds,
                     viewer.StatusText().toLocal8Bit().constData());
        if (line.PlaceAsked()) status = 1;
    }
    // A source that stopped early (a full disk, a decoding error) is shown as far as it got,
    // and said.
    if (viewer.spool() && !viewer.spool()->error().empty()) {
        std::fprintf(stderr, "linepane-view: %s\n", viewer.spool()->error().c_str());
        status = 1;
    }
    return status;
}

// Writes the window as a PNG: the exit status.
int WriteSnapshot(Viewer& viewer, const QString& path, int status) {
    // What could not be shown is not written as if it had been.
    if (status != 0 && !(viewer.spool() && !viewer.spool()->error().empty())) return status;
    viewer.BuildMenus(); // the window as it looks, menu bar and all
    QApplication::processEvents();
    // Encoded in memory, then written whole: a full disk leaves no partial file, and a failure
    // says the system's reason.
    QByteArray png;
    QBuffer encoded(&png);
    if (!encoded.open(QIODevice::WriteOnly) || !viewer.grab().save(&encoded, "PNG")) {
        std::fprintf(stderr, "linepane-view: cannot make the picture of the window\n");
        return 1;
    }
    const std::string why =
        WriteOutputFile(path.toLocal8Bit().toStdString(), png.constData(), size_t(png.size()));
    if (!why.empty()) {
        std::fprintf(stderr, "linepane-view: cannot write %s: %s\n", path.toLocal8Bit().constData(),
                     why.c_str());
        return 1;
    }
    std::printf("wrote %s\n", path.toLocal8Bit().constData());
    return status;
}

// Once the window's own page is on the screen the first window goes, and the place of the
// page in the window is kept for the next start.
void KeepPagePlace(Viewer& viewer, std::unique_ptr<FirstPage>& first, QSettings* settings) {
    QObject::connect(
        viewer.picture(), &PictureBox::firstPainted, &viewer, [&viewer, &first, settings] {
            first.reset();
            PictureBox& box = *viewer.picture();
            const std::string place =
                FirstPage::KeptPlace(viewer.width(), viewer.height(),
                                     QRect(box.mapTo(&viewer, QPoint(0, 0)), box.size()));
            if (settings && settings->value(kPagePlace).toString().toStdString() != place) {
                settings->setValue(kPagePlace, QString::fromStdString(place));
                settings->sync();
            }
        });
}

} // namespace

int main(int argc, char** argv) {
    Phase("main");
    qInstallMessageHandler(QtMessages);
    w16PrepareFonts(); // while the application starts
    // The command line is read before the application starts, so that --help, --version and
    // mistakes need no display.
    QCoreApplication::setOrganizationName("linepane");
    QCoreApplication::setApplicationName("linepane-view");
    QCoreApplication::setApplicationVersion(LP_VERSION);
    ViewCommandLine line;
    if (const int rc = ReadViewCommandLine(argc, argv, line); rc >= 0) return rc;
    std::unique_ptr<QSettings> settings = KeptSettings(line);
    // On X the page's frame is a memory file the server maps too. Its pages are made while the
    // application starts (7 ms for 1920 x 1080): the window's size bounds the page's. Not for
    // a window whose size the settings keep, nor where Qt would take Wayland.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool x11 = qEnvironmentVariableIsSet("DISPLAY") &&
                     (platform == "xcb" ||
                      (platform.isEmpty() && !qEnvironmentVariableIsSet("WAYLAND_DISPLAY")));
    const bool sizeKept = settings && !line.sizeSet && settings->contains("window/geometry");
    const bool frameAhead = x11 && !line.snapshot && !sizeKept;
    if (frameAhead) w16PrepareWindowPixels(line.width, line.height);
    std::unique_ptr<FirstPage> first = frameAhead ? StartFirstPage(line, settings.get()) : nullptr;
    // A snapshot needs no display. A window does: without one it is said, not a toolkit's
    // abort.
    if (line.snapshot) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else if (platform.isEmpty() && !qEnvironmentVariableIsSet("DISPLAY") &&
               !qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) {
        return Usage("there is no display to open the window on (DISPLAY and WAYLAND_DISPLAY "
                     "are not set); --snapshot PATH.png writes the window without one");
    }
    // The menu bar is the window's own: asking the desktop for one of its own connects to the
    // session bus before the first page (and starts a bus where none runs).
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    QApplication app(argc, argv);
    QApplication::setStyle(new LazyIconStyle); // over the style Qt chose
    Phase("application");
    if (first) first->Wait(); // the platform's windows are the thread's until then
    Viewer viewer(line.options);
    Phase("window");
    KeepPagePlace(viewer, first, settings.get());
    viewer.resize(line.width, line.height);
    // Over the first window, where a window manager put it.
    if (const auto at = first ? first->Position() : std::nullopt) viewer.move(*at);
    if (settings) viewer.RestoreSettings(*settings);
    if (settings && line.sizeSet) viewer.resize(line.width, line.height); // over the saved
    // Showing lays the window out, so the picture box has its size before the file is related,
    // and the window's first painting shows the page.
    viewer.show();
    Phase("shown");
    const int largest = viewer.document().LargestLineWidth();
    if (line.options.lineWidth > largest)
        return Usage(
            QString::fromStdString(lp::LineWidthTooLarge(line.options.lineWidth, largest)));
    int status = OpenFiles(viewer, line);
    // A session's tabs (a new name starts empty); the last session on a plain start when the
    // user asked for it.
    if (!line.session.isEmpty()) {
        if (viewer.SessionFile(line.session).isEmpty())
            return Usage("--session: a name of letters, digits and . _ -, not " +
                         Quoted(line.session));
        if (QFileInfo::exists(viewer.SessionFile(line.session)))
            viewer.RestoreSession(line.session);
        viewer.KeepSession(line.session);
    } else if (line.files.isEmpty() && !line.journal && !viewer.tab().Shows() &&
               viewer.RestoresLastSession() && QFileInfo::exists(viewer.SessionFile("last"))) {
        viewer.RestoreSession("last");
    }
    viewer.ShowTab(0);
    Phase("opened");
    if (const int rc = GoToPlaces(viewer, line); rc >= 0) return rc;
    const bool shown = viewer.tab().Shows();
    if (line.snapshot && shown) status = WaitForPlaces(viewer, line, status);
    if (line.mark > 0 && shown) {
        const int lines = viewer.document().PageLines();
        if (line.mark > lines)
            return Usage(
                QString("--mark-line %1: the page has %2 lines").arg(line.mark).arg(lines));
        viewer.document().MarkLine(int16_t(line.mark));
    }
    QApplication::processEvents();
    if (line.snapshot) return WriteSnapshot(viewer, *line.snapshot, status);
    Phase("related");
    QTimer::singleShot(0, [] { Phase("event loop"); });
    // From here no host holds up the window: a page a host is slow to send fails the move
    // (the page stays) and comes for the next one.
    lp::SetRemotePatience(std::chrono::milliseconds(500));
    // A file that could not be opened is said in the exit status too, once the window closes.
    const int closed = app.exec();
    return status != 0 ? status : closed;
}
