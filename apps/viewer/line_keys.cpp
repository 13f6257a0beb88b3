#include "line_keys.h"

#include <QKeyEvent>
#include <xcb/xcb.h>

namespace lp {

LineKeys::LineKeys(std::function<bool()> takes, std::function<void(int)> move)
    : takes_(std::move(takes)), move_(std::move(move)) {}

void LineKeys::Learn(const QKeyEvent& event) {
    const int key = event.key();
    // A key of the number pad is Down or Up only while Num Lock is off: it stays Qt's.
    if ((key != Qt::Key_Down && key != Qt::Key_Up) || event.modifiers() != Qt::NoModifier) return;
    const quint32 code = event.nativeScanCode();
    if (code == 0 || code > 255) return;
    for (const Code& c : codes_)
        if (c.code == code) return;
    codes_.push_back(Code{uint8_t(code), key == Qt::Key_Down ? 1 : -1, false});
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
        constexpr uint16_t kModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 |
                                        XCB_MOD_MASK_4 | XCB_MOD_MASK_5;
        if (kind == XCB_KEY_RELEASE) return std::exchange(c.pressTaken, false);
        c.pressTaken = (key->state & kModifiers) == 0 && takes_();
        if (c.pressTaken) move_(c.lines);
        return c.pressTaken;
    }
    return false;
}

} // namespace lp
