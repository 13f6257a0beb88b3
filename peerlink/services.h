// The platform services PEERLINK calls, bound by module and ordinal as the library imports them.
#pragma once

#include <cstdint>

#include "w16.h"
#include "w16_far_mapping.h"

namespace peerlink {

// The status when a service module is not there to be called.
constexpr uint16_t kNoService = NDDE_INTERNAL_ERROR;
// The library's own status: a working block cannot be had.
constexpr uint16_t kNoMemory = NDDE_OUT_OF_MEMORY;

template <typename Fn> Fn Service(const char* module, uint16_t ordinal) {
    return reinterpret_cast<Fn>(w16GetProcAddress(module, ordinal));
}

inline uint16_t ShareAdd(uint32_t record) {
    auto fn = Service<decltype(&NDdeShareAdd)>("NDDEAPI", 100);
    return fn ? fn(0, 2, record, sizeof(ShareRecord)) : kNoService;
}
inline uint16_t ShareDel(uint32_t name) {
    auto fn = Service<decltype(&NDdeShareDel)>("NDDEAPI", 101);
    return fn ? fn(0, name, 0) : kNoService;
}

// The stand-in's batch: the changes up to its end are made as one, or not at all.
inline bool ShareBatchBegin() {
    auto fn = Service<decltype(&w16ShareBatchBegin)>("NDDEAPI", 200);
    return fn && fn() == 0;
}
inline uint16_t ShareBatchEnd(bool commit) {
    auto fn = Service<decltype(&w16ShareBatchEnd)>("NDDEAPI", 201);
    return fn ? fn(commit) : kNoService;
}

using Far = w16::FarMapping;

// A zero-filled, moveable working block for one call, locked and mapped while it lives.
class WorkingBlock {
  public:
    explicit WorkingBlock(uint32_t size)
        : h_(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size)),
          p_(static_cast<char*>(GlobalLock(h_))), far_(p_ ? w16MapFar(p_, size) : 0) {}
    ~WorkingBlock() {
        w16UnmapFar(far_);
        if (h_) {
            GlobalUnlock(h_);
            GlobalFree(h_);
        }
    }
    WorkingBlock(const WorkingBlock&) = delete;
    WorkingBlock& operator=(const WorkingBlock&) = delete;
    explicit operator bool() const { return p_ != nullptr; }
    char* get() const { return p_; }
    uint32_t far() const { return far_; }

  private:
    uint16_t h_;
    char* p_;
    uint32_t far_;
};

} // namespace peerlink
