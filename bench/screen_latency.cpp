// From a key to the screen, as a user sees it: the viewer runs under an Xvfb of its own, keys
// go in through XTest, and the screen is polled through shared memory until the page shows the
// change. Beside it, in the same run: the floor (one window-sized image put to the X server
// until it is on the screen) and, where xterm, tmux and less are installed, `less -n` in an
// xterm of its own, given the same keys (and, for launch in a terminal that runs already, in a
// tmux pane of an xterm).
//
// The programs take turns round by round, as the machine's speed drifts over a run. Each round
// launches each anew. Reported, medians of the rounds: launch to first page, the first key after
// it, and from a key to the page's last change (the page whole on the screen) for one line down,
// Page Down, End, Home, a jump to 50% (typed "50%" in both programs) and 1,000 queued line moves,
// sent in one flush and with a flush per key; and the viewer's peak memory. The queued moves have a
// floor of their own: the time the server takes to deliver the 1,000 keys to a bare window,
// sent the same way. Launch is also compared with xterm + less started from exec, as the
// viewer is. A bare X program, given the same keys in the same rounds, is the floor of each
// move: the least a program can do for it (one line down: a copy on the server and a line).
//
// Usage: screen_latency [FILE] [--viewer PATH] [--before PATH] [--rounds N]
//   --before: a second viewer (an earlier build) measured in the same rounds, for a comparison
//   without FILE: the 1.5 GB log of bench_files.h; PATH: build/apps/viewer/linepane-view
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_files.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920, kHeight = 1080;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A rectangle of the screen read through shared memory.
class ScreenProbe {
  public:
    ScreenProbe(Display* display, int x, int y, int w, int h)
        : display_(display), x_(x), y_(y), w_(w), h_(h) {
        const int screen = DefaultScreen(display);
        image_ = XShmCreateImage(display, DefaultVisual(display, screen),
                                 unsigned(DefaultDepth(display, screen)), ZPixmap, nullptr, &shm_,
                                 unsigned(w), unsigned(h));
        shm_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line * h), IPC_CREAT | 0600);
        shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        XShmAttach(display, &shm_);
        shmctl(shm_.shmid, IPC_RMID, nullptr);
    }
    ~ScreenProbe() {
        XShmDetach(display_, &shm_);
        XDestroyImage(image_);
        shmdt(shm_.shmaddr);
    }
    // Reads the rectangle now.
    void Grab() { XShmGetImage(display_, DefaultRootWindow(display_), image_, x_, y_, AllPlanes); }
    std::vector<uint32_t> Pixels() const {
        std::vector<uint32_t> out(size_t(w_) * size_t(h_));
        for (int y = 0; y < h_; ++y)
            std::memcpy(&out[size_t(y * w_)], image_->data + y * image_->bytes_per_line,
                        size_t(w_) * 4);
        return out;
    }
    bool Same(const std::vector<uint32_t>& pixels) const {
        for (int y = 0; y < h_; ++y)
            if (std::memcmp(&pixels[size_t(y * w_)], image_->data + y * image_->bytes_per_line,
                            size_t(w_) * 4) != 0)
                return false;
        return true;
    }
    // Rows holding dark pixels: text on a light page.
    int TextRows() const {
        int rows = 0;
        for (int y = 0; y < h_; ++y) {
            const auto* row =
                reinterpret_cast<const uint32_t*>(image_->data + y * image_->bytes_per_line);
            int dark = 0;
            for (int x = 0; x < w_ && dark < 3; ++x) dark += (row[x] & 0xFFFFFF) < 0x404040;
            rows += dark >= 3;
        }
        return rows;
    }
    uint32_t At(int x, int y) const {
        return reinterpret_cast<const uint32_t*>(image_->data + y * image_->bytes_per_line)[x] &
               0xFFFFFF;
    }

  private:
    Display* display_;
    int x_, y_, w_, h_;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
};

