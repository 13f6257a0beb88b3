// The names by which the users of this library know the share store: PEERLINK_STORE for its
// file, ~/.local/share/peerlink/ for its default folder, PEERLINK_NODE_NAME for the node.
#pragma once

namespace peerlink {

// Hands the names to the platform's share store; done when the library is loaded.
void ConfigureShareStore();

} // namespace peerlink
