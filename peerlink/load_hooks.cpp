// LIBMAIN when the shared library is loaded, WEP when it is unloaded.
#include "peerlink.h"
#include "w16_module.h"

W16_MODULE_HOOKS(PEERLINK, 0x400)
