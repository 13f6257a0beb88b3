// Loaded modules register their export tables here so that a caller can bind an export by
// ordinal, as GetProcAddress does with an ordinal in place of a name.
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "export_guard.h"
#include "w16.h"

namespace {

// Keeps a process-wide list of modules, each a name with a table of exports, and finds an export's
// address by ordinal or by name. Registration copies the module name but stores only the table's
// pointer, so the table must outlive its entry. An unknown module or export gives null.
struct Module {
    std::string name;
    const W16Export* table;
    int count;
};

std::vector<Module>& Modules() {
    // Built on first use, because modules may register from constructor functions that run before
    // main.
    static auto& modules = *new std::vector<Module>;
    return modules;
}

bool SameName(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

const Module* FindModule(const char* name) {
    if (!name) return nullptr;
    for (const Module& m : Modules())
        if (SameName(m.name, name)) return &m;
    return nullptr;
}

} // namespace

extern "C" {

void w16RegisterModule(const char* module, const W16Export* table, int count) {
    w16::Guard([&] {
        // Removing an entry of the same name first keeps names unique, so a module registered
        // again is answered from its newest table.
        w16UnregisterModule(module);
        Modules().push_back(Module{module, table, count});
    });
}

void w16UnregisterModule(const char* module) {
    w16::Guard([&] {
        auto& modules = Modules();
        for (auto it = modules.begin(); it != modules.end(); ++it) {
            if (SameName(it->name, module)) {
                modules.erase(it);
                // The loop must end here, since erasing has invalidated the iterator.
                return;
            }
        }
    });
}

void* w16GetProcAddress(const char* module, uint16_t ordinal) {
    return w16::Guard<void*>(nullptr, [&]() -> void* {
        const Module* m = FindModule(module);
        if (!m) return nullptr;
        for (int i = 0; i < m->count; ++i)
            if (m->table[i].ordinal == ordinal) return m->table[i].address;
        return nullptr;
    });
}

void* w16GetProcAddressByName(const char* module, const char* name) {
    return w16::Guard<void*>(nullptr, [&]() -> void* {
        const Module* m = FindModule(module);
        if (!m || !name) return nullptr;
        // Export names must match in case, unlike module names.
        for (int i = 0; i < m->count; ++i)
            if (std::strcmp(m->table[i].name, name) == 0) return m->table[i].address;
        return nullptr;
    });
}

} // extern "C"
