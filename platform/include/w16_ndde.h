/* Network DDE share service and network services stand-in (modules NDDEAPI and NETAPI), on a
 * share store kept in SQLite. Pointers in arguments and records are 16:16 far addresses. */
#ifndef W16_NDDE_H
#define W16_NDDE_H

#include "w16_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses of the Network DDE services. */
enum {
    NDDE_NO_ERROR = 0,
    NDDE_ACCESS_DENIED = 1,
    NDDE_BUF_TOO_SMALL = 2,
    NDDE_ERROR_MORE_DATA = 3,
    NDDE_INVALID_SERVER = 4,
    NDDE_INVALID_SHARE = 5,
    NDDE_INVALID_PARAMETER = 6,
    NDDE_INVALID_LEVEL = 7,
    NDDE_INTERNAL_ERROR = 11,
    NDDE_OUT_OF_MEMORY = 12,
    NDDE_SHARE_ALREADY_EXIST = 15,
    NDDE_SHARE_NOT_EXIST = 16,
    NDDE_SHARE_DATA_CORRUPTED = 22,
    NDDE_REGISTRY_ERROR = 23
};
/* Statuses of the network services. */
enum {
    NERR_SUCCESS = 0,
    NERR_INVALID_LEVEL = 124,
    NERR_MORE_DATA = 234,
    NERR_BUF_TOO_SMALL = 2123
};

#define NDDE_SHARE_NAME_SIZE 66 /* 65 characters and the zero */

#pragma pack(push, 1)
typedef struct ShareRecord {
    char ShareName[NDDE_SHARE_NAME_SIZE];
    uint32_t Text1;
    uint32_t Text2;
    uint32_t Counted1;
    uint32_t Counted1Length;
    uint32_t Value1;
    uint32_t Counted2;
    uint32_t Counted2Length;
    uint32_t Value2;
    uint32_t Text3;
    uint32_t Reserved1;
    uint32_t Reserved2;
} ShareRecord;

/* The workstation record of level 0: far addresses of the computer, user and domain names. */
typedef struct WorkstationInfo0 {
    uint16_t Reserved1;
    uint32_t Reserved2;
    uint32_t Root;
    uint32_t ComputerName;
    uint32_t UserName;
    uint32_t Domain; /* offset 18 */
    uint8_t Rest[60];
} WorkstationInfo0;
#pragma pack(pop)

/* NDDEAPI 100 to 107. `server` must be 0: the local machine. */
W16_API uint16_t NDdeShareAdd(uint32_t server, uint16_t level, uint32_t record, uint32_t size);
W16_API uint16_t NDdeShareDel(uint32_t server, uint32_t shareName, uint16_t reserved);
/* Level 0: the names, each ended by a zero, as many whole names as fit. */
W16_API uint16_t NDdeShareEnum(uint32_t server, uint16_t level, uint32_t buffer, uint32_t size,
                               uint32_t entriesRead, uint32_t bytesNeeded);
/* Level 2: a ShareRecord at the start of the buffer, its texts and byte strings after it. When
 * the whole share does not fit, its texts are cut at 256 bytes and its byte strings at 15, as
 * much as a caller's share details hold, and the cut lengths are in the record; the size of the
 * whole reply goes to bytesNeeded. */
W16_API uint16_t NDdeShareGetInfo(uint32_t server, uint32_t shareName, uint16_t level,
                                  uint32_t buffer, uint32_t size, uint32_t bytesNeeded,
                                  uint32_t itemMask);
W16_API uint16_t NDdeGetNodeName(uint32_t buffer, uint32_t size);
W16_API uint16_t NDdeGetErrorString(uint16_t code, uint32_t buffer, uint32_t size);

/* NETAPI 84 and 528. */
W16_API uint16_t NetWkstaGetInfo(uint32_t server, int16_t level, uint32_t buffer, uint16_t size,
                                 uint32_t bytesNeeded);
W16_API uint16_t NetServerEnum2(uint32_t server, int16_t level, uint32_t buffer, uint16_t size,
                                uint32_t entriesRead, uint32_t totalEntries, uint32_t serverType,
                                uint32_t domain);

/* ---- Calling-program API of the share store ----
 * The store is configured once by what uses it: it is the file that the environment variable
 * `storeVariable` names, else shares.db in `folder` under $XDG_DATA_HOME, else under
 * ~/.local/share; `nodeVariable`, when set, stands for the host name. Until then there is no
 * store, and every share service answers NDDE_REGISTRY_ERROR. */
typedef struct W16ShareStoreSettings {
    const char* storeVariable;
    const char* folder;
    const char* nodeVariable;
} W16ShareStoreSettings;
W16_API void w16SetShareStoreSettings(const W16ShareStoreSettings* settings);
W16_API const char* w16ShareStorePath(void);
/* Why the store last failed: its path and the reason; "" when it did not. */
W16_API const char* w16ShareStoreError(void);
/* The workstation's domain (at most 15 characters) and the servers registered for a domain. */
W16_API uint16_t w16SetDomain(const char* domain);
W16_API uint16_t w16AddServer(const char* domain, const char* server);
W16_API uint16_t w16RemoveServer(const char* domain, const char* server);
/* Groups the share service calls up to the end of the batch into one change of the store:
 * other programs see all of them or none, and none when the process dies before the end.
 * End with commit 0 to take them back. 0, or a status. Also NDDEAPI ordinals 200 and 201. */
W16_API uint16_t w16ShareBatchBegin(void);
W16_API uint16_t w16ShareBatchEnd(int commit);
/* Closes this process's connection to the store (opened again when next needed). */
W16_API void w16CloseShareStore(void);

#ifdef __cplusplus
}
#endif

#endif
