// The names by which the users of this library know the share store.
#include "store_settings.h"

#include "w16.h"

namespace peerlink {

void ConfigureShareStore() {
    const W16ShareStoreSettings settings{"PEERLINK_STORE", "peerlink", "PEERLINK_NODE_NAME"};
    w16SetShareStoreSettings(&settings);
}

} // namespace peerlink
