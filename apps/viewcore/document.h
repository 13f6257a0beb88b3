// One related view of a file, as the viewer drives it: relating, moves and positions,
// highlights, the mark and the copies, fonts and colours, and what the status bar says. It
// calls the exports of LINEPANE on the picture box it is given and holds no widgets, so that
// it can be tested without them.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_kind.h"
#include "host_values.h"
#include "line_marks.h"
#include "page_matches.h"
#include "source.h"
#include "source_times.h"
#include "time_stamps.h"

namespace lp {

class BackgroundLineIndex;
class SourceLineCounts;
class Matcher;

class Document {
  public:
    struct Options {
        int lineWidth = 0;      // 0: the widest the page allows
        std::string highlights; // a highlight file to load with the first file
        // What the file holds; unset, it is judged from the file's start.
        std::optional<lp::LineEnds> lineEnds;
        std::optional<lp::Encoding> encoding;
        bool wrap = false; // long lines go on over several page lines, else they are cut
        // The window onto a file larger than a view relates; it moves when the page comes
        // within a quarter of it of an edge.
        int64_t window = int64_t(1) << 30;
    };
    // `changed` is called after every operation that may change what the view shows.
    Document(uint16_t hwnd, Options options, std::function<void()> changed = {});
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    uint16_t hwnd() const { return hwnd_; }
    // Counts the files opened (again, too, after a rotation): what was read of the one before
    // holds no more.
    uint64_t generation() const { return generation_; }
    const std::string& path() const { return path_; }
    // What it shows: the file, or a spool's bytes; null before either. Readers of the page's
    // file (a search, the match list, the histogram) read it through this.
    const std::shared_ptr<Source>& source() const { return source_; }
    // Why the last relate or move failed; empty when it did not.
    const std::string& message() const { return message_; }
    // What the status bar says: the top line as "line N of M" once counted (a percent before),
    // the kind of text, follow mode, the column and the mark's line.
    std::string StatusText() const;

    // The time stamps of the file's lines, recognised from samples when it opened; none for a
    // file without them.
    const std::optional<StampReader>& stamps() const { return times_.stamps(); }
    // The time of the page's first stamped line.
    std::optional<int64_t> TopTime() const;
    // A time the user gave, read against the file's stamps: a time of day alone is that time
    // on the day of the file's first stamp. None when it reads as no time.
    std::optional<int64_t> ReadTime(const std::string& text) const;
    // The page starts at the first line stamped at or after `ms`, found by bisection; before
    // the first line, the first line; after the last, the end; the status says which. False,
    // with the reason in the status, for a file without stamps.
    bool GoToTime(int64_t ms);
    // The same for a time as the user gave it; false, with the reason in the status, when it
    // reads as no time.
    bool GoToTime(const std::string& text);
    // Whether the file holds a line stamped at or after the time as the user gave it (a file
    // still growing: whether it has got there); false for no time or no stamps.
    bool HasTime(const std::string& text) const;
    // The zone the file's stamps without one were written in (SourceTimes::SetFileZone).
    void SetFileZone(std::string zone) { times_.SetFileZone(std::move(zone)); }
    const std::string& FileZone() const { return times_.fileZone(); }
    // The same places as bytes: "top at byte P of S, anchor at byte M" (the anchor: the near
    // end of a copy, where a click put it; "mark" is the marks of lines).
    std::string PositionText() const;
    int lineWidth() const { return lineWidth_; }
    // The widest line width the window's page allows, and its lines.
    int LargestLineWidth() const;
    int PageLines() const;
    // Positions of the real file, 1-based and 64-bit: a file larger than the engine's 32-bit
    // positions reach is shown through a window onto it, moved before the page nears an edge.
    int64_t FileSize() const;
    int64_t TopPosition() const;
    // The real position of page line n's first byte; 0 below the end of the file.
    int64_t LinePosition(int16_t n) const;
    // Whether a GoToLine waits for the line index to reach its line.
    bool WaitingForLine() const { return pendingLine_ > 0; }
    int64_t markPosition() const { return markPos_; }
    // The real position of the window's first byte, less one: 0 unless the file is windowed.
    int64_t windowBase() const { return base_; }
    const lp::FileKind& kind() const { return kind_; }
    uint16_t textMode() const { return textMode_; }
    bool wrap() const { return options_.wrap; }

