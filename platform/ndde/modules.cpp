// NDDEAPI and NETAPI as loaded modules, so that a library binds their services by ordinal.
#include <iterator>

#include "w16.h"

namespace {

const W16Export kNdde[] = {
    {"NDDESHAREADD", 100, reinterpret_cast<void*>(&NDdeShareAdd)},
    {"NDDESHAREDEL", 101, reinterpret_cast<void*>(&NDdeShareDel)},
    {"NDDESHAREENUM", 102, reinterpret_cast<void*>(&NDdeShareEnum)},
    {"NDDESHAREGETINFO", 103, reinterpret_cast<void*>(&NDdeShareGetInfo)},
    {"NDDEGETNODENAME", 106, reinterpret_cast<void*>(&NDdeGetNodeName)},
    {"NDDEGETERRORSTRING", 107, reinterpret_cast<void*>(&NDdeGetErrorString)},
    // The stand-in's own: a batch of share changes made as one.
    {"W16SHAREBATCHBEGIN", 200, reinterpret_cast<void*>(&w16ShareBatchBegin)},
    {"W16SHAREBATCHEND", 201, reinterpret_cast<void*>(&w16ShareBatchEnd)},
};
const W16Export kNet[] = {
    {"NETWKSTAGETINFO", 84, reinterpret_cast<void*>(&NetWkstaGetInfo)},
    {"NETSERVERENUM2", 528, reinterpret_cast<void*>(&NetServerEnum2)},
};

__attribute__((constructor)) void RegisterNetworkModules() {
    w16RegisterModule("NDDEAPI", kNdde, int(std::size(kNdde)));
    w16RegisterModule("NETAPI", kNet, int(std::size(kNet)));
}

// The store is closed when the platform is unloaded, after the libraries that use it.
__attribute__((destructor)) void CloseStore() {
    w16CloseShareStore();
}

} // namespace
