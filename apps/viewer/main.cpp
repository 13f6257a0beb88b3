// linepane-view: a desktop viewer for text files of any size, built on LINEPANE.
#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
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
#include "first_page.h"
#include "highlight_text.h"
#include "lazy_icon_style.h"
#include "output_file.h"
#include "picture_box.h"
#include "spool.h"
#include "view_status.h"
#include "viewer.h"
#include "w16.h"

using namespace lp;

namespace {

// Where the page lay in the window at the last start, for the first page of the next.
constexpr const char* kPagePlace = "window/page";

// A usage mistake: said plainly, exit code 2.
int Usage(const QString& message) {
    std::fprintf(stderr, "linepane-view: %s\n(linepane-view --help lists the options)\n",
                 message.toLocal8Bit().constData());
    return 2;
}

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

// An option's value as an error message quotes it: a long one cut.
QString Quoted(const QString& value) {
    constexpr int kShown = 60;
    return "\"" + (value.size() > kShown ? value.left(kShown) + "..." : value) + "\"";
}

// An option's value as a whole number within [low, high].
bool Number(const QString& text, long long low, long long high, long long* value) {
    bool ok = false;
    *value = text.toLongLong(&ok);
    return ok && *value >= low && *value <= high;
}

// What is wrong with an option's number: too large when it is all digits (past 64 bits too),
// else what the option wants.
QString NumberMistake(const QString& option, const QString& text, long long high,
                      const QString& wants) {
    const bool digits = !text.isEmpty() &&
                        std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    bool fits = false;
    const long long value = text.toLongLong(&fits);
    if (digits && (!fits || value > high))
        return QString("%1 %2 is too large: at most %3").arg(option, text).arg(high);
    return option + " wants " + wants + ", not \"" + text + "\"";
}

// The argument of argv that the parser took as `positional`: file names are bytes, and the
// parser's text of one that is not UTF-8 names no file. The last argument that reads as it.
std::string RawArgument(int argc, char** argv, const QString& positional) {
    for (int i = argc - 1; i >= 1; --i)
        if (QString::fromLocal8Bit(argv[i]) == positional) return argv[i];
    return positional.toLocal8Bit().toStdString();
}

// Qt's own notes (a runtime folder it made up, what a platform plugin does not support) are
// for developers, not for the user of the viewer: shown only with LP_QT_MESSAGES set.
void QtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    static const bool all = std::getenv("LP_QT_MESSAGES") != nullptr;
    if (!all && type != QtCriticalMsg && type != QtFatalMsg) return;
    std::fprintf(stderr, "linepane-view: %s\n", message.toLocal8Bit().constData());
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
    QCommandLineParser parser;
    parser.setApplicationDescription("Views text files of any size, one page at a time.");
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(
        "files", "the text files to show, each in a tab (-: standard input)", "[FILE...]");
    QCommandLineOption lineWidth("line-width", "characters per line slot", "N");
    QCommandLineOption font("font", "font face", "FACE", "DejaVu Sans Mono");
    QCommandLineOption px("px", "character height in pixels (4 to 200)", "N", "16");
    QCommandLineOption highlights("highlights", "a highlight file to load", "FILE.hl");
    QCommandLineOption snapshot("snapshot", "write the window as PNG and exit", "PATH.png");
    QCommandLineOption size("size", "window size, each side 1 to 16384", "WxH", "1000x700");
    QCommandLineOption pos("pos", "start the page at this file position", "P");
    QCommandLineOption markLine("mark-line", "mark this page line", "N");
    QCommandLineOption lineEnds("line-ends", "auto, crlf or lf", "ENDS", "auto");
    QCommandLineOption encoding("encoding", "auto, utf-8 or cp1252", "ENCODING", "auto");
    QCommandLineOption wrap("wrap", "wrap long lines over several page lines (else: cut)");
    QCommandLineOption follow("follow", "follow the end of the file as it grows (tail -f)");
    QCommandLineOption line("line", "open at line N", "N");
    QCommandLineOption time("time",
                            "open at the first line stamped at or after TIME (2026-12-21 09:00, "
                            "Dec 21 09:00:00, 09:00)",
                            "TIME");
    QCommandLineOption column("column", "shift the page N columns right (as N presses of Right)",
                              "N");
    QCommandLineOption search("search", "open at the first line that holds PATTERN", "PATTERN");
    QCommandLineOption regex("regex", "--search's pattern is a regular expression (PCRE)");
    QCommandLineOption wait("wait",
                            "with --snapshot, wait at most SECONDS for a pipe to end or for what "
                            "--line, --pos, --search or --time asks for to arrive",
                            "SECONDS");
    QCommandLineOption spoolMax("spool-max",
                                "the most a pipe's or a compressed file's spool may take on "
                                "disk (20G, 512M; default: a tenth of the free space, at most 20G)",
                                "SIZE");
    parser.addOptions({lineWidth, font, px, highlights, snapshot, size, pos, markLine, lineEnds,
                       encoding, wrap, follow, line, time, column, search, regex, wait, spoolMax});
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (!parser.parse(arguments)) return Usage(parser.errorText());
    if (parser.isSet(help) || parser.isSet("help-all")) {
        // Before the application exists the parser does not know the program's name.
        QString text = parser.helpText();
        text.replace("<executable_name>", "linepane-view");
        std::fputs(text.toLocal8Bit().constData(), stdout);
        if (parser.isSet("help-all"))
            std::fputs("\nThe window system's toolkit takes options of its own too: -platform "
                       "NAME, -display DISPLAY, -geometry WxH+X+Y, -style NAME.\n",
                       stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("linepane-view %s\n", LP_VERSION);
        return 0;
    }
    if (parser.positionalArguments().count("-") > 1)
        return Usage("standard input (-) can be shown once");

    long long number = 0;
    Viewer::Options options;
    if (parser.isSet(lineWidth)) {
        if (!Number(parser.value(lineWidth), 1, 32767, &number))
            return Usage("--line-width wants 1 to 32767, not \"" + parser.value(lineWidth) + "\"");
        options.lineWidth = int(number);
    }
    if (!Number(parser.value(px), 4, 200, &number))
        return Usage("--px wants 4 to 200, not \"" + parser.value(px) + "\"");
    options.px = int(number);
    options.font = parser.value(font);
    // A face the window system does not have is a mistake, as for linepane-snap.
    if (parser.isSet(font)) {
        const uint16_t probe = w16CreateWindow("PictureBox", 1, 1);
        const bool known = probe && w16SetWindowFont(probe, options.font.toUtf8().constData(),
                                                     options.px, 0, 0) == 0;
        if (probe) w16DestroyWindow(probe);
        if (!known) return Usage("no font face \"" + options.font + "\"");
    }
    if (const QString e = parser.value(lineEnds); e == "crlf") {
        options.lineEnds = lp::LineEnds::CrLf;
    } else if (e == "lf") {
        options.lineEnds = lp::LineEnds::Lf;
    } else if (e != "auto") {
        return Usage("--line-ends wants auto, crlf or lf, not \"" + e + "\"");
    }
    if (const QString e = parser.value(encoding).toLower(); e == "utf-8" || e == "utf8") {
        options.encoding = lp::Encoding::Utf8;
    } else if (e == "cp1252" || e == "1252") {
        options.encoding = lp::Encoding::Cp1252;
    } else if (e != "auto") {
        return Usage("--encoding wants auto, utf-8 or cp1252, not \"" + e + "\"");
    }
    // The window remembers its font and wrapping between runs; the command line comes first,
    // and a snapshot shows only what the command line says.
    const bool remember = !parser.isSet(snapshot);
    std::optional<QSettings> settings;
    if (remember) settings.emplace();
    if (settings && !parser.isSet(px))
        options.px = std::clamp(settings->value("view/px", options.px).toInt(), 4, 200);
    if (settings && !parser.isSet(font))
        options.font = settings->value("view/font", options.font).toString();
    options.wrap = parser.isSet(wrap) || (settings && settings->value("view/wrap").toBool());
    options.follow = parser.isSet(follow);
    options.highlights = parser.value(highlights);
    if (!options.highlights.isEmpty()) {
        const QByteArray path = options.highlights.toLocal8Bit();
        const std::string reason = access(path.constData(), R_OK) == 0 ? "" : std::strerror(errno);
        if (!reason.empty())
            return Usage("cannot read highlights " + options.highlights + ": " +
                         QString::fromStdString(reason));
        // A highlight file, or lines of text as linepane-snap takes them.
        if (!IsHighlightFile(path.toStdString())) {
            std::string error;
            if (!ReadHighlightText(path.toStdString(), &options.highlightLines, &error))
                return Usage(QString::fromStdString(error));
            options.highlights.clear();
        }
    }
    const QStringList wh = parser.value(size).split('x');
    long long width = 0, height = 0;
    if (wh.size() != 2 || !Number(wh[0], 1, 16384, &width) || !Number(wh[1], 1, 16384, &height))
        return Usage("--size wants WxH with each side 1 to 16384 pixels, not \"" +
                     parser.value(size) + "\"");
    // On X the page's frame is a memory file the server maps too. Its pages are made while the
    // application starts (7 ms for 1920 x 1080): the window's size bounds the page's. Not for
    // a window whose size the settings keep, nor where Qt would take Wayland.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool x11 = qEnvironmentVariableIsSet("DISPLAY") &&
                     (platform == "xcb" ||
                      (platform.isEmpty() && !qEnvironmentVariableIsSet("WAYLAND_DISPLAY")));
    const bool sizeKept = settings && !parser.isSet(size) && settings->contains("window/geometry");
    const bool frameAhead = x11 && !parser.isSet(snapshot) && !sizeKept;
    if (frameAhead) w16PrepareWindowPixels(int(width), int(height));
    long long position = 0;
    if (parser.isSet(pos) && !Number(parser.value(pos), 1, INT64_MAX, &position))
        return Usage(
            NumberMistake("--pos", parser.value(pos), INT64_MAX, "a file position from 1"));
    long long lineNumber = 0;
    if (parser.isSet(line) && !Number(parser.value(line), 1, INT64_MAX, &lineNumber))
        return Usage(
            NumberMistake("--line", parser.value(line), INT64_MAX, "a line number from 1"));
    long long columnNumber = 0;
    if (parser.isSet(column) && !Number(parser.value(column), 0, INT32_MAX, &columnNumber))
        return Usage(NumberMistake("--column", parser.value(column), INT32_MAX,
                                   "a column from 0 to 2147483647"));
    SearchOptions searchOptions;
    searchOptions.pattern = parser.value(search).toStdString();
    searchOptions.regex = parser.isSet(regex);
    if (parser.isSet(search)) {
        std::string error;
        if (!CompileMatcher(searchOptions, &error))
            return Usage("--search " + Quoted(parser.value(search)) + ": " +
                         QString::fromStdString(error));
    }
    if (parser.isSet(snapshot)) {
        // The picture never takes the place of a file it shows.
        std::vector<std::string> inputs;
        for (const QString& file : parser.positionalArguments())
            inputs.push_back(file == "-" ? "-" : RawArgument(argc, argv, file));
        if (parser.positionalArguments().isEmpty()) inputs.push_back("-");
        const std::string path = parser.value(snapshot).toLocal8Bit().toStdString();
        if (!OutputInput(path, inputs).empty())
            return Usage("--snapshot " + parser.value(snapshot) + " is a file it would show");
    }
    if (parser.isSet(spoolMax)) {
        const auto bytes = ParseSize(parser.value(spoolMax).toStdString());
        if (!bytes)
            return Usage("--spool-max wants a size such as 20G or 512M, not \"" +
                         parser.value(spoolMax) + "\"");
        options.spoolMax = *bytes;
    }
    double waitSeconds = 0;
    if (parser.isSet(wait)) {
        bool ok = false;
        waitSeconds = parser.value(wait).toDouble(&ok);
        if (!ok || waitSeconds <= 0 || waitSeconds > 86400)
            return Usage("--wait wants seconds from 0 to 86400, not \"" + parser.value(wait) +
                         "\"");
    }
    long long mark = 0;
    if (parser.isSet(markLine) && !Number(parser.value(markLine), 1, 32767, &mark))
        return Usage("--mark-line wants a page line from 1, not \"" + parser.value(markLine) +
                     "\"");

    // A plain file shown from its start: its first page goes to the screen while the
    // application starts, in a window that the application's own replaces.
    std::unique_ptr<FirstPage> first;
    const QStringList named = parser.positionalArguments();
    if (frameAhead && named.size() == 1 && named[0] != "-" && options.lineWidth == 0 &&
        !options.follow && position == 0 && lineNumber == 0 && columnNumber == 0 && mark == 0 &&
        !parser.isSet(time) && !parser.isSet(search)) {
        FirstPage::Request request;
        request.path = RawArgument(argc, argv, named[0]);
        struct stat plain {};
        if (::stat(request.path.c_str(), &plain) == 0 && S_ISREG(plain.st_mode) &&
            access(request.path.c_str(), R_OK) == 0 &&
            CompressionOfFile(request.path) == Compression::None) {
            request.width = int(width);
            request.height = int(height);
            request.page = FirstPage::PagePlace(
                settings ? settings->value(kPagePlace).toString().toStdString() : "", request.width,
                request.height);
            request.options = Viewer::DocumentOptions(options);
            if (!Viewer::WindowDefaultFont(options.font, options.px)) { // as a tab sets it
                request.face = options.font.toUtf8().toStdString();
                request.px = options.px;
            }
            request.levels = options.highlights.isEmpty() && options.highlightLines.empty();
            request.shown = [] { Phase("first page"); };
            first = std::make_unique<FirstPage>(std::move(request));
        }
    }

    // A snapshot needs no display. A window does: without one it is said, not a toolkit's
    // abort.
    if (parser.isSet(snapshot)) {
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
    Viewer viewer(options);
    Phase("window");
    // Once the window's own page is on the screen the first window goes, and the place of the
    // page in the window is kept for the next start.
    QObject::connect(viewer.picture(), &PictureBox::firstPainted, &viewer, [&] {
        first.reset();
        PictureBox& box = *viewer.picture();
        const std::string place = FirstPage::KeptPlace(
            viewer.width(), viewer.height(), QRect(box.mapTo(&viewer, QPoint(0, 0)), box.size()));
        if (settings && settings->value(kPagePlace).toString().toStdString() != place) {
            settings->setValue(kPagePlace, QString::fromStdString(place));
            settings->sync();
        }
    });
    viewer.resize(int(width), int(height));
    // Over the first window, where a window manager put it.
    if (const auto at = first ? first->Position() : std::nullopt) viewer.move(*at);
    if (settings) viewer.RestoreSettings(*settings);
    if (settings && parser.isSet(size)) viewer.resize(int(width), int(height)); // over the saved
    // Showing lays the window out, so the picture box has its size before the file is related,
    // and the window's first painting shows the page.
    viewer.show();
    Phase("shown");
    int status = 0;
    if (options.lineWidth > viewer.document().LargestLineWidth())
        return Usage(QString::fromStdString(
            lp::LineWidthTooLarge(options.lineWidth, viewer.document().LargestLineWidth())));
    // A pipe: "-", standard input piped in without a FILE, or a FILE that is a FIFO or a
    // character device (<(cmd), /dev/stdin). Its bytes are spooled and shown as they come.
    // Each FILE has a tab; the first is shown.
    const QStringList files = parser.positionalArguments();
    struct stat input {};
    const bool stdinPiped = files.isEmpty() && !isatty(0) && ::fstat(0, &input) == 0 &&
                            (S_ISFIFO(input.st_mode) || S_ISSOCK(input.st_mode));
    if (stdinPiped) viewer.OpenPipe(::dup(0), "standard input");
    for (const QString& file : files) {
        const std::string raw = RawArgument(argc, argv, file);
        struct stat given {};
        const bool pipeGiven = file != "-" && ::stat(raw.c_str(), &given) == 0 &&
                               (S_ISFIFO(given.st_mode) || S_ISCHR(given.st_mode));
        if (file == "-") {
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
    viewer.ShowTab(0);
    Document& doc = viewer.document();
    // The options of the page go to the first tab.
    const bool shown = viewer.tab().Shows();
    Phase("opened");
    if (position > 0) viewer.tab().GoTo(position, true);
    if (lineNumber > 0 && shown) viewer.tab().GoToLine(uint64_t(lineNumber));
    if (parser.isSet(time) && shown) {
        // Read against the file's own stamps: a time of day alone is on its first day.
        const std::string text = parser.value(time).toStdString();
        if (!doc.stamps() && !viewer.spool())
            return Usage("--time: " + viewer.tab().source() +
                         " has no time stamps this viewer knows");
        if (!doc.ReadTime(text) && !viewer.spool())
            return Usage("--time wants a time such as 2026-12-21 09:00, Dec 21 09:00:00 or 09:00, "
                         "not " +
                         Quoted(parser.value(time)));
        viewer.tab().GoToTime(parser.value(time));
    }
    if (columnNumber > 0 && shown) doc.SetColumn(columnNumber);
    if (parser.isSet(search) && shown) viewer.Find(searchOptions, false);
    // A snapshot shows the line or the match: it waits for the scans that find them, and for
    // a pipe's input to get there. Of a pipe without a place asked for, its end. --wait bounds
    // the wait.
    const bool placeAsked =
        position > 0 || lineNumber > 0 || parser.isSet(time) || parser.isSet(search);
    const auto waiting = [&] {
        const Spool* spool = viewer.spool();
        return viewer.Busy() ||
               (!placeAsked && viewer.tab().ShowsPipe() && spool && !spool->Ended());
    };
    timespec began{};
    clock_gettime(CLOCK_MONOTONIC, &began);
    bool waitedOut = false;
    while (parser.isSet(snapshot) && shown && waiting()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        usleep(2000);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (waitSeconds > 0 &&
            double(now.tv_sec - began.tv_sec) + double(now.tv_nsec - began.tv_nsec) / 1e9 >=
                waitSeconds) {
            waitedOut = true;
            break;
        }
    }
    if (waitedOut) {
        // What was asked for and has not come is said, and no picture is written of it; a
        // pipe's picture shows what came.
        std::fprintf(stderr, "linepane-view: after %g s: %s\n", waitSeconds,
                     viewer.StatusText().toLocal8Bit().constData());
        if (placeAsked) status = 1;
    }
    // A source that stopped early (a full disk, a decoding error) is shown as far as it got,
    // and said.
    if (parser.isSet(snapshot) && shown && viewer.spool() && !viewer.spool()->error().empty()) {
        std::fprintf(stderr, "linepane-view: %s\n", viewer.spool()->error().c_str());
        status = 1;
    }
    if (mark > 0 && shown) {
        const int lines = doc.PageLines();
        if (mark > lines)
            return Usage(QString("--mark-line %1: the page has %2 lines").arg(mark).arg(lines));
        doc.MarkLine(int16_t(mark));
    }
    QApplication::processEvents();
    if (parser.isSet(snapshot)) {
        // What could not be shown is not written as if it had been.
        if (status != 0 && !(viewer.spool() && !viewer.spool()->error().empty())) return status;
        viewer.BuildMenus(); // the window as it looks, menu bar and all
        QApplication::processEvents();
        const QString path = parser.value(snapshot);
        // Encoded in memory, then written whole: a full disk leaves no partial file, and a
        // failure says the system's reason.
        QByteArray png;
        QBuffer encoded(&png);
        if (!encoded.open(QIODevice::WriteOnly) || !viewer.grab().save(&encoded, "PNG")) {
            std::fprintf(stderr, "linepane-view: cannot make the picture of the window\n");
            return 1;
        }
        const std::string why =
            WriteOutputFile(path.toLocal8Bit().toStdString(), png.constData(), size_t(png.size()));
        if (!why.empty()) {
            std::fprintf(stderr, "linepane-view: cannot write %s: %s\n",
                         path.toLocal8Bit().constData(), why.c_str());
            return 1;
        }
        std::printf("wrote %s\n", path.toLocal8Bit().constData());
        return status;
    }
    Phase("related");
    QTimer::singleShot(0, [] { Phase("event loop"); });
    // A file that could not be opened is said in the exit status too, once the window closes.
    const int closed = app.exec();
    return status != 0 ? status : closed;
}
