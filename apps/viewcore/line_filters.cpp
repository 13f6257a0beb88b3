/*
 * Decides which lines of a file are shown, by a stack of texts, regular expressions and field
 * tests. FiltersInOrder gathers the filters from the command line, and FilterStack::Make compiles
 * each enabled one once into a matcher or a parsed field test. Passes then runs a line through the
 * tests, with Holds giving the bare answer and Passes applying the keep or hide sense to it.
 */
#include "line_filters.h"

#include <cctype>
#include <charconv>

namespace lp {

namespace {

std::optional<double> NumberOf(std::string_view text) {
    // A whole number of a few digits, the usual case, read at once.
    if (!text.empty() && text.size() <= 15) {
        // Fifteen digits fit both int64_t and a double exactly, so nothing is lost here. A lone
        // "-" has no digit after the sign and falls through to the general reading, which refuses
        // it.
        int64_t whole = 0;
        size_t at = text[0] == '-';
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
            whole = whole * 10 + (text[at] - '0');
        if (at == text.size() && at > size_t(text[0] == '-'))
            return double(text[0] == '-' ? -whole : whole);
    }
    double number = 0;
    // The number must take up the whole text: "1.5" is one, "12ms" is not and will be compared as
    // text.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// "KEY OP VALUE" with a key of letters, digits, _ . - @ and an operator of = != >= <= > < ~.
bool ReadFieldTest(std::string_view test, std::string& key, std::string& op, std::string& value) {
    test = Trim(test);
    size_t at = 0;
    while (at < test.size() &&
           (std::isalnum(static_cast<unsigned char>(test[at])) || test[at] == '_' ||
            test[at] == '.' || test[at] == '-' || test[at] == '@'))
        ++at;
    if (at == 0) return false;
    key = std::string(test.substr(0, at));
    std::string_view rest = Trim(test.substr(at));
    // The two-character operators come before their one-character beginnings; otherwise "status >=
    // 500" would be read as ">" with the value "= 500".
    for (const char* o : {"!=", ">=", "<=", "=", ">", "<", "~"}) {
        const std::string_view candidate(o);
        if (rest.substr(0, candidate.size()) == candidate) {
            op = o;
            value = std::string(Trim(rest.substr(candidate.size())));
            // A quoted value is the text between its quotes.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            // Only = and != make sense with nothing after them, as a test for an empty value.
            // Anything else without a value, such as "level >", is refused here and looked for as
            // plain text by Make.
            return !value.empty() || op == "=" || op == "!=";
        }
    }
    return false;
}

} // namespace

std::optional<FilterStack> FilterStack::Make(const std::vector<LineFilter>& filters,
                                             RecordFormat format, std::string* error) {
    FilterStack stack;
    stack.format_ = format;
    for (const LineFilter& filter : filters) {
        if (!filter.enabled) continue;
        Test test{filter.keep, nullptr, {}, {}, {}, std::nullopt, nullptr};
        const std::string& given = filter.test;
        std::string why;
        if (given.size() >= 2 && given.front() == '/' && given.back() == '/') {
            SearchOptions options{given.substr(1, given.size() - 2), true,
                                  SearchOptions::Case::Sensitive};
            test.matcher = CompileMatcher(options, &why);
        } else if (format != RecordFormat::None &&
                   ReadFieldTest(given, test.key, test.op, test.value)) {
            test.number = NumberOf(test.value);
            if (test.op == "~") {
                test.valueMatcher = CompileMatcher(
                    SearchOptions{test.value, true, SearchOptions::Case::Sensitive}, &why);
                if (!test.valueMatcher) {
                    *error = "\"" + given + "\": " + why;
                    return std::nullopt;
                }
            }
        } else {
            test.matcher =
                CompileMatcher(SearchOptions{given, false, SearchOptions::Case::Sensitive}, &why);
        }
        if (test.key.empty() && !test.matcher) {
            *error = "\"" + given + "\": " + (why.empty() ? "nothing to look for" : why);
            return std::nullopt;
        }
        stack.tests_.push_back(std::move(test));
    }
    return stack;
}

bool FilterStack::Holds(const Test& test, std::string_view line) const {
    // The matcher is asked first because a test that was refused as a field test may still carry
    // the key and operator read before the refusal.
    if (test.matcher) return test.matcher->Find(line, 0).has_value();
    // The field alone is read, in place; a line that is no record fails.
    const std::string_view key = test.key;
    FieldView field;
    // A missing field satisfies only !=, and only on a line that is a record: "user != bob" holds
    // for a record without a user, but not for a stack trace line.
    if (!ReadFields(format_, line, std::span(&key, 1), std::span(&field, 1)) || !field.found)
        return !field.found && test.op == "!=" && IsRecord(format_, line);
    // Declared outside the expression so that the view below has storage to point to; only an
    // escaped value costs a copy.
    std::string unescaped;
    const std::string_view value =
        field.escaped ? std::string_view(unescaped = ValueText(format_, field)) : field.raw;
    if (test.op == "~") return test.valueMatcher->Find(value, 0).has_value();
    // Numbers are compared only when both sides read as one: 1000 passes "status >= 500", though
    // as text "1000" sorts before "500". Otherwise the order is that of the bytes.
    const std::optional<double> number =
        test.number && (field.kind == FieldKind::Number || field.kind == FieldKind::String)
            ? NumberOf(value)
            : std::nullopt;
    int order = 0;
    if (number)
        order = *number < *test.number ? -1 : *number > *test.number ? 1 : 0;
    else
        order = value.compare(test.value) < 0 ? -1 : value == test.value ? 0 : 1;
    if (test.op == "=") return order == 0;
    if (test.op == "!=") return order != 0;
    if (test.op == ">=") return order >= 0;
    if (test.op == "<=") return order <= 0;
    if (test.op == ">") return order > 0;
    return order < 0; // "<"
}

bool FilterStack::Passes(std::string_view line) const {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (const Test& test : tests_) {
        const bool holds = Holds(test, line);
        // An Only test must hold and a Hide test must not. A line that is no record therefore
        // fails an Only field test but gets past a Hide one. With no tests, every line passes.
        if (holds != (test.keep == LineFilter::Keep::Only)) return false;
    }
    return true;
}

std::vector<LineFilter> FiltersInOrder(int argc, char** argv) {
    std::vector<LineFilter> filters;
    for (int i = 1; i < argc; ++i) {
        // A copy of the option itself, so the inner loop still compares the name after `i` has
        // moved on to the value. "--only a --hide=b" gives Only "a", then Hide "b"; a bare option
        // name at the very end adds nothing.
        const std::string arg = argv[i];
        if (arg == "--") break;
        for (const auto& [name, keep] :
             {std::pair{std::string("--only"), LineFilter::Keep::Only},
              std::pair{std::string("--hide"), LineFilter::Keep::Hide}}) {
            if (arg == name && i + 1 < argc)
                filters.push_back({keep, argv[++i]});
            else if (arg.starts_with(name + "="))
                filters.push_back({keep, arg.substr(name.size() + 1)});
        }
    }
    return filters;
}

} // namespace lp
