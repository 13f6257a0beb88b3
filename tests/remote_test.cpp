// Files on another machine, read over SSH where they lie: a private sshd on 127.0.0.1 serves a
// temporary folder, and each remote file is held against its local twin.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <png.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>

#include "document.h"
#include "host_strings.h"
#include "line_index.h"
#include "linepane.h"
#include "process_memory.h"
#include "remote_address.h"
#include "remote_grep.h"
#include "remote_source.h"
#include "spool.h"
#include "ssh_server.h"
#include "test_files.h"
#include "text_search.h"
#include "w16.h"

using namespace lp;

namespace {

// Runs a command; its exit status, and what it wrote to stderr in `said`.
int Shell(const std::string& command, std::string* said = nullptr) {
    // The name is fixed and each call overwrites the file, so two calls must not run at the same
    // time.
    const std::string err = ::testing::TempDir() + "/remote_test_stderr";
    const int status = std::system((command + " 2> " + err + " > /dev/null").c_str());
    if (said) {
        std::ifstream in(err);
        said->assign((std::istreambuf_iterator<char>(in)), {});
    }
    // An exit status exists only for a process that ended by itself. A program killed by a signal
    // gives -1, which the callers cannot mistake for the 0 or 1 they expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The rows [top, bottom) of a PNG's pixels, as RGBA; empty when it cannot be read.
std::string Rows(const std::string& path, int top, int bottom) {
    png_image image{};
    // libpng's simplified reader requires the structure zeroed and its version set before the
    // first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // The format has to be set between the two calls: it tells libpng what to convert to, and the
    // buffer size and the row stride below are computed from it.
    image.format = PNG_FORMAT_RGBA;
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    // The stride is counted in components, which are single bytes in this format, so it can be
    // used as a byte offset. A picture 600 pixels wide has 2400 bytes a row, and rows 70 to 250
    // are 432,000 bytes from offset 168,000.
    const size_t stride = PNG_IMAGE_ROW_STRIDE(image);
    return pixels.substr(size_t(top) * stride, size_t(bottom - top) * stride);
}

// A file that cannot be opened gives an empty string, so two missing files would compare as equal.
// The callers therefore check first that the programs which write them succeeded.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(RemoteAddress, ScpsFormAndSshUrlsAreRemoteAndLocalNamesStayLocal) {
    TempDir dir;
    // The file's own name has the form host:path, but its full path is what gets parsed, and that
    // must stay local.
    const std::string local = dir.Write("web1:access.log", "a local file of that name\n");
    struct Case {
        std::string text;
        bool remote;
        std::string user, host;
        int port;
        std::string path;
    };
    // Port 0 stands for none given, while a 22 that was written out is kept. A slash before the
    // colon makes a name local, an empty host or path is refused, and so are a port above 65535
    // and a host that starts with a dash, which a command line would read as an option.
    const Case cases[] = {
        {"web1:/var/log/syslog", true, "", "web1", 0, "/var/log/syslog"},
        {"admin@web1:logs/app.log", true, "admin", "web1", 0, "logs/app.log"},
        {"ssh://admin@web1:2222/var/log/syslog", true, "admin", "web1", 2222, "/var/log/syslog"},
        {"ssh://web1/var/log/syslog", true, "", "web1", 0, "/var/log/syslog"},
        {"[::1]:/tmp/x.log", true, "", "::1", 0, "/tmp/x.log"},
        {"ssh://[::1]:22/x", true, "", "::1", 22, "/x"},
        {"./web1:/var/log/syslog", false, "", "", 0, ""},
        {"/tmp/a:b", false, "", "", 0, ""},
        {"plain.log", false, "", "", 0, ""},
        {"web1:", false, "", "", 0, ""},
        {":path", false, "", "", 0, ""},
        {"-oProxyCommand=x:y", false, "", "", 0, ""},
        {"ssh://web1:99999/x", false, "", "", 0, ""},
        {"ssh://web1/", false, "", "", 0, ""},
        {local, false, "", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<RemoteAddress> a = ParseRemoteAddress(c.text);
        ASSERT_EQ(a.has_value(), c.remote);
        // A refused text has no parts to compare. For the others, the last check writes the
        // address out and parses it again: a relative path such as logs/app.log must not come back
        // as an absolute one.
        if (!a) continue;
        EXPECT_EQ(a->user, c.user);
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->port, c.port);
        EXPECT_EQ(a->path, c.path);
        EXPECT_EQ(ParseRemoteAddress(a->Text())->path, c.path) << a->Text();
    }
}

TEST(RemoteAddress, TheHostsOfTheConfigurationAndOfKnownHostsAreOffered) {
    TempDir dir;
    const std::string config = dir.Write("config", "Host web1 web2\n  HostName 10.0.0.1\n"
                                                   "Host *.internal !x\nhost db\n");
    const std::string known =
        dir.Write("known_hosts", "web1 ssh-ed25519 AAAA\n[backup]:2222,10.0.0.9 ssh-rsa AAAA\n"
                                 "|1|hashed= ssh-rsa AAAA\n# a comment\n@revoked old ssh-rsa A\n");
    // The configuration's hosts come first, then those of known_hosts, and web1, which is in both,
    // appears once. Patterns and negated names are left out, as are hashed and revoked entries,
    // and the HostName address is not offered. "[backup]:2222" is reduced to the bare name.
    EXPECT_EQ(OfferedHosts(config, known),
              (std::vector<std::string>{"web1", "web2", "db", "backup", "10.0.0.9"}));
    // Files that do not exist are no error; they just offer nothing.
    EXPECT_TRUE(OfferedHosts(dir.File("none"), dir.File("none")).empty());
}

// All tests of this fixture share one server and its folder, because starting a server for each
// would be slow. Each test still gets its own dir and options, and SetUp writes the host key and
// the configuration anew, so a test may change them without upsetting the next.
class RemoteFiles : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The folder has to exist before the server, which is given its path; the teardown goes
        // the other way round.
        folder = new TempDir;
        server = new lptest::SshServer(folder->File(""));
    }
    static void TearDownTestSuite() {
        delete server;
        delete folder;
    }
    void SetUp() override {
        // A server that could not start is reported here, in each test. The fatal check also keeps
        // the test's body from running without a server.
        ASSERT_EQ(server->error(), "");
        // Some tests forget the host key, trust a wrong one or name another client key. Setting
        // both here undoes that, even when the earlier test stopped halfway.
        server->TrustHostKey("host_key.pub");
        server->WriteConfig("client_key");
        options.config = server->config();
    }
    // The remote address of a local file of the test's folder.
    RemoteAddress At(const std::string& path) {
        // User and port stay unset, so the connection depends on the configuration passed in the
        // options, which has to know the name testhost.
        RemoteAddress a;
        a.host = "testhost";
        a.path = path;
        return a;
    }
    static TempDir* folder;
    static lptest::SshServer* server;
    TempDir dir;
    SshOptions options;
};

