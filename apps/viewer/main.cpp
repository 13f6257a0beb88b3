// linepane-view: a desktop viewer for text files of any size, built on LINEPANE.
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>

#include "linepane.h"
#include "picture_box.h"
#include "viewer.h"

namespace {

long PeakKb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

bool WantsSnapshot(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--snapshot") == 0) return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    // A snapshot needs no display.
    if (WantsSnapshot(argc, argv)) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName("linepane-view");
    QCommandLineParser parser;
    parser.setApplicationDescription("Views text files of any size, one page at a time.");
    parser.addHelpOption();
    parser.addPositionalArgument("file", "the text file to show");
    QCommandLineOption lineWidth("line-width", "characters per line slot", "N");
    QCommandLineOption font("font", "font face", "FACE", "DejaVu Sans Mono");
    QCommandLineOption px("px", "character height in pixels", "N", "16");
    QCommandLineOption highlights("highlights", "a highlight file to load", "FILE.hl");
    QCommandLineOption snapshot("snapshot", "write the window as PNG and exit", "PATH.png");
    QCommandLineOption size("size", "window size", "WxH", "1000x700");
    QCommandLineOption pos("pos", "start the page at this file position", "P");
    QCommandLineOption markLine("mark-line", "mark this page line", "N");
    QCommandLineOption firstPage("first-page-time", "print the time to the first page and exit");
    QCommandLineOption moves("bench-moves", "time N line moves with their repaint and exit", "N");
    QCommandLineOption peak("peak-memory", "print the peak memory at exit");
    parser.addOptions(
        {lineWidth, font, px, highlights, snapshot, size, pos, markLine, firstPage, moves, peak});
    parser.process(app);

    Viewer::Options options;
    options.lineWidth = parser.value(lineWidth).toInt();
    options.font = parser.value(font);
    options.px = parser.value(px).toInt();
    options.highlights = parser.value(highlights);
    Viewer viewer(options);
    const QStringList wh = parser.value(size).split('x');
    viewer.resize(wh.value(0).toInt() > 0 ? wh.value(0).toInt() : 1000,
                  wh.value(1).toInt() > 0 ? wh.value(1).toInt() : 700);
    // Showing lays the window out, so the picture box has its size before the file is related,
    // and the window's first painting shows the page.
    viewer.show();
    int status = 0;
    if (!parser.positionalArguments().isEmpty()) {
        if (!viewer.Open(parser.positionalArguments().first())) {
            std::fprintf(stderr, "linepane-view: %s\n",
                         viewer.StatusText().toLocal8Bit().constData());
            status = 1;
        }
    }
    if (parser.isSet(pos)) viewer.GoTo(parser.value(pos).toInt(), true);
    if (parser.isSet(markLine)) viewer.MarkLine(int16_t(parser.value(markLine).toInt()));
    QApplication::processEvents();
    if (parser.isSet(firstPage)) {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        std::printf("first page after %.1f ms\n", ms);
        // A launcher that gives its start time in LP_LAUNCH_NS (CLOCK_REALTIME) learns the
        // whole time from the launch, loading of the program included.
        if (const char* launch = std::getenv("LP_LAUNCH_NS")) {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            const long long ns = now.tv_sec * 1000000000LL + now.tv_nsec - std::atoll(launch);
            std::printf("first page %.1f ms after the launch\n", double(ns) / 1e6);
        }
        if (parser.isSet(peak)) std::printf("peak memory %ld KB\n", PeakKb());
        return status;
    }
    if (parser.isSet(moves)) {
        const int n = parser.value(moves).toInt();
        QElapsedTimer timer;
        timer.start();
        // Each move is painted and flushed as the event loop would, before the next one.
        for (int i = 0; i < n; ++i) {
            viewer.LineDown();
            QApplication::processEvents();
        }
        std::printf("%.3f ms per line move with its repaint\n",
                    double(timer.nsecsElapsed()) / 1e6 / n);
        if (parser.isSet(peak)) std::printf("peak memory %ld KB\n", PeakKb());
        return status;
    }
    if (parser.isSet(snapshot)) {
        QApplication::processEvents();
        const QString path = parser.value(snapshot);
        if (!viewer.grab().save(path)) {
            std::fprintf(stderr, "linepane-view: cannot write %s\n",
                         path.toLocal8Bit().constData());
            return 1;
        }
        std::printf("wrote %s\n", path.toLocal8Bit().constData());
        return status;
    }
    const int rc = app.exec();
    if (parser.isSet(peak)) std::printf("peak memory %ld KB\n", PeakKb());
    return rc;
}
