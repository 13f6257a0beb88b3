/*
 * Key codes enter codes_ through Add, either one at a time from Qt's events or together from the
 * server's map. The filter looks up each X key event there, and for a press it takes it calls
 * move_ and returns true, which keeps the event from Qt. A change of the keyboard mapping empties
 * the list, and keys then go to Qt until they are learned again.
 */
#include "line_keys.h"

#include <QKeyEvent>
#include <cstdlib>
#include <xcb/xcb.h>

namespace lp {

LineKeys::LineKeys(std::function<bool(uint32_t)> takes, std::function<void(int)> move)
    : takes_(std::move(takes)), move_(std::move(move)) {}

void LineKeys::Learn(const QKeyEvent& event) {
    const int key = event.key();
    // A key of the number pad is Down or Up only while Num Lock is off: it stays Qt's.
    if ((key != Qt::Key_Down && key != Qt::Key_Up) || event.modifiers() != Qt::NoModifier) return;
    const quint32 code = event.nativeScanCode();
    // X key codes fit in a byte, and 0 means the event carries none.
    if (code == 0 || code > 255) return;
    Add(uint8_t(code), key == Qt::Key_Down ? 1 : -1);
}

void LineKeys::LearnFromKeymap(xcb_connection_t* connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const uint8_t first = setup->min_keycode, count = uint8_t(setup->max_keycode - first + 1);
    xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, first, count), nullptr);
    if (!map) return;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(map);
    const int length = xcb_get_keyboard_mapping_keysyms_length(map);
    const int per = map->keysyms_per_keycode;
    // The arrow keys' own symbols; the number pad's (KP_Down, KP_Up) are others.
    constexpr xcb_keysym_t kDown = 0xFF54, kUp = 0xFF52;
    // The map holds `per` symbols for each code in turn: with first 8 and per 7, symbols[756] is
    // the first symbol of code 116 (i = 108).
    for (int i = 0; per > 0 && i * per < length; ++i) {
        const xcb_keysym_t symbol = symbols[i * per];
        if (symbol == kDown || symbol == kUp) Add(uint8_t(first + i), symbol == kDown ? 1 : -1);
    }
    std::free(map);
}

void LineKeys::Add(uint8_t code, int lines) {
    // One entry for each code: the first direction learned stays, and so does its pressTaken.
    for (const Code& c : codes_)
        if (c.code == code) return;
    codes_.push_back(Code{code, lines, false});
}

bool LineKeys::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (codes_.empty() || type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t kind = event->response_type & 0x7F; // sent by a program too
    if (kind == XCB_MAPPING_NOTIFY) {
        codes_.clear(); // the keyboard changed: learned again from Qt's events
        return false;
    }
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
    const auto* key = static_cast<const xcb_key_press_event_t*>(message);
    for (Code& c : codes_) {
        if (c.code != key->detail) continue;
        // Caps Lock and MOD_2, usually Num Lock, are left out, so that a lock left on does not
        // stop the short way.
        constexpr uint16_t kModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 |
                                        XCB_MOD_MASK_4 | XCB_MOD_MASK_5;
        // Qt must see both halves of a key stroke or neither, so the release follows its press
        // even if the modifiers or the focus changed in between.
        if (kind == XCB_KEY_RELEASE) return std::exchange(c.pressTaken, false);
        c.pressTaken = (key->state & kModifiers) == 0 && takes_(key->event);
        if (c.pressTaken) move_(c.lines);
        return c.pressTaken;
    }
    return false;
}

} // namespace lp