// Static members that are not inline need one definition outside the class. They are null until
// SetUpTestSuite runs.
TempDir* RemoteFiles::folder = nullptr;
lptest::SshServer* RemoteFiles::server = nullptr;

TEST_F(RemoteFiles, AReadAnywhereGivesTheTwinsBytesAndKeepsOnlyTheBudget) {
    std::string text;
    std::mt19937 rng(3);
    while (text.size() < 3'000'000)
        text += "line " + std::to_string(rng()) + " of the remote log\n";
    const std::string path = dir.Write("remote.log", text);
    std::string error;
    RemoteLimits limits;
    // The budget is about a sixth of the 3 MB file, so the random reads below keep coming back to
    // pages that had to be dropped and must be fetched again.
    limits.keptBytes = 512 * 1024;
    const std::shared_ptr<Source> source = OpenRemoteSource(At(path), options, &error, limits);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->Size(), text.size());
    EXPECT_EQ(source->Kind(), SourceKind::Remote);
    EXPECT_EQ(source->Name(), "testhost:" + path);
    const SourceReader reader(source);
    ASSERT_TRUE(reader.ok()) << reader.error();
    for (int i = 0; i < 200; ++i) {
        // A read may reach past the end of the file. It then has to come back short, just as
        // substr cuts its result: 150,000 bytes asked for at 100,000 before the end give 100,000
        // on both sides.
        const size_t from = rng() % text.size(), n = 1 + rng() % 200000;
        std::string bytes;
        const ReadResult read = reader.Read(from, n, bytes);
        ASSERT_FALSE(read.failed()) << read.error;
        ASSERT_TRUE(bytes == text.substr(from, n)) << "at " << from;
    }
    // The private file keeps about the budget, whatever was read.
    struct stat st {};
    ASSERT_EQ(::stat(source->Path().c_str(), &st), 0);
    // The private file has the full length of the remote one but is sparse. st_size tells its
    // length, and st_blocks, in units of 512 bytes, the room it really takes, which may be the 512
    // KB budget plus 1 MB of slack.
    EXPECT_EQ(uint64_t(st.st_size), text.size());
    EXPECT_LT(uint64_t(st.st_blocks) * 512, limits.keptBytes + (1u << 20));
}

// Waits until `done` is true, for up to a minute: a loaded machine is slow, not wrong.
template <class Done> void WaitFor(Done done) {
    // Running out of time is not reported, so callers have to check the condition again
    // afterwards. The steady clock keeps a change of the system's time from cutting the wait short
    // or stretching it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST_F(RemoteFiles, ThreeGigabytesOfARemoteFileKeepMemoryAndTheKeptPagesFlat) {
    // Sparse: lines at the start, in the middle and at the end, no room taken on the disk.
    const std::string path = dir.File("huge.log");
    // The cast comes before the shift because 3 << 30 does not fit a 32-bit int. A size above 2^31
    // also shows up any offset that is kept in 32 bits on the way.
    const uint64_t size = uint64_t(3) << 30;
    std::string lines;
    for (int i = 0; i < 2000; ++i) lines += "line " + std::to_string(i) + " of a huge log\n";
    {
        std::ofstream out(path, std::ios::binary);
        out << lines;
        // Seeking past the end and then writing leaves a hole that takes no room and reads as
        // zeros. The last block starts at size minus its own length, so the file ends at exactly 3
        // GB.
        out.seekp(std::streamoff(size / 2));
        out << lines;
        out.seekp(std::streamoff(size - lines.size()));
        out << lines;
    }
    ASSERT_EQ(uint64_t(std::filesystem::file_size(path)), size);
    std::string error;
    RemoteLimits limits;
    limits.keptBytes = 16 << 20;
    const std::shared_ptr<Source> source = OpenRemoteSource(At(path), options, &error, limits);
    ASSERT_TRUE(source) << error;
    // Measured after the file is opened, so the growth covers the window, the document and the
    // reads, but not the making of the connection.
    const int64_t before = ResidentKilobytes();
    const uint16_t hwnd = w16CreateWindow("PictureBox", 500, 300);
    {
        Document doc(hwnd, Document::Options{});
        ASSERT_TRUE(doc.Open(source));
        EXPECT_EQ(TakeHostString(GETLINETEXT(hwnd, 1)).rfind("line 0 of a huge log", 0), 0u);
        doc.End();
        EXPECT_NE(doc.StatusText().find("100"), std::string::npos) << doc.StatusText();
        // Reads all over it: each the twin's bytes; memory and the pages kept stay bounded.
        const SourceReader reader(source);
        std::mt19937 rng(5);
        for (int i = 0; i < 100; ++i) {
            // The shift spreads the 32-bit random number over a range wider than the file before
            // the remainder is taken. Staying 300,000 bytes clear of the end leaves room for the
            // whole 262,144 bytes, so each read must come back at full length.
            const uint64_t at = (uint64_t(rng()) << 8) % (size - 300000);
            std::string bytes;
            ASSERT_FALSE(reader.Read(at, 256 * 1024, bytes).failed());
            // Just the length is checked at these random places, most of which lie in the holes.
            // The bytes are compared below, for the lines known to be in the middle.
            ASSERT_EQ(bytes.size(), 256u * 1024);
        }
        std::string middle;
        ASSERT_FALSE(reader.Read(size / 2, lines.size(), middle).failed());
        EXPECT_TRUE(middle == lines);
        // (The address sanitizer keeps what is freed for a while: only the pages are bounded.)
        const int64_t grown = ResidentKilobytes() - before;
        if (!kAddressSanitizer) {
            // The limit is 48 MB, written in kilobytes. Where the system gives no VmRSS line, both
            // readings are -1 and the growth comes out as 0.
            EXPECT_LT(grown, 48 * 1024) << "KB";
        }
        struct stat st {};
        ASSERT_EQ(::stat(source->Path().c_str(), &st), 0);
        // The bound is 16 + 4 = 20 MB, while the hundred reads above ask for 25 MB, so pages that
        // were never given up would go over it.
        EXPECT_LT(uint64_t(st.st_blocks) * 512, limits.keptBytes + (4u << 20));
    }
    w16DestroyWindow(hwnd);
}

