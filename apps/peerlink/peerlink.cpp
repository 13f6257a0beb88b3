// peerlink: the Network DDE shares of this machine, its node, domain and servers, through the
// exports of PEERLINK. Results print plainly or, with --json, as JSON; failures exit nonzero
// with the status and its text.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "host_strings.h"
#include "peerlink.h"
#include "vbhost.h"
#include "w16.h"
#include "w16_far_mapping.h"
#include "w16_utf8.h"

namespace {

bool g_json = false;

// VBGETSERVERNAMES gives each server a slot of 16 characters: the name and spaces.
constexpr size_t kServerSlot = 16;

using lp::TakeHostString;

// The length of the UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t Utf8Length(const std::string& s, size_t i) {
    uint32_t cp = 0;
    const int n =
        w16Utf8Next(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i, &cp);
    return n > 0 ? size_t(n) : 0;
}

// A JSON string. Bytes that are not UTF-8 come as \u00XX, the code point of the same number,
// so that strict decoders take every name.
std::string Json(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = Utf8Length(s, i);
        char buf[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F || n == 0) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.append(s, i, n);
            i += n;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

// A name on a line of its own: backslashes and control bytes come escaped, so that a name with
// a line end in it cannot pass for two names.
std::string Plain(const std::string& s) {
    std::string out;
    for (const char byte : s) {
        const auto c = static_cast<unsigned char>(byte);
        char buf[8];
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string Trimmed(const char* field, size_t width) {
    std::string s(field, width);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Texts of the network services' statuses, which the share service has no text for.
std::string NetworkText(uint16_t status) {
    switch (status) {
    case NERR_MORE_DATA:
        return "More servers are registered than one list holds (at most 50).";
    case NERR_BUF_TOO_SMALL:
        return "The buffer is too small for the reply.";
    case NERR_INVALID_LEVEL:
        return "The information level is not valid.";
    default:
        return "";
    }
}

int Fail(uint16_t status) {
    std::string text = NetworkText(status);
    if (text.empty()) text = TakeHostString(VBNDDEERROR(status));
    std::string store = w16ShareStoreError();
    if (g_json) {
        // "store" only where the store itself failed.
        std::printf("{\"status\": %u, \"text\": %s%s}\n", status, Json(text).c_str(),
                    store.empty() ? "" : (", \"store\": " + Json(store)).c_str());
    } else {
        std::fprintf(stderr, "peerlink: status %u: %s\n", status,
                     text.empty() ? "(no text for this status)" : text.c_str());
        if (!store.empty()) std::fprintf(stderr, "peerlink: share store %s\n", store.c_str());
    }
    // An exit code is 8 bits: statuses beyond them exit 1, the status is in the message.
    return status == 0 || status > 255 ? 1 : status;
}

void PrintList(const char* key, const std::vector<std::string>& items) {
    if (g_json) {
        std::string out = std::string("{\"") + key + "\": [";
        for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + Json(items[i]);
        std::printf("%s]}\n", out.c_str());
    } else {
        for (const std::string& s : items) std::printf("%s\n", Plain(s).c_str());
    }
}

void PrintValue(const char* key, const std::string& value) {
    if (g_json) {
        std::printf("{\"%s\": %s}\n", key, Json(value).c_str());
    } else {
        std::printf("%s\n", Plain(value).c_str());
    }
}

// The status of the node-name service, asked again, when the library gave no name.
uint16_t NodeNameStatus() {
    char buffer[16] = {};
    w16::FarMapping far(buffer, sizeof buffer);
    return NDdeGetNodeName(far, sizeof buffer);
}

// The status of the workstation service, asked again, when the library gave no domain.
uint16_t DomainStatus() {
    WorkstationInfo0 record{};
    uint16_t needed = 0;
    w16::FarMapping recordFar(&record, sizeof record), neededFar(&needed, 2);
    return NetWkstaGetInfo(0, 0, recordFar, sizeof record, neededFar);
}

// The status of the server list, asked again as the library asks, when it gave no names.
uint16_t ServersStatus(const std::string& domain) {
    std::vector<char> block(800);
    uint16_t count = 0, total = 0;
    w16::FarMapping blockFar(block.data(), uint32_t(block.size())), countFar(&count, 2),
        totalFar(&total, 2), domainFar(domain.c_str(), uint32_t(domain.size() + 1));
    return NetServerEnum2(0, 0, blockFar, uint16_t(block.size()), countFar, totalFar, 0xFFFFFFFFu,
                          domainFar);
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Network DDE shares of this machine (store: " + std::string(w16ShareStorePath()) +
                 ")"};
    app.add_flag("--json", g_json, "print results as JSON (also after the subcommand)");
    app.require_subcommand(1);
    app.fallthrough();
    std::string name, domain, text1, text2, text3, counted1, counted2, addServer, removeServer,
        setDomain;
    int32_t value1 = 0, value2 = 0;
    int code = 0;
    auto* list = app.add_subcommand("list", "the names of all shares");
    auto* show = app.add_subcommand("show", "one share's fields");
    show->add_option("name", name)->required();
    auto* set = app.add_subcommand("set", "create a share, or replace it wholesale");
    set->add_option("name", name)->required();
    set->add_option("--text1", text1, "the first text (a reader sees at most 256 bytes)");
    set->add_option("--text2", text2, "the second text");
    set->add_option("--text3", text3, "the third text");
    set->add_option("--counted1", counted1, "the first byte string (a reader sees at most 15)");
    set->add_option("--counted2", counted2, "the second byte string");
    set->add_option("--value1", value1, "the first value, a signed 32-bit integer");
    set->add_option("--value2", value2, "the second value, a signed 32-bit integer");
    auto* del = app.add_subcommand("delete", "delete a share");
    del->add_option("name", name)->required();
    auto* node = app.add_subcommand("node", "this machine's node name");
    auto* dom = app.add_subcommand("domain", "the workstation's domain");
    dom->add_option("--set", setDomain, "make this the workstation's domain");
    auto* servers = app.add_subcommand("servers", "the servers of a domain");
    servers->add_option("domain", domain)->required();
    servers->add_option("--add", addServer, "register a server for the domain");
    servers->add_option("--remove", removeServer, "remove a server of the domain");
    auto* status = app.add_subcommand("status", "the text of a status code");
    std::string codeText;
    status->add_option("code", codeText, "a status from 0 to 65535")->required();
    // A word that is no command, said as such (the parser would ask for a subcommand).
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.empty() || word[0] == '-') continue;
        const auto commands = app.get_subcommands([](const CLI::App*) { return true; });
        if (std::none_of(commands.begin(), commands.end(),
                         [&](const CLI::App* c) { return c->check_name(word); })) {
            std::fprintf(stderr,
                         "peerlink: \"%s\" is not a command: list, show, set, delete, node, "
                         "domain, servers or status\n(peerlink --help says more)\n",
                         word.c_str());
            return 2;
        }
        break;
    }
    if (int rc = lp::ParseCommandLine(app, argc, argv); rc >= 0) return rc;
    if (*status) {
        const char* end = codeText.data() + codeText.size();
        const auto [at, ec] = std::from_chars(codeText.data(), end, code);
        // A negative number is one, out of range; anything else is no number.
        const bool negative = codeText.size() > 1 && codeText[0] == '-' &&
                              codeText.find_first_not_of("0123456789", 1) == std::string::npos;
        if (negative) {
            std::fprintf(stderr, "peerlink: status %s is out of range: 0 to 65535\n",
                         codeText.c_str());
            return 2;
        }
        if (ec != std::errc() || at != end || codeText[0] == '-') {
            std::fprintf(stderr, "peerlink: status wants a number, not \"%s\"\n", codeText.c_str());
            return 2;
        }
        if (code > 65535) {
            std::fprintf(stderr, "peerlink: status %s is too large: at most 65535\n",
                         codeText.c_str());
            return 2;
        }
    }

    if (*list) {
        uint16_t lb = w16CreateWindow("ListBox", 1, 1);
        uint16_t st = VBSHAREENUM(lb);
        std::vector<std::string> names;
        for (int i = 0; i < w16ListBoxCount(lb); ++i) names.push_back(w16ListBoxItem(lb, i));
        w16DestroyWindow(lb);
        // The names delivered come first, even when the status says not all of them came.
        PrintList("shares", names);
        if (st) return Fail(st);
    } else if (*show) {
        ShareDetails details{};
        if (uint16_t st = VBSHAREGETINFO(name.c_str(), &details)) return Fail(st);
        const int32_t v1 = details.Value1, v2 = details.Value2;
        const std::string fields[5] = {Trimmed(details.Text1, sizeof details.Text1),
                                       Trimmed(details.Text2, sizeof details.Text2),
                                       Trimmed(details.Text3, sizeof details.Text3),
                                       Trimmed(details.Counted1, sizeof details.Counted1),
                                       Trimmed(details.Counted2, sizeof details.Counted2)};
        if (g_json) {
            std::printf("{\"name\": %s, \"text1\": %s, \"text2\": %s, \"text3\": %s, "
                        "\"counted1\": %s, \"counted2\": %s, \"value1\": %d, \"value2\": %d}\n",
                        Json(name).c_str(), Json(fields[0]).c_str(), Json(fields[1]).c_str(),
                        Json(fields[2]).c_str(), Json(fields[3]).c_str(), Json(fields[4]).c_str(),
                        v1, v2);
        } else {
            std::printf("name: %s\ntext1: %s\ntext2: %s\ntext3: %s\ncounted1: %s\ncounted2: %s\n"
                        "value1: %d\nvalue2: %d\n",
                        Plain(name).c_str(), Plain(fields[0]).c_str(), Plain(fields[1]).c_str(),
                        Plain(fields[2]).c_str(), Plain(fields[3]).c_str(),
                        Plain(fields[4]).c_str(), v1, v2);
        }
    } else if (*set) {
        if (uint16_t st = VBSHAREUPDATE(name.c_str(), text1.c_str(), text2.c_str(), text3.c_str(),
                                        counted1.c_str(), counted2.c_str(), uint32_t(value1),
                                        uint32_t(value2)))
            return Fail(st);
        if (g_json) std::printf("{\"set\": %s}\n", Json(name).c_str());
    } else if (*del) {
        if (uint16_t st = VBSHAREDEL(name.c_str())) return Fail(st);
        if (g_json) std::printf("{\"deleted\": %s}\n", Json(name).c_str());
    } else if (*node) {
        std::string n = TakeHostString(VBGETNODENAME());
        if (n.empty()) return Fail(NodeNameStatus());
        PrintValue("node", n);
    } else if (*dom) {
        if (dom->get_option("--set")->count() > 0 && setDomain.empty()) {
            std::fprintf(stderr, "peerlink: domain --set wants a domain name\n");
            return 2;
        }
        if (!setDomain.empty())
            if (uint16_t st = w16SetDomain(setDomain.c_str())) return Fail(st);
        std::string d = TakeHostString(VBGETDOMAINNAME());
        if (d.empty()) return Fail(DomainStatus());
        PrintValue("domain", d);
    } else if (*servers) {
        if (!addServer.empty())
            if (uint16_t st = w16AddServer(domain.c_str(), addServer.c_str())) return Fail(st);
        if (!removeServer.empty())
            if (uint16_t st = w16RemoveServer(domain.c_str(), removeServer.c_str()))
                return Fail(st);
        const std::string all = TakeHostString(VBGETSERVERNAMES(domain.c_str()));
        // No names: none registered, or a failure that the library does not tell apart.
        if (all.empty())
            if (uint16_t st = ServersStatus(domain)) return Fail(st);
        std::vector<std::string> names;
        for (size_t at = 0; at + kServerSlot <= all.size(); at += kServerSlot)
            names.push_back(Trimmed(&all[at], kServerSlot));
        PrintList("servers", names);
    } else if (*status) {
        std::string text = TakeHostString(VBNDDEERROR(uint16_t(code)));
        if (text.empty()) text = NetworkText(uint16_t(code));
        // The service has texts for its own statuses only; JSON keeps the empty text.
        if (text.empty() && !g_json) text = "(no text for status " + std::to_string(code) + ")";
        PrintValue("text", text);
    }
    return 0;
}