// The left of the page, below a menu bar and above a status bar, where both programs show
// text: small enough to be read in well under a millisecond.
ScreenProbe PageProbe(Display* display) {
    return ScreenProbe(display, 0, 40, 480, kHeight - 120);
}

// Polls until `done` holds or `limit` passes; the time it took, or nothing.
std::optional<double> PollUntil(ScreenProbe& probe, Clock::time_point from,
                                const std::function<bool()>& done, double limitMs = 10000) {
    while (true) {
        probe.Grab();
        const auto now = Clock::now();
        if (done()) return Ms(now - from);
        if (Ms(now - from) > limitMs) return std::nullopt;
    }
}

// The time from `from` to the screen's last change, once it has been still for `quietMs`.
double UntilSettled(ScreenProbe& probe, Clock::time_point from, double quietMs) {
    std::vector<uint32_t> last = (probe.Grab(), probe.Pixels());
    auto changed = Clock::now();
    while (Ms(Clock::now() - changed) < quietMs) {
        probe.Grab();
        if (!probe.Same(last)) {
            changed = Clock::now();
            last = probe.Pixels();
        }
    }
    return Ms(changed - from);
}

// Starts a program in a process group of its own; with `trace`, its stderr goes there and it
// is told the launch time, to write the phases of its start.
pid_t Launch(const std::vector<std::string>& argv, const std::string& trace = {}) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::string launch = std::to_string(now.tv_sec * 1000000000LL + now.tv_nsec);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!trace.empty()) {
            setenv("LP_STARTUP_TRACE", launch.c_str(), 1);
            if (FILE* f = std::freopen(trace.c_str(), "w", stderr)) (void)f;
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        setpgid(0, 0);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void Stop(pid_t pid) {
    kill(-pid, SIGTERM);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

long PeakKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

void Key(Display* display, KeySym sym, bool shift = false) {
    const KeyCode shiftCode = XKeysymToKeycode(display, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(display, shiftCode, True, 0);
    const KeyCode code = XKeysymToKeycode(display, sym);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    if (shift) XTestFakeKeyEvent(display, shiftCode, False, 0);
}

struct Move {
    const char* name;
    std::vector<std::pair<KeySym, bool>> keys; // the last key is the one timed
};

const std::vector<Move>& Moves() {
    static const std::vector<Move> moves = {
        {"one line down", {{XK_Down, false}}},
        {"Page Down", {{XK_Next, false}}},
        {"End", {{XK_End, false}}},
        {"Home", {{XK_Home, false}}},
        {"50%", {{XK_5, false}, {XK_0, false}, {XK_percent, true}}},
    };
    return moves;
}

struct Figures {
    std::vector<double> launch, queued, queuedPerKey, firstKey;
    std::vector<std::pair<std::string, std::vector<double>>> phases; // of the start, in order
    std::vector<std::vector<double>> moves = std::vector<std::vector<double>>(Moves().size());
    long peakKb = 0;
};

// One round of one program on the screen: launched to its first page, given the first key,
// then (with `moves`) each move and the queued moves, and stopped. `page` is the part of the
// screen where its text appears.
void MeasureRound(Display* display, const std::vector<std::string>& command, bool moves,
                  const std::function<void()>& beforeLaunch, Figures& f) {
    ScreenProbe screen(display, 0, 0, kWidth, kHeight);
    ScreenProbe page = PageProbe(display);
    if (beforeLaunch) beforeLaunch();
    // From a blank screen.
    PollUntil(
        screen, Clock::now(), [&] { return screen.TextRows() < 50; }, 3000);
    const std::string trace = bench::Folder() + "/startup.txt";
    const auto start = Clock::now();
    const pid_t pid = Launch(command, trace);
    if (auto t = PollUntil(screen, start, [&] { return screen.TextRows() > 300; }))
        f.launch.push_back(*t);
    UntilSettled(screen, start, 300);
    // The first key after the first page: what the start left to do shows here.
    {
        XTestFakeMotionEvent(display, 0, kWidth / 2, kHeight / 2, 0);
        XSync(display, False);
        const std::vector<uint32_t> before = (page.Grab(), page.Pixels());
        const auto keyAt = Clock::now();
        Key(display, XK_Down);
        XFlush(display);
        if (PollUntil(
                page, keyAt, [&] { return !page.Same(before); }, 3000))
            f.firstKey.push_back(UntilSettled(page, keyAt, 100));
    }
    // "startup PHASE MS" lines, where the program writes them.
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        char phase[64];
        double ms = 0;
        if (std::sscanf(line.c_str(), "startup %63[^0-9] %lf", phase, &ms) != 2) continue;
        std::string name = phase;
        while (!name.empty() && name.back() == ' ') name.pop_back();
        auto it = std::find_if(f.phases.begin(), f.phases.end(),
                               [&](const auto& p) { return p.first == name; });
        if (it == f.phases.end()) it = f.phases.insert(f.phases.end(), {name, {}});
        it->second.push_back(ms);
    }
    for (size_t m = 0; moves && m < Moves().size(); ++m) {
        const Move& move = Moves()[m];
        for (size_t k = 0; k + 1 < move.keys.size(); ++k)
            Key(display, move.keys[k].first, move.keys[k].second);
        XSync(display, False);
        UntilSettled(page, Clock::now(), 100);
        const std::vector<uint32_t> before = page.Pixels();
        const auto at = Clock::now();
        Key(display, move.keys.back().first, move.keys.back().second);
        XFlush(display);
        // The time to the page's last change: a page painted in pieces counts when whole.
        if (PollUntil(
                page, at, [&] { return !page.Same(before); }, 3000))
            f.moves[m].push_back(UntilSettled(page, at, 100));
    }
    // 1,000 line moves queued: sent in one flush (a best case), and with a flush per key, as a
    // keyboard delivers them one at a time.
    for (const bool perKey : {false, true}) {
        if (!moves) break;
        Key(display, XK_Home);
        XSync(display, False);
        UntilSettled(page, Clock::now(), 200);
        const auto at = Clock::now();
        for (int i = 0; i < 1000; ++i) {
            Key(display, XK_Down);
            if (perKey) XFlush(display);
        }
        XFlush(display);
        (perKey ? f.queuedPerKey : f.queued).push_back(UntilSettled(page, at, 500));
    }
    f.peakKb = std::max(f.peakKb, PeakKb(pid));
    Stop(pid);
}

// The floor: a window-sized image put to the server until the screen shows it.
std::vector<double> Floor(Display* display, int rounds) {
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window window =
        XCreateWindow(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    XSync(display, False);
    XShmSegmentInfo shm{};
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen),
                                    unsigned(DefaultDepth(display, screen)), ZPixmap, nullptr, &shm,
                                    kWidth, kHeight);
    shm.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line * kHeight), IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    XShmAttach(display, &shm);
    shmctl(shm.shmid, IPC_RMID, nullptr);
    const GC gc = XCreateGC(display, window, 0, nullptr);
    ScreenProbe probe(display, kWidth - 8, kHeight - 8, 8, 8);
    std::vector<double> times;
    for (int round = 0; round < rounds * 3; ++round) {
        const uint32_t colour = round % 2 ? 0x204060 : 0xE0C0A0;
        for (int i = 0; i < kWidth * kHeight; ++i)
            reinterpret_cast<uint32_t*>(image->data)[i] = colour;
        const auto start = Clock::now();
        XShmPutImage(display, window, gc, image, 0, 0, 0, 0, kWidth, kHeight, False);
        XFlush(display);
        if (auto t = PollUntil(probe, start, [&] { return probe.At(7, 7) == colour; }))
            times.push_back(*t);
    }
    XFreeGC(display, gc);
    XShmDetach(display, &shm);
    XDestroyImage(image);
    shmdt(shm.shmaddr);
    XDestroyWindow(display, window);
    XSync(display, False);
    return times;
}

