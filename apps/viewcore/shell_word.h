// A text as one word of the shell, for the commands sent to a remote file's host.
#pragma once

#include <string>

namespace lp {

// `text` taken as it is: in single quotes, each quote written as '\'' (the text can change
// nothing the command does).
inline std::string ShellWord(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace lp