TEST_F(RemoteFiles, ThePageAnywhereIsTheLocalTwinsPageInBothModes) {
    for (const char* end : {"\r\n", "\n"}) {
        SCOPED_TRACE(end[0] == '\r' ? "CR LF" : "LF");
        std::string text;
        // The dots make the line lengths run through 90 values, so a page's start cannot be found
        // by multiplying a fixed line length.
        for (int i = 0; text.size() < 400'000; ++i)
            text += "record " + std::to_string(i) + std::string(size_t(i % 90), '.') + end;
        const std::string path = dir.Write(end[0] == '\r' ? "crlf.log" : "lf.log", text);
        // Each document needs a window of its own, because GETLINETEXT finds the page by its
        // window.
        const uint16_t local = w16CreateWindow("PictureBox", 500, 300),
                       remote = w16CreateWindow("PictureBox", 500, 300);
        {
            Document twin(local, Document::Options{}), far(remote, Document::Options{});
            ASSERT_TRUE(twin.Open(path));
            std::string error;
            const std::shared_ptr<Source> source = OpenRemoteSource(At(path), options, &error);
            ASSERT_TRUE(source) << error;
            ASSERT_TRUE(far.Open(source)) << far.message();
            std::mt19937 rng(9);
            for (int i = 0; i < 12; ++i) {
                // The first round goes to position 1, the start of the file; the others take a
                // random position from 1 to the size, since positions count from 1.
                const int64_t at = i == 0 ? 1 : int64_t(rng() % text.size()) + 1;
                twin.GoToLineOf(at);
                far.GoToLineOf(at);
                // The last round moves on from its random place to the end of the file, so the
                // final page is compared as well.
                if (i == 11) {
                    twin.End();
                    far.End();
                }
                ASSERT_EQ(far.TopPosition(), twin.TopPosition()) << at;
                for (int16_t n = 1; n <= twin.PageLines(); ++n)
                    ASSERT_EQ(TakeHostString(GETLINETEXT(remote, n)),
                              TakeHostString(GETLINETEXT(local, n)))
                        << "line " << n << " at " << at;
            }
        }
        w16DestroyWindow(local);
        w16DestroyWindow(remote);
    }
}

TEST_F(RemoteFiles, AFileThatGrowsIsCutOrIsReplacedIsSeenAsALocalOneIs) {
    const std::string path = dir.Write("growing.log", "first\nsecond\n");
    std::string error;
    std::shared_ptr<Source> source = OpenRemoteSource(At(path), options, &error);
    ASSERT_TRUE(source) << error;
    // The source looks at its file at most once a second, so a change made sooner after the last
    // look would be reported as None. The extra 50 ms puts the next look safely past that limit.
    const auto lookAfterASecond = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1050));
        return source->Look();
    };
    EXPECT_EQ(source->Look(), SourceChange::None) << "at most a look a second";
    { std::ofstream(path, std::ios::app) << "third\n"; }
    EXPECT_EQ(lookAfterASecond(), SourceChange::Grew);
    // The first two lines are 6 + 7 = 13 bytes and the new one is 6, which makes 19. The read from
    // 13 then has to give the new line alone.
    EXPECT_EQ(source->Size(), 19u);
    std::string bytes;
    SourceReader(source).Read(13, 100, bytes);
    EXPECT_EQ(bytes, "third\n");
    // Six bytes are exactly "first" and its line end, so what remains is still a whole line.
    ASSERT_EQ(::truncate(path.c_str(), 6), 0);
    EXPECT_EQ(lookAfterASecond(), SourceChange::Cut);
    // The owner opens it again from its start, as a local file.
    source = source->Reopen();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->Size(), 6u);
    const std::string other = dir.Write("other.log", "rotated\nin\n");
    // The rename puts a different file under the same name, as log rotation does. The old one
    // loses its name but can still be read through a handle that is already open.
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    EXPECT_EQ(lookAfterASecond(), SourceChange::Replaced);
    // The source before still reads the file it opened; the one opened again, the new file.
    SourceReader(source).Read(0, 100, bytes);
    EXPECT_EQ(bytes, "first\n");
    // Reopening goes by the path and not by the open handle, so it reaches the file that has the
    // name now.
    const std::shared_ptr<Source> again = source->Reopen();
    ASSERT_TRUE(again);
    SourceReader(again).Read(0, 100, bytes);
    EXPECT_EQ(bytes, "rotated\nin\n");
}

