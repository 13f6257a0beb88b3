// When queued line moves (keys, the wheel, the scroll bar) are made. The first of a burst goes
// at once. While the input keeps coming, the moves go at most once a display frame, so that a
// held or queued run of keys is painted as the screen can show it. Once the input stops for a
// moment, the moves left go then, without waiting for the frame's end: the last key of a burst
// shows as soon as the burst is over.
#pragma once

#include <algorithm>
#include <chrono>

namespace lp {

class MovePacing {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kFrame = std::chrono::milliseconds(16);
    // Input that pauses this long has stopped: keys queued by a program or a burst of a
    // keyboard come microseconds apart, a keyboard's repeat tens of milliseconds apart.
    static constexpr Clock::duration kQuiet = std::chrono::milliseconds(1);

    // A move was queued at `now`. True when the moves are to be made at once.
    bool Queue(Clock::time_point now) {
        lastQueued_ = now;
        return now - lastMove_ >= kFrame;
    }
    // When the queued moves are due.
    Clock::time_point Due() const { return std::min(lastMove_ + kFrame, lastQueued_ + kQuiet); }
    // The queued moves were made at `now`.
    void Moved(Clock::time_point now) { lastMove_ = now; }

  private:
    Clock::time_point lastMove_{}, lastQueued_{};
};

} // namespace lp
