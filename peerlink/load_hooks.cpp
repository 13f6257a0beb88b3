// LIBMAIN when the shared library is loaded, WEP when it is unloaded.
#include "peerlink.h"
#include "store_settings.h"
#include "w16_module.h"

W16_MODULE_HOOKS(PEERLINK, 0x400)

namespace {

// Before LIBMAIN, the platform's share store learns the names this library's users know it by.
__attribute__((constructor(101))) void ConfigurePeerlinkStore() {
    peerlink::ConfigureShareStore();
}

// The share store is closed with the library, so that its log is checkpointed and removed.
__attribute__((destructor)) void ClosePeerlinkStore() {
    w16CloseShareStore();
}

} // namespace
