// A countdown switch behind a w16Fail... call: it names the n-th call from now that fails.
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

} // namespace w16
