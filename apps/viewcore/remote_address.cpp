#include "remote_address.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>

namespace lp {

namespace {

// A host as an address names it: letters, digits, '.', '-' and '_', or an IPv6 address in
// brackets; never empty, never an option.
bool PlainHost(const std::string& host) {
    if (host.empty() || host[0] == '-') return false;
    for (const char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

// "user@host", "host", "[::1]" into the address; false when it names no host.
bool ReadUserHost(std::string text, RemoteAddress& address) {
    // The last '@' splits, so a user name may itself hold one: "a@b@host" gives user "a@b" and
    // host "host".
    if (const size_t at = text.rfind('@'); at != std::string::npos) {
        address.user = text.substr(0, at);
        text = text.substr(at + 1);
        if (address.user.empty()) return false;
    }
    // The host is kept without its brackets; Text() puts them back when it sees a ':' in it.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
        address.host = text.substr(1, text.size() - 2);
        return address.host.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
    }
    address.host = text;
    return PlainHost(text);
}

} // namespace

std::string RemoteAddress::Text() const {
    const std::string who = (user.empty() ? "" : user + "@") +
                            (host.find(':') != std::string::npos ? "[" + host + "]" : host);
    if (port == 0) return who + ":" + path;
    return "ssh://" + who + ":" + std::to_string(port) + (path.starts_with('/') ? "" : "/") + path;
}

std::optional<RemoteAddress> ParseRemoteAddress(const std::string& text) {
    RemoteAddress address;
    constexpr const char* kScheme = "ssh://";
    if (text.rfind(kScheme, 0) == 0) {
        // ssh://[user@]host[:port]/path: the path after the first '/' past the host, kept
        // absolute.
        const std::string rest = text.substr(6);
        const size_t slash = rest.find('/');
        if (slash == std::string::npos || slash + 1 >= rest.size()) return std::nullopt;
        std::string authority = rest.substr(0, slash);
        address.path = rest.substr(slash);
        const size_t close = authority.rfind(']');
        const size_t colon = authority.rfind(':');
        // A colon inside the brackets belongs to the address: in "[::1]" the last one is at 2,
        // before the ']' at 4, so no port is read; in "[::1]:22" it is at 5.
        if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
            const std::string port = authority.substr(colon + 1);
            authority.resize(colon);
            // At most five digits, so that stoi can neither throw nor overflow before the range is
            // checked.
            if (port.empty() || port.size() > 5 ||
                port.find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            address.port = std::stoi(port);
            if (address.port < 1 || address.port > 65535) return std::nullopt;
        }
        if (!ReadUserHost(authority, address)) return std::nullopt;
        return address;
    }
    // scp's form: a local file of that name is the file.
    struct stat st {};
    if (::stat(text.c_str(), &st) == 0) return std::nullopt;
    size_t colon = std::string::npos;
    if (!text.empty() && text[0] == '[') {
        // [ipv6]:path, or user@[ipv6]:path.
        const size_t close = text.find("]:");
        if (close == std::string::npos) return std::nullopt;
        colon = close + 1;
    } else {
        const size_t at = text.find('@');
        const size_t bracket = at == std::string::npos ? std::string::npos : text.find('[', at);
        // With no '@', at + 1 wraps to 0 while bracket is npos, so the two differ and the plain
        // search for ':' is taken.
        if (bracket == at + 1) {
            const size_t close = text.find("]:", bracket);
            if (close == std::string::npos) return std::nullopt;
            colon = close + 1;
        } else {
            colon = text.find(':');
        }
    }
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return std::nullopt;
    // A '/' before the ':' makes a local name (./host:path, /tmp/a:b), as scp takes it.
    if (text.find('/') < colon) return std::nullopt;
    if (!ReadUserHost(text.substr(0, colon), address)) return std::nullopt;
    address.path = text.substr(colon + 1);
    return address;
}

std::vector<std::string> OfferedHosts(const std::string& config, const std::string& knownHosts) {
    std::vector<std::string> hosts;
    const auto offer = [&](const std::string& host) {
        if (host.empty() || host.find_first_of("*?!") != std::string::npos) return;
        if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
    };
    // A file that cannot be opened yields no lines, and so adds no hosts.
    std::ifstream in(config);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (strcasecmp(key.c_str(), "Host") != 0) continue;
        for (std::string host; words >> host;) offer(host);
    }
    std::ifstream known(knownHosts);
    for (std::string line; std::getline(known, line);) {
        if (line.empty() || line[0] == '#' || line[0] == '|' || line[0] == '@') continue;
        std::istringstream names(line.substr(0, line.find(' ')));
        for (std::string name; std::getline(names, name, ',');) {
            // "[h]:2222" has its ']' at 2, so one character is taken from 1: "h".
            if (name.size() > 2 && name[0] == '[') name = name.substr(1, name.find(']') - 1);
            offer(name);
        }
    }
    return hosts;
}

} // namespace lp
