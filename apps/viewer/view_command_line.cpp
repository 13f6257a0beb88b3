/*
 * Turns the viewer's arguments into a ViewCommandLine, or into an exit code when there is nothing
 * to open. ReadViewCommandLine declares the options, parses them and fills in files, filters and
 * journal settings itself, then hands the rest to ReadPageOptions and ReadPlaceOptions. All three
 * return -1 to go on; a mistake goes through Usage, which prints one message and gives the code to
 * return. The check of the snapshot path comes last because it needs both the file list and the
 * path that ReadPlaceOptions stores.
 */
#include "view_command_line.h"

#include <QCommandLineParser>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "command_line.h"
#include "highlight_text.h"
#include "output_file.h"
#include "spool.h"
#include "w16.h"

namespace lp {

namespace {

// An option's value as a whole number within [low, high].
bool Number(const QString& text, long long low, long long high, long long* value) {
    bool ok = false;
    *value = text.toLongLong(&ok);
    // The value is written even on failure, so callers must not use it after false. Text that is
    // no number, or one too big for 64 bits, clears ok; for --px, 201 parses and is then refused
    // by the upper bound.
    return ok && *value >= low && *value <= high;
}

QString NumberMistake(const QString& option, const QString& text, long long high,
                      const QString& wants) {
    // The lp:: is needed: a plain NumberMistake would find this function, which hides the one that
    // takes std::string.
    return QString::fromStdString(
        lp::NumberMistake(option.toStdString(), text.toStdString(), high, wants.toStdString()));
}

// The argument of argv that the parser took as `positional`: file names are bytes, and the
// parser's text of one that is not UTF-8 names no file. The last argument that reads as it.
std::string RawArgument(int argc, char** argv, const QString& positional) {
    // Compares after the same decoding that the parser's arguments went through, so the two texts
    // are equal even where bytes could not be decoded. Index 0 is the program's name and is left
    // out.
    for (int i = argc - 1; i >= 1; --i)
        if (QString::fromLocal8Bit(argv[i]) == positional) return argv[i];
    // No argument decodes to this text, so the text itself is encoded back to bytes.
    return positional.toLocal8Bit().toStdString();
}

// The options of the page and its text: -1 to go on, else the exit code.
int ReadPageOptions(const QCommandLineParser& parser, ViewCommandLine& line);
// The options of places and pipes: -1 to go on, else the exit code.
int ReadPlaceOptions(const QCommandLineParser& parser, ViewCommandLine& line);

} // namespace

// Writes to stderr, so that stdout stays clear of it, and returns 2 as the exit code, which lets
// callers report and leave in one return statement.
int Usage(const QString& message) {
    std::fprintf(stderr, "linepane-view: %s\n(linepane-view --help lists the options)\n",
                 message.toLocal8Bit().constData());
    return 2;
}

QString Quoted(const QString& value) {
    // Keeps a long pattern from burying the message it stands in: a value of 61 characters is
    // shown as its first 60 and three dots.
    constexpr int kShown = 60;
    return "\"" + (value.size() > kShown ? value.left(kShown) + "..." : value) + "\"";
}

// Returns -1 when the window can be opened, 0 after help or version, and 2 after a mistake. Unless
// it returns -1, out may be filled in only in part.
int ReadViewCommandLine(int argc, char** argv, ViewCommandLine& out) {
    QCommandLineParser parser;
    parser.setApplicationDescription("Views text files of any size, one page at a time.");
    // Qt adds --help-all along with --help, which is why that name is tested below without being
    // declared here.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(
        "files", "the text files to show, each in a tab (-: standard input)", "[FILE...]");
    QCommandLineOption lineWidth("line-width", "characters per line slot", "N");
    // The last argument is a default, which the parser gives back when the option is absent.
    // Options with one are read below without asking whether they were set, so a default has to
    // pass the same checks as a typed value.
    QCommandLineOption font("font", "font face", "FACE", "DejaVu Sans Mono");
    QCommandLineOption px("px", "character height in pixels (4 to 200)", "N", "16");
    QCommandLineOption highlights("highlights", "a highlight file to load", "FILE.hl");
    QCommandLineOption snapshot("snapshot", "write the window as PNG and exit", "PATH.png");
    QCommandLineOption size("size", "window size, each side 1 to 16384", "WxH", "1000x700");
    QCommandLineOption pos("pos", "start the page at this file position", "P");
    QCommandLineOption markLine("mark-line",
                                "set the anchor (the near end of a copy) on this page line", "N");
    QCommandLineOption lineEnds("line-ends", "auto, crlf or lf", "ENDS", "auto");
    QCommandLineOption encoding("encoding", "auto, utf-8 or cp1252", "ENCODING", "auto");
    // Without a value name an option is a plain switch: the parser takes no argument after it, and
    // only isSet has a meaning.
    QCommandLineOption wrap("wrap", "wrap long lines over several page lines (else: cut)");
    QCommandLineOption follow("follow", "follow the end of the file as it grows (tail -f)");
    QCommandLineOption line("line", "open at line N", "N");
    QCommandLineOption time("time",
                            "open at the first line stamped at or after TIME (2026-12-21 09:00, "
                            "Dec 21 09:00:00, 09:00)",
                            "TIME");
    QCommandLineOption column("column", "shift the page N columns right (as N presses of Right)",
                              "N");
    QCommandLineOption search("search", "open at the first line that holds PATTERN", "PATTERN");
    QCommandLineOption regex("regex", "--search's pattern is a regular expression (PCRE)");
    QCommandLineOption wait("wait",
                            "with --snapshot, wait at most SECONDS for a pipe to end or for what "
                            "--line, --pos, --search or --time asks for to arrive",
                            "SECONDS");
    QCommandLineOption spoolMax("spool-max",
                                "the most a pipe's or a compressed file's spool may take on "
                                "disk (20G, 512M; default: a tenth of the free space, at most 20G)",
                                "SIZE");
    QCommandLineOption sshConfig("ssh-config",
                                 "for files on other machines (host:path, ssh://host/path): the "
                                 "ssh configuration to read in place of ~/.ssh/config, as ssh -F",
                                 "FILE");
    QCommandLineOption journal(
        "journal", "show the systemd journal: FILE is a journal file or a folder of them (none: "
                   "the system's), each entry a line as journalctl -o short-iso writes it");
    QCommandLineOption merge("merge", "show the FILEs (plain, compressed, host:path, .journal) as "
                                      "one log, their lines in time order");
    QCommandLineOption match("match", "with --journal: only entries with FIELD=VALUE",
                             "FIELD=VALUE");
    QCommandLineOption only("only",
                            "show only the lines that hold TEST: a text, a /regular expression/ "
                            "or a field test (status >= 500, level = error, user ~ ^adm); "
                            "repeated, in order with --hide",
                            "TEST");
    QCommandLineOption columns("columns",
                               "show a JSON-lines or logfmt file's records as these fields "
                               "(ts,level,msg:60,http.status) in columns, a width after "
                               "a colon",
                               "KEYS");
    QCommandLineOption zone("zone",
                            "show the stamps as the same instants in ZONE: UTC, local, a tz "
                            "database zone (Europe/Berlin) or an offset (+05:30)",
                            "ZONE");
    QCommandLineOption session("session",
                               "open the tabs of the session NAME (its files, places, searches, "
                               "filters, columns and marks) and keep them in it when the window "
                               "closes",
                               "NAME");
    QCommandLineOption hide("hide", "hide the lines that hold TEST; repeated, in order with --only",
                            "TEST");
    QCommandLineOption acceptNewHostKey(
        "accept-new-host-key",
        "take a host key that known_hosts does not hold yet without asking (a changed one never)");
    // The parser knows only the options in this list. One declared above but left out here would
    // be refused as unknown.
    parser.addOptions(
        {lineWidth, font,     px,       highlights, snapshot, size,      pos,
         markLine,  lineEnds, encoding, wrap,       follow,   line,      time,
         column,    search,   regex,    wait,       spoolMax, sshConfig, acceptNewHostKey,
         journal,   match,    merge,    only,       hide,     columns,   session,
         zone});
    QStringList arguments;
    // Decoded by hand because no application object exists yet to supply the arguments. argv[0]
    // goes in too, since parse takes the first entry for the program's name.
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    // parse only reports a mistake, where process would print it and end the program itself; the
    // exit code stays in this function's hands.
    if (!parser.parse(arguments)) return Usage(parser.errorText());
    // Answered before any value is checked, so that --help works beside a mistaken option.
    if (parser.isSet(help) || parser.isSet("help-all")) {
        // Before the application exists the parser does not know the program's name.
        QString text = parser.helpText();
        text.replace("<executable_name>", "linepane-view");
        std::fputs(text.toLocal8Bit().constData(), stdout);
        if (parser.isSet("help-all"))
            std::fputs("\nThe window system's toolkit takes options of its own too: -platform "
                       "NAME, -display DISPLAY, -geometry WxH+X+Y, -style NAME.\n",
                       stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("linepane-view %s\n", LP_VERSION);
        return 0;
    }
    // A second tab could not read the same stream again from its start.
    if (parser.positionalArguments().count("-") > 1)
        return Usage("standard input (-) can be shown once");
    out.files = parser.positionalArguments();
    // rawFiles runs parallel to files, index by index: files holds the text to show and rawFiles
    // the bytes that open the file.
    for (const QString& file : out.files)
        out.rawFiles.push_back(file == "-" ? "-" : RawArgument(argc, argv, file));
    out.options.sshConfig = parser.value(sshConfig).toLocal8Bit().toStdString();
    out.options.acceptNewHostKey = parser.isSet(acceptNewHostKey);
    out.journal = parser.isSet(journal);
    out.merge = parser.isSet(merge);
    if (out.merge && out.rawFiles.empty()) return Usage("--merge needs the files to merge");
    for (const QString& m : parser.values(match)) out.matches.push_back(m.toStdString());
    // Needs out.journal, which is why that switch is read first.
    if (!out.matches.empty() && !out.journal) return Usage("--match goes with --journal");
    // Read from argv because the parser keeps values by option: of --only a --hide b --only c it
    // would give a and c for one and b for the other, and the order between them would be lost.
    out.filters = FiltersInOrder(argc, argv);
    out.session = parser.value(session);
    out.zone = parser.value(zone).toStdString();
    // Blanks around a key and empty entries are dropped: "ts, level,,msg:60" gives ts, level and
    // msg:60.
    for (const QString& key : parser.value(columns).split(',', Qt::SkipEmptyParts))
        if (!key.trimmed().isEmpty()) out.columns.push_back(key.trimmed().toStdString());
    // A snapshot has nobody to ask: a host key known_hosts lacks is refused unless taken.
    out.options.askHostKeys = !parser.isSet(snapshot);
    // Tested with >= 0 because 0 is an exit code as well, and the -1 for going on would count as
    // true.
    if (const int rc = ReadPageOptions(parser, out); rc >= 0) return rc;
    if (const int rc = ReadPlaceOptions(parser, out); rc >= 0) return rc;
    if (out.snapshot) {
        // The picture never takes the place of a file it shows.
        std::vector<std::string> inputs = out.rawFiles;
        // No files means standard input, the same as a single "-".
        if (inputs.empty()) inputs.push_back("-");
        if (!OutputInput(out.snapshot->toLocal8Bit().toStdString(), inputs).empty())
            return Usage("--snapshot " + *out.snapshot + " is a file it would show");
    }
    return -1;
}

namespace {

// Checks and stores in one pass, so an early return leaves the options before it already set. --px
// must come before --font, whose check uses the height.
int ReadPageOptions(const QCommandLineParser& parser, ViewCommandLine& line) {
    Viewer::Options& options = line.options;
    long long number = 0;
    if (parser.isSet("line-width")) {
        if (!Number(parser.value("line-width"), 1, 32767, &number))
            return Usage("--line-width wants 1 to 32767, not \"" + parser.value("line-width") +
                         "\"");
        // The check above keeps the value within 1 to 32767, so the narrowing to int loses
        // nothing.
        options.lineWidth = int(number);
    }
    if (!Number(parser.value("px"), 4, 200, &number))
        return Usage("--px wants 4 to 200, not \"" + parser.value("px") + "\"");
    options.px = int(number);
    options.font = parser.value("font");
    // A face the window system does not have is a mistake, as for linepane-snap.
    if (parser.isSet("font")) {
        // The font is tried on a window of one pixel that is destroyed before either outcome is
        // acted on. This happens only for a face the user named; the default is not tried.
        const uint16_t probe = w16CreateWindow("PictureBox", 1, 1);
        const bool known = probe && w16SetWindowFont(probe, options.font.toUtf8().constData(),
                                                     options.px, 0, 0) == 0;
        if (probe) w16DestroyWindow(probe);
        if (!known) return Usage("no font face \"" + options.font + "\"");
    }
    // For auto no branch assigns anything, so options.lineEnds keeps the value it came with. The
    // comparison minds case: LF is refused.
    if (const QString e = parser.value("line-ends"); e == "crlf") {
        options.lineEnds = lp::LineEnds::CrLf;
    } else if (e == "lf") {
        options.lineEnds = lp::LineEnds::Lf;
    } else if (e != "auto") {
        return Usage("--line-ends wants auto, crlf or lf, not \"" + e + "\"");
    }
    // Lowered first, so UTF-8 and utf-8 are the same, and the short forms utf8 and 1252 are taken
    // too. As with line ends, auto leaves the option as it was.
    if (const QString e = parser.value("encoding").toLower(); e == "utf-8" || e == "utf8") {
        options.encoding = lp::Encoding::Utf8;
    } else if (e == "cp1252" || e == "1252") {
        options.encoding = lp::Encoding::Cp1252;
    } else if (e != "auto") {
        return Usage("--encoding wants auto, utf-8 or cp1252, not \"" + e + "\"");
    }
    options.wrap = parser.isSet("wrap");
    options.follow = parser.isSet("follow");
    // Records whether the option was typed, which the value cannot tell: --px 16 and no --px both
    // give 16.
    line.pxSet = parser.isSet("px");
    line.fontSet = parser.isSet("font");
    options.highlights = parser.value("highlights");
    if (!options.highlights.isEmpty()) {
        const QByteArray path = options.highlights.toLocal8Bit();
        // errno is read right after access, before another call can change it, and the text is
        // copied into a string because strerror's buffer may be reused.
        const std::string reason = access(path.constData(), R_OK) == 0 ? "" : std::strerror(errno);
        if (!reason.empty())
            return Usage("cannot read highlights " + options.highlights + ": " +
                         QString::fromStdString(reason));
        // A highlight file, or lines of text as linepane-snap takes them.
        if (!IsHighlightFile(path.toStdString())) {
            std::string error;
            if (!ReadHighlightText(path.toStdString(), &options.highlightLines, &error))
                return Usage(QString::fromStdString(error));
            // The lines are now in highlightLines. The path is cleared so that the text file is
            // not also named as a highlight file.
            options.highlights.clear();
        }
    }
    const QStringList wh = parser.value("size").split('x');
    long long width = 0, height = 0;
    // The count is tested first, since wh[1] does not exist for "1000". For "1000x" the second
    // part is empty and fails as a number. Only a small x separates the sides.
    if (wh.size() != 2 || !Number(wh[0], 1, 16384, &width) || !Number(wh[1], 1, 16384, &height))
        return Usage("--size wants WxH with each side 1 to 16384 pixels, not \"" +
                     parser.value("size") + "\"");
    line.width = int(width);
    line.height = int(height);
    line.sizeSet = parser.isSet("size");
    return -1;
}

// Apart from the spool limit, values are gathered in locals and stored at the end, once every
// check has passed.
int ReadPlaceOptions(const QCommandLineParser& parser, ViewCommandLine& line) {
    // Stays 0 when --pos is absent. As valid positions start at 1, 0 can stand for not given; the
    // line number and the mark below work the same way.
    long long position = 0;
    if (parser.isSet("pos") && !Number(parser.value("pos"), 1, INT64_MAX, &position))
        return Usage(
            NumberMistake("--pos", parser.value("pos"), INT64_MAX, "a file position from 1"));
    long long lineNumber = 0;
    if (parser.isSet("line") && !Number(parser.value("line"), 1, INT64_MAX, &lineNumber))
        return Usage(
            NumberMistake("--line", parser.value("line"), INT64_MAX, "a line number from 1"));
    // Here 0 is a valid value as well, and it means the same as leaving the option out: no shift.
    long long columnNumber = 0;
    if (parser.isSet("column") && !Number(parser.value("column"), 0, INT32_MAX, &columnNumber))
        return Usage(NumberMistake("--column", parser.value("column"), INT32_MAX,
                                   "a column from 0 to 2147483647"));
    SearchOptions searchOptions;
    searchOptions.pattern = parser.value("search").toStdString();
    searchOptions.regex = parser.isSet("regex");
    if (parser.isSet("search")) {
        std::string error;
        // Compiled only to find a mistake in the pattern now, with a message on the terminal; the
        // result is dropped and the options alone are passed on. The regex switch is set before
        // this, as it decides how the pattern is read.
        if (!CompileMatcher(searchOptions, &error))
            return Usage("--search " + Quoted(parser.value("search")) + ": " +
                         QString::fromStdString(error));
    }
    if (parser.isSet("spool-max")) {
        const auto bytes = ParseSize(parser.value("spool-max").toStdString());
        if (!bytes)
            return Usage("--spool-max wants a size such as 20G or 512M, not \"" +
                         parser.value("spool-max") + "\"");
        // Without --spool-max the field is not touched and keeps the value it came with.
        line.options.spoolMax = *bytes;
    }
    // 0 means that no wait was asked for, which stays unambiguous because a typed 0 is refused.
    double waitSeconds = 0;
    if (parser.isSet("wait")) {
        bool ok = false;
        waitSeconds = parser.value("wait").toDouble(&ok);
        if (!ok || waitSeconds <= 0 || waitSeconds > 86400)
            return Usage("--wait wants seconds from 0 to 86400, not \"" + parser.value("wait") +
                         "\"");
    }
    long long mark = 0;
    if (parser.isSet("mark-line") && !Number(parser.value("mark-line"), 1, 32767, &mark))
        return Usage("--mark-line wants a page line from 1, not \"" + parser.value("mark-line") +
                     "\"");

    line.position = position;
    line.line = uint64_t(lineNumber);
    line.column = columnNumber;
    line.mark = int(mark);
    line.waitSeconds = waitSeconds;
    // These three are stored only when given, so an absent option differs from an empty value. The
    // time is passed on as typed, without a check here.
    if (parser.isSet("time")) line.time = parser.value("time");
    if (parser.isSet("search")) line.search = searchOptions;
    // Storing the path here is what switches on the caller's check against the input files.
    if (parser.isSet("snapshot")) line.snapshot = parser.value("snapshot");
    return -1;
}

} // namespace

} // namespace lp