// The floor of the queued moves: the same 1,000 Down keys, from the first sent until the last
// press reaches a bare window that has the focus (on its own connection, as a program's),
// while the page's part of the screen is polled as in the viewer's rounds.
std::vector<double> InputFloor(Display* display, const char* name, int rounds, bool perKey) {
    Display* own = XOpenDisplay(name);
    if (!own) return {};
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask;
    const Window window =
        XCreateWindow(own, DefaultRootWindow(own), 0, 0, 64, 64, 0, CopyFromParent, InputOnly,
                      CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(own, window);
    XSync(own, False);
    XSetInputFocus(own, window, RevertToParent, CurrentTime);
    XSync(own, False);
    ScreenProbe page = PageProbe(display);
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < 1000; ++i) {
            Key(own, XK_Down);
            if (perKey) XFlush(own);
        }
        XFlush(own);
        for (int presses = 0; presses < 1000;) {
            while (XPending(own) && presses < 1000) {
                XEvent event;
                XNextEvent(own, &event);
                if (event.type == KeyPress) ++presses;
            }
            if (presses < 1000) page.Grab();
        }
        times.push_back(Ms(Clock::now() - start));
        XSync(own, True); // the releases
    }
    XDestroyWindow(own, window);
    XCloseDisplay(own);
    return times;
}

