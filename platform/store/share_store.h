// The share store: shares, the workstation's domain and the servers of each domain, kept in an
// SQLite database that several programs may use at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace w16::store {

struct Share {
    std::string name, text1, text2, text3;
    std::string counted1, counted2; // byte strings, zeros allowed
    uint32_t value1 = 0, value2 = 0;
};

// Each returns a Network DDE status: 0, or what went wrong (the store's own failures as
// NDDE_REGISTRY_ERROR or NDDE_SHARE_DATA_CORRUPTED, with LastError() saying why).
uint16_t Add(const Share& share);
uint16_t Delete(const std::string& name);
uint16_t Get(const std::string& name, Share* share);
uint16_t Names(std::vector<std::string>* names);
uint16_t Domain(std::string* domain);
uint16_t SetDomain(const std::string& domain);
uint16_t Servers(const std::string& domain, std::vector<std::string>* servers);
uint16_t AddServer(const std::string& domain, const std::string& server);
uint16_t RemoveServer(const std::string& domain, const std::string& server);

// A batch groups the changes up to its end into one transaction: other programs see all of
// them or none, and a process that dies before the end leaves none of them.
uint16_t BeginBatch();
uint16_t EndBatch(bool commit);
// Closes the store: the log is checkpointed and, for the last program, removed.
void Close();

// Where the store is: the file the variable `storeVariable` names, else shares.db in `folder`
// under the data folder ($XDG_DATA_HOME, else ~/.local/share); `nodeVariable`, when set, stands
// for the host name. Until configured there is no store.
void Configure(const std::string& storeVariable, const std::string& folder,
               const std::string& nodeVariable);
std::string Path();
const std::string& LastError();
// The local node: the node variable's value or the host name, upper case, at most 15
// characters.
std::string NodeName();

} // namespace w16::store
