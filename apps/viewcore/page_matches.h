// A search's matches on the page's lines, as the page colours them: the texts whose every place
// on the page is a match are coloured wherever they stand (highlight records of the texts);
// a match whose text stands elsewhere as no match (\bfail\b beside "failure") is painted over
// its line by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lp {

class Matcher;

struct PageMatches {
    std::vector<std::string> texts; // distinct, in page order
    struct Overlay {
        int16_t line = 0;          // the page line, from 1
        size_t start = 0, end = 0; // of its text
    };
    std::vector<Overlay> overlays;
};

// The matches of `matcher` on `lines` (page line 1 first). A text is at most 255 bytes (what
// a highlight record holds); an empty match colours nothing.
PageMatches FindPageMatches(const Matcher& matcher, const std::vector<std::string>& lines);

} // namespace lp