    // Called on a worker thread as the line count goes on and when it ends: the owner is told
    // to call CheckFile (from its own thread), instead of asking on a timer.
    void SetCountNotice(std::function<void()> notice) { countNotice_ = std::move(notice); }

    // Follow mode: while the page shows the end of the file, lines appended to it come in at
    // the bottom. A move up leaves it; End enters it again.
    void SetFollow(bool follow);
    bool following() const { return following_; }
    // Looks at the file again: data appended since it was related is taken in (the page moves
    // on in follow mode); a file truncated or replaced by another is opened again from its
    // start, with a notice; a line move waiting for the line count is made once it can be.
    // True when the file or the page changed (progress of the count only refreshes the status).
    bool CheckFile();

    // Reads the file with other line ends, another encoding, or long lines wrapped or cut;
    // the top line stays.
    void SetLineEnds(lp::LineEnds ends);
    void SetEncoding(lp::Encoding encoding);
    void SetWrap(bool wrap);

    // Relates a file; false, with the reason in message(), when it cannot be shown.
    bool Open(const std::string& path);
    // Relates a source (a file, a spool's bytes), which it holds while its view reads it. The
    // year of syslog stamps is that of the source's change: a decoded file's archive's.
    bool Open(std::shared_ptr<Source> source);
    // The engine has 19 views for a process. A document not shown and not following gives its
    // view up when another document needs one, and relates again at its top line, with its
    // highlights, mark and shift, when it is shown or moved. Shown until told otherwise.
    void SetShown(bool shown);
    // Whether it has given its view up.
    bool Parked() const { return parked_; }
    // After the window's size or font changed: refills, or relates again when the page needs
    // a narrower line width.
    void Resized();

    // Moves; each returns what the export returned.
    int32_t LineDown();
    int32_t LineUp();
    // n lines down (up when negative) as one move: the lines between are not painted, and
    // whole pages of them are passed by page moves.
    int32_t MoveLines(int64_t n);
    int32_t PageDown();
    int32_t PageUp();
    void Home();
    void End();
    void GoTo(int64_t position, bool exact);
    // The page starts at 1-based line `line`. Before the line index has counted that far the
    // move waits: CheckFile makes it once the line is known, and the status shows progress.
    void GoToLine(uint64_t line);
    // The number of the page's top line, once the line index has counted that far.
    std::optional<uint64_t> TopLineNumber() const;
    // The 1-based number of the line that holds real position `position`, once counted.
    std::optional<uint64_t> LineNumberOf(int64_t position) const;
    // The numbers of the lines that begin on each page line, once counted: unset on a line
    // that goes on from the one above (a wrapped line) and below the end of the file.
    // In a merge, each line's number is its own in its source.
    std::vector<std::optional<uint64_t>> PageLineNumbers() const;
    // In a merge, the source of the line that begins on each page line (as PageLineNumbers
    // sets them), and the short names of the sources; empty for any other file.
    std::vector<std::optional<size_t>> PageSources() const;
    std::vector<std::string> SourceNames() const;
    // Pixels from one page line to the next.
    int LineHeight() const;
    // The page starts at the beginning of the line that holds the position, as a pager does.
    void GoToLineOf(int64_t position);
    // The page starts at the beginning of the line that holds the byte `percent` of the way
    // through the file.
    void GoToPercent(double percent);
    // Shifts the text by a column to the right (the start of the lines goes out of view) or back.
    void ShiftRight();
    void ShiftLeft();
    // The first column the page shows (0: the lines' starts); any column of the text mode's
    // lines, at most the slot's in mode 0; always 0 while wrapping.
    void SetColumn(int64_t column);
    int64_t column() const { return column_; }
    // Whole character columns the page shows.
    int VisibleColumns() const;
    // The columns of a sideways move by half a page (Shift+Right, the sideways wheel).
    int64_t HalfPageColumns() const { return std::max(VisibleColumns() / 2, 1); }
    // The longest line (in bytes) the page has shown since the file was opened.
    int64_t LongestLine() const { return longestLine_; }
    // Shifts the page so that real positions [start, end) of the line at lineStart are in view.
    void RevealColumns(int64_t lineStart, int64_t start, int64_t end);

