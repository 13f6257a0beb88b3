// Parsing a calling program's command line: usage mistakes exit 2, as command-line programs
// do, and --help exits 0.
#pragma once

#include <CLI/CLI.hpp>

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

} // namespace lp
