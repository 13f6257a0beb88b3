/*
 * Runs one search at a time over the document's file and words its outcome for the status. The
 * compiled pattern is kept from one search to the next; Start hands it to a FileSearch with an
 * offset, such as FirstFrom or NextFrom gives, and Finish takes the result, moves the page and
 * keeps the match for NextFrom to go on from. Document positions count from 1 and file offsets
 * from 0, hence the + 1 and - 1 between them.
 */
#include "search_session.h"

#include "merged_search.h"
#include "merged_source.h"

#include <algorithm>

#include "document.h"
#include "remote_grep.h"

namespace lp {

std::string WithCommas(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left are a multiple of 3: 1234567 gets them
        // at i = 1 (6 left) and i = 4 (3 left), so 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

bool SearchSession::SetPattern(const SearchOptions& options, std::string* error,
                               std::string_view sample) {
    std::shared_ptr<const Matcher> matcher = CompileMatcher(options, error, sample);
    // A pattern that does not compile leaves the running search, the old pattern and the last
    // match as they were.
    if (!matcher) return false;
    Cancel();
    options_ = options;
    matcher_ = std::move(matcher);
    lastMatch_.reset();
    return true;
}

uint64_t SearchSession::FirstFrom(const Document& doc) {
    return uint64_t(std::max<int64_t>(doc.TopPosition() - 1, 0));
}

uint64_t SearchSession::NextFrom(const Document& doc, bool previous) const {
    const int64_t top = doc.TopPosition();
    // The page still shows the last match on top: on from its line, whose end is known.
    const bool onMatch = lastMatch_ && top == int64_t(lastMatch_->lineStart) + 1;
    // For a last match whose line starts at 100 and ends at 119, top is 101: forward goes on from
    // 120, backward from 100.
    if (previous) return onMatch ? lastMatch_->lineStart : FirstFrom(doc);
    if (onMatch) return lastMatch_->lineEnd + 1;
    const int64_t second = doc.LinePosition(2);
    // Without a second line on the page, the search starts at the file's end.
    return uint64_t(second > top ? second - 1 : doc.FileSize());
}

void SearchSession::Start(const Document& doc, uint64_t from, bool backward,
                          std::function<void()> notice, bool wrap) {
    // Dropped before the check, so that Running is false when there is nothing to search.
    find_.reset();
    if (!doc.source() || !matcher_) return;
    backward_ = backward;
    generation_ = doc.generation();
    // A remote file's next match is found by grep on its host where that can be, a merge's in
    // its sources.
    FileSearch::Elsewhere elsewhere = MergedFileOf(doc.source().get())
                                          ? FoundInSources(doc.source(), matcher_)
                                          : FoundAtData(doc.source(), options_);
    find_ = std::make_unique<FileSearch>(doc.source(), matcher_, from, backward, notice, notice,
                                         wrap, std::move(elsewhere));
}

void SearchSession::Cancel() {
    if (find_) find_->Cancel();
    find_.reset();
}

bool SearchSession::Stale(const Document& doc) const {
    return Running() && generation_ != doc.generation();
}

std::string SearchSession::Progress() const {
    if (!find_) return {};
    // At least 1, so that an empty file does not divide by zero.
    const uint64_t size = std::max<uint64_t>(find_->Size(), 1);
    std::string text = "searching " + std::to_string(find_->Reached() * 100 / size) + "%";
    if (find_->Wrapping()) text += backward_ ? "  (from the end)" : "  (from the start)";
    return text + ", at byte " + WithCommas(find_->Reached());
}

std::string SearchSession::Finish(Document& doc) {
    if (!Done()) return Progress();
    // Copied out, since the reset destroys the search that holds it.
    const FileSearch::Result result = find_->result();
    find_.reset();
    // The offsets found belong to the file that was scanned; in the one opened since, they would
    // move the page to an unrelated place.
    if (generation_ != doc.generation()) return kSearchFileChanged;
    // Inverted, what is found is a line without the pattern.
    const std::string pattern =
        (options_.invert ? "a line without \"" : "\"") + options_.pattern + "\"";
    // Lines the pattern could not be matched on are said, found or not.
    const std::string costly =
        result.tooComplex == 0 ? ""
        : result.tooComplex == 1
            ? "   1 line was too complex for this pattern"
            : "   " + WithCommas(result.tooComplex) + " lines were too complex for this pattern";
    if (result.failed)
        return "the file could not be searched" +
               (result.error.empty() ? std::string() : ": " + result.error);
    if (!result.match) return pattern + " not found" + costly;
    lastMatch_ = result.match;
    const FileMatch& m = *result.match;
    doc.GoTo(int64_t(m.lineStart) + 1, true);
    doc.RevealColumns(int64_t(m.lineStart) + 1, int64_t(m.start) + 1, int64_t(m.end) + 1);
    const auto line = doc.LineNumberOf(int64_t(m.lineStart) + 1);
    std::string text =
        pattern + (line ? " on line " + WithCommas(*line) : " at byte " + WithCommas(m.start));
    if (result.wrapped)
        text += backward_ ? "   search wrapped past the start" : "   search wrapped past the end";
    if (!result.way.empty()) text += "   (" + result.way + ")";
    return text + costly;
}

ListFollow FollowFile(const Document& doc, uint64_t listedGeneration, uint64_t listedSize) {
    const uint64_t size = uint64_t(std::max<int64_t>(doc.FileSize(), 0));
    // Listed up to 1000 in the same generation: a size of 1000 keeps the list, 1500 extends it,
    // 400 lists anew.
    if (listedGeneration != doc.generation() || size < listedSize) return ListFollow::Anew;
    return size > listedSize ? ListFollow::Extend : ListFollow::Keep;
}

} // namespace lp
