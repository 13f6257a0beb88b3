// LIBMAIN when the shared library is loaded, WEP when it is unloaded.
#include "peerlink.h"
#include "w16_module.h"

W16_MODULE_HOOKS(PEERLINK, 0x400)

namespace {

// The share store is closed with the library, so that its log is checkpointed and removed.
__attribute__((destructor)) void ClosePeerlinkStore() {
    w16CloseShareStore();
}

} // namespace
