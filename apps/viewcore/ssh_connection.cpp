#include "ssh_connection.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <map>
#include <poll.h>
#include <span>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace lp {

struct SshConnection::Handles {
    ssh_session session = nullptr;
    ssh_callbacks_struct callbacks{}; // the session's for as long as it lasts
    sftp_session sftp = nullptr;
    std::map<int, sftp_file> files; // the files open, by handle
    ~Handles() {
        for (auto& [handle, file] : files) sftp_close(file);
        if (sftp) sftp_free(sftp);
        if (session) {
            ssh_disconnect(session);
            ssh_free(session);
        }
    }
};

namespace {

// The connections made, by user, host, port and configuration: one serves a host's files.
std::mutex& g_connectionsLock = *new std::mutex;
std::map<std::string, std::weak_ptr<SshConnection>>& g_connections =
    *new std::map<std::string, std::weak_ptr<SshConnection>>;

// The passphrase of an encrypted key, from the owner's question, into libssh's buffer.
int AskPassphrase(const char* prompt, char* buffer, size_t length, int, int, void* userdata) {
    const auto& ask = *static_cast<const SshOptions*>(userdata);
    std::optional<std::string> secret = ask.askSecret(prompt ? prompt : "Passphrase");
    if (!secret || secret->size() + 1 > length) {
        if (secret) explicit_bzero(secret->data(), secret->size());
        return -1;
    }
    std::memcpy(buffer, secret->c_str(), secret->size() + 1);
    explicit_bzero(secret->data(), secret->size());
    return 0;
}

std::string SessionError(ssh_session session) {
    const char* text = ssh_get_error(session);
    return text && *text ? text : "the connection failed";
}

std::string SftpError(sftp_session sftp, ssh_session session) {
    switch (sftp_get_error(sftp)) {
    case SSH_FX_NO_SUCH_FILE:
        return "No such file or directory";
    case SSH_FX_PERMISSION_DENIED:
        return "Permission denied";
    case SSH_FX_NO_CONNECTION:
    case SSH_FX_CONNECTION_LOST:
        return "connection lost";
    default:
        return SessionError(session);
    }
}

} // namespace

SshConnection::SshConnection(RemoteAddress address, SshOptions options)
    : handles_(std::make_unique<Handles>()), address_(std::move(address)),
      options_(std::move(options)) {
    // A reconnect asks nobody: its owner may be gone.
    options_.askHostKey = nullptr;
    options_.askSecret = nullptr;
    options_.acceptNewHostKey = false;
}

SshConnection::~SshConnection() = default;

std::shared_ptr<SshConnection> SshConnection::Open(const RemoteAddress& address,
                                                   const SshOptions& options, std::string* error) {
    const std::string key = address.user + "@" + address.host + ":" + std::to_string(address.port) +
                            " " + options.config;
    std::lock_guard hold(g_connectionsLock);
    if (auto made = g_connections[key].lock()) return made;
    std::shared_ptr<SshConnection> connection(new SshConnection(address, options));
    if (const std::string why = connection->Connect(address, options); !why.empty()) {
        if (error) *error = address.host + ": " + why;
        return nullptr;
    }
    g_connections[key] = connection;
    return connection;
}

