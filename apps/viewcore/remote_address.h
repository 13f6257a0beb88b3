// Where a file on another machine is: scp's `[user@]host:path` (when no local file has that
// name; `./host:path` stays local), or `ssh://[user@]host[:port]/path`.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lp {

struct RemoteAddress {
    std::string user; // empty: the connection's configured or own user
    std::string host; // a name or an alias of the ssh configuration, or an address
    int port = 0;     // 0: the configured port, else 22
    std::string path; // on the host; relative to the login folder unless it begins with '/'
    // "user@host:path", as the title and the status name it.
    std::string Text() const;
};

// The hosts a user has reached or named, to offer: the `Host` names of the ssh configuration
// at `config` (not patterns), then the names of `knownHosts` (not hashed ones; [host]:port as
// host), each once, in that order.
std::vector<std::string> OfferedHosts(const std::string& config, const std::string& knownHosts);

// The address `text` names, or none for a local file name: a name that a local file has, one
// with a '/' before its first ':' (./host:path), or one without a host or a path.
std::optional<RemoteAddress> ParseRemoteAddress(const std::string& text);

} // namespace lp