TEST_F(RemoteFiles, ARemoteCompressedFileIsDecodedFromRemoteReadsAsItsTwin) {
    std::string text;
    std::mt19937 rng(5);
    while (text.size() < 2'000'000) text += "entry " + std::to_string(rng()) + " of the day\n";
    const std::string path = dir.Write("day.log", text);
    // The -k option keeps the plain file next to the .gz, though the comparisons below use the
    // text in memory.
    ASSERT_EQ(std::system(("gzip -k " + path).c_str()), 0);
    std::string error;
    const std::shared_ptr<Source> remote = OpenRemoteSource(At(path + ".gz"), options, &error);
    ASSERT_TRUE(remote) << error;
    ASSERT_EQ(CompressionOfSource(remote), Compression::Gzip);
    SpoolLimits limits;
    // Closely spaced points leave only a short run to decode again for a read whose bytes are no
    // longer kept.
    limits.pointSpacing = 64 * 1024;
    limits.keptBytes = 256 * 1024; // runs are made again from remote reads
    const std::shared_ptr<Source> decoded = DecodedSource(remote, Compression::Gzip, {}, limits);
    // The decoding goes on in the background and the size is final only when Growing turns false.
    // The loop allows it about 10 seconds, and the check after it reports one that did not finish.
    for (int i = 0; i < 5000 && decoded->Growing(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(decoded->Growing());
    EXPECT_EQ(SpoolOf(*decoded)->error(), "");
    ASSERT_EQ(decoded->Size(), text.size());
    EXPECT_EQ(decoded->Name(), "testhost:" + path + ".gz");
    const SourceReader reader(decoded);
    for (int i = 0; i < 60; ++i) {
        const size_t from = rng() % text.size(), n = 1 + rng() % 100000;
        std::string bytes;
        ASSERT_FALSE(reader.Read(from, n, bytes).failed());
        ASSERT_TRUE(bytes == text.substr(from, n)) << "at " << from;
    }
    // Shows that some reads did go back to the remote file for bytes already dropped. If this were
    // 0, the loop above would have tested nothing but the kept bytes.
    EXPECT_GT(SpoolOf(*decoded)->Remade(), 0u);
}

TEST_F(RemoteFiles, AConnectionLostInTheMiddleOfAScanIsMadeAgainAndTheScanFinishes) {
    std::string text;
    uint64_t needles = 0;
    for (int i = 0; text.size() < 6'000'000; ++i) {
        const bool needle = i % 50 == 0;
        // The bool adds 0 or 1, so needles holds the exact number of lines the list has to find.
        needles += needle;
        text += "line " + std::to_string(i) + (needle ? " needle" : " hay") + "\n";
    }
    const std::string path = dir.Write("long.log", text);
    std::string error;
    RemoteLimits limits;
    limits.keptBytes = 512 * 1024;
    const std::shared_ptr<Source> source = OpenRemoteSource(At(path), options, &error, limits);
    ASSERT_TRUE(source) << error;
    const uint16_t hwnd = w16CreateWindow("PictureBox", 500, 300);
    {
        Document doc(hwnd, Document::Options{});
        ASSERT_TRUE(doc.Open(source));
        const std::string top = TakeHostString(GETLINETEXT(hwnd, 1));
        // A list of the matching lines over the remote file; the session ends under it.
        std::string why;
        const std::shared_ptr<const Matcher> matcher =
            CompileMatcher(SearchOptions{"needle"}, &why);
        MatchList list(source, matcher);
        // The pause gives the scan time to get going, so that the session ends under it and not
        // before it. The check that at least one session was ended makes sure there was a
        // connection to lose.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_GE(server->EndSessions(), 1);
        WaitFor([&] { return list.Done(); });
        ASSERT_TRUE(list.Done());
        EXPECT_FALSE(list.Failed()) << list.error();
        // An exact count shows that the scan went on where it had stopped: a piece skipped after
        // the break would lower it, and a piece counted twice would raise it.
        EXPECT_EQ(list.Count(), needles);
        // The page stayed, and moves read on over the connection made again.
        EXPECT_EQ(TakeHostString(GETLINETEXT(hwnd, 1)), top);
        // Ended again: a move fails while the host cannot be reached yet (the backoff), and
        // is made once it can.
        server->EndSessions();
        // The condition itself makes the move again at each poll, because a move that failed is
        // not repeated by the document.
        WaitFor([&] {
            doc.GoToLineOf(int64_t(text.size() / 2));
            // The move lands on the start of the line that holds the position, a little before it.
            // Lines here are far shorter than 100 bytes, so that margin is enough.
            return doc.TopPosition() > int64_t(text.size() / 2) - 100;
        });
        EXPECT_GT(doc.TopPosition(), int64_t(text.size() / 2) - 100) << doc.StatusText();
    }
    w16DestroyWindow(hwnd);
}

TEST_F(RemoteFiles, AHostThatStopsAnsweringNeverHoldsUpTheWindow) {
    std::string text;
    for (int i = 0; text.size() < 3'000'000; ++i) text += "line " + std::to_string(i) + "\n";
    const std::string path = dir.Write("stalled.log", text);
    std::string error;
    const std::shared_ptr<Source> source = OpenRemoteSource(At(path), options, &error);
    ASSERT_TRUE(source) << error;
    const uint16_t hwnd = w16CreateWindow("PictureBox", 500, 300);
    {
        Document doc(hwnd, Document::Options{});
        ASSERT_TRUE(doc.Open(source));
        const std::string top = TakeHostString(GETLINETEXT(hwnd, 1));
        // The host stops answering: a move to pages not read fails soon, and the page stays;
        // a look at the file's size is made aside.
        server->PauseSessions(true);
        // Cuts the time a read may wait for the host to 200 ms. It stays in force to the end of
        // the block, so the repeated moves further down are short waits as well.
        const RemotePatienceScope patience(std::chrono::milliseconds(200));
        const auto start = std::chrono::steady_clock::now();
        doc.GoToLineOf(int64_t(text.size() * 37 / 100));
        // Longer than the one second between looks at the file, so that CheckFile really has a
        // look to make while the host is silent.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        doc.CheckFile();
        const auto waited = std::chrono::steady_clock::now() - start;
        // The 1100 ms are this test's own sleep, so the move and the look together have 2 seconds.
        EXPECT_LT(waited, std::chrono::milliseconds(1100 + 2000)); // not the 15 s of a timeout
        EXPECT_EQ(TakeHostString(GETLINETEXT(hwnd, 1)), top);
        EXPECT_NE(doc.StatusText().find("still waiting for testhost"), std::string::npos)
            << doc.StatusText();
        // It answers again: the pages asked for come, and the move is made.
        server->PauseSessions(false);
        // Each round asks for the move again, as a move that failed earlier is not made later by
        // itself. The margin of 100 covers the way back to the start of the line.
        for (int i = 0; i < 500 && doc.TopPosition() < int64_t(text.size() * 37 / 100) - 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            doc.GoToLineOf(int64_t(text.size() * 37 / 100));
        }
        EXPECT_GT(doc.TopPosition(), int64_t(text.size() * 37 / 100) - 100) << doc.StatusText();
    }
    w16DestroyWindow(hwnd);
}

TEST_F(RemoteFiles, SearchesAndMatchListsOfARemoteFileAreTheLocalOnes) {
    std::string text;
    std::mt19937 rng(17);
    // The words set the searches apart: "terror" holds "error" and so matches the literal but not
    // the whole word, and "Error" is the one word here that the case-sensitive search finds.
    const char* words[] = {"Error", "error", "ERRORS", "warn", "timeout", "ok", "terror"};
    for (int i = 0; i < 30000; ++i) {
        text += "2026-12-21 line " + std::to_string(i);
        for (int w = 0; w < 4; ++w) text += std::string(" ") + words[rng() % 7];
        // Every third line ends in CR LF and the others in LF, so a line's start cannot be worked
        // out from one fixed kind of line end.
        text += i % 3 == 0 ? "\r\n" : "\n";
    }
    const std::string path = dir.Write("searched.log", text);
    std::string error;
    const std::shared_ptr<Source> remote = OpenRemoteSource(At(path), options, &error);
    ASSERT_TRUE(remote) << error;
    const std::shared_ptr<Source> local = MakeFileSource(path);
    SearchOptions literal{"error"}, regex{"err(or|ors)\\b"}, exact{"Error"}, word{"error"},
        inverted{"timeout"};
    regex.regex = true;
    exact.letterCase = SearchOptions::Case::Sensitive;
    word.word = true;
    inverted.invert = true;
    const struct {
        const char* name;
        SearchOptions options;
    } cases[] = {{"literal, any case", literal},
                 {"regex", regex},
                 {"case sensitive", exact},
                 {"whole word", word},
                 {"inverted", inverted}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<const Matcher> matcher = CompileMatcher(c.options, &error);
        ASSERT_TRUE(matcher) << error;
        // One compiled matcher serves both lists, so a difference can come only from how the bytes
        // were read.
        MatchList mine(local, matcher), theirs(remote, matcher);
        WaitFor([&] { return mine.Done() && theirs.Done(); });
        ASSERT_TRUE(mine.Done() && theirs.Done());
        ASSERT_GT(mine.Count(), 0u);
        ASSERT_EQ(theirs.Count(), mine.Count());
        // The counts are already known to be equal, so a sample of every 97th match is enough to
        // show lines that have shifted.
        for (size_t i = 0; i < mine.Count(); i += 97)
            ASSERT_EQ(theirs.LineStart(i), mine.LineStart(i)) << i;
        // The next match from a place, forward and back, as over the local file.
        for (const bool backward : {false, true}) {
            // Both searches start a third of the way in, far from either end, so that each
            // direction has matches to find before it would have to go round.
            FileSearch a(local, matcher, text.size() / 3, backward),
                b(remote, matcher, text.size() / 3, backward);
            WaitFor([&] { return a.Done() && b.Done(); });
            ASSERT_TRUE(a.result().match && b.result().match);
            EXPECT_EQ(b.result().match->start, a.result().match->start);
        }
    }
}

TEST_F(RemoteFiles, AMatchListIsMadeByGrepOnTheHostWhereGrepCanBeToldTheSearch) {
    std::string text;
    // A multiple of both 37 and 41 gets the capitals, as the first test wins. The case-sensitive
    // search therefore has to find the multiples of 37 and nothing else, while the other literal
    // finds both spellings.
    for (int i = 0; i < 40000; ++i)
        text += "2026-12-21 line " + std::to_string(i) +
                (i % 37 == 0   ? " Disk FULL"
                 : i % 41 == 0 ? " disk full"
                               : " fine") +
                (i % 5 == 0 ? "\r\n" : "\n");
    // The last line matches but has no line end, which a tool that works line by line on the host
    // has to report just as the scan here does.
    text += "last line disk full without an end";
    const std::string path = dir.Write("grepped.log", text);
    SearchOptions any{"disk full"}, exact{"Disk FULL"}, without{"disk full"}, regex{"disk ful+"};
    exact.letterCase = SearchOptions::Case::Sensitive;
    without.invert = true;
    regex.regex = true;
    const struct {
        const char* name;
        SearchOptions options;
        bool byGrep;
    } cases[] = {{"literal, any case", any, true},
                 {"case sensitive", exact, true},
                 {"inverted", without, true},
                 {"regex: scanned here", regex, false}};
    for (const char* key : {"client_key", "bare_key"}) {
        SCOPED_TRACE(key);
        server->WriteConfig(key); // bare_key's session finds no grep: every list is scanned here
        std::string error;
        const std::shared_ptr<Source> remote = OpenRemoteSource(At(path), options, &error);
        ASSERT_TRUE(remote) << error;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::shared_ptr<const Matcher> matcher = CompileMatcher(c.options, &error);
            // ListedAtData is what offers the second list the way through the host. The first list
            // scans the local file with the same matcher and gives the expected answer.
            MatchList mine(MakeFileSource(path), matcher),
                theirs(remote, matcher, {}, ListedAtData(remote, c.options));
            WaitFor([&] { return mine.Done() && theirs.Done(); });
            ASSERT_TRUE(mine.Done() && theirs.Done());
            // Grep on the host is expected when both hold: the search can be put to it exactly,
            // and the key's session has a grep to run. Otherwise the list must fall back to
            // scanning, with the same matches.
            const bool byGrep = c.byGrep && std::string(key) == "client_key";
            EXPECT_EQ(theirs.Way(),
                      byGrep ? "listed by grep on testhost" : "scanned over the pages of testhost");
            ASSERT_EQ(theirs.Count(), mine.Count());
            for (size_t i = 0; i < mine.Count(); ++i)
                ASSERT_EQ(theirs.LineStart(i), mine.LineStart(i)) << i;
            // The next match forward and backward, from a third of the way, from near the
            // end and from the start (round the end or the start), found there as here.
            const uint64_t third = text.rfind('\n', text.size() / 3) + 1;
            const uint64_t nearEnd = text.rfind('\n', text.size() - 40) + 1;
            for (const auto& [from, backward] :
                 {std::pair{third, false}, std::pair{nearEnd, false}, std::pair{third, true},
                  std::pair{uint64_t(0), true}}) {
                SCOPED_TRACE(backward ? "backward" : "forward");
                FileSearch here(MakeFileSource(path), matcher, from, backward),
                    there(remote, matcher, from, backward, {}, {}, true,
                          FoundAtData(remote, c.options));
                WaitFor([&] { return here.Done() && there.Done(); });
                ASSERT_TRUE(here.result().match && there.result().match) << from;
                EXPECT_EQ(there.result().match->start, here.result().match->start) << from;
                EXPECT_EQ(there.result().match->end, here.result().match->end) << from;
                // Going round the end has to be reported the same way too, not just lead to the
                // same match.
                EXPECT_EQ(there.result().wrapped, here.result().wrapped) << from;
                EXPECT_EQ(there.result().way, byGrep ? "by grep on testhost" : "") << from;
            }
        }
    }
    server->WriteConfig("client_key");
}

TEST_F(RemoteFiles, TheLinesAreCountedOnTheHostAsTheyAreHere) {
    // Past the samples: a bare LF in a CR LF file, and UTF-8; a last line without its end.
    std::string text;
    for (int i = 0; text.size() < 3'000'000; ++i)
        text += "line " + std::to_string(i) + (i == 60000 ? " caf\xC3\xA9\n" : " ok\r\n");
    text += "no end";
    const std::string path = dir.Write("counted.log", text);
    for (const char* key : {"client_key", "bare_key"}) {
        SCOPED_TRACE(key);
        server->WriteConfig(key); // bare_key's session finds no perl: counted here
        std::string error;
        const std::shared_ptr<Source> remote = OpenRemoteSource(At(path), options, &error);
        ASSERT_TRUE(remote) << error;
        BackgroundLineIndex here(MakeFileSource(path)), there(remote);
        // The watches are set before CountTo, so that the count covers them from the first byte.
        for (BackgroundLineIndex* index : {&here, &there}) {
            index->index().WatchText();
            index->index().WatchBareLf();
            index->CountTo(text.size());
        }
        // Counted reaching the full size is the sign that the count is finished; the unfinished
        // last line has to be included for that.
        WaitFor([&] { return here.Counted() >= text.size() && there.Counted() >= text.size(); });
        ASSERT_EQ(there.Counted(), text.size()) << there.index().error();
        // An empty name means that the counting was done here. Without this check a count on the
        // host that quietly fell back would pass, as the numbers are the same either way.
        EXPECT_EQ(there.CountedOn(), std::string(key) == "client_key" ? "testhost" : "");
        EXPECT_EQ(there.index().LineEnds(), here.index().LineEnds());
        EXPECT_EQ(there.index().FirstNonAscii(), LineIndex::Text::Utf8);
        EXPECT_TRUE(there.index().BareLfFound());
        std::mt19937 rng(3);
        for (int i = 0; i < 20; ++i) {
            const uint64_t at = rng() % text.size();
            EXPECT_EQ(there.LineOf(at), here.LineOf(at)) << at;
            // Dividing by 20 turns an offset into a line number that is sure to exist: it is at
            // most about 150,001, and the file has some 194,000 lines.
            EXPECT_EQ(there.StartOfLine(at / 20 + 1), here.StartOfLine(at / 20 + 1)) << at;
        }
    }
    server->WriteConfig("client_key");
}

TEST_F(RemoteFiles, ARemoteGlobNamesTheFilesThatMatchOnTheHostInOrder) {
    // The last two names must not match syslog*: auth.log begins differently, and a shell pattern
    // passes over names that start with a dot unless the dot is written out.
    for (const char* name : {"syslog", "syslog.1", "syslog.2.gz", "auth.log", ".syslog.swp"})
        dir.Write(name, std::string(name) + " first line\n");
    std::string error;
    const auto files = ExpandRemoteGlob(At(dir.File("syslog*")), options, &error);
    ASSERT_TRUE(files) << error;
    std::vector<std::string> paths;
    for (const RemoteAddress& a : *files) paths.push_back(a.path);
    EXPECT_EQ(paths, (std::vector<std::string>{dir.File("syslog"), dir.File("syslog.1"),
                                               dir.File("syslog.2.gz")}));
    // No pattern: the address itself; a pattern that matches nothing: said.
    EXPECT_EQ(ExpandRemoteGlob(At(dir.File("auth.log")), options, &error)->size(), 1u);
    // A pattern without a match is an error with its reason, not an empty list, so the caller need
    // not check for one.
    EXPECT_FALSE(ExpandRemoteGlob(At(dir.File("kern*")), options, &error));
    EXPECT_NE(error.find("no file matches"), std::string::npos) << error;
    // linepane-snap shows the first file a glob names.
    const std::string glob = dir.File("syslog*"), mine = dir.File("glob-mine.png"),
                      theirs = dir.File("glob-theirs.png");
    std::string said;
    ASSERT_EQ(Shell(std::string(LP_SNAP) + " " + dir.File("syslog") + " -o " + mine), 0);
    // The single quotes keep the local shell from expanding the star, so that the pattern reaches
    // the program whole and is matched on the host.
    ASSERT_EQ(Shell(std::string(LP_SNAP) + " 'testhost:" + glob + "' --ssh-config " +
                        server->config() + " -o " + theirs,
                    &said),
              0)
        << said;
    EXPECT_TRUE(Bytes(mine) == Bytes(theirs));
}

TEST(RemoteGrep, ThePatternAndThePathAreWordsOfTheShellWhateverTheyHold) {
    // The pattern holds a quote, a command substitution and backticks, all of which a shell would
    // act on outside single quotes. The command is only built and looked at here; nothing is run.
    SearchOptions o{"it's $(rm -rf x) `y`"};
    const std::optional<std::string> command = GrepCommand(o, "/tmp/a'b; echo", 0, 100);
    ASSERT_TRUE(command);
    // Inside single quotes the quote itself is the one character that needs care. It is written by
    // closing the quotes, adding an escaped quote and opening them again, so it's becomes
    // 'it'\''s'.
    EXPECT_NE(command->find("-e 'it'\\''s $(rm -rf x) `y`'"), std::string::npos) << *command;
    // The -- ends grep's options, so a path that begins with a dash would still be read as a path.
    EXPECT_NE(command->find("-- '/tmp/a'\\''b; echo'"), std::string::npos) << *command;
    // What grep cannot be told exactly is not sent.
    SearchOptions word{"disk"}, beyond{"d\xC3\xA9j\xC3\xA0"};
    // A whole-word search and a search in any case for letters beyond ASCII give no command, and
    // the caller then has to scan the file itself.
    word.word = true;
    EXPECT_FALSE(GrepCommand(word, "/x", 0, 100));
    EXPECT_FALSE(GrepCommand(beyond, "/x", 0, 100));
}

TEST_F(RemoteFiles, HostKeysAreCheckedAndAnUnknownOneTakenOnlyWhenAccepted) {
    const std::string path = dir.Write("keys.log", "one line\n");
    std::string error;
    // Unknown: refused with its fingerprint, unless the user (or the option) takes it.
    server->ForgetHostKeys();
    std::string asked;
    // Refusing comes first because the order matters: once the key is accepted it is written to
    // known_hosts, and no question would be asked in a second round.
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        // A copy, so that the callback, which refers to variables of this loop, does not stay
        // behind in the fixture's options.
        SshOptions ask = options;
        ask.askHostKey = [&](const std::string& host, const std::string& fingerprint) {
            asked = host + " " + fingerprint;
            return accept;
        };
        const std::shared_ptr<Source> source = OpenRemoteSource(At(path), ask, &error);
        EXPECT_EQ(source != nullptr, accept) << error;
        EXPECT_EQ(asked.rfind("testhost SHA256:", 0), 0u) << asked;
        if (!accept) {
            EXPECT_NE(error.find("not in known_hosts"), std::string::npos) << error;
        }
    }
    // Taken, it is in known_hosts now: no question the next time.
    std::ifstream known(server->knownHosts());
    const std::string line((std::istreambuf_iterator<char>(known)), {});
    // The stream was opened after the accepting round, so it reads what that round wrote.
    EXPECT_NE(line.find("ssh-ed25519"), std::string::npos) << line;
    // Changed: refused, never asked.
    server->TrustHostKey("other_key.pub");
    SshOptions never = options;
    bool questioned = false;
    never.askHostKey = [&](const std::string&, const std::string&) {
        questioned = true;
        return true;
    };
    // The callback would say yes and the option takes new keys, yet neither may help here: both
    // are for a host not seen before, not for one whose key differs from the one on record.
    never.acceptNewHostKey = true;
    EXPECT_FALSE(OpenRemoteSource(At(path), never, &error));
    EXPECT_FALSE(questioned);
    EXPECT_NE(error.find("HOST KEY HAS CHANGED"), std::string::npos) << error;
}