std::string SshConnection::Connect(const RemoteAddress& address, const SshOptions& options) {
    host_ = address.host;
    ssh_session session = ssh_new();
    if (!session) return "no memory for the connection";
    handles_->session = session;
    ssh_options_set(session, SSH_OPTIONS_HOST, address.host.c_str());
    // The configuration given takes the place of ~/.ssh/config, as ssh -F does; what the
    // address says comes over it.
    if (!options.config.empty()) {
        if (::access(options.config.c_str(), R_OK) != 0)
            return "cannot read " + options.config + ": " + std::strerror(errno);
        if (ssh_options_parse_config(session, options.config.c_str()) != 0)
            return "cannot read the ssh configuration " + options.config;
        const bool no = false;
        ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    } else if (ssh_options_parse_config(session, nullptr) != 0) {
        return "cannot read the ssh configuration";
    }
    if (!address.user.empty()) ssh_options_set(session, SSH_OPTIONS_USER, address.user.c_str());
    if (address.port != 0) {
        const unsigned port = unsigned(address.port);
        ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    }
    const long timeout = 15; // seconds for the connection and each answer
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
    // Requests are small and each waits for its answer: Nagle's wait for the ACK of the one
    // before (and the peer's delayed ACK) cost 40 ms a command.
    const int nodelay = 1;
    ssh_options_set(session, SSH_OPTIONS_NODELAY, &nodelay);
    if (ssh_connect(session) != SSH_OK) return SessionError(session);
    if (std::string why = CheckHostKey(options); !why.empty()) return why;
    // The agent and the keys the configuration names, or the default ones; an encrypted key's
    // passphrase, and then a password, asked for where the owner asks.
    ssh_callbacks_struct& callbacks = handles_->callbacks;
    callbacks.userdata = const_cast<SshOptions*>(&options);
    callbacks.auth_function = AskPassphrase;
    ssh_callbacks_init(&callbacks);
    if (options.askSecret) ssh_set_callbacks(session, &callbacks);
    bool in = ssh_userauth_none(session, nullptr) == SSH_AUTH_SUCCESS ||
              ssh_userauth_publickey_auto(session, nullptr, nullptr) == SSH_AUTH_SUCCESS;
    const unsigned methods = unsigned(ssh_userauth_list(session, nullptr));
    if (!in && options.askSecret && (methods & SSH_AUTH_METHOD_PASSWORD) != 0) {
        char* user = nullptr;
        ssh_options_get(session, SSH_OPTIONS_USER, &user);
        std::optional<std::string> password =
            options.askSecret("Password for " + std::string(user ? user : "") + "@" + host_);
        ssh_string_free_char(user);
        if (password) {
            in = ssh_userauth_password(session, nullptr, password->c_str()) == SSH_AUTH_SUCCESS;
            explicit_bzero(password->data(), password->size());
        }
    }
    // The options asked through are the caller's: nothing asks once the login is over.
    callbacks.auth_function = nullptr;
    callbacks.userdata = nullptr;
    if (!in) return "the host took none of the keys offered (Permission denied (publickey))";
    sftp_session sftp = sftp_new(session);
    if (!sftp) return SessionError(session);
    handles_->sftp = sftp;
    if (sftp_init(sftp) != SSH_OK) return "the host offers no SFTP: " + SessionError(session);
    return {};
}

std::string SshConnection::CheckHostKey(const SshOptions& options) {
    ssh_session session = handles_->session;
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK) return SessionError(session);
    unsigned char* hash = nullptr;
    size_t length = 0;
    const int hashed = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length);
    ssh_key_free(key);
    if (hashed != 0) return "cannot take the host key's fingerprint";
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    const std::string fingerprint = text ? text : "";
    ssh_string_free_char(text);
    switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
        return {};
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
        // Never taken: it may be another machine in the host's place.
        return "THE HOST KEY HAS CHANGED (now " + fingerprint +
               "): someone may be in the middle, or the host was set up again. The key in "
               "known_hosts is kept; remove it there if the change is known to be right";
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND: {
        const bool taken = options.acceptNewHostKey ||
                           (options.askHostKey && options.askHostKey(host_, fingerprint));
        if (!taken)
            return "the host key " + fingerprint +
                   " is not in known_hosts and was not accepted (--accept-new-host-key takes it)";
        if (ssh_session_update_known_hosts(session) != SSH_OK)
            return "cannot add the host key to known_hosts: " + SessionError(session);
        return {};
    }
    case SSH_KNOWN_HOSTS_ERROR:
        break;
    }
    return "cannot check the host key: " + SessionError(session);
}

bool SshConnection::Lost() const {
    if (!handles_->session || !ssh_is_connected(handles_->session)) return true;
    const int error = handles_->sftp ? sftp_get_error(handles_->sftp) : SSH_FX_NO_CONNECTION;
    return error == SSH_FX_NO_CONNECTION || error == SSH_FX_CONNECTION_LOST ||
           ssh_get_error_code(handles_->session) == SSH_FATAL;
}

