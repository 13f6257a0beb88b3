// A file on another machine as a source, read where it lies over SFTP: no copy of the whole.
// The pages read are kept in an unlinked private file as large as the remote file, which the
// engine relates; it is a made file (w16SetFileMaker): a read of a page that is not there
// fetches it, with the pages after it (the read ahead), and the least lately used pages go
// once more than the budget is kept, their blocks punched out.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "remote_address.h"
#include "source.h"
#include "ssh_connection.h"

namespace lp {

struct RemoteLimits {
    uint64_t pageBytes = 64 * 1024;
    uint64_t keptBytes = uint64_t(64) << 20; // the pages kept, at most about
    uint64_t aheadBytes = 256 * 1024;        // what a fetch of a page reads in all
};

// How long a read of a remote file made on the calling thread waits for the host: once that
// is over, the read fails ("still waiting for web1") while its pages are still fetched, kept
// for the next read; a look at the file's size is made aside and told at the next look. For
// the window's thread, which no host may hold up. 0 (the default): as long as it takes.
void SetRemotePatience(std::chrono::milliseconds patience);
std::chrono::milliseconds RemotePatience();

// The calling thread's patience set for as long as it lasts, then the one before.
class RemotePatienceScope {
  public:
    explicit RemotePatienceScope(std::chrono::milliseconds patience) : before_(RemotePatience()) {
        SetRemotePatience(patience);
    }
    ~RemotePatienceScope() { SetRemotePatience(before_); }
    RemotePatienceScope(const RemotePatienceScope&) = delete;
    RemotePatienceScope& operator=(const RemotePatienceScope&) = delete;

  private:
    std::chrono::milliseconds before_;
};

// The files a remote glob names (web1:/var/log/syslog*: a pattern of fnmatch in the last part
// of the path, matched against the folder's files on the host), in the order of their names;
// the address itself when its path holds no pattern. None, with the reason in `error`, when
// the host cannot be reached or no file matches.
std::optional<std::vector<RemoteAddress>>
ExpandRemoteGlob(const RemoteAddress& address, const SshOptions& options, std::string* error);

// The remote file at the address, over the connection to its host (made now, or the one made
// already); null, with the reason in `error` (the host's, the file's, or the private file's).
std::shared_ptr<Source> OpenRemoteSource(const RemoteAddress& address, const SshOptions& options,
                                         std::string* error, RemoteLimits limits = {});

} // namespace lp
