// The viewer's window as linepane-view makes it, timed: from the launch to the first page, or
// a number of line moves each painted and flushed as the event loop would before the next, and
// the peak memory. bench/viewer_bench.sh runs it.
// Usage: viewer_timing FILE WxH PX (first-page | moves N | keys N)
// LP_LAUNCH_NS, when set, is the launch time (CLOCK_REALTIME, ns) that the first page counts from.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>

#include "picture_box.h"
#include "viewer.h"

using namespace lp;

namespace {

long PeakKb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

long long NowNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

} // namespace

int main(int argc, char** argv) {
    const long long started = NowNs();
    if (argc < 5) {
        std::fprintf(stderr, "usage: viewer_timing FILE WxH PX (first-page | moves N | keys N)\n");
        return 2;
    }
    int width = 0, height = 0;
    if (std::sscanf(argv[2], "%dx%d", &width, &height) != 2) return 2;
    QApplication app(argc, argv);
    Viewer::Options options;
    options.px = std::atoi(argv[3]);
    Viewer viewer(options);
    viewer.resize(width, height);
    viewer.show();
    if (!viewer.Open(QString::fromLocal8Bit(argv[1]))) return 1;
    QApplication::processEvents();
    const std::string what = argv[4];
    if (what == "first-page") {
        const char* launch = std::getenv("LP_LAUNCH_NS");
        const long long from = launch ? std::atoll(launch) : started;
        std::printf("first page %.1f ms after the launch\n", double(NowNs() - from) / 1e6);
    } else if (what == "moves" && argc > 5) {
        const int n = std::atoi(argv[5]);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < n; ++i) {
            viewer.document().LineDown();
            QApplication::processEvents();
        }
        std::printf("%.3f ms per line move with its repaint\n",
                    double(timer.nsecsElapsed()) / 1e6 / n);
    } else if (what == "keys" && argc > 5) {
        // Down keys as the window system delivers them (the shortcuts asked first, then the
        // focus widget), each press taken in before the next; then the queued moves.
        const int n = std::atoi(argv[5]);
        viewer.picture()->setFocus();
        QApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < n; ++i) {
            QTest::keyPress(viewer.picture(), Qt::Key_Down);
            QTest::keyRelease(viewer.picture(), Qt::Key_Down);
        }
        const double taken = double(timer.nsecsElapsed()) / 1e6;
        viewer.MoveQueuedLines();
        QApplication::processEvents();
        std::printf("%.1f us a key taken in, %.1f ms for all with the move\n", taken * 1000 / n,
                    double(timer.nsecsElapsed()) / 1e6);
    } else {
        return 2;
    }
    std::printf("peak memory %ld KB\n", PeakKb());
    return 0;
}