    // Marks page line n: the near end of copies.
    void MarkLine(int16_t n);
    // Puts the mark back where it was before the last MarkLine (the first click of a double
    // click marks the line).
    void UndoMarkLine();
    // The line under pixel row y becomes the far end of copies; the lines from the mark's to
    // it are shown inverted.
    void SetFarEnd(int y);
    // Shows the word under the pixel inverted; it becomes the selection.
    void ShowWordAt(int x, int y);
    // The selection: the bytes between the place of a press and the place of a drag, shown
    // inverted; what Ctrl+C copies while there is one. The mark and the far end stay.
    void BeginSelection(int x, int y);
    void ExtendSelection(int x, int y);
    void ClearSelection();
    bool HasSelection() const { return anchor_ > 0 && head_ > 0 && anchor_ != head_; }
    std::string SelectedText() const;
    // The real position under a pixel of the page: of the character boundary left of it.
    int64_t PositionAt(int x, int y) const;
    void CopyToClipboard();
    // Writes the whole file shown (a pipe's spool: what arrived) to `path`, whole or not at all;
    // message() says how it went.
    void SaveAs(const std::string& path);
    // Appends the range to a file; message() says how many bytes it wrote.
    void CopyToFile(const std::string& path);

    // The user's marks: lines to come back to, several in a file (the mark above is the near
    // end of copies). A file opened again from its start has none until they are set.
    const LineMarks& marks() const { return marks_; }
    // A check of the text of the line that starts at real position `position` (its first
    // 256 bytes): what a mark keeps to know its line again.
    uint32_t LineCheck(int64_t position) const;
    // The real position of the first line of the file's first `limit` bytes whose check is
    // `check`: a mark's line, moved.
    std::optional<int64_t> FindLineCheck(uint32_t check, uint64_t limit = uint64_t(64) << 20) const;
    // A sentence of the owner's in the status (a mark that could not be kept).
    void Say(std::string message) { Fail(std::move(message)); }
    void SetMarks(LineMarks marks) { marks_ = std::move(marks); }
    // Marks the top line, or takes its mark away; the status says which.
    void ToggleMark();
    void RemoveMark(int64_t position) { marks_.Remove(position); }
    // The marked line after the top line, or the one before it, going round at the ends; none
    // when there is no mark (the status says how to set one).
    std::optional<int64_t> MarkAfterTop(bool previous);
    // Copies the lines from the one at `from` to the end of the one at `to` (real positions,
    // either order) to the clipboard, whole: a range over 64 MB is refused with a message.
    void CopyLines(int64_t from, int64_t to);
    // Copies from the mark at or above the top line to the end of the next marked line.
    void CopyMarkToMark();

    // Matches of a search are coloured on the page (ahead of the highlights, which stay);
    // null: no search.
    void SetSearch(std::shared_ptr<const Matcher> matcher);
    // The texts the search's matches have on the page that are coloured wherever they stand
    // (every place of them is a match).
    const std::vector<std::string>& searchTexts() const { return searchTexts_; }

    const std::vector<Highlight>& highlights() const { return highlights_; }
    void SetHighlights(std::vector<Highlight> highlights);
    bool LoadHighlights(const std::string& path);
    void SaveHighlights(const std::string& path);

    // The font and colour dialogs of LINEPANE, and what they chose.
    void ChooseFont();
    void ChooseColor(bool text);
    void Repaint();

