// One search of the viewer's file, apart from its widgets: the pattern and its options, the
// scan for the next or previous match, where it starts from the page, the last match found,
// and the sentences the status gives of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "text_search.h"

namespace lp {

class Document;

// What the status says of a search that did not end by itself.
inline constexpr const char* kSearchStopped = "search stopped";
inline constexpr const char* kSearchFileChanged = "the file changed: the search stopped";

class SearchSession {
  public:
    // Compiles the pattern; false, with the reason in `error`, when it does not compile.
    // `sample`: some of the file to be searched, for CompileMatcher.
    bool SetPattern(const SearchOptions& options, std::string* error, std::string_view sample = {});
    bool HasPattern() const { return matcher_ != nullptr; }
    const std::shared_ptr<const Matcher>& matcher() const { return matcher_; }
    const SearchOptions& options() const { return options_; }

    // Where a search from the page starts: its top line, so that a match there is found first.
    static uint64_t FirstFrom(const Document& doc);
    // Where the next (or previous) match is looked for: past the last match while the page
    // still shows it on top, else from the page's second line (or back from its top).
    uint64_t NextFrom(const Document& doc, bool previous) const;

    // Scans the document's file from file offset `from`; `notice` is called on the worker
    // thread as the scan goes on and once the result is there.
    // Without `wrap`, a forward scan stops at the file's end as it is now (a source still
    // arriving is searched again from there as more comes).
    void Start(const Document& doc, uint64_t from, bool backward, std::function<void()> notice,
               bool wrap = true);
    void Cancel();
    // True from Start until Finish takes the result in.
    bool Running() const { return find_ != nullptr; }
    bool Done() const { return find_ && find_->Done(); }
    // Once Done: whether the scan found a match, and how far it read (the file's size then).
    bool Found() const { return Done() && find_->result().match.has_value(); }
    bool Failed() const { return Done() && find_->result().failed; }
    uint64_t ScannedSize() const { return find_ ? find_->Size() : 0; }
    // How far the scan has got: "searching 42%, at byte 1,234".
    std::string Progress() const;
    // Whether a running scan reads a file the document has since opened again (rotated, cut).
    bool Stale(const Document& doc) const;
    // The page moved elsewhere than to the last match (a chosen line of the match list, a file
    // opened): the next search starts from the page.
    void ForgetLastMatch() { lastMatch_.reset(); }
    // Takes the result in once Done: the page moves to the match and its columns, which
    // becomes the last match. What the status says of it.
    std::string Finish(Document& doc);

  private:
    SearchOptions options_;
    std::shared_ptr<const Matcher> matcher_;
    std::unique_ptr<FileSearch> find_;
    bool backward_ = false;
    uint64_t generation_ = 0; // the document's file that the scan reads
    std::optional<FileMatch> lastMatch_;
};

// What a match list does when the document's file may have changed under it: nothing; list
// anew (another file opened, a rotation, or the same file cut); or list what was added.
enum class ListFollow { Keep, Anew, Extend };
ListFollow FollowFile(const Document& doc, uint64_t listedGeneration, uint64_t listedSize);

// A count with thousands set apart by commas, as the status writes counts.
std::string WithCommas(uint64_t n);

} // namespace lp
