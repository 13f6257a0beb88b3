// peerlink: the Network DDE shares of this machine, its node, domain and servers, through the
// exports of PEERLINK. Results print plainly or, with --json, as JSON; failures exit nonzero
// with the status and its text.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "peerlink.h"
#include "vbhost.h"
#include "w16.h"

namespace {

bool g_json = false;

std::string Take(uint32_t s) {
    std::string out(vbStringBytes(s), vbStringLength(s));
    vbStringFree(s);
    return out;
}

std::string Json(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string Trimmed(const char* field, size_t width) {
    std::string s(field, width);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

int Fail(uint16_t status) {
    std::string text = Take(VBNDDEERROR(status));
    std::string store = w16ShareStoreError();
    if (g_json) {
        std::printf("{\"status\": %u, \"text\": %s, \"store\": %s}\n", status, Json(text).c_str(),
                    Json(store).c_str());
    } else {
        std::fprintf(stderr, "peerlink: status %u: %s\n", status,
                     text.empty() ? "(no text for this status)" : text.c_str());
        if (!store.empty()) std::fprintf(stderr, "peerlink: share store %s\n", store.c_str());
    }
    return status ? status : 1;
}

void PrintList(const char* key, const std::vector<std::string>& items) {
    if (g_json) {
        std::string out = std::string("{\"") + key + "\": [";
        for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + Json(items[i]);
        std::printf("%s]}\n", out.c_str());
    } else {
        for (const std::string& s : items) std::printf("%s\n", s.c_str());
    }
}

void PrintValue(const char* key, const std::string& value) {
    if (g_json) {
        std::printf("{\"%s\": %s}\n", key, Json(value).c_str());
    } else {
        std::printf("%s\n", value.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Network DDE shares of this machine (store: " + std::string(w16ShareStorePath()) +
                 ")"};
    app.add_flag("--json", g_json, "print results as JSON");
    app.require_subcommand(1);
    std::string name, domain, text1, text2, text3, counted1, counted2, addServer, removeServer,
        setDomain;
    uint32_t value1 = 0, value2 = 0;
    int code = 0;
    auto* list = app.add_subcommand("list", "the names of all shares");
    auto* show = app.add_subcommand("show", "one share's fields");
    show->add_option("name", name)->required();
    auto* set = app.add_subcommand("set", "create a share, or replace it wholesale");
    set->add_option("name", name)->required();
    set->add_option("--text1", text1);
    set->add_option("--text2", text2);
    set->add_option("--text3", text3);
    set->add_option("--counted1", counted1);
    set->add_option("--counted2", counted2);
    set->add_option("--value1", value1);
    set->add_option("--value2", value2);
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
    status->add_option("code", code)->required()->check(CLI::Range(0, 65535));
    CLI11_PARSE(app, argc, argv);

    if (*list) {
        uint16_t lb = w16CreateWindow("ListBox", 1, 1);
        uint16_t st = VBSHAREENUM(lb);
        std::vector<std::string> names;
        for (int i = 0; i < w16ListBoxCount(lb); ++i) names.push_back(w16ListBoxItem(lb, i));
        w16DestroyWindow(lb);
        if (st) return Fail(st);
        PrintList("shares", names);
    } else if (*show) {
        char details[808];
        std::memset(details, 0, sizeof details);
        if (uint16_t st = VBSHAREGETINFO(name.c_str(), details)) return Fail(st);
        uint32_t v1, v2;
        std::memcpy(&v1, details + 784, 4);
        std::memcpy(&v2, details + 804, 4);
        const std::string fields[5] = {Trimmed(details, 256), Trimmed(details + 256, 256),
                                       Trimmed(details + 512, 256), Trimmed(details + 768, 15),
                                       Trimmed(details + 788, 15)};
        if (g_json) {
            std::printf("{\"name\": %s, \"text1\": %s, \"text2\": %s, \"text3\": %s, "
                        "\"counted1\": %s, \"counted2\": %s, \"value1\": %u, \"value2\": %u}\n",
                        Json(name).c_str(), Json(fields[0]).c_str(), Json(fields[1]).c_str(),
                        Json(fields[2]).c_str(), Json(fields[3]).c_str(), Json(fields[4]).c_str(),
                        v1, v2);
        } else {
            std::printf("name: %s\ntext1: %s\ntext2: %s\ntext3: %s\ncounted1: %s\ncounted2: %s\n"
                        "value1: %u\nvalue2: %u\n",
                        name.c_str(), fields[0].c_str(), fields[1].c_str(), fields[2].c_str(),
                        fields[3].c_str(), fields[4].c_str(), v1, v2);
        }
    } else if (*set) {
        if (uint16_t st = VBSHAREUPDATE(name.c_str(), text1.c_str(), text2.c_str(), text3.c_str(),
                                        counted1.c_str(), counted2.c_str(), value1, value2))
            return Fail(st);
        if (g_json) std::printf("{\"set\": %s}\n", Json(name).c_str());
    } else if (*del) {
        if (uint16_t st = VBSHAREDEL(name.c_str())) return Fail(st);
        if (g_json) std::printf("{\"deleted\": %s}\n", Json(name).c_str());
    } else if (*node) {
        std::string n = Take(VBGETNODENAME());
        if (n.empty()) return Fail(NDDE_INTERNAL_ERROR);
        PrintValue("node", n);
    } else if (*dom) {
        if (!setDomain.empty())
            if (uint16_t st = w16SetDomain(setDomain.c_str())) return Fail(st);
        std::string d = Take(VBGETDOMAINNAME());
        if (d.empty()) return Fail(NDDE_REGISTRY_ERROR);
        PrintValue("domain", d);
    } else if (*servers) {
        if (!addServer.empty())
            if (uint16_t st = w16AddServer(domain.c_str(), addServer.c_str())) return Fail(st);
        if (!removeServer.empty())
            if (uint16_t st = w16RemoveServer(domain.c_str(), removeServer.c_str()))
                return Fail(st);
        const std::string all = Take(VBGETSERVERNAMES(domain.c_str()));
        std::vector<std::string> names;
        for (size_t at = 0; at + 16 <= all.size(); at += 16) names.push_back(Trimmed(&all[at], 16));
        PrintList("servers", names);
    } else if (*status) {
        std::string text = Take(VBNDDEERROR(uint16_t(code)));
        PrintValue("text", text);
    }
    return 0;
}
