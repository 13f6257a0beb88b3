#include "merge_sources.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "decoders.h"
#include "journal_text.h"
#include "remote_address.h"
#include "remote_source.h"

namespace lp {

// The spool a compressed file is decoded into, once its decoding ended; null for a file that is
// not compressed.
std::unique_ptr<Spool> DecodeWhole(const std::string& file, const SpoolLimits& limits) {
    const Compression c = CompressionOfFile(file);
    if (c == Compression::None) return nullptr;
    auto spool = std::make_unique<Spool>(::open(file.c_str(), O_RDONLY | O_CLOEXEC), file,
                                         std::function<void()>{}, c, limits);
    while (!spool->Ended()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return spool;
}

// The remote file at the address `file` (a glob: the first file it names), and it decoded when
// it is compressed (else null); false, with the reason in `error`.
bool OpenRemoteDecoded(const std::string& file, const SshOptions& ssh, const SpoolLimits& limits,
                       std::shared_ptr<Source>& remote, std::shared_ptr<Source>& decoded,
                       std::string* error) {
    const auto files = ExpandRemoteGlob(*ParseRemoteAddress(file), ssh, error);
    if (!files) return false;
    remote = OpenRemoteSource(files->front(), ssh, error);
    if (!remote) return false;
    // A compressed one is decoded from remote reads, as a local one is.
    if (const Compression c = CompressionOfSource(remote); c != Compression::None)
        decoded = DecodedSource(remote, c, {}, limits);
    return true;
}

// The journal's entries (of `paths`, or the system's) as lines, kept by a spool from the pipe
// they are written to; null, with the reason in `error`, when the journal cannot be read.
std::unique_ptr<Spool> JournalSpool(const std::vector<std::string>& paths,
                                    const std::vector<std::string>& matches,
                                    const SpoolLimits& limits, std::string* error) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        *error = std::string("no pipe: ") + std::strerror(errno);
        return nullptr;
    }
    JournalOptions options;
    options.paths = paths;
    options.matches = matches;
    const std::unique_ptr<JournalText> writer = JournalText::Start(options, ends[1], error);
    if (!writer) {
        ::close(ends[0]);
        return nullptr;
    }
    auto spool = std::make_unique<Spool>(ends[0], "journal", std::function<void()>{},
                                         Compression::None, limits);
    while (!spool->Ended()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return spool;
}

// Each file as a source of the merge, in the order given: false, with the reason naming the
// file, when one cannot be read or has no stamps.
bool OpenMergeSources(const std::vector<std::string>& files, const SshOptions& ssh,
                      const SpoolLimits& limits, MergeSources& merge, std::string* error) {
    for (const std::string& file : files) {
        std::shared_ptr<const Source> source;
        std::optional<int64_t> modified;
        std::string name = file.substr(file.rfind('/') + 1);
        if (const auto address = ParseRemoteAddress(file)) {
            std::shared_ptr<Source> remote, decoded;
            if (!OpenRemoteDecoded(file, ssh, limits, remote, decoded, error)) return false;
            merge.remotes.push_back(remote);
            if (decoded) merge.remotes.push_back(decoded);
            source = decoded ? decoded : remote;
            modified = remote->Modified();
            name = address->host;
        } else {
            struct stat st {};
            if (::stat(file.c_str(), &st) != 0) {
                *error = file + ": " + std::strerror(errno);
                return false;
            }
            modified = int64_t(st.st_mtime); // a decoded member's year is its archive's
            // A journal file is its entries as lines; a compressed file, its bytes decoded.
            std::unique_ptr<Spool> spool = file.size() > 8 && file.ends_with(".journal")
                                               ? JournalSpool({file}, {}, limits, error)
                                               : DecodeWhole(file, limits);
            if (!spool && file.ends_with(".journal")) return false;
            if (spool && spool->path().empty()) {
                *error = file + ": " + spool->error();
                return false;
            }
            source = MakeFileSource(spool ? spool->path() : file);
            if (spool) merge.spools.push_back(std::move(spool));
        }
        std::optional<MergeInput> input = MergeInputOf(source, modified, error);
        if (!input) {
            *error = file + ": " + *error;
            return false;
        }
        merge.inputs.push_back(std::move(*input));
        merge.names.push_back(name);
    }
    OrderByFirstStamps(merge.inputs, merge.names);
    return true;
}

void OrderByFirstStamps(std::vector<MergeInput>& inputs, std::vector<std::string>& names) {
    std::vector<std::pair<int64_t, size_t>> firsts;
    for (size_t i = 0; i < inputs.size(); ++i) {
        MergeCursor one({inputs[i]});
        one.Home();
        int64_t first = INT64_MAX;
        while (const auto record = one.Next())
            if (record->ms != MergeCursor::kNoStamp) {
                first = record->ms;
                break;
            }
        firsts.push_back({first, i});
    }
    std::stable_sort(firsts.begin(), firsts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<MergeInput> ordered;
    std::vector<std::string> orderedNames;
    for (const auto& [first, i] : firsts) {
        ordered.push_back(inputs[i]);
        orderedNames.push_back(i < names.size() ? names[i] : std::string());
    }
    inputs = std::move(ordered);
    names = std::move(orderedNames);
}

} // namespace lp
