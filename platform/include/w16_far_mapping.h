// C++ only: a far address for a pointer that lasts as long as the scope, for the records and
// services that take 16:16 far addresses.
#pragma once

#include <cstdint>

#include "w16_kernel.h"

namespace w16 {

class FarMapping {
  public:
    // A null pointer maps to the far address 0.
    FarMapping(const void* p, uint32_t size) : far_(p ? w16MapFar(p, size) : 0) {}
    ~FarMapping() { w16UnmapFar(far_); }
    FarMapping(const FarMapping&) = delete;
    FarMapping& operator=(const FarMapping&) = delete;
    uint32_t far() const { return far_; }
    operator uint32_t() const { return far_; }

  private:
    uint32_t far_;
};

} // namespace w16
