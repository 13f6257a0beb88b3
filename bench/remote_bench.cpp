// A remote file read where it lies, against the same file read here and against what ssh gives
// by itself, over one link (bench/remote_bench.sh makes the links: loopback, and 20 ms round
// trip at 100 Mbit/s between two network namespaces):
// - the first page once the session is up (the file's status, its opening, the page), End,
//   and 50 jumps to random places (mean and worst), each with its round trips and bytes;
// - the line count (made on the host, only the counts come back) from the opening;
// - a search count (a literal, listed by grep on the host: only offsets come back) against
//   `ssh host grep -c P FILE` and `ssh host cat FILE | rg -c P`;
// - a streamed scan (a pattern grep cannot be told exactly, read over SFTP) against the
//   throughput of `ssh host cat FILE`;
// - the process's peak memory, which stays flat in the file's size.
// Round trips are the waits for the host's SFTP answers the connection counts (16 reads in
// flight are one; a command run there, as the line count and grep are, is counted apart, and
// costs about three: its channel, the command, its end); bytes are what the link's interface
// carried both ways.
// Usage: remote_bench --address HOST:PATH --ssh-config FILE --local PATH --iface NAME
//                     [--stream-bytes N]
//        remote_bench --make-log PATH BYTES   (the system log of bench_files.h)
// The commands given to ssh run over one master connection (ControlMaster), so that they too
// are timed after the session is up.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "bench_files.h"
#include "document.h"
#include "line_index.h"
#include "remote_address.h"
#include "remote_grep.h"
#include "remote_source.h"
#include "ssh_connection.h"
#include "text_search.h"
#include "w16.h"

using namespace lp;

namespace {

constexpr const char* kLiteral = "timeout after"; // in about 1% of the log's lines
constexpr const char* kRegex = "retry (worker|queue)";

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Args {
    std::string address, config, local, iface = "lo";
    uint64_t streamBytes = uint64_t(256) << 20;
};

// The bytes the interface has carried both ways (on lo each is counted once).
uint64_t LinkBytes(const std::string& iface) {
    uint64_t total = 0;
    for (const char* way : {"rx_bytes", "tx_bytes"}) {
        std::ifstream in("/sys/class/net/" + iface + "/statistics/" + way);
        uint64_t n = 0;
        in >> n;
        total += n;
    }
    return iface == "lo" ? total / 2 : total;
}

// What an operation cost: seconds, round trips, bytes on the link.
struct Cost {
    double seconds = 0, trips = 0;
    uint64_t commands = 0, bytes = 0;
};

class Meter {
  public:
    Meter(const Args& args, const SshConnection* connection)
        : args_(args), connection_(connection) {}
    void Start() {
        start_ = Now();
        trips_ = connection_ ? connection_->RoundTrips() : 0;
        commands_ = connection_ ? connection_->Commands() : 0;
        bytes_ = LinkBytes(args_.iface);
    }
    Cost Stop() const {
        return {Now() - start_, double((connection_ ? connection_->RoundTrips() : 0) - trips_),
                (connection_ ? connection_->Commands() : 0) - commands_,
                LinkBytes(args_.iface) - bytes_};
    }

