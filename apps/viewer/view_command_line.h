// The viewer's command line, read and checked before the application starts: --help,
// --version and every mistake need no display.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "line_filters.h"
#include "text_search.h"
#include "viewer.h"

namespace lp {

struct ViewCommandLine {
    Viewer::Options options;
    // The files as the parser read them, and the bytes of each (a name need not be UTF-8).
    QStringList files;
    std::vector<std::string> rawFiles;
    int width = 1000, height = 700;
    bool sizeSet = false, pxSet = false, fontSet = false;
    int64_t position = 0; // --pos, from 1
    uint64_t line = 0;
    int64_t column = 0;
    int mark = 0; // --mark-line
    std::optional<QString> time;
    std::optional<SearchOptions> search;
    std::optional<QString> snapshot;
    double waitSeconds = 0; // 0: no bound
    // --journal: the files are journal files or a folder of them (none: the system's journal),
    // shown through sd-journal with the --match FIELD=VALUE matches.
    bool journal = false;
    // --merge: the files are shown as one log, their lines in time order.
    bool merge = false;
    std::vector<std::string> matches;
    // --only and --hide, in their order: the file (or the merge) is shown through them.
    std::vector<LineFilter> filters;
    // --columns: each file's records shown as these fields.
    std::vector<std::string> columns;
    // --session NAME: its tabs opened, and kept in it when the window closes.
    QString session;
    // --zone: the stamps shown in this zone.
    std::string zone;
    // Whether a place in the file is asked for: a snapshot waits for it to be found.
    bool PlaceAsked() const { return position > 0 || line > 0 || time || search; }
};

// Reads the command line into `line`: -1 to go on, else the exit code once the help, the
// version or the mistake has been written (2 for a mistake).
int ReadViewCommandLine(int argc, char** argv, ViewCommandLine& line);

// A usage mistake: said plainly, exit code 2.
int Usage(const QString& message);

// An option's value as an error message quotes it: a long one cut.
QString Quoted(const QString& value);

} // namespace lp
