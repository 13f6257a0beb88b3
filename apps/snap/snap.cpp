// linepane-snap: relates a text file to a headless picture box, optionally positions it and
// stores highlights, and writes the page as a PNG.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "command_line.h"
#include "decoders.h"
#include "file_kind.h"
#include "filtered_source.h"
#include "highlight_text.h"
#include "host_values.h"
#include "journal_text.h"
#include "line_filters.h"
#include "line_index.h"
#include "linepane.h"
#include "merge_cursor.h"
#include "merge_sources.h"
#include "merged_search.h"
#include "merged_source.h"
#include "output_file.h"
#include "records.h"
#include "remote_address.h"
#include "remote_source.h"
#include "source_times.h"
#include "spool.h"
#include "text_search.h"
#include "vbhost.h"
#include "view_status.h"
#include "w16.h"

namespace {

using lp::Highlight;

void StoreHighlights(uint16_t hwnd, const std::vector<Highlight>& highlights) {
    if (highlights.empty()) return;
    // Owns the host array and its keyword strings and frees them on return, so it has to live
    // until the call below is done.
    const lp::HostHighlightArray array(highlights);
    STOREHIGHLIGHTS(hwnd, array.get());
}

// Code 1 is for work that failed, 2 for a mistake in what the caller asked for, matching
// ParseCommandLine.
int Fail(const std::string& message, int code = 1) {
    std::fprintf(stderr, "linepane-snap: %s\n", message.c_str());
    return code;
}

// Writes `text` to `output` when it was given, else to the standard output.
int WriteText(const std::string& text, const std::string& output, bool toFile) {
    if (!toFile) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (const std::string why = lp::WriteOutputFile(output, text.data(), text.size()); !why.empty())
        return Fail("cannot write " + output + ": " + why);
    return 0;
}

// The lines of the file from the one that starts at `from`, read `readBytes` at a time (a
// longer line is cut there), each without its line end given to `shown`, which gives the text
// to write or none to leave the line out, until `rows` are written: the text, or none with the
// read's failure in `error`.
std::optional<std::string>
LinesFrom(const lp::SourceReader& reader, uint64_t from, int rows, size_t readBytes,
          const std::function<std::optional<std::string>(std::string_view)>& shown,
          std::string* error) {
    std::string text, bytes;
    uint64_t at = from;
    for (int written = 0; written < rows;) {
        if (const lp::ReadResult read = reader.Read(at, readBytes, bytes); read.failed()) {
            *error = read.error;
            return std::nullopt;
        }
        if (bytes.empty()) break;
        size_t used = 0;
        while (written < rows && used < bytes.size()) {
            size_t nl = bytes.find('\n', used);
            // A line cut by the read's end is read again whole, unless it fills the read.
            if (nl == std::string::npos && bytes.size() == readBytes && used > 0) break;
            if (nl == std::string::npos) nl = bytes.size();
            std::string_view line(bytes.data() + used, nl - used);
            used = nl + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (const std::optional<std::string> out = shown(line)) {
                text += *out + "\n";
                ++written;
            }
        }
        at += std::min(used, bytes.size());
    }
    return text;
}

// The `rows` lines of `shown` from the page's first (at `from`, 0-based) as text, without
// their line ends.
int WritePageText(const std::string& shown, int64_t from, int rows, const std::string& output,
                  bool toFile) {
    std::string error;
    const std::optional<std::string> text = LinesFrom(
        lp::SourceReader(lp::MakeFileSource(shown)), uint64_t(std::max<int64_t>(from, 0)), rows,
        64 * 1024, [](std::string_view line) { return std::optional<std::string>(line); }, &error);
    if (!text) return Fail(error);
    return WriteText(*text, output, toFile);
}

// The first `rows` lines of a merge from the line that starts at `from`, each after its
// source's short name and a tab.
int WriteMergeText(const std::shared_ptr<lp::Source>& merge, uint64_t from, int rows,
                   const std::string& output) {
    const lp::MergedFile* merged = lp::MergedFileOf(merge.get());
    const std::vector<lp::MergeInput> inputs = merged->Inputs();
    const std::optional<std::vector<uint64_t>> cut = merged->CutAt(from);
    if (!cut) return Fail("the merge could not be read at " + std::to_string(from));
    lp::MergeCursor cursor(inputs);
    cursor.SetCut(*cut);
    // The lines of the record that holds `from` before it are not written.
    const std::vector<lp::MergedSpan> straddling = merged->Spans(from, from);
    uint64_t at = straddling.empty() ? from : straddling.front().position;
    std::string text;
    std::vector<std::unique_ptr<lp::SourceReader>> readers;
    for (const lp::MergeInput& input : inputs)
        readers.push_back(std::make_unique<lp::SourceReader>(input.source));
    for (int written = 0; written < rows;) {
        const std::optional<lp::MergedRecord> record = cursor.Next();
        if (!record) break;
        std::string bytes;
        if (const lp::ReadResult read =
                readers[record->source]->Read(record->start, record->end - record->start, bytes);
            read.failed())
            return Fail(read.error);
        for (size_t k = 0; k < bytes.size() && written < rows;) {
            const size_t nl = std::min(bytes.find('\n', k), bytes.size());
            std::string_view line(bytes.data() + k, nl - k);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (at + k >= from) {
                text += merged->InputName(record->source) + "\t" + std::string(line) + "\n";
                ++written;
            }
            k = nl + 1;
        }
        at += bytes.size() + (bytes.empty() || bytes.back() != '\n' ? 1 : 0);
    }
    if (!cursor.error().empty()) return Fail(cursor.error());
    return WriteText(text, output, !output.empty());
}

// How the command line asks the lines to be shown: as columns, in a zone, through filters
// (--only and --hide are read again in their order, FiltersInOrder).
struct ViewAsked {
    std::string columns, zone;
    std::vector<std::string> only, hide;
};

void AddViewOptions(CLI::App& app, ViewAsked& view) {
    app.add_option(
        "--columns", view.columns,
        "each record's fields (KEY,KEY,...: ts,level,msg,http.status) in columns; with --text "
        "apart by tabs, as jq's @tsv does; a line that is no record as it is");
    app.add_option("--zone", view.zone,
                   "show the stamps as the same instants in this zone: UTC, local, a tz database "
                   "zone (Europe/Berlin) or an offset (+05:30)");
    app.add_option("--only", view.only,
                   "only the lines that hold this text, /regular expression/ or "
                   "field test (status >= 500, level = error, user ~ ^adm); repeated, in order");
    app.add_option("--hide", view.hide,
                   "hide the lines that hold this text, /regular expression/ or "
                   "field test; repeated, in order with --only");
}

// "ts,level,msg": the keys of the columns asked for.
std::vector<std::string> KeysOf(const std::string& columns) {
    std::vector<std::string> keys;
    for (size_t at = 0; !columns.empty() && at <= columns.size();) {
        const size_t comma = std::min(columns.find(',', at), columns.size());
        if (comma > at) keys.push_back(columns.substr(at, comma - at));
        at = comma + 1;
    }
    return keys;
}

// The `rows` lines from the one that starts at `from` that pass `filters`, each as its fields
// at `columns` (KEY,KEY,...) apart by tabs when given, as text.
int WriteRecordsText(const std::string& shown, uint64_t from, int rows, const std::string& columns,
                     const std::vector<lp::LineFilter>& filters, const std::string& output) {
    const lp::SourceReader reader(lp::MakeFileSource(shown));
    std::string sample;
    if (const lp::ReadResult read = reader.Read(0, 256 * 1024, sample); read.failed())
        return Fail(read.error);
    const lp::RecordFormat format = lp::DetectRecords(sample);
    std::string error;
    const std::optional<lp::FilterStack> stack = lp::FilterStack::Make(filters, format, &error);
    if (!stack) return Fail(error, 2);
    const std::vector<std::string> keys = KeysOf(columns);
    // A width given to a column ("msg:60") is the page's: the text has the whole value.
    std::vector<std::string_view> views;
    for (const std::string& key : keys) views.push_back(lp::ReadColumnSpec(key).key);
    const auto asRow = [&](std::string_view line) -> std::optional<std::string> {
        if (!stack->Passes(line)) return std::nullopt;
        // A line without any of the fields is written as it is unless it is a record.
        std::string row;
        const bool any = lp::AppendTsvRow(format, line, views, row);
        if (keys.empty() || (!any && !lp::IsRecord(format, line))) return std::string(line);
        return row;
    };
    const std::optional<std::string> text = LinesFrom(reader, from, rows, 1 << 20, asRow, &error);
    if (!text) return Fail(error);
    return WriteText(*text, output, !output.empty());
}

// What the page is made from: the file itself, or the private file of a journal, a merge, a
// remote file or a decoding, and what keeps those.
struct Shown {
    std::string path, name;    // the file the engine relates, and what the messages call it
    bool stoppedEarly = false; // a decoding stopped before its end: said, and exits 1
    std::unique_ptr<lp::Spool> spool;
    std::shared_ptr<lp::Source> remote, decoded, merged, filtered;
    lp::MergeSources mergeSources;
};

// Opens what `file` names (the journal with `journal`, the merge of `merged` when given):
// false, with the reason in `error`, when it cannot be shown.
bool OpenShown(const std::string& file, bool journal, const std::vector<std::string>& matches,
               const std::vector<std::string>& merged, const lp::SshOptions& ssh,
               const lp::SpoolLimits& limits, Shown& out, std::string* error) {
    out.path = out.name = file;
    if (journal) {
        // The journal's entries are written as lines into a pipe, which a spool keeps.
        out.spool = lp::JournalSpool(file.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{file},
                                     matches, limits, error);
        if (!out.spool) return false;
        if (file.empty()) out.name = "the system journal";
    } else if (!merged.empty()) {
        // A merge is shown from its made file: the records of its files in time order.
        if (!lp::OpenMergeSources(merged, ssh, limits, out.mergeSources, error)) return false;
        out.merged = lp::MakeMergedSource(out.mergeSources.inputs, out.mergeSources.names, error);
        if (!out.merged) return false;
        out.path = out.merged->Path();
        out.name = out.merged->Name();
        return true;
    } else if (lp::ParseRemoteAddress(file)) {
        // A file on another machine is read where it lies, through a private file of its pages.
        if (!lp::OpenRemoteDecoded(file, ssh, limits, out.remote, out.decoded, error)) return false;
        out.path = out.remote->Path();
    } else {
        // A compressed file is decoded into a private spool first, and the page made from that.
        out.spool = lp::DecodeWhole(file, limits);
    }
    const lp::Spool* spool = out.decoded ? lp::SpoolOf(*out.decoded) : out.spool.get();
    while (spool && !spool->Ended()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!spool) return true;
    if (spool->path().empty()) {
        *error = spool->error();
        return false;
    }
    // What was decoded is shown; that the decoding stopped early is said, and exits 1.
    if (!spool->error().empty()) {
        std::fprintf(stderr, "linepane-snap: %s\n", spool->error().c_str());
        out.stoppedEarly = true;
    }
    out.path = spool->path();
    return true;
}

// A picture through filters or in columns, or stamps in a zone: `what` becomes the view of the
// lines that pass, once made (as text, columns and filters are written as jq and grep would).
// -1 to go on, else the exit status of a mistake.
int ShowView(Shown& what, const ViewAsked& view, const std::vector<lp::LineFilter>& filters,
             bool asText) {
    if (!(((!filters.empty() || !view.columns.empty()) && !asText) || !view.zone.empty()))
        return -1;
    if (asText && !view.columns.empty())
        return Fail("--zone goes with a picture of --columns, not --text", 2);
    std::string error;
    what.filtered = lp::MakeFilteredSource(
        what.merged ? what.merged : lp::MakeFileSource(what.path), filters, &error,
        asText ? std::vector<std::string>{} : KeysOf(view.columns), view.zone);
    if (!what.filtered) return Fail(error, 2);
    while (!lp::FilteredFileOf(what.filtered.get())->Done())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    what.path = what.filtered->Path();
    what.merged.reset();
    return -1;
}

// The lines asked for as text, not a picture: a file's records as columns or through filters
// (as jq and grep write them), a merge's lines after their sources' names. -1 where the
// engine's page is written instead; else the exit status.
int WriteShownText(const Shown& what, const ViewAsked& view,
                   const std::vector<lp::LineFilter>& filters, int64_t position, int rows,
                   const std::string& output) {
    const uint64_t from = uint64_t(std::max<int64_t>(position - 1, 0));
    const bool records = (!filters.empty() || !view.columns.empty()) && view.zone.empty();
    if (records && what.merged)
        return Fail("--columns, --only and --hide with --text go with a file, not --merge", 2);
    if (records) return WriteRecordsText(what.path, from, rows, view.columns, filters, output);
    if (what.merged) return WriteMergeText(what.merged, from, rows, output);
    return -1;
}

// --count: the lines of what is shown that hold `pattern`, counted by the match list's scan
// (as grep -c counts them), printed; the exit status as grep's: 0 with matches, 1 without, 2
// for a pattern that cannot be read or a source that cannot be.
int CountMatches(const Shown& what, const std::string& pattern, bool regex) {
    std::string error;
    const std::shared_ptr<const lp::Matcher> matcher = lp::CompileMatcher(
        lp::SearchOptions{pattern, regex, lp::SearchOptions::Case::Sensitive}, &error);
    if (!matcher) return Fail("--count: " + error, 2);
    const std::shared_ptr<lp::Source> source =
        what.merged ? what.merged : lp::MakeFileSource(what.path);
    lp::MatchList list(source, matcher);
    while (!list.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (list.Failed()) return Fail(list.error(), 2);
    std::printf("%zu\n", list.Count());
    if (list.TooComplex() > 0)
        std::fprintf(stderr,
                     "linepane-snap: %llu lines left out: the pattern went past its limits\n",
                     static_cast<unsigned long long>(list.TooComplex()));
    return list.Count() > 0 ? 0 : 1;
}

// Where the command line asks the page to start.
struct Asked {
    uint64_t line = 0;
    std::string time, search, count;
    bool follow = false, regex = false;
    bool Given() const { return line > 0 || !time.empty() || !search.empty() || follow; }
};

void AddPlaceOptions(CLI::App& app, Asked& asked) {
    app.add_option("--time", asked.time,
                   "start at the first line stamped at or after this time (2026-12-21 09:00, "
                   "09:00:30)");
    app.add_option("--line", asked.line, "start at this line (1-based) of what is shown")
        ->check(CLI::Range(uint64_t(1), UINT64_MAX));
    app.add_option("--search", asked.search,
                   "start at the first line from there that holds this text (a literal, case "
                   "not ignored)");
    app.add_flag("--follow", asked.follow, "show the end: the last lines");
    app.add_option("--count", asked.count,
                   "print the number of lines that hold PATTERN (case not ignored), as grep -c "
                   "does, for any file the program shows (compressed, a merge, a journal)");
    app.add_flag("--regex", asked.regex, "--count's pattern is a regular expression (PCRE)");
}

// The start of the last `rows` lines of the file (of its last line when it has no line end).
uint64_t LastLinesStart(const lp::SourceReader& reader, int rows) {
    uint64_t end = reader.Size();
    std::string bytes;
    char last = '\n';
    if (end > 0) reader.Read(end - 1, &last, 1);
    int ends = last == '\n' ? -1 : 0; // the last line end is not a line's start
    while (end > 0) {
        const uint64_t at = end > 65536 ? end - 65536 : 0;
        if (reader.Read(at, size_t(end - at), bytes).failed()) return 0;
        for (size_t k = bytes.size(); k-- > 0;)
            if (bytes[k] == '\n' && ++ends == rows) return at + k + 1;
        end = at;
    }
    return 0;
}

// Where the page starts (0-based), from what was asked: the start of line `line` (1-based)
// of what is shown, else of the first line stamped at or after `time`, else (following) of
// the last `rows` lines; then the first line from there that `search` matches. None, with the
// reason (and `mistake` for a mistake of the command line's), where there is no such place.
std::optional<uint64_t> StartOf(const Shown& what, const Asked& asked, int rows, std::string* error,
                                bool* mistake) {
    const std::shared_ptr<lp::Source> source =
        what.merged ? what.merged : lp::MakeFileSource(what.path);
    const lp::SourceReader reader(source);
    uint64_t from = asked.follow ? LastLinesStart(reader, rows) : 0;
    if (asked.line > 0) {
        lp::LineIndex index;
        if (!index.Extend(reader, reader.Size())) {
            *error = index.error();
            return std::nullopt;
        }
        const std::optional<uint64_t> start = index.StartOfLine(reader, asked.line);
        if (!start) {
            *error = "--line " + std::to_string(asked.line) + ": the file has " +
                     std::to_string(index.LineEnds() + 1) + " lines at most";
            *mistake = true;
            return std::nullopt;
        }
        from = *start;
    } else if (!asked.time.empty()) {
        // Read as the first source of a merge reads a time (a time of day alone: on its
        // first day), else as the file's own stamps.
        const lp::MergedFile* merged = lp::MergedFileOf(source.get());
        lp::SourceTimes times;
        times.Detect(lp::SourceReader(merged ? merged->Inputs().front().source : source),
                     source->Modified());
        *mistake = true;
        if (!times.stamps()) {
            *error = "--time: the file has no time stamps this program knows";
            return std::nullopt;
        }
        const std::optional<int64_t> ms = times.Read(asked.time, std::nullopt);
        if (!ms) {
            *error = "--time wants a time such as 2026-12-21 09:00, Dec 21 09:00:00 or 09:00, "
                     "not \"" +
                     asked.time + "\"";
            return std::nullopt;
        }
        *mistake = false;
        std::optional<lp::TimeFound> found = source->FindTimeHere(*ms);
        if (!found) found = times.Find(reader, reader.Size(), *ms);
        if (!found->error.empty()) {
            *error = found->error;
            return std::nullopt;
        }
        // After the last line's time: the end, as the viewer goes there.
        from = found->afterLast ? LastLinesStart(reader, rows) : found->lineStart;
    }
    if (!asked.search.empty()) {
        const std::shared_ptr<const lp::Matcher> matcher =
            lp::CompileMatcher(lp::SearchOptions{asked.search}, error);
        if (!matcher) return std::nullopt;
        lp::FileSearch find(source, matcher, from, false, {}, {}, false,
                            lp::FoundInSources(source, matcher));
        while (!find.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (find.result().failed) {
            *error = find.result().error;
            return std::nullopt;
        }
        if (!find.result().match) {
            *error = "--search " + asked.search + ": no line matches";
            return std::nullopt;
        }
        from = find.result().match->lineStart;
    }
    return from;
}

// Where the page goes: the line width, wrapping, the position (0: the start) and the column.
struct Place {
    int lineWidth;
    bool wrap;
    int64_t position, column;
};
struct Related {
    int32_t size;     // the view's size, or the failure's status
    int64_t base;     // the real position before the view's first byte
    int64_t realSize; // of the file shown
};

// Relates `shown` to the window (through a file window around the position when it is larger
// than a view relates), in the text mode its kind needs, and puts the page at its place.
Related Relate(uint16_t hwnd, const std::string& shown, const lp::FileKind& kind,
               const Place& place) {
    // A file larger than a view relates is shown through a window around the position.
    const int64_t realSize = w16FileSize64(shown.c_str());
    int64_t base = 0;
    std::string name = shown;
    if (realSize > INT32_MAX - 3) {
        constexpr int64_t kWindow = int64_t(1) << 30;
        base = std::clamp<int64_t>(place.position - 1 - kWindow / 2, 0, realSize - kWindow);
        char window[64];
        if (w16OpenFileWindow(shown.c_str(), base, int32_t(std::min(kWindow, realSize - base)),
                              window, sizeof window) == 0)
            name = window;
    }
    int32_t size = RELATEFILETOPIC(name.c_str(), hwnd, int16_t(place.lineWidth));
    // LF files, and files mode 0 refuses, are read in the text mode.
    const bool refused = size == LP_NO_MEMORY && GETNEXTFILEPOS(hwnd) != LP_NO_VIEW;
    if (const uint16_t mode = lp::TextModeFor(kind.lineEnds, place.wrap, refused);
        mode != 0 && (size >= 0 || refused)) {
        const int32_t refill = SETTEXTMODE(hwnd, mode);
        size = refill < 0 ? refill : GETFILESIZE(hwnd);
    }
    // A position past the end shows the empty page, as the viewer does; the view's positions
    // are 32-bit, so the real one is brought within the view first.
    if (size >= 0 && place.position > 0)
        size = SETFILEPOSTO(hwnd, int32_t(std::clamp<int64_t>(place.position - base, 1,
                                                              int64_t(GETFILESIZE(hwnd)) + 1)));
    // The text mode shifts by its column offset, mode 0 within its slot.
    if (size >= 0 && place.column > 0) {
        if (GETNEXTFILEPOS(hwnd) >= 0 && lp::TextModeFor(kind.lineEnds, place.wrap, refused) != 0)
            size = SETCOLUMNOFFSET(hwnd, int32_t(place.column));
        else
            SETHORIZVALUE(hwnd, int16_t(std::min<int64_t>(place.column, place.lineWidth - 1)), 1);
    }
    return Related{size, base, realSize};
}

// The page as a PNG at `output`, and a line on what it shows: 0, or a failure's status.
int WritePicture(uint16_t hwnd, const Related& related, const std::string& file,
                 const lp::FileKind& kind, const std::string& output) {
    REWRITEPIC(hwnd);
    std::vector<unsigned char> png(size_t(std::max(w16WindowPng(hwnd, nullptr, 0), 0)));
    if (png.empty() || w16WindowPng(hwnd, png.data(), int32_t(png.size())) != int32_t(png.size()))
        return Fail("cannot make the picture of the page");
    if (const std::string why = lp::WriteOutputFile(output, png.data(), png.size()); !why.empty())
        return Fail("cannot write " + output + ": " + why);
    const int64_t base = related.base;
    const int64_t shownSize =
        base > 0 || related.realSize > INT32_MAX - 3 ? related.realSize : GETFILESIZE(hwnd);
    const std::string page = GETLINEPOS(hwnd, 1) > 0
                                 ? "page " + std::to_string(base + GETLINEPOS(hwnd, 1)) + ".." +
                                       std::to_string(base + GETNEXTFILEPOS(hwnd) - 1)
                                 : std::string("the empty page past the end");
    std::printf("%s: %lld bytes, %s, %s written to %s\n", file.c_str(), (long long)shownSize,
                lp::Describe(kind).c_str(), page.c_str(), output.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Writes the first page of a text file, as the view engine paints it, to a PNG."};
    std::string file, output = "page.png", font = "DejaVu Sans Mono", highlightsPath;
    int width = 800, height = 600, px = 16, lineWidth = 0;
    int64_t position = 0;
    app.add_option("file", file, "the text file");
    auto* outputOption = app.add_option("-o,--output", output,
                                        "the PNG to write (default: page.png); with --text, the "
                                        "text file (default: standard output)");
    std::vector<std::string> merged;
    app.add_option("--merge", merged,
                   "the lines of these files (plain, compressed, host:path) merged by time; "
                   "with --text")
        ->expected(1, -1);
    bool asText = false;
    app.add_flag("--text", asText,
                 "write the page's lines as text instead of a picture (with --merge: each after "
                 "its source's name and a tab)");
    ViewAsked view;
    AddViewOptions(app, view);
    int rows = 25;
    app.add_option("--rows", rows, "how many lines --text writes (default 25)")
        ->check(CLI::Range(1, 1000000));
    bool journal = false;
    app.add_flag("--journal", journal,
                 "show the systemd journal (FILE: a journal file or a folder of them; none: the "
                 "system's), each entry a line as journalctl -o short-iso writes it");
    std::vector<std::string> matches;
    app.add_option("--match", matches, "with --journal: only entries with FIELD=VALUE");
    Asked asked;
    AddPlaceOptions(app, asked);
    app.add_option("--width", width, "client width in pixels")->check(CLI::Range(1, 16384));
    app.add_option("--height", height, "client height in pixels")->check(CLI::Range(1, 16384));
    app.add_option("--font", font, "font face");
    app.add_option("--px", px, "character height in pixels")->check(CLI::Range(4, 200));
    app.add_option("--line-width", lineWidth,
                   "characters per line slot (default: the widest the page allows)")
        ->check(CLI::Range(1, 32767));
    std::string positionText;
    app.add_option("--pos", positionText,
                   "start the page exactly at this file position (1 to 9223372036854775807; past "
                   "the end: the empty page)");
    app.add_option("--highlights", highlightsPath,
                   "a highlight file (.hl), or lines of: column whole-line #back #text keyword");
    std::string lineEnds = "auto", encoding = "auto";
    bool wrap = false;
    app.add_option("--line-ends", lineEnds, "auto (judged from the file), crlf or lf")
        ->check(CLI::IsMember({"auto", "crlf", "lf"}));
    app.add_option("--encoding", encoding, "auto (judged from the file), utf-8 or cp1252")
        ->check(CLI::IsMember({"auto", "utf-8", "cp1252"}));
    app.add_flag("--wrap", wrap, "wrap long lines over several page lines (else: cut)");
    int64_t column = 0;
    app.add_option("--column", column, "shift the page N columns right (0: the lines' starts)")
        ->check(CLI::Range(int64_t(0), int64_t(INT32_MAX)));
    std::string spoolMax;
    app.add_option("--spool-max", spoolMax,
                   "the most a compressed file's spool may take on disk (20G, 512M; default: a "
                   "tenth of the free space, at most 20G)");
    std::string saveHighlights;
    app.add_option("--save-highlights", saveHighlights,
                   "also write the highlights as a highlight file (.hl)");
    lp::SshOptions ssh;
    app.add_option("--ssh-config", ssh.config,
                   "for a file on another machine (host:path, ssh://host/path): the ssh "
                   "configuration to read in place of ~/.ssh/config, as ssh -F");
    app.add_flag("--accept-new-host-key", ssh.acceptNewHostKey,
                 "take a host key that known_hosts does not hold yet (a changed one never)");
    app.set_version_flag("--version", "linepane-snap " LP_VERSION);
    if (int rc = lp::ParseCommandLine(app, argc, argv); rc >= 0) return rc;
    if (!merged.empty()) {
        if (!file.empty()) merged.insert(merged.begin(), file);
        file = merged.front();
    }
    if (file.empty() && !journal) return Fail("file is required (or --merge FILE...)", 2);
    if (int(asked.line > 0) + int(!asked.time.empty()) + int(asked.follow) +
            int(!positionText.empty()) >
        1)
        return Fail("one of --line, --time, --follow and --pos", 2);
    if (!matches.empty() && !journal) return Fail("--match goes with --journal", 2);

    // Read here, not by the option parser: a number past 64 bits is a mistake, not a clamp.
    if (long long number = 0; !positionText.empty()) {
        if (!lp::ReadWholeNumber(positionText, 1, INT64_MAX, &number))
            return Fail(
                lp::NumberMistake("--pos", positionText, INT64_MAX, "a file position from 1"), 2);
        position = number;
    }

    // The picture never takes the place of the text it shows.
    if (!file.empty() && !lp::OutputInput(output, {file}).empty())
        return Fail("will not write " + output + " over the file it shows", 2);

    lp::SpoolLimits limits;
    if (const auto bytes = spoolMax.empty() ? std::optional<uint64_t>() : lp::ParseSize(spoolMax))
        limits.maxBytes = *bytes;
    else if (!spoolMax.empty())
        return Fail("--spool-max wants a size such as 20G or 512M, not \"" + spoolMax + "\"", 2);

    // A highlight file is read once the view is there; lines of text now.
    std::vector<Highlight> highlights;
    std::string error;
    const bool highlightFile = !highlightsPath.empty() && lp::IsHighlightFile(highlightsPath);
    if (!highlightsPath.empty() && !highlightFile &&
        !lp::ReadHighlightText(highlightsPath, &highlights, &error))
        return Fail(error, 2);

    uint16_t hwnd = w16CreateWindow("PictureBox", width, height);
    if (!hwnd) return Fail("cannot create a picture box (is the font installed?)");
    if (w16SetWindowFont(hwnd, font.c_str(), px, 0, 0) != 0)
        return Fail("no font face \"" + font + "\"", 2);
    const int largest = lp::WidestLineWidth(hwnd);
    if (lineWidth > largest) return Fail(lp::LineWidthTooLarge(lineWidth, largest), 2);
    if (lineWidth == 0) lineWidth = largest;

    Shown what;
    if (!OpenShown(file, journal, matches, merged, ssh, limits, what, &error)) return Fail(error);
    if (!asked.count.empty()) return CountMatches(what, asked.count, asked.regex);
    const std::vector<lp::LineFilter> filters = lp::FiltersInOrder(argc, argv);
    if (const int rc = ShowView(what, view, filters, asText); rc >= 0) return rc;
    if (asked.Given()) {
        bool mistake = false;
        const std::optional<uint64_t> start = StartOf(what, asked, rows, &error, &mistake);
        if (!start) return Fail(error, mistake ? 2 : 1);
        position = int64_t(*start) + 1;
    }
    if (asText)
        if (const int rc = WriteShownText(what, view, filters, position, rows,
                                          outputOption->count() > 0 ? output : std::string());
            rc >= 0)
            return rc;
    const std::string shown = what.path;
    file = what.name;
    const bool stoppedEarly = what.stoppedEarly;
    lp::FileKind kind = lp::DetectFileKind(shown);
    if (lineEnds != "auto")
        kind.lineEnds = lineEnds == "lf" ? lp::LineEnds::Lf : lp::LineEnds::CrLf;
    if (encoding != "auto") {
        kind.encoding = encoding == "utf-8" ? lp::Encoding::Utf8 : lp::Encoding::Cp1252;
        kind.ascii = false;
    }
    w16SetWindowCodePage(hwnd, kind.encoding == lp::Encoding::Utf8 ? 65001 : 1252);
    const Related related = Relate(hwnd, shown, kind, Place{lineWidth, wrap, position, column});
    int32_t size = related.size;
    // Following, the picture is the last page of lines, as End shows it.
    if (asked.follow && !asText && size >= 0 && SETFILEPOSTO(hwnd, GETFILESIZE(hwnd) + 1) >= 0)
        size = SCROLLFILEBWDPAGE(hwnd) < 0 ? LP_NO_VIEW : size;
    const int64_t base = related.base;
    if (size < 0) {
        return Fail("cannot show " +
                    lp::FailureSentence(size, file, lineWidth, GETNEXTFILEPOS(hwnd)));
    }
    if (asText)
        return WritePageText(shown, base + GETLINEPOS(hwnd, 1) - 1, rows, output,
                             outputOption->count() > 0);
    if (highlightFile && !lp::ReadHighlightFile(hwnd, highlightsPath, &highlights))
        return Fail(highlightsPath + " is not a whole highlight file", 2);
    StoreHighlights(hwnd, highlights);
    if (!saveHighlights.empty()) {
        if (const std::string why =
                lp::SaveHighlightsChecked(hwnd, saveHighlights, highlights.size());
            !why.empty())
            return Fail("cannot write highlights to " + saveHighlights + ": " + why);
    }
    if (const int rc = WritePicture(hwnd, related, file, kind, output); rc != 0) return rc;
    CLOSEPICFILE(hwnd);
    w16DestroyWindow(hwnd);
    return stoppedEarly ? 1 : 0;
}
