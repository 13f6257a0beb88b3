// Saving highlights onto every kind of thing a name can stand for: only regular files are
// written, links are kept, modes are kept, and nothing else is touched.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "view_fixture.h"

using namespace lptest;

namespace {

// One row of the table. `prepare` runs before the save and `check` after it, both in the process
// that saves, so they see the same user and process id.
struct Target {
    const char* name;
    // Prepares the folder and returns the name to save to.
    std::function<std::string(const std::string& folder)> prepare;
    // What must hold afterwards: "" or what went wrong.
    std::function<std::string(const std::string& folder, const std::string& saved)> check;
};

// Uses lstat, so a symbolic link is judged itself and not the file it names. The mask drops the
// type bits for the comparison, but the message prints the whole value in decimal: a regular file
// with mode 0600 shows as 33152.
std::string Mode(const std::string& path, mode_t want) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return path + " is gone";
    return (st.st_mode & 07777) == want ? "" : path + " has mode " + std::to_string(st.st_mode);
}
// Also lstat: with stat, a link that had been kept would report the type of its target and never
// S_IFLNK.
bool Is(const std::string& path, mode_t type) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}
// Returns "" on success, so several checks can be joined with + and each failure still shows.
std::string Holds(const std::string& path, const std::string& bytes) {
    return ReadAll(path) == bytes ? "" : path + " does not hold what it should";
}
void Put(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, mode);
    // A failed open ends here as well: write on descriptor -1 returns -1, which never equals the
    // size.
    if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
    close(fd);
    // The umask may have removed bits from the mode given to open, and a file that already existed
    // kept its own, so the mode is set again.
    chmod(path.c_str(), mode);
}
int FolderEntries(const std::string& folder) {
    return int(std::distance(std::filesystem::directory_iterator(folder),
                             std::filesystem::directory_iterator()));
}

const std::string kOld = "old bytes";

// Several rows depend on permission bits, which root bypasses, so the table has to run through
// AsUnprivilegedUser.
std::vector<Target> Targets() {
    return {
        {"a new file", [](auto& f) { return f + "/h.hl"; },
         [](auto& f, auto& saved) { return Holds(f + "/h.hl", saved) + Mode(f + "/h.hl", 0644); }},
        {"an owner-only file keeps its mode",
         [](auto& f) {
             Put(f + "/h.hl", kOld, 0600);
             return f + "/h.hl";
         },
         [](auto& f, auto& saved) { return Holds(f + "/h.hl", saved) + Mode(f + "/h.hl", 0600); }},
        {"a symbolic link stays a link and its file is written",
         [](auto& f) {
             Put(f + "/real.hl", kOld);
             // The target is relative and resolves against the folder that holds the link.
             symlink("real.hl", (f + "/h.hl").c_str());
             return f + "/h.hl";
         },
         [](auto& f, auto& saved) {
             return std::string(Is(f + "/h.hl", S_IFLNK) ? "" : "the link was replaced") +
                    Holds(f + "/real.hl", saved);
         }},
        {"a link to a file not yet there creates that file",
         [](auto& f) {
             symlink("later.hl", (f + "/h.hl").c_str());
             return f + "/h.hl";
         },
         [](auto& f, auto& saved) {
             return std::string(Is(f + "/h.hl", S_IFLNK) ? "" : "the link was replaced") +
                    Holds(f + "/later.hl", saved);
         }},
        {"a hard link stays linked",
         [](auto& f) {
             Put(f + "/h.hl", kOld);
             link((f + "/h.hl").c_str(), (f + "/other.hl").c_str());
             return f + "/h.hl";
         },
         [](auto& f, auto& saved) {
             // Both names must show the new bytes. Writing a new file and renaming it over h.hl
             // would leave the old bytes under other.hl.
             return Holds(f + "/h.hl", saved) + Holds(f + "/other.hl", saved);
         }},
        {"a read-only file is left alone",
         [](auto& f) {
             // Put can still write here, because the mode given to open binds later opens and not
             // the descriptor that creates the file.
             Put(f + "/h.hl", kOld, 0444);
             return f + "/h.hl";
         },
         [](auto& f, auto&) { return Holds(f + "/h.hl", kOld) + Mode(f + "/h.hl", 0444); }},
        {"a folder gets nothing",
         [](auto& f) {
             mkdir((f + "/h.hl").c_str(), 0755);
             return f + "/h.hl";
         },
         [](auto& f, auto&) {
             return Is(f + "/h.hl", S_IFDIR) && FolderEntries(f + "/h.hl") == 0
                        ? ""
                        : "the folder changed";
         }},
        {"a FIFO gets nothing",
         [](auto& f) {
             mkfifo((f + "/h.hl").c_str(), 0644);
             return f + "/h.hl";
         },
         [](auto& f, auto&) { return Is(f + "/h.hl", S_IFIFO) ? "" : "the FIFO was replaced"; }},
        {"a character device gets nothing", [](auto&) { return std::string("/dev/null"); },
         [](auto&, auto&) { return Is("/dev/null", S_IFCHR) ? "" : "/dev/null was replaced"; }},
        {"a link planted at the old temporary name harms nothing",
         [](auto& f) {
             Put(f + "/victim", kOld);
             // getpid runs when the row is prepared, inside the process that saves, so the planted
             // name carries that process's id. Writing through the link would change `victim`.
             symlink("victim", (f + "/h.hl." + std::to_string(getpid()) + ".tmp").c_str());
             return f + "/h.hl";
         },
         [](auto& f, auto& saved) {
             return Holds(f + "/h.hl", saved) + Holds(f + "/victim", kOld);
         }},
        {"a writable file in a read-only folder is written in place",
         [](auto& f) {
             Put(f + "/h.hl", kOld);
             // Without write permission on the folder no entry can be added or renamed, so only
             // writing into the existing file can succeed.
             chmod(f.c_str(), 0555);
             return f + "/h.hl";
         },
         [](auto& f, auto& saved) {
             std::string result = Holds(f + "/h.hl", saved);
             // Gives the folder its write permission back, so that its contents can be removed
             // later.
             chmod(f.c_str(), 0755);
             return result;
         }},
        {"a name of 250 characters", [](auto& f) { return f + "/" + std::string(250, 'n'); },
         [](auto& f, auto& saved) { return Holds(f + "/" + std::string(250, 'n'), saved); }},
    };
}