// The bare X program: the least any program does for these keys, as the floor of each move.
// A window of text-like rows (a dark bar each) on white; one line down copies the window's
// rows up on the server and draws the uncovered line, every other move draws the whole page
// anew. Run as `screen_latency --bare-program`.
int BareProgram() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    const int screen = DefaultScreen(display);
    constexpr int kLine = 19;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kWidth,
                                              kHeight, 0, 0, WhitePixel(display, screen));
    XSelectInput(display, window, KeyPressMask | ExposureMask);
    XStoreName(display, window, "bare program");
    XMapRaised(display, window);
    const GC gc = XCreateGC(display, window, 0, nullptr);
    XSetGraphicsExposures(display, gc, False);
    long top = 0;
    const auto line = [&](int row) {
        XSetForeground(display, gc, WhitePixel(display, screen));
        XFillRectangle(display, window, gc, 0, row * kLine, kWidth, kLine);
        XSetForeground(display, gc, BlackPixel(display, screen));
        XFillRectangle(display, window, gc, 5, row * kLine + 4,
                       unsigned(200 + ((top + row) * 37) % 250), 10);
    };
    const auto page = [&] {
        for (int row = 0; row * kLine < kHeight; ++row) line(row);
    };
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == Expose && event.xexpose.count == 0) page();
        if (event.type != KeyPress) continue;
        const KeySym key = XLookupKeysym(&event.xkey, 0);
        if (key == XK_Down) {
            ++top;
            XCopyArea(display, window, window, gc, 0, kLine, kWidth, kHeight - kLine, 0, 0);
            line((kHeight - kLine) / kLine);
            line(kHeight / kLine);
        } else if (key == XK_Next || key == XK_End || key == XK_Home ||
                   (key == XK_5 && (event.xkey.state & ShiftMask))) { // the % of "50%"
            top += 57; // another page: its bars differ
            page();
        }
        XFlush(display);
    }
}

bool Installed(const char* program) {
    return std::system((std::string("command -v ") + program + " > /dev/null").c_str()) == 0;
}

