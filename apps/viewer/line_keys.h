// Down and Up taken from the X connection before Qt makes key events of them. A held or queued
// run of line moves costs Qt's key handling (the keyboard state, shortcut matching, delivery
// through the widgets) twice a line, most of the time such a run takes. Only the codes that Qt's
// own events have shown to be plain Down and Up are taken, only without Shift, Ctrl, Alt or
// Super, and only while `takes` says the page has the keys that come to the X window given;
// everything else goes to Qt.
#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <functional>
#include <vector>

class QKeyEvent;
struct xcb_connection_t;

namespace lp {

class LineKeys final : public QAbstractNativeEventFilter {
  public:
    // `move` is called with 1 for Down and -1 for Up.
    LineKeys(std::function<bool(uint32_t window)> takes, std::function<void(int)> move);
    // Learns the key code of a key event that Qt made into a plain Down or Up.
    void Learn(const QKeyEvent& event);
    // Learns the codes of the keys whose first symbol is Down or Up from the server's keyboard
    // map (a round trip), so that the first line move takes the short way too.
    void LearnFromKeymap(xcb_connection_t* connection);
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

  private:
    void Add(uint8_t code, int lines);
    struct Code {
        uint8_t code;
        int lines;
        bool pressTaken; // its release goes the same way as its press
    };
    std::function<bool(uint32_t)> takes_;
    std::function<void(int)> move_;
    std::vector<Code> codes_;
};

} // namespace lp
