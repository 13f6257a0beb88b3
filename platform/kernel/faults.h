// Countdown switches behind the w16Fail... calls: each names the n-th call from now that fails.
#pragma once

namespace w16 {

class FaultSwitch {
  public:
    void Arm(int n) { countdown_ = n > 0 ? n : 0; }
    // True when this call is the one chosen to fail.
    bool Fires() {
        if (countdown_ == 0) return false;
        return --countdown_ == 0;
    }
    bool Armed() const { return countdown_ > 0; }

  private:
    int countdown_ = 0;
};

extern FaultSwitch g_failAllocation;
extern FaultSwitch g_failReads;
extern FaultSwitch g_failWrites;
extern FaultSwitch g_shortWrites;
extern FaultSwitch g_failOpen;
extern FaultSwitch g_failFileSize;

} // namespace w16