  private:
    const Args& args_;
    const SshConnection* connection_;
    double start_ = 0;
    uint64_t trips_ = 0, commands_ = 0, bytes_ = 0;
};

void Row(const char* what, const Cost& remote, double local, const char* note = "") {
    std::printf("  %-28s %9.1f ms %5.1f trips %llu cmd %10.1f KB   local %8.1f ms  %5.1fx  %s\n",
                what, remote.seconds * 1e3, remote.trips,
                static_cast<unsigned long long>(remote.commands), double(remote.bytes) / 1024,
                local * 1e3, local > 0 ? remote.seconds / local : 0, note);
}

std::string Shell(const std::string& command, double* seconds) {
    const double start = Now();
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        ::pclose(p);
    }
    *seconds = Now() - start;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

template <class Done> void Wait(Done done) {
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The page, End, jumps and the line count on a source: the costs, and the local times beside.
struct Moves {
    Cost first, end, jumpMean, jumpWorst, count;
};

Moves TimeMoves(const std::shared_ptr<Source>& source, const Args& args,
                const SshConnection* connection, Cost opened) {
    Moves m;
    Meter meter(args, connection);
    const uint16_t hwnd = w16CreateWindow("PictureBox", 1200, 900);
    {
        Document doc(hwnd, Document::Options{});
        meter.Start();
        const double openedAt = Now();
        if (!doc.Open(source)) std::printf("  (the file could not be opened)\n");
        m.first = meter.Stop();
        m.first.seconds += opened.seconds;
        m.first.trips += opened.trips;
        m.first.commands += opened.commands;
        m.first.bytes += opened.bytes;
        meter.Start();
        doc.End();
        m.end = meter.Stop();
        std::mt19937_64 rng(99);
        for (int i = 0; i < 50; ++i) {
            meter.Start();
            doc.GoToLineOf(int64_t(rng() % source->Size()));
            const Cost c = meter.Stop();
            m.jumpMean.seconds += c.seconds / 50;
            m.jumpMean.trips += c.trips / 50;
            m.jumpMean.bytes += c.bytes;
            if (c.seconds > m.jumpWorst.seconds) m.jumpWorst = c;
        }
        m.jumpMean.bytes /= 50;
        // The count began at the opening and went on beside the moves.
        meter.Start();
        Wait([&] { return doc.StatusText().find("counting lines") == std::string::npos; });
        m.count = meter.Stop();
        m.count.seconds = Now() - openedAt;
    }
    w16DestroyWindow(hwnd);
    return m;
}

double CountSeconds(const std::shared_ptr<const Source>& source, const SearchOptions& options,
                    bool atData, size_t* count, std::string* way) {
    std::string error;
    const std::shared_ptr<const Matcher> matcher = CompileMatcher(options, &error);
    const double start = Now();
    MatchList list(source, matcher, {},
                   atData ? ListedAtData(source, options) : MatchList::Elsewhere{});
    Wait([&] { return list.Done(); });
    *count = list.Count();
    if (way) *way = list.Way();
    return Now() - start;
}

} // namespace

int main(int argc, char** argv) {
    // remote_bench --make-log PATH BYTES: the system log the bench reads.
    if (argc == 4 && std::string(argv[1]) == "--make-log") {
        bench::LogFile(argv[2], int64_t(std::stoll(argv[3])));
        return 0;
    }
    Args args;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--address")
            args.address = value;
        else if (name == "--ssh-config")
            args.config = value;
        else if (name == "--local")
            args.local = value;
        else if (name == "--iface")
            args.iface = value;
        else if (name == "--stream-bytes")
            args.streamBytes = std::stoull(value);
    }
    const std::optional<RemoteAddress> address = ParseRemoteAddress(args.address);
    if (!address || args.local.empty()) {
        std::fprintf(stderr, "usage: remote_bench --address HOST:PATH --ssh-config FILE "
                             "--local PATH --iface NAME [--stream-bytes N]\n");
        return 2;
    }
    SshOptions options;
    options.config = args.config;
    std::string error;
    // The session is made first: what follows is timed after it is up.
    const std::shared_ptr<SshConnection> connection =
        SshConnection::Open(*address, options, &error);
    if (!connection) {
        std::fprintf(stderr, "remote_bench: %s\n", error.c_str());
        return 1;
    }
    const std::string host = address->host, path = address->path;
    const std::string ssh = "ssh -F '" + args.config + "' -o ControlPath=" + "/tmp/lpb-ctl-%C ";
    double seconds = 0;
    Shell(ssh + "-o ControlMaster=yes -o ControlPersist=120 -fN " + host, &seconds);

    std::printf("remote file %s (%s, link %s)\n", args.address.c_str(), args.local.c_str(),
                args.iface.c_str());
    Meter meter(args, connection.get());
    meter.Start();
    const std::shared_ptr<Source> remote = OpenRemoteSource(*address, options, &error);
    const Cost opened = meter.Stop();
    if (!remote) {
        std::fprintf(stderr, "remote_bench: %s\n", error.c_str());
        return 1;
    }
    const Moves there = TimeMoves(remote, args, connection.get(), opened);
    const Moves here = TimeMoves(MakeFileSource(args.local), args, nullptr, {});
    Row("first page (session up)", there.first, here.first.seconds);
    Row("End", there.end, here.end.seconds);
    Row("jump, mean of 50", there.jumpMean, here.jumpMean.seconds);
    Row("jump, worst", there.jumpWorst, here.jumpWorst.seconds);
    Row("line count, from opening", there.count, here.count.seconds, "(counted on the host)");

