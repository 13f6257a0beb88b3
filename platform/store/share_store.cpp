#include "share_store.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "w16.h"

namespace w16::store {
namespace {

constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 15000;
// The write-ahead log: checkpointed without waiting from 1,000 pages on (SQLite's default), and
// checkpointed and cut back to nothing from 4,000 pages (16 MB) on, waiting for readers, so that
// readers that never pause cannot make it grow without bound.
constexpr int kWalCheckpointPages = 1000;
constexpr int kWalLimitPages = 4000;
constexpr const char* kWalSizeLimit = "PRAGMA journal_size_limit = 4194304";
constexpr off_t kWalSizeLimitBytes = 4194304;

const char* const kSchema = R"(
CREATE TABLE IF NOT EXISTS shares (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  text1 TEXT NOT NULL, text2 TEXT NOT NULL, text3 TEXT NOT NULL,
  counted1 BLOB NOT NULL, counted1_length INTEGER NOT NULL,
  counted2 BLOB NOT NULL, counted2_length INTEGER NOT NULL,
  value1 INTEGER NOT NULL, value2 INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS servers (
  domain TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE,
  PRIMARY KEY (domain, name));
)";

struct Connection {
    sqlite3* db = nullptr;
    pid_t pid = 0;
    std::string path;
    std::map<std::string, sqlite3_stmt*> statements;
    bool batch = false;    // a transaction that groups several changes is open
    bool readOnly = false; // this process may only read the store

    void Close() {
        for (auto& [sql, st] : statements) sqlite3_finalize(st);
        statements.clear();
        if (db) sqlite3_close(db);
        db = nullptr;
    }
};
Connection& g_conn = *new Connection;
std::string& g_error = *new std::string;

// The names the store's users know it by, as the library or program that uses it set them.
struct Settings {
    bool set = false;
    std::string storeVariable, folder, nodeVariable;
};
Settings& g_settings = *new Settings;

// The value of a set environment variable named by a setting, or null.
const char* Variable(const std::string& name) {
    if (name.empty()) return nullptr;
    const char* value = std::getenv(name.c_str());
    return value && *value ? value : nullptr;
}

int g_lastRc = SQLITE_OK; // the result code of the store's last failure

uint16_t Fail(int rc, const std::string& why) {
    g_lastRc = rc;
    g_error = g_conn.path + ": " + why;
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT ? NDDE_SHARE_DATA_CORRUPTED
                                                       : NDDE_REGISTRY_ERROR;
}

uint16_t FailDb(int rc) {
    return Fail(rc, g_conn.db ? sqlite3_errmsg(g_conn.db) : sqlite3_errstr(rc));
}

// The URI that opens the file at `path` as one that does not change while it is read.
std::string ImmutableUri(const std::string& path) {
    std::string uri = "file:";
    for (const char byte : path) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '?' || c == '#' || c == '%' || c < 0x21 || c > 0x7E) {
            static const char* const kHex = "0123456789ABCDEF";
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        } else {
            uri += char(c);
        }
    }
    return uri + "?immutable=1";
}

// What a file that is not a regular one is, in words.
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The store's folder: the default one under the data folder is made, owner-only (with the
// data folder itself under HOME, as a new account lacks it); a folder that an explicit path
// names must exist.
uint16_t EnsureFolder(const std::string& path) {
    const std::string folder = FolderOf(path);
    if (IsFolder(folder)) return 0;
    if (!Variable(g_settings.storeVariable)) {
        // The data folder and its parents are made as needed, owner-only: a new account lacks
        // ~/.local/share, and $XDG_DATA_HOME may name a folder not made yet.
        std::vector<std::string> missing;
        for (std::string at = FolderOf(folder); !at.empty() && at != "/" && !IsFolder(at);
             at = FolderOf(at))
            missing.push_back(at);
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) ::mkdir(it->c_str(), 0700);
        if (::mkdir(folder.c_str(), 0700) == 0 || IsFolder(folder)) return 0;
        return Fail(SQLITE_CANTOPEN,
                    "cannot create the folder " + folder + ": " + std::strerror(errno));
    }
    return Fail(SQLITE_CANTOPEN, "the folder " + folder + " does not exist");
}

