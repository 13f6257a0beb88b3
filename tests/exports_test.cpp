/*
 * Checks the two shared libraries against their export lists, from the outside and then loaded.
 * The first test compares the names nm reports as defined with the names in the list. The second
 * opens both libraries at once and requires the address found by ordinal, the one found by name
 * and the one dlsym gives to be the same for each listed entry. It then calls a few entries
 * through those addresses, and closes the libraries last, because the closing checks expect
 * lookups to fail afterwards.
 */
#include <cstdio>
#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "w16.h"

namespace {

// Name and ordinal of every line of an export list.
std::map<std::string, int> ReadExportList(const char* path) {
    std::map<std::string, int> exports;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string name;
        int ordinal;
        // A line that lacks a name or a number, such as a blank or comment line, is skipped. A
        // name listed twice keeps its last ordinal.
        if (words >> name >> ordinal) exports[name] = ordinal;
    }
    return exports;
}

std::set<std::string> DefinedDynamicSymbols(const char* library) {
    std::set<std::string> names;
    std::string cmd = std::string("nm -D --defined-only ") + library;
    FILE* p = popen(cmd.c_str(), "r");
    char line[512];
    // If popen fails, p is null, the loop does not run and the result is an empty set.
    while (p && fgets(line, sizeof line, p)) {
        std::istringstream words(line);
        std::string address, type, name;
        if (words >> address >> type >> name) names.insert(name);
    }
    if (p) pclose(p);
    return names;
}

struct Library {
    const char* module;
    const char* path;
    const char* list;
};
const Library kLibraries[] = {{"LINEPANE", LINEPANE_SO, LINEPANE_EXPORTS},
                              {"PEERLINK", PEERLINK_SO, PEERLINK_EXPORTS}};

} // namespace

TEST(Exports, EachLibraryDefinesExactlyTheNamesOfItsList) {
    for (const Library& lib : kLibraries) {
        std::set<std::string> listed;
        for (auto& [name, ordinal] : ReadExportList(lib.list)) listed.insert(name);
        // A list file that cannot be opened reads as an empty map, so without this check it would
        // match a library for which nm gave nothing.
        EXPECT_FALSE(listed.empty());
        EXPECT_EQ(DefinedDynamicSymbols(lib.path), listed) << lib.path;
    }
}

TEST(Exports, BothLibrariesLoadedTogetherBindTheirOwnEntriesByNameAndOrdinal) {
    void* handles[2];
    for (int i = 0; i < 2; ++i) {
        // RTLD_LOCAL keeps one library's symbols out of the other's lookups. Both are open before
        // the first lookup below, so entries that share a name or an ordinal could be mixed up if
        // the module were ignored.
        handles[i] = dlopen(kLibraries[i].path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handles[i], nullptr) << dlerror();
    }
    for (int i = 0; i < 2; ++i) {
        for (auto& [name, ordinal] : ReadExportList(kLibraries[i].list)) {
            void* byName = dlsym(handles[i], name.c_str());
            EXPECT_NE(byName, nullptr) << name;
            EXPECT_EQ(w16GetProcAddress(kLibraries[i].module, uint16_t(ordinal)), byName)
                << kLibraries[i].module << " ordinal " << ordinal;
            EXPECT_EQ(w16GetProcAddressByName(kLibraries[i].module, name.c_str()), byName);
        }
    }
    void* linepaneMain = w16GetProcAddress("LINEPANE", 1);
    void* peerlinkMain = w16GetProcAddress("PEERLINK", 1);
    EXPECT_NE(linepaneMain, peerlinkMain);
    using Entry = int16_t (*)(uint16_t, uint16_t, uint16_t, const char*);
    EXPECT_EQ(reinterpret_cast<Entry>(linepaneMain)(1, 1, 0, ""), 1);
    EXPECT_EQ(reinterpret_cast<Entry>(peerlinkMain)(1, 1, 0, ""), 1);
    // An ordinal absent from the module gives null, not a neighbouring entry.
    EXPECT_EQ(w16GetProcAddress("LINEPANE", 999), nullptr);
    // Ordinal 33 of LINEPANE and 11 of PEERLINK are the empty start-up entry.
    using Stub = int16_t (*)();
    EXPECT_EQ(reinterpret_cast<Stub>(w16GetProcAddress("LINEPANE", 33))(), 0);
    EXPECT_EQ(reinterpret_cast<Stub>(w16GetProcAddress("PEERLINK", 11))(), 0);

    for (void* h : handles) dlclose(h);
    EXPECT_EQ(w16GetProcAddress("LINEPANE", 1), nullptr) << "unloading runs WEP and unregisters";
    EXPECT_EQ(w16GetProcAddress("PEERLINK", 1), nullptr);
}
