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

using Far = w16::FarMapping;

// The services the library imports, by module and ordinal.
enum class Ndde : uint16_t {
    ShareAdd = 100,
    ShareDel = 101,
    ShareEnum = 102,
    ShareGetInfo = 103,
    GetNodeName = 106,
    GetErrorString = 107,
    BatchBegin = 200, // the stand-in's own: a batch of share changes made as one
    BatchEnd = 201,
};
enum class Net : uint16_t { WkstaGetInfo = 84, ServerEnum2 = 528 };

template <typename Fn> Fn Service(Ndde ordinal) {
    return reinterpret_cast<Fn>(w16GetProcAddress("NDDEAPI", uint16_t(ordinal)));
}
template <typename Fn> Fn Service(Net ordinal) {
    return reinterpret_cast<Fn>(w16GetProcAddress("NETAPI", uint16_t(ordinal)));
}

// Each call binds its service and calls it for the local machine; kNoService when the module
// is not there. Out-values the library does not read are given places of their own.
inline uint16_t ShareAdd(uint32_t record) {
    auto fn = Service<decltype(&NDdeShareAdd)>(Ndde::ShareAdd);
    return fn ? fn(0, 2, record, sizeof(ShareRecord)) : kNoService;
}
inline uint16_t ShareDel(uint32_t name) {
    auto fn = Service<decltype(&NDdeShareDel)>(Ndde::ShareDel);
    return fn ? fn(0, name, 0) : kNoService;
}
inline uint16_t ShareEnum(uint32_t block, uint32_t size, uint32_t* count) {
    auto fn = Service<decltype(&NDdeShareEnum)>(Ndde::ShareEnum);
    uint32_t needed = 0;
    Far countFar(count, 4), neededFar(&needed, 4);
    return fn ? fn(0, 0, block, size, countFar, neededFar) : kNoService;
}
inline uint16_t ShareGetInfo(uint32_t name, uint32_t block, uint32_t size, uint32_t* needed) {
    auto fn = Service<decltype(&NDdeShareGetInfo)>(Ndde::ShareGetInfo);
    uint16_t mask = 0;
    Far neededFar(needed, 4), maskFar(&mask, 2);
    return fn ? fn(0, name, 2, block, size, neededFar, maskFar) : kNoService;
}
inline uint16_t GetNodeName(uint32_t buffer, uint32_t size) {
    auto fn = Service<decltype(&NDdeGetNodeName)>(Ndde::GetNodeName);
    return fn ? fn(buffer, size) : kNoService;
}
inline void GetErrorString(uint16_t code, uint32_t block, uint32_t size) {
    if (auto fn = Service<decltype(&NDdeGetErrorString)>(Ndde::GetErrorString))
        fn(code, block, size);
}
inline bool ShareBatchBegin() {
    auto fn = Service<decltype(&w16ShareBatchBegin)>(Ndde::BatchBegin);
    return fn && fn() == 0;
}
inline uint16_t ShareBatchEnd(bool commit) {
    auto fn = Service<decltype(&w16ShareBatchEnd)>(Ndde::BatchEnd);
    return fn ? fn(commit) : kNoService;
}
inline uint16_t WkstaGetInfo(uint32_t record, uint16_t size) {
    auto fn = Service<decltype(&NetWkstaGetInfo)>(Net::WkstaGetInfo);
    uint16_t needed = 0;
    Far neededFar(&needed, 2);
    return fn ? fn(0, 0, record, size, neededFar) : kNoService;
}
inline uint16_t ServerEnum2(uint32_t block, uint16_t size, uint16_t* count, uint32_t domain) {
    auto fn = Service<decltype(&NetServerEnum2)>(Net::ServerEnum2);
    uint16_t total = 0;
    Far countFar(count, 2), totalFar(&total, 2);
    return fn ? fn(0, 0, block, size, countFar, totalFar, 0xFFFFFFFFu, domain) : kNoService;
}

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
