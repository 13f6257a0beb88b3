// A countdown switch behind a w16Fail... call: it names the n-th call from now that fails.
// Atomic: the decoded files' workers pass through the same switches as the caller's thread.
#pragma once

#include <atomic>

namespace w16 {

class FaultSwitch {
  public:
    void Arm(int n) { countdown_.store(n > 0 ? n : 0); }
    // True when this call is the one chosen to fail.
    bool Fires() {
        int n = countdown_.load(std::memory_order_relaxed);
        while (n > 0 && !countdown_.compare_exchange_weak(n, n - 1)) {
        }
        return n == 1;
    }
    bool Armed() const { return countdown_.load(std::memory_order_relaxed) > 0; }

  private:
    std::atomic<int> countdown_{0};
};

} // namespace w16
