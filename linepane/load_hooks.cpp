// LIBMAIN when the shared library is loaded, WEP when it is unloaded.
#include "linepane.h"
#include "w16_module.h"

W16_MODULE_HOOKS(LINEPANE, 0x400)