  private:
    // Gives the view up, keeping the top line and the size; false when it is needed.
    bool Park();
    // Takes a view again where it was; false, with the reason in the status, when none can be
    // had.
    bool Unpark();
    // Has the least lately used document that can give its view up do so; false when none can.
    static bool ParkAnother(const Document* asking);
    // Relates the file again at the same top line, keeping highlights, mark and shift.
    bool Rerelate(int lineWidth);
    // Relates the window of the file from real byte `base` on (the whole file when it fits):
    // RELATEFILETOPIC's result, after the text mode is set.
    int32_t RelateWindow(int64_t base, int64_t near = 1);
    // The window base that puts a real position in the middle of a window.
    // `skipHole`: for a jump, a window that would start in a hole of a sparse file starts where
    // the data after it does, if that is before the position.
    int64_t BaseAround(int64_t position, bool skipHole = false) const;
    // After a view is related again: the mark, the highlights and the shift as they were.
    void RestoreViewState();
    // The one way out of follow mode: a move up, Home, a page up, a jump elsewhere.
    void LeaveFollow();
    // Moves the window when the page comes near one of its edges; the page stays.
    void KeepInWindow();
    // Whether the window related now holds `position` (a file position) away from its edges.
    bool AwayFromEdges(int64_t position) const;
    // Puts the page's top line at a real position in a window around it, keeping highlights,
    // mark and shift. `exact`: SETFILEPOSTO, else SETFILEPOS. Its result. Without `paint` the
    // window's pixels stay as they are.
    int32_t ShowAt(int64_t position, bool exact, bool paint = true, bool jump = false);
    bool Windowed() const { return size_ > kMaxView; }
    int64_t Real(int32_t local) const { return local > 0 ? base_ + local : 0; }
    // The far end of copies as a position of the window, or 0 when it or the mark lies outside.
    int32_t FarEndInWindow() const;
    // Whether the page shows the last line of the file.
    bool AtEnd() const;
    // Whether the file's last known byte is a line end (the last line counts once either way).
    bool EndsInLineEnd() const;
    // The lines counted so far, as `wc -l` counts them plus a last line without a line end.
    uint64_t LineCount() const;
    // The last 4 KB before real offset `end`: what a look at the file compares to see that the
    // bytes already read are still there; none when they cannot be read.
    std::optional<std::string> TailOf(int64_t end) const;
    // The line at time `ms` in the file as far as the view knows it (stamps known); its error
    // says why when the file cannot be read.
    TimeFound FindTimeInFile(int64_t ms) const;
    int WidestLineWidth() const;
    void Report(int32_t status);
    void Fail(std::string message);
    // Puts text on the clipboard as the copy exports do.
    void PutOnClipboard(const std::string& text);
    // Shows a sentence on the page itself, where the user looks (a file that cannot be shown).
    void PaintMessage(const std::string& text);
    // Tells the owner that the view may have changed, after colouring the search's matches.
    void Changed();
    // Finds the texts of the search's matches on the page: true when they differ from before.
    bool FindSearchTexts();
    void StoreHighlights();
    // Takes the encoding that the line count's pass found in a file whose samples were ASCII:
    // true when the kind changed.
    bool TakeFoundEncoding();
    // Sets the text mode and the code page for the kind of file; `refused`: mode 0 refused
    // the file. The status of the refill.
    int32_t ApplyKind(bool refused);

