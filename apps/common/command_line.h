// Parsing a calling program's command line: usage mistakes exit 2, as command-line programs
// do, and --help exits 0.
#pragma once

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

namespace lp {

// -1 when the program goes on; otherwise the exit code, after help or the mistake is printed.
inline int ParseCommandLine(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return -1;
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
}

// What is wrong with an option's number `text`: too large when it is all digits (past 64 bits
// too), else what the option wants ("--pos wants a file position from 1, not \"x\"").
inline std::string NumberMistake(const std::string& option, const std::string& text, long long high,
                                 const std::string& wants) {
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (digits && (error == std::errc::result_out_of_range || value > high))
        return option + " " + text + " is too large: at most " + std::to_string(high);
    (void)end;
    return option + " wants " + wants + ", not \"" + text + "\"";
}

// A whole number of all of `text` within [low, high]; false for anything else.
inline bool ReadWholeNumber(const std::string& text, long long low, long long high,
                            long long* value) {
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, *value);
    return error == std::errc() && at == end && *value >= low && *value <= high;
}

} // namespace lp