bool SshConnection::Reconnect() {
    const auto now = std::chrono::steady_clock::now();
    if (now < retryAt_) return false;
    handles_ = std::make_unique<Handles>();
    ++sessions_;
    std::string why = Connect(address_, options_);
    for (auto it = paths_.begin(); why.empty() && it != paths_.end(); ++it) {
        sftp_file file = sftp_open(handles_->sftp, it->second.c_str(), O_RDONLY, 0);
        if (file)
            handles_->files[it->first] = file;
        else
            why = SftpError(handles_->sftp, handles_->session);
    }
    if (why.empty()) {
        lost_ = false;
        failures_ = 0;
        return true;
    }
    ++failures_;
    // 0.5 s after the first failure, doubling up to 10 s.
    retryAt_ = now + std::min<std::chrono::milliseconds>(
                         std::chrono::milliseconds(int64_t(250) << std::min(failures_, 6)),
                         std::chrono::seconds(10));
    return false;
}

namespace {

bool Failed(const ReadResult& result) {
    return result.failed();
}
bool Failed(const std::optional<RemoteStat>& result) {
    return !result;
}
bool Failed(int handle) {
    return handle == 0;
}
bool Failed(const std::optional<std::vector<std::string>>& names) {
    return !names;
}

} // namespace

std::string SshConnection::LostText() const {
    return host_ + ": connection lost, reconnecting";
}

std::string SshConnection::FileError(const std::string& path) const {
    return host_ + ":" + path + ": " + SftpError(handles_->sftp, handles_->session);
}

template <class Call> auto SshConnection::Retried(Call&& call, std::string* error) {
    using Result = decltype(call());
    for (int attempt = 0;; ++attempt) {
        if (lost_ && !Reconnect()) {
            // While the host cannot be reached a call fails at once, and says so.
            if (error) *error = LostText();
            if constexpr (std::is_same_v<Result, ReadResult>)
                return ReadResult{0, LostText()};
            else
                return Result{};
        }
        roundTrips_.fetch_add(1, std::memory_order_relaxed);
        Result result = call();
        if (attempt > 0 || !Failed(result) || !Lost()) return result;
        lost_ = true; // lost under the call: made again once, after a reconnect
    }
}

std::optional<RemoteStat> SshConnection::Stat(const std::string& path, std::string* error) {
    std::lock_guard hold(lock_);
    return Retried(
        [&]() -> std::optional<RemoteStat> {
            sftp_attributes attributes = sftp_stat(handles_->sftp, path.c_str());
            if (!attributes) {
                if (error) *error = FileError(path);
                return std::nullopt;
            }
            RemoteStat stat;
            stat.size = attributes->size;
            stat.modified = int64_t(attributes->mtime);
            stat.regular = attributes->type == SSH_FILEXFER_TYPE_REGULAR;
            sftp_attributes_free(attributes);
            return stat;
        },
        error);
}

std::optional<std::vector<std::string>> SshConnection::List(const std::string& dir,
                                                            std::string* error) {
    std::lock_guard hold(lock_);
    return Retried(
        [&]() -> std::optional<std::vector<std::string>> {
            sftp_dir folder = sftp_opendir(handles_->sftp, dir.c_str());
            if (!folder) {
                if (error) *error = FileError(dir);
                return std::nullopt;
            }
            std::vector<std::string> names;
            while (sftp_attributes entry = sftp_readdir(handles_->sftp, folder)) {
                if (entry->type == SSH_FILEXFER_TYPE_REGULAR && entry->name)
                    names.push_back(entry->name);
                sftp_attributes_free(entry);
            }
            sftp_closedir(folder);
            return names;
        },
        error);
}

int SshConnection::OpenFile(const std::string& path, std::string* error) {
    std::lock_guard hold(lock_);
    return Retried(
        [&] {
            sftp_file file = sftp_open(handles_->sftp, path.c_str(), O_RDONLY, 0);
            if (!file) {
                if (error) *error = FileError(path);
                return 0;
            }
            const int handle = nextFile_++;
            handles_->files[handle] = file;
            paths_[handle] = path;
            return handle;
        },
        error);
}

