// Tables of objects named by 16-bit handles. Handles are handed out round-robin over the
// whole 16-bit space, never 0, so that a stale handle is unlikely to name a new object soon
// after its own was freed.
#pragma once

#include <cstdint>
#include <vector>

namespace w16 {

// `Free(slot)` says whether a slot holds nothing. A table lives for the whole process.
template <typename Slot, bool (*Free)(const Slot&)> class HandleTable {
  public:
    static constexpr uint32_t kCount = 65536;

    // The slot of a live handle, or null (0, or nothing there).
    Slot* Find(uint16_t h) { return h && !Free(slots_[h]) ? &slots_[h] : nullptr; }
    Slot& operator[](uint16_t h) { return slots_[h]; }
    // The next free handle from the cursor on, or 0 when every one is taken.
    uint16_t Take() {
        for (uint32_t tried = 0; tried < kCount - 1; ++tried) {
            const uint32_t h = cursor_;
            cursor_ = cursor_ == kCount - 1 ? 1 : cursor_ + 1;
            if (Free(slots_[h])) return static_cast<uint16_t>(h);
        }
        return 0;
    }

  private:
    std::vector<Slot> slots_ = std::vector<Slot>(kCount);
    uint32_t cursor_ = 1;
};

} // namespace w16