    // The search count: grep on the host against the same scan here and against ssh.
    SearchOptions literal{kLiteral};
    literal.letterCase = SearchOptions::Case::Sensitive;
    size_t mine = 0, local = 0;
    std::string way;
    meter.Start();
    CountSeconds(remote, literal, true, &mine, &way);
    const Cost search = meter.Stop();
    const double searchLocal =
        CountSeconds(MakeFileSource(args.local), literal, false, &local, nullptr);
    Row("search count", search, searchLocal, way.c_str());
    const uint64_t b0 = LinkBytes(args.iface);
    const std::string grep = Shell(ssh + host + " \"LC_ALL=C grep -c -F '" + std::string(kLiteral) +
                                       "' '" + path + "'\"",
                                   &seconds);
    const double grepSeconds = seconds;
    const uint64_t grepBytes = LinkBytes(args.iface) - b0;
    const uint64_t b1 = LinkBytes(args.iface);
    const std::string rg =
        Shell(ssh + host + " cat \"'" + path + "'\" | rg -c -F '" + std::string(kLiteral) + "'",
              &seconds);
    const double rgSeconds = seconds;
    const uint64_t rgBytes = LinkBytes(args.iface) - b1;
    std::printf("  %-28s %9.1f ms %17s %10.1f KB   lines %s   ours/it %.2fx\n", "ssh host grep -c",
                grepSeconds * 1e3, "", double(grepBytes) / 1024, grep.c_str(),
                search.seconds / grepSeconds);
    std::printf("  %-28s %9.1f ms %17s %10.1f KB   lines %s   ours/it %.2fx\n",
                "ssh host cat | rg -c", rgSeconds * 1e3, "", double(rgBytes) / 1024, rg.c_str(),
                search.seconds / rgSeconds);
    std::printf("  matching lines: %zu here, %zu there; moved %.1f KB = %.2f KB a matching line\n",
                local, mine, double(search.bytes) / 1024,
                mine ? double(search.bytes) / 1024 / double(mine) : 0.0);

    // A streamed scan over the first bytes (a prefix file on the host) against ssh cat.
    const std::string prefix = path + ".prefix";
    Shell(ssh + host + " \"head -c " + std::to_string(args.streamBytes) + " '" + path + "' > '" +
              prefix + "'\"",
          &seconds);
    RemoteAddress prefixAddress = *address;
    prefixAddress.path = prefix;
    const std::shared_ptr<Source> streamed = OpenRemoteSource(prefixAddress, options, &error);
    if (streamed) {
        SearchOptions regex{kRegex};
        regex.regex = true;
        size_t n = 0;
        meter.Start();
        CountSeconds(streamed, regex, true, &n, &way);
        const Cost scan = meter.Stop();
        const uint64_t b2 = LinkBytes(args.iface);
        Shell(ssh + host + " cat \"'" + prefix + "'\" > /dev/null", &seconds);
        const uint64_t catBytes = LinkBytes(args.iface) - b2;
        const double mb = double(args.streamBytes) / 1e6;
        std::printf("  %-28s %9.1f ms %5.0f trips %10.1f KB   %.0f MB/s against ssh cat %.0f "
                    "MB/s (%.1f KB moved): %.2fx  [%s, %zu lines]\n",
                    "streamed regex scan", scan.seconds * 1e3, scan.trips,
                    double(scan.bytes) / 1024, mb / scan.seconds, mb / seconds,
                    double(catBytes) / 1024, seconds / scan.seconds, way.c_str(), n);
        Shell(ssh + host + " rm -f \"'" + prefix + "'\"", &seconds);
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("  peak memory %.1f MB for a %.2f GB file\n", double(ru.ru_maxrss) / 1024,
                double(remote->Size()) / 1e9);
    Shell(ssh + "-O exit " + host + " 2>/dev/null", &seconds);
    return 0;
}
