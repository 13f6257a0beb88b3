// The user's marks in a file: the real positions of marked lines' first bytes, kept in file
// order, so that the next and the previous one are found at once, and written as a short text
// ("1,4096,88201") that the window keeps per file between runs.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lp {

class LineMarks {
  public:
    const std::vector<int64_t>& positions() const { return positions_; }
    bool empty() const { return positions_.empty(); }
    size_t size() const { return positions_.size(); }
    void clear() { positions_.clear(); }

    // Marks the line at `position`, or takes its mark away: true when it is marked now.
    bool Toggle(int64_t position) {
        const auto at = std::lower_bound(positions_.begin(), positions_.end(), position);
        if (at != positions_.end() && *at == position) {
            positions_.erase(at);
            return false;
        }
        positions_.insert(at, position);
        return true;
    }
    void Remove(int64_t position) {
        const auto at = std::lower_bound(positions_.begin(), positions_.end(), position);
        if (at != positions_.end() && *at == position) positions_.erase(at);
    }
    // The 1-based rank of the mark at `position`, 0 when the line there is not marked.
    size_t RankOf(int64_t position) const {
        const auto at = std::lower_bound(positions_.begin(), positions_.end(), position);
        return at != positions_.end() && *at == position ? size_t(at - positions_.begin()) + 1 : 0;
    }
    // The first mark after `position`, or the last one before it; past the last (the first),
    // the search goes round to the other end, as the keys do.
    std::optional<int64_t> Next(int64_t position) const {
        if (positions_.empty()) return std::nullopt;
        const auto at = std::upper_bound(positions_.begin(), positions_.end(), position);
        return at != positions_.end() ? *at : positions_.front();
    }
    std::optional<int64_t> Previous(int64_t position) const {
        if (positions_.empty()) return std::nullopt;
        const auto at = std::lower_bound(positions_.begin(), positions_.end(), position);
        return at != positions_.begin() ? *(at - 1) : positions_.back();
    }
    // The mark at or before `position`, without going round.
    std::optional<int64_t> AtOrBefore(int64_t position) const {
        const auto at = std::upper_bound(positions_.begin(), positions_.end(), position);
        if (at == positions_.begin()) return std::nullopt;
        return *(at - 1);
    }
    // Marks past `size` go: the file is shorter than when they were set.
    void KeepWithin(int64_t size) {
        positions_.erase(std::upper_bound(positions_.begin(), positions_.end(), size),
                         positions_.end());
    }

    std::string Text() const {
        std::string out;
        for (const int64_t p : positions_) {
            if (!out.empty()) out += ',';
            out += std::to_string(p);
        }
        return out;
    }
    // Reads Text()'s form; anything that is not a position from 1 is passed over.
    static LineMarks FromText(std::string_view text) {
        LineMarks marks;
        while (!text.empty()) {
            const size_t comma = std::min(text.find(','), text.size());
            int64_t p = 0;
            const std::string_view item = text.substr(0, comma);
            const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), p);
            if (error == std::errc() && end == item.data() + item.size() && p > 0 &&
                marks.RankOf(p) == 0)
                marks.Toggle(p);
            text.remove_prefix(std::min(comma + 1, text.size()));
        }
        return marks;
    }

    // The form kept between runs, with each mark the check of its line's text (`check` of a
    // position): "1:5f3a09c1,4096:0b7e4d22". A mark belongs to the text it marked.
    template <typename Check> std::string CheckedText(Check&& check) const {
        std::string out;
        char hex[16];
        for (const int64_t p : positions_) {
            if (!out.empty()) out += ',';
            std::snprintf(hex, sizeof hex, "%08x", unsigned(check(p)));
            out += std::to_string(p) + ':' + hex;
        }
        return out;
    }
    // Reads CheckedText's form (and Text()'s, without checks): a mark whose line's check is
    // not the one kept is looked for by `find` (the start of a line of the file with that
    // check, as a file rotated or written anew holds its line elsewhere), and left out when it
    // is not found there either.
    template <typename Check>
    static LineMarks FromCheckedText(std::string_view text, Check&& check) {
        return FromCheckedText(text, check, [](uint32_t) { return std::optional<int64_t>(); });
    }
    template <typename Check, typename Find>
    static LineMarks FromCheckedText(std::string_view text, Check&& check, Find&& find) {
        LineMarks marks;
        while (!text.empty()) {
            const size_t comma = std::min(text.find(','), text.size());
            const std::string_view item = text.substr(0, comma);
            text.remove_prefix(std::min(comma + 1, text.size()));
            const size_t colon = std::min(item.find(':'), item.size());
            int64_t p = 0;
            const auto [end, error] = std::from_chars(item.data(), item.data() + colon, p);
            if (error != std::errc() || end != item.data() + colon || p < 1 || marks.RankOf(p))
                continue;
            if (colon < item.size()) {
                uint32_t kept = 0;
                const std::string_view hex = item.substr(colon + 1);
                const auto [hexEnd, hexError] =
                    std::from_chars(hex.data(), hex.data() + hex.size(), kept, 16);
                if (hexError != std::errc() || hexEnd != hex.data() + hex.size()) continue;
                if (kept != check(p)) {
                    const std::optional<int64_t> moved = find(kept);
                    if (!moved || marks.RankOf(*moved)) continue;
                    p = *moved;
                }
            }
            marks.Toggle(p);
        }
        return marks;
    }

  private:
    std::vector<int64_t> positions_; // ascending, distinct
};

} // namespace lp
