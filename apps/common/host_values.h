// Host strings and highlight arrays as the calling programs hand them to the view engine and
// take them back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_strings.h"
#include "linepane.h"
#include "vbhost.h"

namespace lp {

// A highlight as a program keeps it.
struct Highlight {
    std::string keyword;
    int16_t column = 0; // 0: anywhere in the line
    bool wholeLine = false;
    uint32_t back = 0x00FFFF, text = 0x000000; // colour values, red in the low byte
    // Only where it stands as a word, not inside one ("error" not in "errors="). The view's
    // table has no such flag: a program stores such a record at the columns it is seen at.
    bool wholeWord = false;
};

// A host array holding highlights in elements 1 to n (at most LP_MAX_HIGHLIGHTS, keywords of
// at most 255 bytes), with the keyword strings it refers to; all freed with it. Without
// highlights its bounds are 0 to 0, which leaves a view without highlights.
class HostHighlightArray {
  public:
    explicit HostHighlightArray(const std::vector<Highlight>& highlights) {
        const auto count = int16_t(std::min<size_t>(highlights.size(), LP_MAX_HIGHLIGHTS));
        array_ = count > 0 ? vbArrayCreate(1, count) : vbArrayCreate(0, 0);
        for (int16_t i = 1; i <= count; ++i) {
            const Highlight& h = highlights[size_t(i - 1)];
            HighlightEntry e{};
            e.Column = h.column;
            e.WholeLine = h.wholeLine ? 1 : 0;
            e.BackColor = h.back;
            e.TextColor = h.text;
            e.Text =
                vbStringCreate(h.keyword.data(), uint16_t(std::min<size_t>(h.keyword.size(), 255)));
            strings_.push_back(e.Text);
            std::memcpy(vbArrayElement(array_, i), &e, sizeof e);
        }
    }
    ~HostHighlightArray() {
        for (uint32_t s : strings_) vbStringFree(s);
        vbArrayFree(array_);
    }
    HostHighlightArray(const HostHighlightArray&) = delete;
    HostHighlightArray& operator=(const HostHighlightArray&) = delete;
    uint32_t get() const { return array_; }

  private:
    uint32_t array_ = 0;
    std::vector<uint32_t> strings_;
};

// Element i of a host array of highlight records.
inline HighlightEntry ElementOf(uint32_t array, int16_t i) {
    HighlightEntry e{};
    if (const void* p = vbArrayElement(array, i)) std::memcpy(&e, p, sizeof e);
    return e;
}

// The highlights a load wrote into elements 1 to count, their keyword strings taken; stops at
// the first element that holds no keyword string.
inline std::vector<Highlight> TakeHighlights(uint32_t array, int16_t count) {
    std::vector<Highlight> out;
    for (int16_t i = 1; i <= count; ++i) {
        const HighlightEntry e = ElementOf(array, i);
        if (e.Text == 0) break;
        out.push_back(Highlight{TakeHostString(e.Text), e.Column, e.WholeLine != 0, e.BackColor,
                                e.TextColor});
    }
    return out;
}

} // namespace lp