TEST_F(RemoteFiles, AnEncryptedKeysPassphraseIsAskedAndUsedOnlyForTheLogin) {
    const std::string path = dir.Write("locked.log", "behind a passphrase\n");
    server->WriteConfig("locked_key");
    struct Case {
        const char* name;
        // With no value, no callback is installed at all, which is how a program with nobody to
        // ask would connect.
        std::optional<std::string> given;
        bool in;
    };
    const Case cases[] = {{"nobody to ask", std::nullopt, false},
                          {"the passphrase", std::string("open sesame"), true},
                          {"a wrong one", std::string("open barley"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SshOptions ask = options;
        std::string prompt;
        if (c.given)
            ask.askSecret = [&](const std::string& text) {
                prompt = text;
                return c.given;
            };
        std::string error;
        const std::shared_ptr<Source> source = OpenRemoteSource(At(path), ask, &error);
        EXPECT_EQ(source != nullptr, c.in) << error;
        if (c.given) {
            // Leaving out the first letter makes the check hold for a prompt with a capital and
            // for one without.
            EXPECT_NE(prompt.find("assphrase"), std::string::npos) << prompt;
        }
        if (!c.in) {
            EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
            // The error text may end up on the screen or in a log, so neither the right passphrase
            // nor a wrong one may appear in it.
            EXPECT_EQ(error.find("sesame"), std::string::npos) << "never shown";
            EXPECT_EQ(error.find("barley"), std::string::npos) << "never shown";
        }
    }
    server->WriteConfig("client_key");
}

TEST_F(RemoteFiles, AKeyTheHostDoesNotTakeIsRefusedClearly) {
    const std::string path = dir.Write("denied.log", "one line\n");
    server->WriteConfig("other_key");
    std::string error;
    EXPECT_FALSE(OpenRemoteSource(At(path), options, &error));
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    // The good key is put back before the next check, or that one would fail at the login and
    // never get to the missing file.
    server->WriteConfig("client_key");
    // A file that is not there says so.
    EXPECT_FALSE(OpenRemoteSource(At(dir.File("missing.log")), options, &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST_F(RemoteFiles, TheProgramsShowARemoteFileAsItsLocalTwinAndRefuseAnUnknownKey) {
    std::string text;
    // There are 600 lines to a minute, so the minutes run from 10 to 43, and 10:30:00, asked for
    // below, begins at i = 20 * 600 = 12,000, far beyond the first page.
    for (int i = 0; i < 20000; ++i)
        text += "2026-12-21 10:" + std::to_string(10 + i / 600 % 50) + ":00 " +
                (i % 777 == 5 ? "ERROR disk " : "INFO ok ") + std::to_string(i) + "\n";
    const std::string path = dir.Write("shown.log", text);
    // Begins with a space because it is put straight after a program's name or another argument.
    const std::string remote = " testhost:" + path + " --ssh-config " + server->config();
    // Snapshots at the start and at three places: the same pictures.
    for (const char* place : {"", " --pos 1", " --pos 123457", " --pos 400001"}) {
        SCOPED_TRACE(place);
        const std::string mine = dir.File("mine.png"), theirs = dir.File("theirs.png");
        std::string said;
        ASSERT_EQ(Shell(std::string(LP_SNAP) + " " + path + place + " -o " + mine), 0);
        ASSERT_EQ(Shell(std::string(LP_SNAP) + remote + place + " -o " + theirs, &said), 0) << said;
        // The pictures are compared as files, byte for byte. That works because the same program
        // writes both, so equal pixels give equal files.
        EXPECT_TRUE(Bytes(mine) == Bytes(theirs));
    }
    // A compressed one is decoded from remote reads: the same picture as of the local one.
    ASSERT_EQ(std::system(("gzip -k " + path).c_str()), 0);
    {
        // The names differ from those above, so a picture left over from the plain file cannot
        // stand in for one that was not written.
        const std::string mine = dir.File("gz-mine.png"), theirs = dir.File("gz-theirs.png");
        std::string said;
        ASSERT_EQ(Shell(std::string(LP_SNAP) + " " + path + ".gz --pos 200001 -o " + mine), 0);
        ASSERT_EQ(Shell(std::string(LP_SNAP) + " testhost:" + path + ".gz --ssh-config " +
                            server->config() + " --pos 200001 -o " + theirs,
                        &said),
                  0)
            << said;
        EXPECT_TRUE(Bytes(mine) == Bytes(theirs));
    }
    // The viewer lands on the same line by a search and by a time.
    for (const char* asked : {" --search ERROR", " --time 10:30:00"}) {
        SCOPED_TRACE(asked);
        const std::string mine = dir.File("view-mine.png"), theirs = dir.File("view-theirs.png");
        std::string said;
        ASSERT_EQ(
            Shell(std::string(LP_VIEW) + " --size 600x300 --snapshot " + mine + " " + path + asked),
            0);
        ASSERT_EQ(
            Shell(std::string(LP_VIEW) + " --size 600x300 --snapshot " + theirs + remote + asked,
                  &said),
            0)
            << said;
        // The page's rows (below the menu and the tabs, above the status line) are the same.
        const std::string page = Rows(mine, 70, 250);
        // Rows gives an empty string for a picture it cannot read, and two unreadable pictures
        // would otherwise pass as equal.
        ASSERT_FALSE(page.empty());
        EXPECT_TRUE(page == Rows(theirs, 70, 250));
        // And they are not the first page: the place was gone to.
        const std::string start = dir.File("view-start.png");
        ASSERT_EQ(Shell(std::string(LP_VIEW) + " --size 600x300 --snapshot " + start + " " + path),
                  0);
        // Without this, a viewer that ignored the search or the time in both runs would show the
        // first page twice and pass.
        EXPECT_FALSE(page == Rows(start, 70, 250));
    }
    // A host key that known_hosts does not hold: refused, and said, unless taken on purpose.
    server->ForgetHostKeys();
    std::string said;
    // The status has to be exactly 1, an orderly refusal. A crash would give -1 from Shell and
    // fail here.
    EXPECT_EQ(Shell(std::string(LP_SNAP) + remote + " -o " + dir.File("no.png"), &said), 1);
    EXPECT_NE(said.find("not in known_hosts"), std::string::npos) << said;
    EXPECT_NE(said.find("SHA256:"), std::string::npos) << said;
    EXPECT_EQ(
        Shell(std::string(LP_SNAP) + remote + " --accept-new-host-key -o " + dir.File("yes.png"),
              &said),
        0)
        << said;
}

} // namespace
