// Filters that stack: each keeps only the lines where something holds, or hides them, applied
// in order. What a filter looks for is a text, a regular expression written /between slashes/,
// or, in a file of records (records.h), a test of a field: "level = error", "status >= 500",
// "duration_ms > 1000", "user ~ ^adm" (a regular expression on the value). A line that is no
// record (a stack trace among records) fails every field test.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"
#include "text_search.h"

namespace lp {

struct LineFilter {
    enum class Keep { Only, Hide } keep = Keep::Only;
    std::string test;    // as the user wrote it
    bool enabled = true; // a filter switched off is passed over
};

class FilterStack {
  public:
    // The stack for the lines of a file of `format`; none, with the reason naming the filter,
    // when one cannot be read (an empty test, a regular expression that does not compile).
    static std::optional<FilterStack> Make(const std::vector<LineFilter>& filters,
                                           RecordFormat format, std::string* error);
    // Whether the line (without its line end) passes every filter switched on.
    bool Passes(std::string_view line) const;
    bool empty() const { return tests_.empty(); }

  private:
    struct Test {
        LineFilter::Keep keep;
        std::shared_ptr<const Matcher> matcher; // a text or a regular expression
        // A field test: its key, its operator and its value (a number when it reads as one).
        std::string key, op, value;
        std::optional<double> number;
        std::shared_ptr<const Matcher> valueMatcher; // for ~
    };
    bool Holds(const Test& test, std::string_view line) const;
    RecordFormat format_ = RecordFormat::None;
    std::vector<Test> tests_;
};

// The --only and --hide filters of a command line, in the order they were given (an option
// parser keeps each option's values apart).
std::vector<LineFilter> FiltersInOrder(int argc, char** argv);

} // namespace lp