    uint16_t hwnd_;
    Options options_;
    std::function<void()> changed_;
    std::function<void()> countNotice_;
    std::string path_, message_;
    int lineWidth_ = 0;
    uint64_t generation_ = 0;
    std::string tail_;        // the bytes before size_, as read
    bool gone_ = false;       // the file's name was removed
    int64_t column_ = 0;      // the page's first column
    int64_t longestLine_ = 0; // bytes
    // SETHORIZVALUE's shift: the column in mode 0; the text mode shifts by its column offset.
    int16_t HorizValue() const;
    // The real position of page line n's slot's first byte (past a column offset).
    int64_t SlotStart(int16_t n) const;
    int TextWidth(const char* text, int16_t count) const;
    // Inverts the part of the page that the selection holds.
    void ShowSelection();
    int64_t anchor_ = 0, head_ = 0; // the selection's ends, real positions; 0: none
    static constexpr int64_t kMaxView = INT32_MAX - 3; // the largest file a view relates
    int64_t size_ = 0;                                 // of the real file, when it was opened
    int64_t base_ = 0; // the window's first byte is real position base_ + 1
    int64_t farEndReal_ = 0;
    int64_t markPos_ = 0; // real
    LineMarks marks_;
    int64_t previousMark_ = 0, previousFarEnd_ = 0;
    lp::FileKind kind_;
    SourceTimes times_; // the stamps of its lines
    bool followWanted_ = false, following_ = false;
    uint16_t textMode_ = 0;
    std::vector<Highlight> highlights_;
    std::shared_ptr<const Matcher> search_;
    std::vector<std::string> searchTexts_; // distinct, in page order
    // A column view's numbers and booleans on the page, coloured by their kind: a record for
    // each value at its column.
    std::vector<Highlight> valueRecords_;
    // The columns each whole-word highlight was seen at as a word, on the pages shown so far
    // (by its place in highlights_): it is stored as a record at each of them.
    // The marked lines on the page, tinted: a whole-line record of each one's start.
    std::vector<Highlight> markRecords_;
    bool FindMarkedRows();
    std::vector<std::vector<int16_t>> wordColumns_;
    std::vector<int64_t> wordPage_; // the page lines looked over last, by place (sorted)
    bool savingTable_ = false;      // the table stored as the user's, for a highlight file
    bool FindWholeWords();
    // The stretch of the view's lines they are of: a few pages around the page, so that most
    // moves keep them (new records paint the page again).
    uint64_t valuesFrom_ = 0, valuesTo_ = 0;
    bool FindValueKinds();
    // Matches whose text stands on the page as no match too: painted one by one.
    std::vector<PageMatches::Overlay> searchOverlays_;
    // Paints them over the page the engine painted, in the search's colours.
    void PaintSearchOverlays() const;
    std::unique_ptr<BackgroundLineIndex> lines_; // counted on a worker thread
    // A merge's sources' own counts, and the page's lines in them: their sources and numbers.
    std::unique_ptr<SourceLineCounts> sourceLines_;
    struct MergedPageLines {
        std::vector<uint64_t> starts;
        std::vector<std::optional<size_t>> sources;
        std::vector<std::optional<uint64_t>> offsets; // in their sources
        std::vector<std::optional<uint64_t>> numbers;
    };
    // The page's lines, their numbers and (with `sources`, or in a merge) their sources.
    MergedPageLines LinesOnPage(bool sources) const;
    MergedPageLines MergedLinesOf(const std::vector<uint64_t>& starts) const;
    // The page's line starts, as PageLineNumbers numbers them.
    std::vector<uint64_t> PageLineStarts() const;
    uint64_t reportedCounted_ = 0; // the count the status last showed
    uint64_t pendingLine_ = 0;     // a GoToLine waiting for the count
    std::shared_ptr<Source> source_;
    std::unique_ptr<SourceReader> reader_; // the document's own reads, on its thread
    // [offset, offset + n) of what it shows, into `out`.
    ReadResult ReadShown(uint64_t offset, size_t n, std::string& out) const;
    // The columns of the top line that lie before the page's top (a page that starts inside a
    // line longer than the file window); 0 until the line count has got there. Kept for one top.
    int64_t ColumnsBeforeTop() const;
    // The columns of the file's bytes [from, to) (0-based): bytes in a one-byte encoding or
    // ASCII, else the bytes that begin a UTF-8 character, read a chunk at a time.
    int64_t ColumnsBetween(uint64_t from, uint64_t to) const;
    mutable int64_t columnsTop_ = 0, columnsBefore_ = 0;
    bool windowStale_ = false; // the last relate could not read its page
    bool shown_ = true, parked_ = false;
    int64_t parkedTop_ = 0, parkedSize_ = 0; // while parked
    uint64_t lastUsed_ = 0;                  // when it last changed, in changes of any document
};

} // namespace lp
