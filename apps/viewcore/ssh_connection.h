// A connection to another machine over SSH (libssh), made as the user's own ssh makes it: the
// ssh configuration (Host aliases, HostName, User, Port, IdentityFile, UserKnownHostsFile),
// ssh-agent and the default keys, and the host's key checked against known_hosts. Its SFTP
// channel reads files at a position. One connection serves every file of its host; its calls
// may come from any thread and are made one at a time. A connection lost is made again, not
// sooner than a backoff (0.5 s, doubling up to 10 s) allows, and its files opened again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "remote_address.h"
#include "source.h"

namespace lp {

struct SshOptions {
    // The ssh configuration to read, as ssh -F takes it; empty: ~/.ssh/config.
    std::string config;
    // A host key not in known_hosts is taken (and added there) without asking.
    bool acceptNewHostKey = false;
    // Asked when the host's key is not in known_hosts: the host and the key's SHA-256
    // fingerprint ("SHA256:..."); true takes the key. Without it such a key is refused.
    std::function<bool(const std::string& host, const std::string& fingerprint)> askHostKey;
    // Asked for a key's passphrase, or the user's password where the host takes one and no
    // key was taken: the prompt ("Passphrase for key ...", "Password for admin@web1"); none to
    // give up. What it gives is used for the login at once and then wiped: never kept, logged
    // or shown. Without it an encrypted key is passed over and no password is tried.
    std::function<std::optional<std::string>(const std::string& prompt)> askSecret;
};

// A remote file's status as SFTP gives it.
struct RemoteStat {
    uint64_t size = 0;
    int64_t modified = 0; // seconds since 1970
    bool regular = true;
};

class SshConnection final : public DataHost {
  public:
    // The connection to the address's host, made now (or the one already made with the same
    // user, host, port and configuration); null, with the reason in `error`.
    static std::shared_ptr<SshConnection> Open(const RemoteAddress& address,
                                               const SshOptions& options, std::string* error);
    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    // The waits for the host's SFTP answers so far (a round trip each: several requests in
    // flight are one), and the commands run, for the benchmarks.
    uint64_t RoundTrips() const { return roundTrips_.load(std::memory_order_relaxed); }
    uint64_t Commands() const { return commands_.load(std::memory_order_relaxed); }

    // The host as the status names it ("web1").
    const std::string& host() const override { return host_; }

    // The status of the file at `path`; none, with the reason in `error`.
    std::optional<RemoteStat> Stat(const std::string& path, std::string* error);
    // The names of the regular files in the folder at `dir`; none, with the reason in `error`.
    std::optional<std::vector<std::string>> List(const std::string& dir, std::string* error);
    // Opens the file at `path` for reading: a handle (> 0) that reads that file even after its
    // name is given to another (as a local descriptor does), or 0 with the reason in `error`.
    int OpenFile(const std::string& path, std::string* error);
    void CloseFile(int handle);
    // Reads [offset, offset + n) of an open file into `buffer`, with several requests in
    // flight: fewer bytes only at its end, or with the reason.
    ReadResult Read(int handle, uint64_t offset, char* buffer, size_t n);
    // Runs `command` on the host (its shell takes it), handing what it writes to `out` as it
    // comes until `out` returns false: its exit status, or -1 with the reason in `error`. The
    // connection serves reads between the pieces of its output.
    int Exec(const std::string& command, const std::function<bool(const char*, size_t)>& out,
             std::string* error, const std::atomic<bool>* stop = nullptr) override;
    // Several ranges of an open file read together, their requests in flight at once (ranges
    // that fit 512 KB cost one round trip): each piece's bytes and reason in its result; the
    // bytes of all, and the first reason.
    struct ReadPiece {
        uint64_t offset;
        char* buffer;
        size_t n;
        ReadResult result;
    };
    ReadResult Read(int handle, std::span<ReadPiece> pieces);
    // The same of the file that has the name now: opened, read and closed.
    ReadResult ReadNamed(const std::string& path, uint64_t offset, char* buffer, size_t n);

  private:
    struct Handles;
    SshConnection(RemoteAddress address, SshOptions options);
    // Connects, checks the host key and logs in: empty, or why it could not.
    std::string Connect(const RemoteAddress& address, const SshOptions& options);
    std::string CheckHostKey(const SshOptions& options);
    // After a lost connection: connects again (not sooner than the backoff allows) and opens
    // its files again; false while it cannot. Under the lock.
    bool Reconnect();
    // Whether the call that just failed lost the connection. Under the lock.
    bool Lost() const;
    // A call, made again once after a reconnect when the connection was lost under it; while
    // the host cannot be reached, a failure at once (the reason in `error`, or in the result).
    template <class Call> auto Retried(Call&& call, std::string* error);
    // "web1: connection lost, reconnecting"; "web1:PATH: " and SFTP's reason.
    std::string LostText() const;
    std::string FileError(const std::string& path) const;
    ReadResult ReadOpen(void* file, uint64_t offset, char* buffer, size_t n);
    void ReadPieces(void* file, std::span<ReadPiece> pieces);

    std::mutex lock_;
    std::unique_ptr<Handles> handles_;
    std::string host_;
    const RemoteAddress address_;
    SshOptions options_;               // to connect again: known keys only, nobody to ask
    std::map<int, std::string> paths_; // the open files' paths, to open them again
    int nextFile_ = 1;
    std::atomic<uint64_t> roundTrips_{0}, commands_{0};
    uint64_t sessions_ = 0; // sessions made again: the channels of the one before are gone
    bool lost_ = false;
    int failures_ = 0; // reconnects that failed in a row
    std::chrono::steady_clock::time_point retryAt_{};
};

} // namespace lp
