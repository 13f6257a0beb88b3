// NDDEAPI and NETAPI as loaded modules, so that a library binds their services by ordinal.
#include "w16.h"

// The ordinal tables, generated from ndde/exports.txt and netapi/exports.txt.
extern "C" const W16Export NDDEAPI_ExportTable[];
extern "C" const int NDDEAPI_ExportCount;
extern "C" const W16Export NETAPI_ExportTable[];
extern "C" const int NETAPI_ExportCount;

namespace {

__attribute__((constructor)) void RegisterNetworkModules() {
    w16RegisterModule("NDDEAPI", NDDEAPI_ExportTable, NDDEAPI_ExportCount);
    w16RegisterModule("NETAPI", NETAPI_ExportTable, NETAPI_ExportCount);
}

// The store is closed when the platform is unloaded, after the libraries that use it.
__attribute__((destructor)) void CloseStore() {
    w16CloseShareStore();
}

} // namespace
