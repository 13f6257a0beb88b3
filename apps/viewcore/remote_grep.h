// Scans sent to the data: where the host of a remote file has GNU grep, the lines a search
// matches are listed there, and only their positions come back. Only a search that grep can be
// told exactly goes there (a literal of ASCII bytes, in either case, or the lines without it);
// any other is scanned here over the file's pages, so that the lines listed are the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "source.h"
#include "text_search.h"

namespace lp {

// Which of the lines a search lists are wanted: all, or the first or last of them.
enum class GrepPick { All, First, Last };

// The shell command that writes, a line each, the starts of the lines the search lists in the
// file at `path` (grep -b's offsets, counted from `from`; with `from` 0 they may pass `to`, and
// past it are left out), and then "x" and grep's exit status: "x127" where the host has no GNU
// grep. Only the offsets cross the link, never the lines. None for a search grep cannot be
// told exactly.
std::optional<std::string> GrepCommand(const SearchOptions& options, const std::string& path,
                                       uint64_t from, uint64_t to, GrepPick pick = GrepPick::All);

// The starts of the matching lines of [from, to), listed by grep on the source's host, in
// order; none where that cannot be (a local source, a search grep cannot be told, no GNU grep,
// a failure), and the scan is made here. `stop` ends it early.
std::optional<std::vector<uint64_t>> ListAtData(const Source& source, const SearchOptions& options,
                                                uint64_t from, uint64_t to,
                                                const std::atomic<bool>* stop = nullptr,
                                                GrepPick pick = GrepPick::All);

// A search's first (or, backward, last) matching line at the data of a remote source (nothing
// for a local one).
FileSearch::Elsewhere FoundAtData(std::shared_ptr<const Source> source, SearchOptions options);

// A match list's listing at the data of a remote source (nothing for a local one).
MatchList::Elsewhere ListedAtData(std::shared_ptr<const Source> source, SearchOptions options);

} // namespace lp
