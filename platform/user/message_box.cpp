// Message boxes and beeps: handed to a provider that the calling program installs; the headless
// default records them and answers OK.
#include <string>

#include "export_guard.h"
#include "w16.h"

namespace {

// Counts each message box and beep, records the last box, then passes the call to the provider if
// one is installed. The record is written before the provider runs, so the query functions report
// a box already while its provider is still answering.
W16MessageBoxProvider g_boxProvider = nullptr;
void* g_boxUser = nullptr;
W16BeepProvider g_beepProvider = nullptr;
void* g_beepUser = nullptr;
int g_boxes = 0, g_beeps = 0, g_lastType = -1;
std::string& g_lastText = *new std::string;
std::string& g_lastCaption = *new std::string;

} // namespace

extern "C" {

int16_t MessageBox(uint16_t owner, const char* text, const char* caption, uint16_t type) {
    return w16::Guard<int16_t>(int16_t(0), [&]() -> int16_t {
        ++g_boxes;
        g_lastText = text ? text : "";
        g_lastCaption = caption ? caption : "Error";
        g_lastType = type;
        // The provider gets the recorded copies, so a null text or caption reaches it as an empty
        // text or "Error".
        if (g_boxProvider)
            return static_cast<int16_t>(
                g_boxProvider(owner, g_lastText.c_str(), g_lastCaption.c_str(), type, g_boxUser));
        return IDOK;
    });
}

void MessageBeep(uint16_t type) {
    w16::Guard([&] {
        ++g_beeps;
        if (g_beepProvider) g_beepProvider(type, g_beepUser);
    });
}

// A null provider brings back the default answer.
void w16SetMessageBoxProvider(W16MessageBoxProvider provider, void* user) {
    g_boxProvider = provider;
    g_boxUser = user;
}

void w16SetBeepProvider(W16BeepProvider provider, void* user) {
    g_beepProvider = provider;
    g_beepUser = user;
}

int w16MessageBoxCount(void) {
    return g_boxes;
}
const char* w16LastMessageBoxText(void) {
    // The count tells no box yet, null, from a box with an empty text.
    return g_boxes ? g_lastText.c_str() : nullptr;
}
const char* w16LastMessageBoxCaption(void) {
    return g_boxes ? g_lastCaption.c_str() : nullptr;
}
int w16LastMessageBoxType(void) {
    return g_lastType;
}
int w16BeepCount(void) {
    return g_beeps;
}

} // extern "C"