// Runs `body` as an unprivileged user: in a child process that drops root when the tests run
// as root, so that permissions count. Returns what went wrong.
std::string AsUnprivilegedUser(const std::string& folder,
                               const std::function<std::string()>& body) {
    if (geteuid() != 0) return body();
    const uid_t nobody = 65534;
    // Done while still root, since the child must be able to create its row folders in here.
    if (chown(folder.c_str(), nobody, nobody) != 0) return "cannot hand the folder over";
    int pipe_[2];
    if (pipe(pipe_) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_[0]);
        std::string result =
            setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0
                ? body()
                : "cannot drop root";
        if (write(pipe_[1], result.data(), result.size()) < 0) _exit(2);
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // program.
        _exit(0);
    }
    // The parent must close its own write end, or the read loop would never see the end of the
    // pipe.
    close(pipe_[1]);
    std::string result;
    char buffer[4096];
    // Reads to the end before waitpid: a result larger than the pipe holds would block the child
    // while the parent waited for it.
    for (ssize_t n; (n = read(pipe_[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, size_t(n));
    close(pipe_[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A crash in the child could otherwise look like success, because an empty result means that
    // nothing went wrong.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result += "the child failed";
    return result;
}

} // namespace

class SaveTargets : public ViewTest {};

TEST_F(SaveTargets, OnlyRegularFilesAreWrittenAndWhatANameStandsForIsKept) {
    ASSERT_EQ(Relate("a KEY line\r\n", 20, 2), 12);
    uint32_t array = vbArrayCreate(1, 1);
    uint32_t keyword = vbStringCreate("KEY", 3);
    linepane::HighlightEntry e{0, 1, 0x00FF00, 0, keyword, 0};
    std::memcpy(vbArrayElement(array, 1), &e, sizeof e);
    STOREHIGHLIGHTS(hwnd, array);
    SAVEHIGHLIGHTS(hwnd, dir.File("reference.hl").c_str());
    // The bytes of one ordinary save; rows that expect a written file compare theirs with these.
    const std::string saved = ReadAll(dir.File("reference.hl"));
    ASSERT_EQ(saved.size(), 2 + sizeof(HighlightEntry) + 2 + 4);

    // The unprivileged user needs search permission on the parent folder to reach `root`.
    chmod(dir.File("").c_str(), 0755);
    const std::string root = dir.File("targets");
    mkdir(root.c_str(), 0755);
    const std::string failures = AsUnprivilegedUser(root, [&] {
        // Fixes the mask, so the 0644 expected of a new file does not depend on the caller's
        // setting.
        umask(022);
        std::string all;
        int row = 0;
        for (const Target& t : Targets()) {
            const std::string folder = root + "/" + std::to_string(row++);
            mkdir(folder.c_str(), 0755);
            const std::string name = t.prepare(folder);
            // Counted after `prepare`, so files and links that the row planted are not taken for
            // leftovers.
            const int before = FolderEntries(folder);
            SAVEHIGHLIGHTS(hwnd, name.c_str());
            std::string wrong = t.check(folder, saved);
            // A new file or nothing: no temporary file stays behind.
            if (FolderEntries(folder) > before + 1) wrong += " a temporary file was left";
            // Failures are gathered as text because an EXPECT that fails in the child would not be
            // counted in the parent.
            if (!wrong.empty()) all += std::string(t.name) + ": " + wrong + "\n";
        }
        return all;
    });
    EXPECT_EQ(failures, "");
    vbStringFree(keyword);
    vbArrayFree(array);
}
