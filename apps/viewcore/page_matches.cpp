/*
 * Gathers the matches of all lines first, then looks up each match's text on the lines to choose
 * between `texts` and `overlays`. The gathering must be complete by then, since a place on a later
 * line can rule a text out.
 */
#include "page_matches.h"

#include <algorithm>

#include "text_search.h"

namespace lp {

PageMatches FindPageMatches(const Matcher& matcher, const std::vector<std::string>& lines) {
    // The matches, line by line.
    std::vector<std::vector<MatchSpan>> matches(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        for (size_t at = 0; at <= line.size();) {
            const auto span = matcher.Find(line, at);
            if (!span) break;
            if (span->end > span->start && span->end - span->start <= 255)
                matches[i].push_back(*span);
            // An empty match at byte 3 goes on from 4; going by its end alone would search from 3
            // again without end.
            at = std::max(span->end, span->start + 1);
        }
    }
    // Whether `text` stands at byte `at` of page line `i` as a match.
    const auto matchAt = [&](size_t i, size_t at, const std::string& text) {
        return std::any_of(matches[i].begin(), matches[i].end(), [&](const MatchSpan& m) {
            return m.start == at && m.end - m.start == text.size();
        });
    };
    PageMatches page;
    for (size_t i = 0; i < lines.size(); ++i)
        for (const MatchSpan& m : matches[i]) {
            const std::string text = lines[i].substr(m.start, m.end - m.start);
            bool everywhere = true;
            // The search steps one byte, so overlapping places count: with "aa" matched at 0 of
            // "aaa", the text also stands at 1, where no match starts, so the match becomes an
            // overlay.
            for (size_t j = 0; j < lines.size() && everywhere; ++j)
                for (size_t at = lines[j].find(text); at != std::string::npos && everywhere;
                     at = lines[j].find(text, at + 1))
                    everywhere = matchAt(j, at, text);
            if (!everywhere)
                page.overlays.push_back({int16_t(i + 1), m.start, m.end});
            else if (std::find(page.texts.begin(), page.texts.end(), text) == page.texts.end())
                page.texts.push_back(text);
        }
    return page;
}

} // namespace lp