int WalHook(void*, sqlite3* db, const char* name, int pages) {
    if (pages >= kWalLimitPages)
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    else if (pages >= kWalCheckpointPages)
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

uint16_t Exec(const char* sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(g_conn.db, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return 0;
    std::string why = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return Fail(rc, why);
}

// Opens the store once per process (a connection is not carried over a fork; a batch of the
// parent is not the child's).
uint16_t Open() {
    const std::string path = Path();
    if (g_conn.db && g_conn.pid == getpid() && g_conn.path == path) return 0;
    if (g_conn.db && g_conn.pid == getpid()) g_conn.Close();
    g_conn = Connection{};
    g_conn.path = path;
    g_conn.pid = getpid();
    if (path.empty())
        return Fail(SQLITE_CANTOPEN,
                    g_settings.set ? "no store path (set " + g_settings.storeVariable + " or HOME)"
                                   : std::string("no share store is configured"));
    if (uint16_t status = EnsureFolder(path)) return status;
    // Only a regular file is a store: SQLite would call anything else a disk I/O error.
    struct stat file;
    if (::stat(path.c_str(), &file) == 0 && !S_ISREG(file.st_mode))
        return Fail(SQLITE_CANTOPEN,
                    std::string("is ") + KindOf(file.st_mode) + ", not a store file");
    // Created owner-only before SQLite sees it; an existing file is left as it is. A store this
    // process may only read (its mode, its folder's, a read-only mount) is opened for reading.
    int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    const bool readOnly = fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM) &&
                          ::access(path.c_str(), R_OK) == 0;
    if (fd < 0 && !readOnly)
        return Fail(SQLITE_CANTOPEN, std::string("cannot create: ") + std::strerror(errno));
    if (fd >= 0) ::close(fd);
    g_conn.readOnly = readOnly;
    // Read, a store in WAL mode needs its shared-memory file, which a reader that may not
    // write cannot make: without a writer (no log beside it), the file is read as it stands.
    const bool asItStands = readOnly && ::access((path + "-wal").c_str(), F_OK) != 0;
    int rc = asItStands ? sqlite3_open_v2(ImmutableUri(path).c_str(), &g_conn.db,
                                          SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr)
                        : sqlite3_open_v2(path.c_str(), &g_conn.db,
                                          readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE,
                                          nullptr);
    if (rc != SQLITE_OK) {
        uint16_t status = FailDb(rc);
        g_conn.Close();
        return status;
    }
    sqlite3_busy_timeout(g_conn.db, kBusyTimeoutMs);
    uint16_t status = readOnly ? 0 : Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    if (status == 0 && !readOnly) status = Exec(kWalSizeLimit);
    if (!readOnly) sqlite3_wal_hook(g_conn.db, WalHook, nullptr);
    // A log left long (writers killed while readers held it, a loaded machine on which the
    // checkpoints lost their races) is checkpointed and cut back by the next writer to open it.
    struct stat log;
    if (status == 0 && !readOnly && ::stat((path + "-wal").c_str(), &log) == 0 &&
        log.st_size > kWalSizeLimitBytes)
        sqlite3_wal_checkpoint_v2(g_conn.db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (status == 0) {
        sqlite3_stmt* st = nullptr;
        int version = -1;
        rc = sqlite3_prepare_v2(g_conn.db, "PRAGMA user_version", -1, &st, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) version = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        if (version < 0) {
            status = FailDb(rc);
        } else if (version > kSchemaVersion) {
            status = Fail(SQLITE_ERROR,
                          "written by a newer version (schema " + std::to_string(version) + ")");
        } else if (version < kSchemaVersion && readOnly) {
            status = Fail(SQLITE_READONLY, "holds no shares yet and may only be read");
        } else if (version < kSchemaVersion) {
            status = Exec("BEGIN IMMEDIATE");
            if (status == 0) status = Exec(kSchema);
            if (status == 0) status = Exec("PRAGMA user_version = 1; COMMIT");
            if (status != 0) sqlite3_exec(g_conn.db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    if (status != 0) g_conn.Close();
    return status;
}

// A cached statement, reset and with its bindings cleared.
sqlite3_stmt* Statement(const std::string& sql) {
    sqlite3_stmt*& st = g_conn.statements[sql];
    if (!st && sqlite3_prepare_v2(g_conn.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        st = nullptr;
        return nullptr;
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return st;
}

void BindText(sqlite3_stmt* st, int i, const std::string& s) {
    sqlite3_bind_text(st, i, s.data(), int(s.size()), SQLITE_TRANSIENT);
}
void BindBlob(sqlite3_stmt* st, int i, const std::string& s) {
    sqlite3_bind_blob(st, i, s.data(), int(s.size()), SQLITE_TRANSIENT);
}
std::string ColumnText(sqlite3_stmt* st, int i) {
    const void* p = sqlite3_column_blob(st, i);
    return std::string(static_cast<const char*>(p ? p : ""), size_t(sqlite3_column_bytes(st, i)));
}

// Ends the open transaction without its changes.
void Rollback() {
    sqlite3_exec(g_conn.db, "ROLLBACK", nullptr, nullptr, nullptr);
    g_conn.batch = false;
}

// Runs one changing statement in a transaction of its own, or in the open batch; `changed`
// receives the rows.
uint16_t Change(const std::string& sql, const std::vector<std::string>& texts, int* changed,
                const Share* share = nullptr) {
    const bool inBatch = g_conn.batch && g_conn.db && g_conn.pid == getpid();
    if (!inBatch) {
        if (uint16_t s = Open()) return s;
        if (g_conn.readOnly) {
            Fail(SQLITE_READONLY, "may only be read by this user: nothing is changed");
            return NDDE_ACCESS_DENIED;
        }
        if (uint16_t s = Exec("BEGIN IMMEDIATE")) return s;
    }
    sqlite3_stmt* st = Statement(sql);
    if (!st) {
        uint16_t s = FailDb(sqlite3_errcode(g_conn.db));
        Rollback();
        return s;
    }
    int i = 1;
    for (const std::string& t : texts) BindText(st, i++, t);
    if (share) {
        BindText(st, i++, share->text1);
        BindText(st, i++, share->text2);
        BindText(st, i++, share->text3);
        BindBlob(st, i++, share->counted1);
        sqlite3_bind_int64(st, i++, int64_t(share->counted1.size()));
        BindBlob(st, i++, share->counted2);
        sqlite3_bind_int64(st, i++, int64_t(share->counted2.size()));
        sqlite3_bind_int64(st, i++, share->value1);
        sqlite3_bind_int64(st, i++, share->value2);
    }
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE && rc != SQLITE_CONSTRAINT) {
        uint16_t s = FailDb(rc);
        Rollback();
        return s;
    }
    *changed = rc == SQLITE_DONE ? sqlite3_changes(g_conn.db) : 0;
    if (inBatch) return 0;
    if (uint16_t s = Exec("COMMIT")) {
        Rollback();
        return s;
    }
    return 0;
}

// Runs a query, handing each row to `row`.
template <typename Row>
uint16_t Query(const std::string& sql, const std::vector<std::string>& texts, Row row) {
    if (uint16_t s = Open()) return s;
    sqlite3_stmt* st = Statement(sql);
    if (!st) return FailDb(sqlite3_errcode(g_conn.db));
    int i = 1;
    for (const std::string& t : texts) BindText(st, i++, t);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) row(st);
    sqlite3_reset(st);
    return rc == SQLITE_DONE ? 0 : FailDb(rc);
}

// Runs a whole store operation again, a few times, when it failed only because another program
// held the store in a way that the busy timeout does not wait for (a log being restarted, a
// journal mode being set). Inside a batch the write lock is held: nothing is retried there.
template <typename Operation> uint16_t Retrying(Operation operation) {
    uint16_t status = 0;
    for (int attempt = 0; attempt < 6; ++attempt) {
        g_lastRc = SQLITE_OK;
        status = operation();
        const int rc = g_lastRc & 0xFF;
        if (status == 0 || g_conn.batch ||
            (rc != SQLITE_BUSY && rc != SQLITE_LOCKED && rc != SQLITE_PROTOCOL))
            return status;
        ::usleep(useconds_t(5000) << attempt);
    }
    return status;
}

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

void Configure(const std::string& storeVariable, const std::string& folder,
               const std::string& nodeVariable) {
    Close();
    g_settings = Settings{true, storeVariable, folder, nodeVariable};
}

std::string Path() {
    if (!g_settings.set) return "";
    if (const char* p = Variable(g_settings.storeVariable)) return p;
    std::string base;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') {
        base = x;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/share";
    } else {
        return "";
    }
    return base + "/" + g_settings.folder + "/shares.db";
}

const std::string& LastError() {
    return g_error;
}

uint16_t BeginBatch() {
    if (g_conn.batch && g_conn.pid == getpid()) return NDDE_INVALID_PARAMETER;
    g_conn.batch = false;
    const uint16_t status = Retrying([] {
        if (uint16_t s = Open()) return s;
        if (g_conn.readOnly) {
            Fail(SQLITE_READONLY, "may only be read by this user: nothing is changed");
            return uint16_t(NDDE_ACCESS_DENIED);
        }
        return Exec("BEGIN IMMEDIATE");
    });
    if (status) return status;
    g_conn.batch = true;
    return 0;
}

uint16_t EndBatch(bool commit) {
    if (!g_conn.batch || !g_conn.db || g_conn.pid != getpid()) return NDDE_INVALID_PARAMETER;
    if (!commit) {
        Rollback();
        return 0;
    }
    g_conn.batch = false;
    if (uint16_t s = Exec("COMMIT")) {
        Rollback();
        return s;
    }
    return 0;
}

void Close() {
    if (!g_conn.db || g_conn.pid != getpid()) return;
    if (g_conn.batch) Rollback();
    g_conn.Close();
}

uint16_t Add(const Share& s) {
    int changed = 0;
    uint16_t status = Retrying([&] {
        return Change(
            "INSERT INTO shares (name, text1, text2, text3, counted1, counted1_length, counted2, "
            "counted2_length, value1, value2) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {s.name}, &changed, &s);
    });
    return status ? status : (changed ? 0 : NDDE_SHARE_ALREADY_EXIST);
}

uint16_t Delete(const std::string& name) {
    int changed = 0;
    uint16_t status =
        Retrying([&] { return Change("DELETE FROM shares WHERE name = ?", {name}, &changed); });
    return status ? status : (changed ? 0 : NDDE_SHARE_NOT_EXIST);
}

uint16_t Get(const std::string& name, Share* out) {
    bool found = false;
    uint16_t status = Retrying([&] {
        return Query(
            "SELECT name, text1, text2, text3, counted1, counted2, value1, value2 FROM shares "
            "WHERE name = ?",
            {name}, [&](sqlite3_stmt* st) {
                found = true;
                out->name = ColumnText(st, 0);
                out->text1 = ColumnText(st, 1);
                out->text2 = ColumnText(st, 2);
                out->text3 = ColumnText(st, 3);
                out->counted1 = ColumnText(st, 4);
                out->counted2 = ColumnText(st, 5);
                out->value1 = uint32_t(sqlite3_column_int64(st, 6));
                out->value2 = uint32_t(sqlite3_column_int64(st, 7));
            });
    });
    return status ? status : (found ? 0 : NDDE_SHARE_NOT_EXIST);
}

uint16_t Names(std::vector<std::string>* names) {
    return Retrying([&] {
        names->clear();
        return Query("SELECT name FROM shares ORDER BY id", {},
                     [&](sqlite3_stmt* st) { names->push_back(ColumnText(st, 0)); });
    });
}

uint16_t Domain(std::string* domain) {
    return Retrying([&] {
        *domain = "WORKGROUP";
        return Query("SELECT value FROM settings WHERE key = 'domain'", {},
                     [&](sqlite3_stmt* st) { *domain = ColumnText(st, 0); });
    });
}

uint16_t SetDomain(const std::string& domain) {
    int changed;
    return Retrying([&] {
        return Change("INSERT OR REPLACE INTO settings (key, value) VALUES ('domain', ?)", {domain},
                      &changed);
    });
}

uint16_t Servers(const std::string& domain, std::vector<std::string>* servers) {
    return Retrying([&] {
        servers->clear();
        return Query("SELECT name FROM servers WHERE domain = ? ORDER BY rowid", {domain},
                     [&](sqlite3_stmt* st) { servers->push_back(ColumnText(st, 0)); });
    });
}

uint16_t AddServer(const std::string& domain, const std::string& server) {
    int changed;
    return Retrying([&] {
        return Change("INSERT OR IGNORE INTO servers (domain, name) VALUES (?, ?)",
                      {domain, server}, &changed);
    });
}

uint16_t RemoveServer(const std::string& domain, const std::string& server) {
    int changed;
    return Retrying([&] {
        return Change("DELETE FROM servers WHERE domain = ? AND name = ?", {domain, server},
                      &changed);
    });
}

std::string NodeName() {
    std::string name;
    if (const char* n = Variable(g_settings.nodeVariable)) {
        name = n;
    } else {
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        name = host;
        name = name.substr(0, name.find('.'));
    }
    return Upper(name.substr(0, 15));
}

} // namespace w16::store