void SshConnection::CloseFile(int handle) {
    std::lock_guard hold(lock_);
    paths_.erase(handle);
    const auto it = handles_->files.find(handle);
    if (it == handles_->files.end()) return;
    sftp_close(it->second);
    handles_->files.erase(it);
}

ReadResult SshConnection::Read(int handle, uint64_t offset, char* buffer, size_t n) {
    std::lock_guard hold(lock_);
    return Retried(
        [&] {
            const auto it = handles_->files.find(handle);
            if (it == handles_->files.end()) return ReadResult{0, host_ + ": the file is not open"};
            return ReadOpen(it->second, offset, buffer, n);
        },
        nullptr);
}

ReadResult SshConnection::Read(int handle, std::span<ReadPiece> pieces) {
    std::lock_guard hold(lock_);
    return Retried(
        [&] {
            for (ReadPiece& piece : pieces) piece.result = {};
            const auto it = handles_->files.find(handle);
            if (it == handles_->files.end()) return ReadResult{0, host_ + ": the file is not open"};
            ReadPieces(it->second, pieces);
            ReadResult all;
            for (const ReadPiece& piece : pieces) {
                all.bytes += piece.result.bytes;
                if (all.error.empty()) all.error = piece.result.error;
            }
            return all;
        },
        nullptr);
}

ReadResult SshConnection::ReadNamed(const std::string& path, uint64_t offset, char* buffer,
                                    size_t n) {
    std::lock_guard hold(lock_);
    return Retried(
        [&] {
            sftp_file file = sftp_open(handles_->sftp, path.c_str(), O_RDONLY, 0);
            if (!file) return ReadResult{0, FileError(path)};
            const ReadResult result = ReadOpen(file, offset, buffer, n);
            sftp_close(file);
            return result;
        },
        nullptr);
}

ReadResult SshConnection::ReadOpen(void* opened, uint64_t offset, char* buffer, size_t n) {
    ReadPiece piece{offset, buffer, n, {}};
    ReadPieces(opened, std::span(&piece, 1));
    return piece.result;
}

void SshConnection::ReadPieces(void* opened, std::span<ReadPiece> pieces) {
    auto* file = static_cast<sftp_file>(opened);
    // Requests of 32 KB, 16 in flight over all the pieces: each answer taken asks for the
    // next, so the link is never idle for a round trip in the middle of a read (a window
    // taken whole and then asked again moved 0.7 of what ssh cat moves over 20 ms), and
    // pieces that fit the window together cost one round trip.
    constexpr size_t kRequest = 32 * 1024, kInFlight = 16;
    struct Request {
        uint32_t id;
        size_t piece, length;
    };
    std::deque<Request> requests;
    std::vector<bool> ended(pieces.size(), false); // at the file's end, or failed
    size_t asking = 0, asked = 0, answered = 0;    // the piece asked for, and its bytes asked
    const auto ask = [&] {
        while (requests.size() < kInFlight && asking < pieces.size()) {
            ReadPiece& piece = pieces[asking];
            if (asked >= piece.n || ended[asking]) {
                ++asking;
                asked = 0;
                continue;
            }
            if (asked == 0 && sftp_seek64(file, piece.offset) != 0) {
                piece.result.error = host_ + ": " + SftpError(handles_->sftp, handles_->session);
                ended[asking] = true;
                continue;
            }
            const uint32_t length = uint32_t(std::min(kRequest, piece.n - asked));
            const int id = sftp_async_read_begin(file, length);
            if (id < 0) {
                piece.result.error = host_ + ": " + SftpError(handles_->sftp, handles_->session);
                ended[asking] = true;
                continue;
            }
            requests.push_back({uint32_t(id), asking, length});
            asked += length;
        }
    };
    ask();
    std::vector<char> spare(kRequest);
    bool lost = false;
    while (!requests.empty()) {
        const Request request = requests.front();
        requests.pop_front();
        ReadPiece& piece = pieces[request.piece];
        // The answers to a piece past its end are taken and let go.
        char* into = ended[request.piece] ? spare.data() : piece.buffer + piece.result.bytes;
        const int got = sftp_async_read(file, into, uint32_t(request.length), request.id);
        if (got < 0) {
            if (!ended[request.piece])
                piece.result.error = host_ + ": " + SftpError(handles_->sftp, handles_->session);
            ended[request.piece] = true;
            lost = Lost();
            if (lost) break; // no answer comes: the rest fail with it
            continue;
        }
        if (ended[request.piece]) continue;
        piece.result.bytes += size_t(got);
        if (size_t(got) < request.length) ended[request.piece] = true; // the end of the file
        ask();
        // A window's worth of answers is about a round trip's: another wait, if more come.
        if (++answered % kInFlight == 0 && !requests.empty())
            roundTrips_.fetch_add(1, std::memory_order_relaxed);
    }
    for (ReadPiece& piece : pieces) {
        // A read cut short by a connection that went is no end of the file.
        if (piece.result.bytes < piece.n && piece.result.error.empty() && (lost || Lost()))
            piece.result.error = LostText();
    }
}