// A figure of the viewer, with less's and the viewer's given with --before where they were
// measured.
void Row(const char* what, double floor, double ours, std::optional<double> less,
         std::optional<double> before = std::nullopt) {
    std::printf("%-32s %9.1f ms  %6.1fx floor", what, ours, floor > 0 ? ours / floor : 0);
    if (less) std::printf("   less %8.1f ms (%.2fx)", *less, ours / std::max(*less, 0.001));
    if (before) {
        std::printf("   before %8.1f ms", *before);
        if (less) std::printf(" (%.2fx)", *before / std::max(*less, 0.001));
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--bare-program") return BareProgram();
    std::string file, viewer = "build/apps/viewer/linepane-view", earlier;
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--viewer" && i + 1 < argc)
            viewer = argv[++i];
        else if (a == "--before" && i + 1 < argc)
            earlier = argv[++i];
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            file = a;
    }
    if (file.empty()) file = bench::LogFile(bench::Folder() + "/system.log");
    if (std::system(("cat '" + file + "' > /dev/null").c_str()) != 0) return 1; // warm

    // An X server of our own, so that nothing else draws on the screen.
    const std::string name = ":" + std::to_string(200 + getpid() % 300);
    const pid_t xvfb = Launch({"Xvfb", name, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
    Display* display = nullptr;
    for (int i = 0; i < 100 && !(display = XOpenDisplay(name.c_str())); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!display || !XShmQueryExtension(display)) {
        std::fprintf(stderr, "screen_latency: no X server with shared memory on %s\n",
                     name.c_str());
        Stop(xvfb);
        return 1;
    }
    // A white screen: a program's text shows on it as it would on its own page.
    XSetWindowBackground(display, DefaultRootWindow(display), WhitePixel(display, 0));
    XClearWindow(display, DefaultRootWindow(display));
    XSync(display, False);
    setenv("DISPLAY", name.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    const std::string config = bench::Folder() + "/config"; // no remembered window
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::printf("%s, %d x %d, medians of %d rounds\n", file.c_str(), kWidth, kHeight, rounds);

    const double floor = Median(Floor(display, rounds));
    const double inputFloor = Median(InputFloor(display, name.c_str(), rounds, false));
    const double inputFloorPerKey = Median(InputFloor(display, name.c_str(), rounds, true));
    // The programs take turns, round by round, so that both see the machine as it is then.
    Figures ours;
    std::optional<Figures> less;
    Figures lessInXterm; // less in an xterm of its own, launched from exec
    const std::vector<std::string> viewerCommand = {
        viewer, file, "--size", std::to_string(kWidth) + "x" + std::to_string(kHeight)};
    const bool withLess = Installed("xterm") && Installed("tmux") && Installed("less");
    // less runs in a pane that runs already; each round starts it there (an empty pane before).
    const std::string socket = "lpbench-" + std::to_string(getpid());
    const std::string respawn = "tmux -L " + socket + " respawn-pane -k ";
    const auto emptyPane = [&] {
        if (std::system((respawn + "'sleep 100000'").c_str()) != 0)
            std::fprintf(stderr, "screen_latency: tmux failed\n");
    };
    pid_t term = 0;
    if (withLess) {
        less.emplace();
        term = Launch({"xterm", "-geometry", "200x66+0+0", "-fa", "DejaVu Sans Mono", "-fs", "11",
                       "-e", "tmux", "-L", socket, "new-session", "sleep 100000"});
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::optional<Figures> before; // the viewer of --before, in the same rounds
    if (!earlier.empty()) before.emplace();
    const auto viewers = [&](int round) {
        const auto one = [&](const std::string& path, Figures& f) {
            std::vector<std::string> command = viewerCommand;
            command[0] = path;
            MeasureRound(display, command, true, withLess ? emptyPane : std::function<void()>{}, f);
        };
        // Each first in every other round.
        if (before && round % 2) one(earlier, *before);
        one(viewer, ours);
        if (before && round % 2 == 0) one(earlier, *before);
    };
    Figures bare; // the bare X program, in the same rounds
    char self[4096] = {};
    const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
    for (int round = 0; round < rounds; ++round) {
        viewers(round);
        if (selfLength > 0)
            MeasureRound(display, {self, "--bare-program"}, true,
                         withLess ? emptyPane : std::function<void()>{}, bare);
        if (!withLess) continue;
        MeasureRound(display, {"sh", "-c", respawn + "\"less -n '" + file + "'\""}, false,
                     emptyPane, *less);
        // As the viewer is launched, from exec to the first page: a new xterm, less in it.
        MeasureRound(display,
                     {"xterm", "-geometry", "200x66+0+0", "-fa", "DejaVu Sans Mono", "-fs", "11",
                      "-e", "less", "-n", file},
                     true, emptyPane, lessInXterm);
    }
    if (withLess) {
        std::system(("tmux -L " + socket + " kill-server").c_str());
        Stop(term);
    }
    // The moves are compared with less in an xterm of its own; launch with the same, from exec.
    const auto lessOf = [&](const std::vector<double>& v) {
        return less ? std::optional<double>(Median(v)) : std::nullopt;
    };
    std::printf("%-32s %9.2f ms\n", "floor: one window-sized image put", floor);
    const auto was = [&](const std::vector<double> Figures::*v) {
        return before ? std::optional<double>(Median((*before).*v)) : std::nullopt;
    };
    Row("launch to first page", floor, Median(ours.launch), lessOf(lessInXterm.launch),
        was(&Figures::launch));
    for (size_t m = 0; m < Moves().size(); ++m)
        Row(Moves()[m].name, floor, Median(ours.moves[m]), lessOf(lessInXterm.moves[m]),
            before ? std::optional<double>(Median(before->moves[m])) : std::nullopt);
    Row("the first key after launch", floor, Median(ours.firstKey), lessOf(lessInXterm.firstKey),
        was(&Figures::firstKey));
    Row("1,000 queued moves, one flush", floor, Median(ours.queued), lessOf(lessInXterm.queued),
        was(&Figures::queued));
    std::printf("  floor: the 1,000 keys delivered to a bare window  %.1f ms\n", inputFloor);
    Row("1,000 queued moves, flush per key", floor, Median(ours.queuedPerKey),
        lessOf(lessInXterm.queuedPerKey), was(&Figures::queuedPerKey));
    std::printf("  floor: the same to a bare window  %.1f ms; the viewer at %.2fx of it\n",
                inputFloorPerKey, Median(ours.queuedPerKey) / std::max(inputFloorPerKey, 0.001));
    std::printf("queued moves / Page Down: %.1fx; less the keys' delivery: %.1fx\n",
                Median(ours.queued) / Median(ours.moves[1]),
                (Median(ours.queued) - inputFloor) / Median(ours.moves[1]));
    if (!bare.launch.empty()) {
        std::printf("a bare X program given the same keys (a copy on the server and the new line "
                    "for one line down, the whole page for the others):\n");
        std::printf("  %-30s %9.1f ms   the viewer at %.2fx of it\n", "launch to first page",
                    Median(bare.launch), Median(ours.launch) / Median(bare.launch));
        for (size_t m = 0; m < Moves().size(); ++m)
            std::printf("  %-30s %9.1f ms   the viewer at %.2fx of it\n", Moves()[m].name,
                        Median(bare.moves[m]),
                        Median(ours.moves[m]) / std::max(Median(bare.moves[m]), 0.001));
    }
    std::printf("the viewer's start, ms after the launch:");
    for (const auto& [phase, times] : ours.phases)
        std::printf("  %s %.1f", phase.c_str(), Median(times));
    std::printf("  (first page on screen %.1f)\n", Median(ours.launch));
    if (less)
        std::printf("launch / less launch in a running terminal: %.1fx\n",
                    Median(ours.launch) / Median(less->launch));
    if (!lessInXterm.launch.empty()) {
        const double lessLaunch = Median(lessInXterm.launch);
        std::printf("launch / xterm + less launched from exec (%.1f ms): %.2fx\n", lessLaunch,
                    Median(ours.launch) / lessLaunch);
        if (before) std::printf("  before: %.2fx\n", Median(before->launch) / lessLaunch);
    }
    std::printf("peak memory of the viewer: %.1f MB\n", double(ours.peakKb) / 1024);
    if (before) std::printf("  before: %.1f MB\n", double(before->peakKb) / 1024);
    XCloseDisplay(display);
    Stop(xvfb);
    return 0;
}
