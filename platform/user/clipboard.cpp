// The clipboard: one owner at a time; the blocks handed to it are its own until it is emptied.
#include <cstring>
#include <map>
#include <string>

#include "export_guard.h"
#include "fault_switch.h"
#include "w16.h"
#include "w16_test.h"

namespace {

// Keeps one global memory block per format in a map. Changes are made between OpenClipboard and
// CloseClipboard: emptying and setting fail while it is closed, whereas GetClipboardData reads at
// any time. Both kinds of change set a flag, by which CloseClipboard decides whether to call the
// hook.
w16::FaultSwitch g_failOpen;
uint16_t g_openedBy = 0;
bool g_open = false, g_changed = false;
uint16_t g_owner = 0;
// Made with new and never deleted, so that calls made while static objects are destroyed at exit
// still find it.
std::map<uint16_t, uint16_t>& g_data = *new std::map<uint16_t, uint16_t>; // format -> block
std::string& g_text = *new std::string;
W16ClipboardHook g_hook = nullptr;
void* g_hookUser = nullptr;

} // namespace

extern "C" {

int16_t OpenClipboard(uint16_t hwnd) {
    return w16::Guard<int16_t>(int16_t(0), [&]() -> int16_t {
        if (g_open || g_failOpen.Fires()) return 0;
        g_open = true;
        g_openedBy = hwnd;
        return 1;
    });
}

int16_t EmptyClipboard(void) {
    return w16::Guard<int16_t>(int16_t(0), [&]() -> int16_t {
        if (!g_open) return 0;
        for (auto& [format, block] : g_data) GlobalFree(block);
        g_data.clear();
        g_owner = g_openedBy;
        g_changed = true;
        return 1;
    });
}

uint16_t SetClipboardData(uint16_t format, uint16_t hMem) {
    return w16::Guard<uint16_t>(uint16_t(0), [&]() -> uint16_t {
        // A refused block is neither stored nor freed, so it stays with the caller.
        if (!g_open || hMem == 0 || GlobalSize(hMem) == 0) return 0;
        auto it = g_data.find(format);
        // Setting the handle that is stored already must not free it, as it is the block stored
        // again below.
        if (it != g_data.end() && it->second != hMem) GlobalFree(it->second);
        g_data[format] = hMem;
        g_changed = true;
        return hMem;
    });
}

uint16_t GetClipboardData(uint16_t format) {
    return w16::Guard<uint16_t>(uint16_t(0), [&]() -> uint16_t {
        auto it = g_data.find(format);
        return it == g_data.end() ? 0 : it->second;
    });
}

int16_t CloseClipboard(void) {
    return w16::Guard<int16_t>(int16_t(0), [&]() -> int16_t {
        if (!g_open) return 0;
        g_open = false;
        if (g_changed && g_hook) g_hook(g_hookUser);
        g_changed = false;
        return 1;
    });
}

// The copy in g_text outlives the unlocking, but the next call that finds text overwrites it.
const char* w16ClipboardText(void) {
    uint16_t h = GetClipboardData(CF_TEXT);
    if (!h) return nullptr;
    const char* p = static_cast<const char*>(GlobalLock(h));
    // The text ends at its first zero, or at the end of the block.
    g_text.assign(p, strnlen(p, GlobalSize(h)));
    GlobalUnlock(h);
    return g_text.c_str();
}

void w16SetClipboardHook(W16ClipboardHook hook, void* user) {
    g_hook = hook;
    g_hookUser = user;
}

void w16FailClipboardOpen(int n) {
    w16::Guard([&] { g_failOpen.Arm(n); });
}

} // extern "C"