int SshConnection::Exec(const std::string& command,
                        const std::function<bool(const char*, size_t)>& out, std::string* error,
                        const std::atomic<bool>* stop) {
    ssh_channel channel = nullptr;
    uint64_t session = 0; // the session the channel is of: a reconnect frees it with its own
    {
        std::lock_guard hold(lock_);
        session = sessions_;
        if (lost_ && !Reconnect()) {
            if (error) *error = LostText();
            return -1;
        }
        commands_.fetch_add(1, std::memory_order_relaxed);
        channel = ssh_channel_new(handles_->session);
        if (!channel || ssh_channel_open_session(channel) != SSH_OK ||
            ssh_channel_request_exec(channel, command.c_str()) != SSH_OK) {
            if (error) *error = host_ + ": " + SessionError(handles_->session);
            if (channel) ssh_channel_free(channel);
            return -1;
        }
    }
    // Read what has come a piece at a time, never waiting under the lock: pages are read
    // meanwhile, and a command that writes little (a count) holds up no read. With nothing
    // there, the socket is watched for a while without the lock (another call may take what
    // comes and keep it for the channel: the watch is short).
    std::vector<char> buffer(64 * 1024);
    char spare[4096];
    bool wanted = true, failed = false;
    for (;;) {
        int n = 0, socket = -1;
        {
            std::lock_guard hold(lock_);
            if (sessions_ != session) {
                failed = true; // lost, and made again by another call
                break;
            }
            if (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel)) break;
            n = ssh_channel_read_nonblocking(channel, buffer.data(), uint32_t(buffer.size()), 0);
            // What it says on its error output is read and let go, so that it never waits, and
            // so that the end is seen: a channel is not at its end while its error output holds
            // bytes, though its output is (a command that wrote an error and ended).
            if (n <= 0)
                while (ssh_channel_read_nonblocking(channel, spare, sizeof spare, 1) > 0) {
                }
            socket = ssh_get_fd(handles_->session);
        }
        if (n == SSH_ERROR) {
            failed = true;
            break;
        }
        if (n == SSH_EOF) break;
        if (n == 0 && socket >= 0) {
            pollfd watch{socket, POLLIN, 0};
            ::poll(&watch, 1, 5);
        }
        if (n > 0 && !(wanted = out(buffer.data(), size_t(n)))) break;
        if (stop && stop->load(std::memory_order_relaxed)) {
            wanted = false;
            break;
        }
    }
    std::lock_guard hold(lock_);
    if (sessions_ != session) {
        if (error) *error = LostText();
        return -1;
    }
    int status = -1;
    if (!failed && wanted) {
        ssh_channel_send_eof(channel);
        status = ssh_channel_get_exit_status(channel);
    }
    if (failed && error) *error = host_ + ": " + SessionError(handles_->session);
    if (!wanted && error) *error = "stopped";
    ssh_channel_close(channel);
    ssh_channel_free(channel);
    return failed || !wanted ? -1 : status;
}

} // namespace lp
