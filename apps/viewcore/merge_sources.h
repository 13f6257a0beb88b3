// The inputs the programs open besides plain local files, made whole before they are shown:
// a compressed file decoded, a remote file (and it decoded), the systemd journal as lines, and
// the sources of a merge by time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "merge_cursor.h"
#include "source.h"
#include "spool.h"
#include "ssh_connection.h"

namespace lp {

// The spool a compressed file is decoded into, once its decoding ended; null for a file that is
// not compressed.
std::unique_ptr<Spool> DecodeWhole(const std::string& file, const SpoolLimits& limits);

// The remote file at the address `file` (a glob: the first file it names), and it decoded when
// it is compressed (else null); false, with the reason in `error`.
bool OpenRemoteDecoded(const std::string& file, const SshOptions& ssh, const SpoolLimits& limits,
                       std::shared_ptr<Source>& remote, std::shared_ptr<Source>& decoded,
                       std::string* error);

// The journal's entries (of `paths`, or the system's) as lines, kept by a spool from the pipe
// they are written to, once the last is written; null, with the reason in `error`, when the
// journal cannot be read.
std::unique_ptr<Spool> JournalSpool(const std::vector<std::string>& paths,
                                    const std::vector<std::string>& matches,
                                    const SpoolLimits& limits, std::string* error);

// The sources of a merge, and what keeps them (the spools of compressed files and journals,
// remote files).
struct MergeSources {
    std::vector<MergeInput> inputs;
    std::vector<std::string> names; // short: a file's own name, a remote file's host
    std::vector<std::unique_ptr<Spool>> spools;
    std::vector<std::shared_ptr<Source>> remotes;
};

// Each file (plain, compressed, host:path, .journal) as a source of the merge, in the order of
// their first stamps (else as given): false, with the reason naming the file, when one cannot be
// read or has no stamps.
bool OpenMergeSources(const std::vector<std::string>& files, const SshOptions& ssh,
                      const SpoolLimits& limits, MergeSources& merge, std::string* error);

// Puts a merge's sources in the order of their first stamps (a rotated set as named by a glob,
// syslog first, is its oldest member first): on equal times, the lines of the source that
// began first come first, so a member's last lines stay before the next member's first.
void OrderByFirstStamps(std::vector<MergeInput>& inputs, std::vector<std::string>& names);

} // namespace lp
