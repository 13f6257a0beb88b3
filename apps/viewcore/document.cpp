#include "document.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "file_range.h"
#include "filtered_source.h"
#include "line_index.h"
#include "linepane.h"
#include "merged_source.h"
#include "page_matches.h"
#include "remote_source.h"
#include "search_session.h"
#include "source.h"
#include "text_search.h"
#include "vbhost.h"
#include "view_status.h"
#include "w16.h"

namespace lp {

using lp::TakeHostString;

namespace {
// The search's matches: black on orange (colour values hold red in the low byte).
constexpr uint32_t kSearchBack = 0x2896FF, kSearchText = 0x000000;
// A column view's values by kind: numbers teal, booleans purple (red in the low byte).
constexpr uint32_t kNumberText = 0x786E00, kBoolText = 0x960082;
// The columns a whole-word highlight is stored at, at most; past them it matches anywhere.
constexpr size_t kWordColumns = 4;
// A marked line's row: the gutter's tint of it (red in the low byte).
constexpr uint32_t kMarkBack = 0xA0E8FF;

// The metrics of a window's font.
TEXTMETRIC Metrics(uint16_t hwnd) {
    const uint16_t dc = GetDC(hwnd);
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    ReleaseDC(hwnd, dc);
    return tm;
}
} // namespace

namespace {

// The documents of the process, for those that need a view to find one that can give its up.
// Documents live on the thread that drives the views.
std::vector<Document*>& LiveDocuments() {
    static std::vector<Document*> live;
    return live;
}
uint64_t g_changes = 0;

// The process's file mode creation mask, read without changing it (umask() would, for a moment,
// for every thread).
mode_t ProcessUmask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0) return mode_t(std::stoul(line.substr(6), nullptr, 8));
    return 022;
}

} // namespace

Document::Document(uint16_t hwnd, Options options, std::function<void()> changed)
    : hwnd_(hwnd), options_(std::move(options)), changed_(std::move(changed)) {
    LiveDocuments().push_back(this);
}

Document::~Document() {
    std::erase(LiveDocuments(), this);
    CLOSEPICFILE(hwnd_);
}

void Document::SetShown(bool shown) {
    shown_ = shown;
    if (shown) Unpark();
}

bool Document::Park() {
    if (parked_ || shown_ || following_ || path_.empty() || GETNEXTFILEPOS(hwnd_) == LP_NO_VIEW)
        return false;
    parkedTop_ = TopPosition();
    parkedSize_ = FileSize();
    CLOSEPICFILE(hwnd_);
    parked_ = true;
    return true;
}

bool Document::Unpark() {
    if (!parked_) return true;
    parked_ = false;
    const int32_t size =
        RelateWindow(Windowed() ? BaseAround(std::max<int64_t>(parkedTop_, 1)) : 0);
    if (size < 0) {
        parked_ = true;
        Fail(lp::FailureSentence(size, path_, lineWidth_, GETNEXTFILEPOS(hwnd_)));
        return false;
    }
    RestoreViewState();
    // The top was a line start or a wrap point: the page starts exactly there again.
    const int32_t top = int32_t(std::clamp<int64_t>(parkedTop_ - base_, 1, GETFILESIZE(hwnd_) + 1));
    Report(SETFILEPOSTO(hwnd_, top));
    // A line asked for while the view was given up is gone to once counted.
    if (pendingLine_ > 0) GoToLine(pendingLine_);
    return true;
}

bool Document::ParkAnother(const Document* asking) {
    Document* oldest = nullptr;
    for (Document* d : LiveDocuments())
        if (d != asking && !d->parked_ && !d->shown_ && !d->following_ && !d->path_.empty() &&
            (!oldest || d->lastUsed_ < oldest->lastUsed_))
            oldest = d;
    return oldest && oldest->Park();
}

int Document::LargestLineWidth() const {
    return lp::WidestLineWidth(hwnd_);
}

int Document::PageLines() const {
    return GETLINENBR(hwnd_, INT16_MAX); // the last line, for any row below the page
}

int64_t Document::FileSize() const {
    if (parked_) return parkedSize_;
    return Windowed() ? size_ : GETFILESIZE(hwnd_);
}

int64_t Document::TopPosition() const {
    if (parked_) return parkedTop_;
    return Real(GETLINEPOS(hwnd_, 1));
}

int64_t Document::LinePosition(int16_t n) const {
    return Real(GETLINEPOS(hwnd_, n));
}

int64_t Document::BaseAround(int64_t position, bool skipHole) const {
    if (!Windowed()) return 0;
    const int64_t window = options_.window;
    const int64_t base =
        std::clamp<int64_t>(position - 1 - window / 2, 0, std::max<int64_t>(0, size_ - window));
    if (!skipHole || base == 0) return base;
    // The text mode reads a window's first line from its start to a line end: in a hole, every
    // zero byte up to the data, some 20 ms a GB. Past a hole of 64 MB the window starts at
    // the data; the next move re-bases it as usual, once.
    if (!reader_ || !reader_->ok()) return base;
    const off_t data = reader_->DataAt(off_t(base));
    constexpr int64_t kLongHole = int64_t(64) << 20;
    return data >= base + kLongHole && data < position - 1 ? int64_t(data) : base;
}

int32_t Document::RelateWindow(int64_t base, int64_t near) {
    CLOSEPICFILE(hwnd_);
    base_ = Windowed() ? base : 0;
    std::string name = path_;
    if (Windowed()) {
        char window[64];
        const int64_t length = std::min(options_.window, size_ - base_);
        if (w16OpenFileWindow(path_.c_str(), base_, int32_t(length), window, sizeof window) != 0)
            return LP_NO_FILE;
        name = window;
    }
    int32_t size = RELATEFILETOPIC(name.c_str(), hwnd_, int16_t(lineWidth_));
    // Every view taken: one that a document not shown holds is given up for this one.
    if (size == LP_NO_FREE_RECORD && ParkAnother(this))
        size = RELATEFILETOPIC(name.c_str(), hwnd_, int16_t(lineWidth_));
    // The view keeps its own handle: the window's name is not needed once related.
    if (Windowed()) w16CloseFileWindow(name.c_str());
    // The page at the position before the text mode refills it there.
    const int32_t length = GETFILESIZE(hwnd_);
    if (near > 1 && length > 0 && GETNEXTFILEPOS(hwnd_) != LP_NO_VIEW)
        SETFILEPOSTO(hwnd_, int32_t(std::min<int64_t>(near, std::max(1, length - 4096))));
    // A file mode 0 refuses (a long line, a zero byte) is read in the text mode.
    if (size >= 0 || (size == LP_NO_MEMORY && GETNEXTFILEPOS(hwnd_) != LP_NO_VIEW)) {
        const int32_t refill = ApplyKind(size == LP_NO_MEMORY);
        size = refill < 0 ? refill : GETFILESIZE(hwnd_);
    } else if (GETNEXTFILEPOS(hwnd_) != LP_NO_VIEW) {
        // The view stays though its page could not be read (a read that failed): it reads as
        // the file's kind says from now on, whatever the next read finds.
        ApplyKind(false);
    }
    // A window whose page could not be shown is related again by the next jump, not taken as
    // the one that holds the place.
    windowStale_ = size < 0;
    return size;
}

int32_t Document::ShowAt(int64_t position, bool exact, bool paint, bool jump) {
    int64_t base = BaseAround(position, jump);
    // A position that the window related now holds away from its edges, where no move would
    // re-base it, is shown in it: relating a window anew around it took longer than the page
    // (a jump to a line went twice, 50 bytes apart).
    if (base != base_ && AwayFromEdges(position) && !windowStale_) base = base_;
    const bool relate = base != base_ || windowStale_;
    // What a new window shows on its way is not painted: only the page it ends on, and nothing
    // at all without `paint`.
    if (!paint || relate) w16FreezeWindow(hwnd_, 1);
    bool placed = false; // the page already starts at the position
    if (relate) {
        // The window is related at the position at once: a fill at its start may lie inside a
        // long line (or gigabytes of zero bytes in a sparse file).
        const int32_t status = RelateWindow(base, position - base);
        if (status < 0) {
            w16FreezeWindow(hwnd_, 0);
            return status;
        }
        RestoreViewState();
        placed = exact && TopPosition() == position;
        if (paint) w16FreezeWindow(hwnd_, 0);
    }
    int32_t result = GETNEXTFILEPOS(hwnd_);
    if (!placed || paint) {
        const int32_t local = int32_t(std::clamp<int64_t>(position - base_, 1, INT32_MAX));
        result = exact ? SETFILEPOSTO(hwnd_, local) : SETFILEPOS(hwnd_, local);
    }
    w16FreezeWindow(hwnd_, 0);
    return result;
}

void Document::RestoreViewState() {
    // The mark is a file position: its line is put on top and marked (the caller puts the page
    // where it belongs next); then the highlights and the shift.
    if (markPos_ > base_ && markPos_ - base_ <= GETFILESIZE(hwnd_) &&
        SETFILEPOSTO(hwnd_, int32_t(markPos_ - base_)) > 0)
        MARKLINE(hwnd_, 1);
    StoreHighlights();
    SETHORIZVALUE(hwnd_, HorizValue(), 1);
}

void Document::LeaveFollow() {
    following_ = false;
}

bool Document::AwayFromEdges(int64_t position) const {
    if (!Windowed() || path_.empty()) return false;
    const int64_t length = GETFILESIZE(hwnd_), local = position - base_;
    const int64_t margin = options_.window / 4;
    return length > 0 && local >= 1 && local <= length && (base_ == 0 || local >= margin) &&
           (base_ + length >= size_ || local <= length - margin);
}

void Document::KeepInWindow() {
    if (!Windowed()) return;
    const int32_t top = GETLINEPOS(hwnd_, 1), next = GETNEXTFILEPOS(hwnd_);
    const int64_t length = GETFILESIZE(hwnd_);
    const int64_t margin = options_.window / 4;
    const bool nearStart = base_ > 0 && top > 0 && top < margin;
    const bool nearEnd = base_ + length < size_ && next > length - margin;
    if (!nearStart && !nearEnd) return;
    // The same page comes back through the new window: the pixels on screen stay.
    ShowAt(Real(top > 0 ? top : next), true, false);
}

int Document::WidestLineWidth() const {
    return options_.lineWidth > 0 ? options_.lineWidth : LargestLineWidth();
}

bool Document::Open(const std::string& path) {
    return Open(MakeFileSource(path));
}

bool Document::Open(std::shared_ptr<Source> source) {
    // The samples the kind and the times are judged from, and the first page, are waited for
    // however long a remote host takes: a file is opened just after its host answered.
    const RemotePatienceScope wait(std::chrono::milliseconds(0));
    // The view of the source before goes first: a spool's maker serves it while it reads.
    CLOSEPICFILE(hwnd_);
    lines_.reset();
    sourceLines_.reset();
    reader_.reset();
    source_ = std::move(source);
    reader_ = std::make_unique<SourceReader>(source_);
    parked_ = false;
    const std::string path = source_->Path();
    path_ = path;
    ++generation_;
    anchor_ = head_ = 0;
    column_ = 0;
    longestLine_ = 0;
    markPos_ = 0;
    marks_.clear();
    lineWidth_ = WidestLineWidth();
    // A merge's middle is made by a bisection over its sources: its start and end tell its
    // kind (its sources' own samples told their times).
    kind_ = lp::DetectFileKind(path, source_->Kind() != SourceKind::Merged);
    if (options_.lineEnds) kind_.lineEnds = *options_.lineEnds;
    if (options_.encoding) {
        kind_.encoding = *options_.encoding;
        kind_.ascii = false;
    }
    size_ = w16FileSize64(path.c_str());
    tail_ = TailOf(size_).value_or("");
    // A merge's times are read on its first source's clock, as it goes to them.
    if (const MergedFile* merged = MergedFileOf(source_.get()))
        times_.Detect(SourceReader(merged->Inputs().front().source), source_->Modified());
    else
        times_.Detect(*reader_, source_->Modified());
    gone_ = false;
    pendingLine_ = 0;
    reportedCounted_ = 0;
    lines_ = std::make_unique<BackgroundLineIndex>(source_, countNotice_);
    // Samples without a byte above 0x7F leave the encoding open: the count's pass looks on.
    if (kind_.ascii) lines_->index().WatchText();
    // CR LF judged from samples, not set by the user: a bare LF past them makes it LF.
    if (kind_.lineEnds == lp::LineEnds::CrLf && !options_.lineEnds) lines_->index().WatchBareLf();
    // A merge's lines are numbered in their own sources, not counted through the merge.
    if (const MergedFile* merged = MergedFileOf(source_.get())) {
        std::vector<std::shared_ptr<const Source>> sources;
        for (const MergeInput& input : merged->Inputs()) sources.push_back(input.source);
        sourceLines_ = std::make_unique<SourceLineCounts>(std::move(sources));
    } else if (const FilteredFile* filtered = FilteredFileOf(source_.get())) {
        // A filtered file's lines are numbered in the file.
        sourceLines_ = std::make_unique<SourceLineCounts>(
            std::vector<std::shared_ptr<const Source>>{filtered->Underlying()});
        lines_->CountTo(uint64_t(std::max<int64_t>(size_, 0)));
    } else {
        lines_->CountTo(uint64_t(std::max<int64_t>(size_, 0)));
    }
    // Relating paints the page, and its text mode and highlights paint it again: the window is
    // frozen until the last painting, which alone is made (three paintings of a page were a
    // fifth of the time to the first page).
    w16FreezeWindow(hwnd_, 1);
    const int32_t size = RelateWindow(0);
    if (size < 0) {
        w16FreezeWindow(hwnd_, 0);
        Fail(lp::FailureSentence(size, path, lineWidth_, GETNEXTFILEPOS(hwnd_)));
        PaintMessage(message_);
        return false;
    }
    message_.clear();
    // A growing file may have grown between the look and the relating: the tail compared at
    // the next look is the one at the size the view took.
    tail_ = TailOf(FileSize()).value_or(tail_);
    // A column view's values coloured in the one painting below, and the level words where
    // they stand as words.
    valueRecords_.clear();
    valuesFrom_ = valuesTo_ = 0;
    wordColumns_.clear();
    wordPage_.clear();
    FindWholeWords();
    if (!highlights_.empty() || FindValueKinds()) StoreHighlights();
    if (!options_.highlights.empty()) {
        LoadHighlights(options_.highlights);
        options_.highlights.clear();
    }
    w16FreezeWindow(hwnd_, 0);
    REWRITEPIC(hwnd_);
    Changed();
    return true;
}

int32_t Document::ApplyKind(bool refused) {
    w16SetWindowCodePage(hwnd_, kind_.encoding == lp::Encoding::Utf8 ? 65001 : 1252);
    textMode_ = lp::TextModeFor(kind_.lineEnds, options_.wrap, refused);
    // Mode 0 on a related view needs no refill, but a new code page needs a new painting.
    if (textMode_ == 0 && !refused) {
        REWRITEPIC(hwnd_);
        return GETNEXTFILEPOS(hwnd_);
    }
    const int32_t refill = SETTEXTMODE(hwnd_, textMode_);
    // A shifted page keeps its columns; mode 0 shifts by SETHORIZVALUE.
    if (refill < 0 || column_ == 0 || (textMode_ & LP_TEXT_WRAP)) return refill;
    return SETCOLUMNOFFSET(hwnd_, int32_t(std::min<int64_t>(column_, INT32_MAX)));
}

void Document::SetLineEnds(lp::LineEnds ends) {
    options_.lineEnds = ends;
    kind_.lineEnds = ends;
    if (!path_.empty()) Rerelate(lineWidth_);
}

void Document::SetEncoding(lp::Encoding encoding) {
    options_.encoding = encoding;
    kind_.encoding = encoding;
    kind_.ascii = false;
    if (!path_.empty()) Rerelate(lineWidth_);
}

void Document::SetWrap(bool wrap) {
    options_.wrap = wrap;
    if (wrap) column_ = 0;
    if (!path_.empty()) Rerelate(lineWidth_);
}

bool Document::Rerelate(int lineWidth) {
    const int32_t top = GETLINEPOS(hwnd_, 1);
    lineWidth_ = lineWidth;
    const int32_t size = RelateWindow(base_);
    if (size < 0) {
        Report(size);
        return false;
    }
    RestoreViewState();
    // The page starts with the line (or, wrapped, the row) that holds the old top: a wrap
    // point is no line start once lines are cut.
    int32_t shown = SETFILEPOS(hwnd_, top > 1 ? top : 1);
    if (const int32_t second = GETLINEPOS(hwnd_, 2); top > 1 && second > 0 && second <= top)
        shown = SETFILEPOSTO(hwnd_, second);
    Report(shown);
    if (following_) End(); // the page goes on showing the end
    return true;
}

void Document::Resized() {
    // A view given up takes the window's size when it is related again.
    if (parked_ || path_.empty() || GETNEXTFILEPOS(hwnd_) == LP_NO_VIEW) return;
    // A taller page may need a narrower line width than the view has: relate again then.
    const int widest = WidestLineWidth();
    if (widest < lineWidth_) {
        Rerelate(widest);
    } else {
        Report(RESIZETEXTPIC(hwnd_));
        // A page of other lines, or rows, than before: the end is brought back into view.
        if (following_) End();
    }
}

void Document::Report(int32_t status) {
    if (status >= 0) {
        message_.clear();
    } else {
        message_ = lp::StatusSentence(status, lineWidth_, GETNEXTFILEPOS(hwnd_));
        // A read the engine could not make: the source's reason, said once.
        if (const std::string why = source_ ? source_->TakeMakeFailure() : std::string();
            status == LP_NO_FILE && !why.empty())
            message_ = source_->Name() + ": " + why;
    }
    Changed();
}

ReadResult Document::ReadShown(uint64_t offset, size_t n, std::string& out) const {
    if (!reader_) {
        out.clear();
        return ReadResult{0, "no file"};
    }
    return reader_->Read(offset, n, out);
}

void Document::Changed() {
    lastUsed_ = ++g_changes;
    // The longest line shown: from each page line's start to the next one's (or NextPos).
    if (!path_.empty() && !options_.wrap) {
        const int lines = PageLines();
        int32_t next = GETNEXTFILEPOS(hwnd_);
        for (int16_t n = int16_t(lines); n >= 1; --n) {
            const int32_t at = GETLINEPOS(hwnd_, n);
            if (at < 1) continue;
            if (next > at) longestLine_ = std::max<int64_t>(longestLine_, next - at - 1);
            next = at;
        }
    }
    const bool searchTexts = search_ && FindSearchTexts();
    const bool words = FindWholeWords();
    const bool marked = FindMarkedRows();
    if (FindValueKinds() || searchTexts || words || marked) {
        StoreHighlights();
        REWRITEPIC(hwnd_);
    }
    if (search_) PaintSearchOverlays();
    ShowSelection(); // painting the page takes its inversion away
    if (changed_) changed_();
}

bool Document::FindSearchTexts() {
    std::vector<std::string> lines;
    const int count = path_.empty() || !search_ ? 0 : PageLines();
    for (int16_t n = 1; n <= count; ++n) lines.push_back(TakeHostString(GETLINETEXT(hwnd_, n)));
    PageMatches page = search_ ? FindPageMatches(*search_, lines) : PageMatches{};
    searchOverlays_ = std::move(page.overlays);
    if (page.texts == searchTexts_) return false;
    searchTexts_ = std::move(page.texts);
    return true;
}

namespace {

// Where a file replaced under its name went, when it was renamed in its folder (a log's
// rotation): the name that holds the file `fd` reads; empty when it is gone or elsewhere.
std::string RotatedTo(int fd, const std::string& path) {
    struct stat was {};
    if (fd < 0 || ::fstat(fd, &was) != 0 || was.st_nlink == 0) return {};
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return {};
    std::string found;
    for (const dirent* entry; found.empty() && (entry = ::readdir(dir));) {
        struct stat st {};
        const std::string name = entry->d_name;
        if (entry->d_ino == was.st_ino &&
            ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_dev == was.st_dev && st.st_ino == was.st_ino)
            found = name;
    }
    ::closedir(dir);
    return found;
}

} // namespace

bool Document::FindMarkedRows() {
    std::vector<Highlight> records;
    if (!path_.empty() && !marks_.empty()) {
        const int lines = PageLines();
        for (int16_t n = 1; n <= lines; ++n) {
            const int64_t at = LinePosition(n);
            if (at < 1 ||
                !std::binary_search(marks_.positions().begin(), marks_.positions().end(), at))
                continue;
            // The line's start as it shows, its padding left out: a record for its whole row
            // (a line that begins the same way elsewhere takes the tint too).
            std::string text = TakeHostString(GETLINETEXT(hwnd_, n)).substr(0, 80);
            while (!text.empty() && text.back() == ' ') text.pop_back();
            if (!text.empty()) records.push_back(Highlight{text, 1, true, kMarkBack, 0x000000});
        }
    }
    const auto same = [](const Highlight& a, const Highlight& b) { return a.keyword == b.keyword; };
    if (std::equal(records.begin(), records.end(), markRecords_.begin(), markRecords_.end(), same))
        return false;
    markRecords_ = std::move(records);
    return true;
}

bool Document::FindWholeWords() {
    if (path_.empty()) return false;
    wordColumns_.resize(highlights_.size());
    const auto wordByte = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
               static_cast<unsigned char>(c) >= 0x80;
    };
    bool changed = false;
    // Only the page lines not looked over on the page before (a line down brings one).
    const int lines = PageLines();
    std::vector<int64_t> page;
    std::vector<std::string> texts;
    for (int16_t n = 1; n <= lines; ++n) {
        const int64_t at = LinePosition(n);
        page.push_back(at);
        if (at > 0 && std::binary_search(wordPage_.begin(), wordPage_.end(), at)) continue;
        texts.push_back(TakeHostString(GETLINETEXT(hwnd_, n)));
    }
    std::sort(page.begin(), page.end());
    wordPage_ = std::move(page);
    for (size_t i = 0; i < highlights_.size(); ++i) {
        const Highlight& h = highlights_[i];
        if (!h.wholeWord || h.column != 0 || h.keyword.empty()) continue;
        std::vector<int16_t>& columns = wordColumns_[i];
        for (const std::string& text : texts)
            for (size_t at = text.find(h.keyword); at != std::string::npos;
                 at = text.find(h.keyword, at + 1)) {
                const size_t end = at + h.keyword.size();
                // A word, and not a JSON record's key ("trace": is no level).
                const bool word = (at == 0 || !wordByte(text[at - 1])) &&
                                  (end >= text.size() || !wordByte(text[end])) &&
                                  text.compare(end, 2, "\":") != 0;
                if (!word || at >= size_t(INT16_MAX)) continue;
                const int16_t column = int16_t(at + 1);
                // The few columns a log puts its levels at, kept as they come. A word seen at
                // more is one that stands anywhere in the lines (a syslog's messages): its
                // records would grow with every page, and each is compared with every line
                // painted, so it becomes one record for anywhere, as a plain one is.
                if (columns.size() <= kWordColumns &&
                    std::find(columns.begin(), columns.end(), column) == columns.end()) {
                    columns.push_back(column);
                    changed = true;
                }
            }
    }
    return changed;
}

bool Document::FindValueKinds() {
    const FilteredFile* view = FilteredFileOf(source_.get());
    if (!view || view->Columns().empty() || path_.empty()) {
        const bool had = !valueRecords_.empty();
        valueRecords_.clear();
        valuesFrom_ = valuesTo_ = 0;
        return had;
    }
    const int lines = PageLines();
    const int64_t top = LinePosition(1);
    int64_t bottom = 0;
    for (int16_t n = int16_t(lines); n >= 1 && bottom < 1; --n) bottom = LinePosition(n);
    if (top < 1) return false;
    // The page within the stretch the records are of: they stay.
    if (uint64_t(top - 1) >= valuesFrom_ && uint64_t(bottom - 1) < valuesTo_ &&
        !valueRecords_.empty())
        return false;
    uint32_t fore = 0, back = 0;
    w16GetWindowColors(hwnd_, &fore, &back);
    std::vector<Highlight> records;
    const size_t page = size_t(std::max(lines, 1));
    for (FilteredFile::ValueAt& value :
         view->ValuesAround(uint64_t(top - 1), 2 * page, 3 * page, &valuesFrom_, &valuesTo_)) {
        if (value.kind != FieldKind::Number && value.kind != FieldKind::Bool) continue;
        if (value.text.size() > 255 || value.start >= size_t(INT16_MAX)) continue;
        const int16_t column = int16_t(value.start + 1);
        const bool known = std::any_of(records.begin(), records.end(), [&](const Highlight& r) {
            return r.column == column && r.keyword == value.text;
        });
        if (!known)
            records.push_back(Highlight{std::move(value.text), column, false, back,
                                        value.kind == FieldKind::Number ? kNumberText : kBoolText});
    }
    if (records.empty() && valueRecords_.empty()) return false;
    valueRecords_ = std::move(records);
    return true;
}

void Document::PaintSearchOverlays() const {
    if (searchOverlays_.empty()) return;
    const uint16_t dc = GetDC(hwnd_);
    if (!dc) return;
    const TEXTMETRIC tm = Metrics(hwnd_);
    // As the engine paints a place of a line: from the text's origin, tabs from there, the
    // left margin left clear.
    RECT box{};
    GetClientRect(hwnd_, &box);
    const uint16_t margin = CreateRectRgn(int16_t(tm.tmAveCharWidth), 0, box.right, box.bottom);
    SelectClipRgn(dc, margin);
    SetBkMode(dc, OPAQUE);
    const uint32_t back = SetBkColor(dc, kSearchBack), text = SetTextColor(dc, kSearchText);
    const int16_t x = int16_t(tm.tmAveCharWidth * (1 - HorizValue()));
    int16_t shown = 0;
    std::string slot;
    for (const PageMatches::Overlay& o : searchOverlays_) {
        if (o.line != shown) {
            slot = TakeHostString(GETLINETEXT(hwnd_, o.line));
            shown = o.line;
        }
        if (o.end > slot.size()) continue;
        const int16_t w = int16_t(
            o.start > 0
                ? GetTabbedTextExtent(dc, slot.data(), int16_t(o.start), 0, nullptr) & 0xFFFF
                : 0);
        TabbedTextOut(dc, int16_t(x + w), int16_t((o.line - 1) * tm.tmHeight),
                      slot.data() + o.start, int16_t(o.end - o.start), 0, nullptr, x);
    }
    SetBkColor(dc, back);
    SetTextColor(dc, text);
    SelectClipRgn(dc, 0);
    DeleteObject(margin);
    ReleaseDC(hwnd_, dc);
}

void Document::SetSearch(std::shared_ptr<const Matcher> matcher) {
    search_ = std::move(matcher);
    if (!search_) searchTexts_.clear(), searchOverlays_.clear();
    if (search_) FindSearchTexts();
    StoreHighlights();
    REWRITEPIC(hwnd_);
    PaintSearchOverlays();
    if (changed_) changed_();
}

void Document::PaintMessage(const std::string& text) {
    // Without a view the page is the window's own: cleared, with the sentence on its first line.
    const uint16_t dc = GetDC(hwnd_);
    if (!dc) return;
    RECT rc{};
    GetClientRect(hwnd_, &rc);
    ExtTextOut(dc, 0, 0, ETO_OPAQUE, &rc, nullptr, 0, nullptr);
    const TEXTMETRIC tm = Metrics(hwnd_);
    const std::string shown = text.substr(0, 1000);
    ExtTextOut(dc, int16_t(tm.tmAveCharWidth), int16_t(tm.tmHeight / 2), 0, nullptr, shown.data(),
               uint16_t(shown.size()), nullptr);
    ReleaseDC(hwnd_, dc);
}

int64_t Document::ColumnsBeforeTop() const {
    const int64_t top = TopPosition();
    if (top < 2 || !lines_) return 0;
    if (top == columnsTop_) return columnsBefore_;
    // Most pages start at a line start: the byte before is a line end, and nothing is counted.
    std::string before;
    if (ReadShown(uint64_t(top - 2), 1, before).bytes == 1 && before == "\n") {
        columnsTop_ = top;
        columnsBefore_ = 0;
        return 0;
    }
    // Where the top line really starts, once the line count has got there.
    const auto line = lines_->LineOf(uint64_t(top - 1));
    const auto start = line ? lines_->StartOfLine(*line) : std::nullopt;
    if (!start) return 0;
    const int64_t columns = ColumnsBetween(*start, uint64_t(top - 1));
    columnsTop_ = top;
    columnsBefore_ = columns;
    return columns;
}

int64_t Document::ColumnsBetween(uint64_t from, uint64_t to) const {
    if (to <= from) return 0;
    if (kind_.encoding != lp::Encoding::Utf8 || kind_.ascii) return int64_t(to - from);
    std::string chunk;
    int64_t columns = 0;
    for (uint64_t at = from; at < to;) {
        // What cannot be read counts as far as it was read: the column is a hint.
        ReadShown(at, size_t(std::min<uint64_t>(uint64_t(1) << 20, to - at)), chunk);
        if (chunk.empty()) break;
        columns += int64_t(std::count_if(chunk.begin(), chunk.end(),
                                         [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
        at += chunk.size();
    }
    return columns;
}

namespace {

// A line's check: the FNV-1a hash of its first 256 bytes, its line end left out.
uint32_t CheckOf(std::string_view line) {
    line = line.substr(0, std::min(line.find('\n'), std::min<size_t>(line.size(), 256)));
    uint32_t hash = 2166136261u;
    for (const char c : line) hash = (hash ^ uint8_t(c)) * 16777619u;
    return hash;
}

} // namespace

uint32_t Document::LineCheck(int64_t position) const {
    std::string bytes;
    ReadShown(uint64_t(std::max<int64_t>(position - 1, 0)), 256, bytes);
    return CheckOf(bytes);
}

std::optional<int64_t> Document::FindLineCheck(uint32_t check, uint64_t limit) const {
    if (!reader_) return std::nullopt;
    std::string bytes;
    const uint64_t end = std::min<uint64_t>(limit, uint64_t(std::max<int64_t>(FileSize(), 0)));
    for (uint64_t at = 0; at < end;) {
        if (reader_->Read(at, size_t(std::min<uint64_t>(end - at, 1 << 20)), bytes).failed() ||
            bytes.empty())
            return std::nullopt;
        size_t used = 0;
        for (size_t nl; (nl = bytes.find('\n', used)) != std::string::npos; used = nl + 1)
            if (CheckOf(std::string_view(bytes).substr(used, nl - used)) == check)
                return int64_t(at + used) + 1;
        if (used == 0) return std::nullopt;
        at += used;
    }
    return std::nullopt;
}

void Document::Fail(std::string message) {
    message_ = std::move(message);
    Changed();
}

std::optional<int64_t> Document::TopTime() const {
    const std::optional<StampReader>& stamps = times_.stamps();
    if (!stamps || path_.empty()) return std::nullopt;
    // A merge's lines are of several formats: the top record's own time.
    if (const MergedFile* merged = MergedFileOf(source_.get())) {
        const int64_t top = Real(GETLINEPOS(hwnd_, 1));
        return top > 0 ? merged->TimeAt(uint64_t(top - 1)) : std::nullopt;
    }
    for (int16_t n = 1; n <= PageLines(); ++n)
        if (const auto stamp = StampOf(*stamps, TakeHostString(GETLINETEXT(hwnd_, n))))
            return stamp->ms;
    return std::nullopt;
}

std::optional<int64_t> Document::ReadTime(const std::string& text) const {
    return times_.Read(text, TopTime());
}

TimeFound Document::FindTimeInFile(int64_t ms) const {
    if (!reader_) return TimeFound{0, false, false, false, "no file"};
    if (std::optional<TimeFound> found = source_->FindTimeHere(ms)) return *found;
    return times_.Find(*reader_, uint64_t(std::max<int64_t>(FileSize(), 0)), ms);
}

bool Document::GoToTime(int64_t ms) {
    if (!Unpark()) return false;
    if (!times_.stamps()) {
        Fail("the file's lines have no time stamps this viewer knows");
        return false;
    }
    const TimeFound found = FindTimeInFile(ms);
    if (!found.error.empty()) {
        Fail("the time could not be looked for: " + found.error);
        return false;
    }
    if (found.afterLast) {
        End();
        Fail(TimeText(ms) + " is after the last line's time: the end");
        return true;
    }
    GoTo(int64_t(found.lineStart) + 1, true);
    if (found.beforeFirst) Fail(TimeText(ms) + " is before the first line's time: the first line");
    return true;
}

bool Document::HasTime(const std::string& text) const {
    const std::optional<int64_t> ms = ReadTime(text);
    if (!ms || !times_.stamps()) return false;
    const TimeFound found = FindTimeInFile(*ms);
    return found.error.empty() && found.stamped && !found.afterLast;
}

bool Document::GoToTime(const std::string& text) {
    const std::optional<int64_t> ms = ReadTime(text);
    if (!ms) {
        Fail("\"" + text +
             "\" is not a time: 2026-12-21 09:00, Dec 21 09:00:00, 21/Dec/2026:09:00:00, 09:00");
        return false;
    }
    return GoToTime(*ms);
}

std::string Document::StatusText() const {
    if (path_.empty()) return "No file - File > Open";
    if (GETNEXTFILEPOS(hwnd_) == LP_NO_VIEW) return message_.empty() ? path_ : message_;
    const int64_t size = FileSize(), next = Real(GETNEXTFILEPOS(hwnd_));
    const bool counted = lines_ && lines_->Target() > 0 && lines_->Counted() >= lines_->Target();
    std::string out;
    // Where the page is, as a line of so many once the count has got there; a percent before.
    if (const auto line = TopLineNumber(); line && counted) {
        out = "line " + std::to_string(*line) + " of " + std::to_string(LineCount());
    } else if (line) {
        out = "line " + std::to_string(*line);
    } else {
        char percent[32];
        std::snprintf(percent, sizeof percent, "%.1f%%",
                      size > 0 ? std::clamp(100.0 * double(next - 1) / double(size), 0.0, 100.0)
                               : 100.0);
        out = percent;
    }
    if (const auto time = TopTime()) out += "   " + TimeText(*time);
    // A filtered file: how many of the lines read so far pass.
    if (const FilteredFile* filtered = FilteredFileOf(source_.get()))
        out += "   " + WithCommas(filtered->ShownLines()) + " of " +
               WithCommas(filtered->ReadLines()) + " lines shown" +
               (filtered->Done() ? "" : ", filtering\u2026");
    if (lines_ && !counted && lines_->Target() > 0)
        out += "   counting lines " + std::to_string(lines_->Counted() * 100 / lines_->Target()) +
               "%" + (lines_->CountedOn().empty() ? "" : " on " + lines_->CountedOn());
    out += "   " + lp::Describe(kind_) + (options_.wrap ? " \xC2\xB7 wrapped" : "") +
           (following_ ? " \xC2\xB7 following" : "");
    // The column of the line's own start: a page that starts inside a line longer than a
    // file window (a match 5 GB into one line) counts the columns before it too.
    if (const int64_t before = options_.wrap ? 0 : ColumnsBeforeTop(); column_ > 0 || before > 0)
        out += "   column " + std::to_string(before + column_ + 1);
    if (markPos_ > 0) {
        const auto line = LineNumberOf(markPos_);
        out += line ? "   mark line " + std::to_string(*line) : "   mark set";
    }
    if (const size_t rank = marks_.RankOf(TopPosition()))
        out += "   marked " + std::to_string(rank) + " of " + std::to_string(marks_.size());
    if (!message_.empty()) out += "   " + message_;
    return out;
}

std::string Document::PositionText() const {
    if (path_.empty()) return {};
    std::string out =
        "top at byte " + std::to_string(TopPosition()) + " of " + std::to_string(FileSize());
    if (markPos_ > 0) out += ", anchor at byte " + std::to_string(markPos_);
    return out;
}

std::optional<std::string> Document::TailOf(int64_t end) const {
    constexpr int64_t kTail = 4096;
    const int64_t n = std::clamp<int64_t>(end, 0, kTail);
    std::string tail;
    if (ReadShown(uint64_t(end - n), size_t(n), tail).failed()) return std::nullopt;
    return tail;
}

uint64_t Document::LineCount() const {
    if (!lines_) return 0;
    return lines_->index().LineEnds() + (EndsInLineEnd() ? 0 : 1);
}

bool Document::EndsInLineEnd() const {
    // The bytes before the known end are kept already (an empty file has no line).
    return tail_.empty() || tail_.back() == '\n';
}

bool Document::AtEnd() const {
    return path_.empty() || Real(GETNEXTFILEPOS(hwnd_)) > FileSize();
}

void Document::SetFollow(bool follow) {
    if (follow && !Unpark()) return;
    followWanted_ = follow;
    following_ = follow;
    if (follow) End();
}

bool Document::TakeFoundEncoding() {
    if (!kind_.ascii || !lines_) return false;
    const LineIndex::Text found = lines_->index().FirstNonAscii();
    if (found == LineIndex::Text::NoneYet) return false;
    kind_.ascii = false;
    const lp::Encoding encoding =
        found == LineIndex::Text::Utf8 ? lp::Encoding::Utf8 : lp::Encoding::Cp1252;
    if (encoding == kind_.encoding) return true; // only the name in the status changes
    kind_.encoding = encoding;
    // The page stays where it is: the bytes of its slots are the same, painted anew.
    w16SetWindowCodePage(hwnd_, encoding == lp::Encoding::Utf8 ? 65001 : 1252);
    const int32_t top = GETLINEPOS(hwnd_, 1);
    if (textMode_ & LP_TEXT_WRAP)
        SETFILEPOSTO(hwnd_, top > 0 ? top : 1); // rows break at other characters
    else
        REWRITEPIC(hwnd_);
    return true;
}

bool Document::CheckFile() {
    // A view given up is related again with what the file holds then.
    if (path_.empty() || parked_) return false;
    if (TakeFoundEncoding()) {
        Changed();
        return true;
    }
    // A bare LF that the line count met past the samples: the file is read in the LF mode
    // from there on, its page where it was.
    if (kind_.lineEnds == lp::LineEnds::CrLf && !options_.lineEnds && lines_ &&
        lines_->index().BareLfFound()) {
        kind_.lineEnds = lp::LineEnds::Lf;
        Rerelate(lineWidth_);
        return true;
    }
    // Asked first: a remote file's pages take its new size here.
    const SourceChange change = source_->Look();
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) {
        // The view still reads the file it opened: the page stays, and the status says so.
        if (errno != ENOENT || gone_) return false;
        gone_ = true;
        Fail("the file was deleted: the page shows what it held");
        return true;
    }
    gone_ = false;
    const int64_t size = int64_t(st.st_size);
    const int64_t known = FileSize();
    // Another file under the name (a rotation), or the file cut: the source tells.
    const bool replaced = change == SourceChange::Replaced;
    const bool cut = change == SourceChange::Cut || size < known;
    // Copied away and cut, then written past its old size before this look: the bytes before
    // the known end are no longer the ones read.
    // A tail that cannot be read now (a run of a decoded file that cannot be made) is no
    // change.
    // A merge grows within as well as at its end (a source's new lines come in at their
    // times): it tells what it made again, and its page is read again below.
    const bool merged = source_->Kind() == SourceKind::Merged;
    const std::optional<std::string> tail = replaced || cut ? "" : TailOf(known);
    const bool rewritten = !merged && !replaced && !cut && tail && *tail != tail_;
    if (replaced || cut || rewritten) {
        // Rotated or cut: the page would show what is no longer there.
        const std::string rotated = replaced && reader_ ? RotatedTo(reader_->fd(), path_) : "";
        const bool follow = followWanted_;
        const std::shared_ptr<Source> again = source_->Reopen();
        Open(again ? again : MakeFileSource(path_));
        if (follow) SetFollow(true);
        Fail(!rotated.empty() ? "the file was rotated (its lines are now in " + rotated +
                                    "): the new file is shown from its start"
             : replaced ? "the file was replaced: shown again from its start"
                        : "the file was truncated: shown again from its start");
        return true;
    }
    if (size == known) {
        // The line count went on: a waiting line move may be made, the status says more.
        if (!lines_ || lines_->Counted() == reportedCounted_) return false;
        reportedCounted_ = lines_->Counted();
        const bool move = pendingLine_ > 0;
        if (move)
            GoToLine(pendingLine_);
        else if (changed_)
            changed_();
        return move;
    }
    if (sourceLines_) sourceLines_->CountOn();
    if (lines_ && !MergedFileOf(source_.get())) lines_->CountTo(uint64_t(size));
    const int32_t top = GETLINEPOS(hwnd_, 1);
    const int64_t realTop = Real(top);
    size_ = size;
    tail_ = TailOf(size_).value_or(tail_);
    // Relate again at the same top line: the engine takes the size once.
    if (RelateWindow(Windowed() ? BaseAround(realTop > 0 ? realTop : 1) : 0) < 0) return true;
    tail_ = TailOf(FileSize()).value_or(tail_);
    RestoreViewState();
    SETFILEPOSTO(hwnd_, realTop > 0 ? int32_t(realTop - base_) : 1);
    // Following, the page shows the end whatever changed since (a resize, wrapping).
    if (following_) {
        // The new lines come in at the bottom as line moves bring them; many lines at once
        // are a page move to the end.
        for (int i = 0; i < 4 * PageLines() && !AtEnd(); ++i) SCROLLFILEFWD(hwnd_);
        if (!AtEnd()) End();
    }
    Report(GETNEXTFILEPOS(hwnd_));
    return true;
}

int32_t Document::LineDown() {
    if (!Unpark()) return LP_NO_VIEW;
    const int32_t r = SCROLLFILEFWD(hwnd_);
    KeepInWindow();
    Report(r);
    return r;
}

int32_t Document::LineUp() {
    if (!Unpark()) return LP_NO_VIEW;
    LeaveFollow(); // a move up leaves follow mode
    const int32_t r = SCROLLFILEBWD(hwnd_);
    KeepInWindow();
    Report(r);
    return r;
}

int32_t Document::MoveLines(int64_t n) {
    if (!Unpark()) return LP_NO_VIEW;
    if (n == 1) return LineDown();
    if (n == -1) return LineUp();
    if (n == 0 || path_.empty()) return GETNEXTFILEPOS(hwnd_);
    if (n < 0) LeaveFollow();
    // Far over lines that the line index has counted (LF lines, cut, from a line's start): to
    // the line where the single moves would end, with one page filled instead of one a page.
    if (const auto line = TopLineNumber(); line && lines_ && !options_.wrap &&
                                           (textMode_ & LP_TEXT_LF) &&
                                           std::abs(n) > 2 * int64_t(PageLines())) {
        const uint64_t far = uint64_t(n < 0 ? -n : n);
        const uint64_t target = n > 0 ? *line + far : (*line > far ? *line - far : 1);
        const auto start = lines_->StartOfLine(*line);
        // Down: a page of lines below the target, so that no move would have stopped at the end.
        if (start && int64_t(*start) + 1 == TopPosition() &&
            (n < 0 || target + uint64_t(PageLines()) <= lines_->index().LineEnds())) {
            if (const auto to = lines_->StartOfLine(target)) {
                const int32_t shown = ShowAt(int64_t(*to) + 1, true);
                Report(shown);
                return shown;
            }
        }
    }
    // A page move passes the page's lines but the one they overlap in.
    const int64_t page = std::max(PageLines() - 1, 1);
    int32_t r = 0;
    w16FreezeWindow(hwnd_, 1);
    bool pages = page > 1;
    for (int64_t left = std::abs(n); left > 0;) {
        const int32_t top = GETLINEPOS(hwnd_, 1);
        if (left >= page && pages) {
            r = n > 0 ? SCROLLFILEFWDPAGE(hwnd_) : SCROLLFILEBWDPAGE(hwnd_);
            // A page move near the end goes on where line moves stop (the last line at the
            // bottom): back to where it began, and on by lines.
            if (n > 0 && AtEnd()) {
                SETFILEPOSTO(hwnd_, top);
                pages = false;
                continue;
            }
            left -= page;
        } else {
            r = n > 0 ? SCROLLFILEFWD(hwnd_) : SCROLLFILEBWD(hwnd_);
            --left;
        }
        KeepInWindow();
        w16FreezeWindow(hwnd_, 1);                       // a new window unfreezes it
        if (r < 0 || GETLINEPOS(hwnd_, 1) == top) break; // at an end of the file
    }
    w16FreezeWindow(hwnd_, 0);
    // The page where the moves ended, painted once.
    const int32_t top = GETLINEPOS(hwnd_, 1);
    const int32_t shown = SETFILEPOSTO(hwnd_, top > 0 ? top : 1);
    Report(r < 0 ? r : shown);
    return r;
}

int32_t Document::PageDown() {
    if (!Unpark()) return LP_NO_VIEW;
    int32_t r = SCROLLFILEFWDPAGE(hwnd_);
    if (r == LP_NO_FILE) r = GETNEXTFILEPOS(hwnd_); // a page without lines below the top
    KeepInWindow();
    Report(r);
    return r;
}

int32_t Document::PageUp() {
    if (!Unpark()) return LP_NO_VIEW;
    LeaveFollow();
    const int32_t r = SCROLLFILEBWDPAGE(hwnd_);
    KeepInWindow();
    Report(r);
    return r;
}

void Document::Home() {
    if (!Unpark()) return;
    LeaveFollow();
    Report(ShowAt(1, true));
}

void Document::End() {
    if (!Unpark()) return;
    following_ = followWanted_; // End enters follow mode again
    // A page past the end of the file, then back by a page: the last lines fill the page, and
    // only they are painted.
    ShowAt(FileSize() + 1, true, false);
    Report(SCROLLFILEBWDPAGE(hwnd_));
}

void Document::GoTo(int64_t position, bool exact) {
    if (!Unpark()) return;
    LeaveFollow();
    Report(ShowAt(position, exact, true, true));
}

std::optional<uint64_t> Document::TopLineNumber() const {
    const int64_t top = TopPosition();
    if (!lines_ || top < 1) return std::nullopt;
    return lines_->LineOf(uint64_t(top - 1));
}

std::optional<uint64_t> Document::LineNumberOf(int64_t position) const {
    if (!lines_ || position < 1) return std::nullopt;
    return lines_->LineOf(uint64_t(position - 1));
}

std::vector<uint64_t> Document::PageLineStarts() const {
    std::vector<uint64_t> starts;
    const int lines = path_.empty() ? 0 : PageLines();
    for (int16_t n = 1; n <= lines; ++n) {
        const int64_t pos = Real(GETLINEPOS(hwnd_, n));
        if (pos < 1 || pos > FileSize() || (!starts.empty() && uint64_t(pos - 1) < starts.back()))
            break;
        starts.push_back(uint64_t(pos - 1));
    }
    return starts;
}

Document::MergedPageLines Document::MergedLinesOf(const std::vector<uint64_t>& starts) const {
    MergedPageLines out;
    out.starts = starts;
    out.sources.resize(starts.size());
    out.offsets.resize(starts.size());
    const MergedFile* merged = MergedFileOf(source_.get());
    if (!merged || starts.empty()) return out;
    // The records under the page, and each line's in them.
    const std::vector<MergedSpan> spans = merged->Spans(starts.front(), starts.back() + 1);
    size_t k = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
        while (k < spans.size() && spans[k].position + (spans[k].end - spans[k].start) <= starts[i])
            ++k;
        if (k == spans.size() || spans[k].position > starts[i]) continue;
        out.sources[i] = spans[k].source;
        out.offsets[i] = spans[k].start + (starts[i] - spans[k].position);
    }
    return out;
}

std::vector<std::optional<size_t>> Document::PageSources() const {
    if (!MergedFileOf(source_.get())) return {};
    return LinesOnPage(true).sources;
}

std::vector<std::string> Document::SourceNames() const {
    std::vector<std::string> names;
    if (const MergedFile* merged = MergedFileOf(source_.get()))
        for (size_t i = 0; i < merged->Inputs().size(); ++i) names.push_back(merged->InputName(i));
    return names;
}

Document::MergedPageLines Document::LinesOnPage(bool sources) const {
    const std::vector<uint64_t> starts = PageLineStarts();
    MergedPageLines lines;
    if (sources || sourceLines_) lines = MergedLinesOf(starts);
    lines.numbers =
        lines_ ? lines_->LinesOf(starts) : std::vector<std::optional<uint64_t>>(starts.size());
    if (const FilteredFile* filtered = FilteredFileOf(source_.get()); filtered && sourceLines_) {
        const std::vector<std::optional<uint64_t>> origins = filtered->Origins(starts);
        for (size_t i = 0; i < starts.size(); ++i)
            lines.numbers[i] = origins[i] ? sourceLines_->LineOf(0, *origins[i]) : std::nullopt;
    } else if (sourceLines_)
        for (size_t i = 0; i < starts.size(); ++i)
            lines.numbers[i] = lines.sources[i]
                                   ? sourceLines_->LineOf(*lines.sources[i], *lines.offsets[i])
                                   : std::nullopt;
    // A file of one source has neither: none a line (the loop below reads both).
    lines.sources.resize(starts.size());
    lines.offsets.resize(starts.size());
    // A page line that goes on with the line above (the same line of the same source) shows
    // no number or source of its own.
    for (size_t i = starts.size(); i-- > 1;)
        if (lines.sources[i] == lines.sources[i - 1] &&
            (lines.numbers[i] ? lines.numbers[i] == lines.numbers[i - 1]
                              : lines.offsets[i] && lines.offsets[i] == lines.offsets[i - 1])) {
            lines.numbers[i].reset();
            lines.sources[i].reset();
        }
    return lines;
}

std::vector<std::optional<uint64_t>> Document::PageLineNumbers() const {
    return LinesOnPage(false).numbers;
}

int Document::LineHeight() const {
    return std::max<int>(Metrics(hwnd_).tmHeight, 1);
}

void Document::GoToLine(uint64_t line) {
    const auto start = lines_ ? lines_->StartOfLine(std::max<uint64_t>(line, 1)) : std::nullopt;
    if (start) {
        pendingLine_ = 0;
        message_.clear();
        GoTo(int64_t(*start) + 1, true);
        return;
    }
    const bool counted = lines_ && lines_->Counted() >= lines_->Target();
    pendingLine_ = counted ? 0 : line;
    Fail(counted ? "the file has " + std::to_string(LineCount()) + " lines"
                 : "going to line " + std::to_string(line) + " once it is counted");
}

void Document::GoToLineOf(int64_t position) {
    if (!Unpark()) return;
    // The engine's line move shows the line that holds the position second (first at the
    // file's start); the page then starts exactly at that line, painted once, there.
    LeaveFollow();
    const int32_t moved = ShowAt(position, false, false, true);
    const int64_t second = moved >= 0 ? Real(GETLINEPOS(hwnd_, 2)) : 0;
    if (second > 0 && second <= position) return GoTo(second, true);
    GoTo(position, false);
}

void Document::GoToPercent(double percent) {
    if (!Unpark()) return;
    const double share = std::clamp(percent, 0.0, 100.0) / 100.0;
    GoToLineOf(std::min(int64_t(double(size_) * share) + 1, std::max<int64_t>(size_, 1)));
}

int16_t Document::HorizValue() const {
    return textMode_ == 0 ? int16_t(std::min<int64_t>(column_, INT16_MAX)) : 0;
}

int Document::VisibleColumns() const {
    int width = 0, height = 0;
    w16WindowPixels(hwnd_, &width, &height);
    const int cell = std::max<int>(Metrics(hwnd_).tmAveCharWidth, 1);
    return std::max(1, (width - cell) / cell);
}

void Document::SetColumn(int64_t column) {
    if (!Unpark()) return;
    if (path_.empty() || options_.wrap) return; // wrapped rows show every column already
    // Mode 0's lines fit the slot: no shift past it. The text mode takes any column.
    const int64_t last = textMode_ == 0 ? std::max(lineWidth_ - 1, 0) : INT32_MAX;
    column = std::clamp<int64_t>(column, 0, last);
    if (column == column_) return;
    column_ = column;
    if (textMode_ == 0) {
        SETHORIZVALUE(hwnd_, HorizValue(), 0);
        Changed();
    } else {
        Report(SETCOLUMNOFFSET(hwnd_, int32_t(column_)));
    }
}

void Document::ShiftRight() {
    SetColumn(column_ + 1);
}

void Document::ShiftLeft() {
    SetColumn(column_ - 1);
}

void Document::RevealColumns(int64_t lineStart, int64_t start, int64_t end) {
    if (!Unpark()) return;
    if (start < lineStart) return;
    // Wrapped, the row that holds the match comes onto the page.
    if (options_.wrap) {
        const int64_t top = TopPosition(), next = Real(GETNEXTFILEPOS(hwnd_));
        if (start >= top && (start < next || next < 1)) return;
        GoTo(start, false);
        return;
    }
    // Columns are characters: in UTF-8 the bytes that begin one.
    const auto columnOf = [&](int64_t position) {
        return ColumnsBetween(uint64_t(lineStart - 1), uint64_t(position - 1));
    };
    const int64_t first = columnOf(start), last = std::max(first, columnOf(end) - 1);
    const int visible = VisibleColumns();
    if (first >= column_ && last < column_ + visible) return;
    // The match a quarter of the page in from the left, or from column 0 when it fits there.
    SetColumn(last < visible ? 0 : std::max<int64_t>(first - visible / 4, 0));
}

void Document::MarkLine(int16_t n) {
    if (n < 1) return;
    previousMark_ = markPos_;
    previousFarEnd_ = farEndReal_;
    farEndReal_ = Real(GETLINEPOS(hwnd_, n));
    markPos_ = MARKLINE(hwnd_, n) > 0 ? farEndReal_ : 0;
    Changed();
}

void Document::UndoMarkLine() {
    const int64_t previous = previousMark_;
    farEndReal_ = previousFarEnd_;
    if (previous == markPos_) return;
    // The mark is put back on its line through a page that is not painted.
    w16FreezeWindow(hwnd_, 1);
    const int32_t top = GETLINEPOS(hwnd_, 1);
    MARKLINE(hwnd_, 0); // no such line: the mark is cleared
    markPos_ = 0;
    if (previous > base_ && previous - base_ <= GETFILESIZE(hwnd_) &&
        SETFILEPOSTO(hwnd_, int32_t(previous - base_)) > 0 && MARKLINE(hwnd_, 1) > 0)
        markPos_ = previous;
    SETFILEPOSTO(hwnd_, top > 0 ? top : 1);
    w16FreezeWindow(hwnd_, 0);
    // Painting the lines leaves the indicator's dots beyond their text: erase, then paint.
    RESIZETEXTPIC(hwnd_);
    Changed();
}

void Document::SetFarEnd(int y) {
    const int16_t n = GETLINENBR(hwnd_, int16_t(y));
    if (n < 1) return;
    farEndReal_ = Real(GETLINEPOS(hwnd_, n));
    // The lines a copy takes, from the mark's line to the far one, are shown inverted.
    REWRITEPIC(hwnd_);
    if (markPos_ < 1) return;
    const int64_t first = std::min(markPos_, farEndReal_), last = std::max(markPos_, farEndReal_);
    // As many columns as the window shows: an area wider than 16-bit pixels is not drawn.
    int width = 0, height = 0;
    w16WindowPixels(hwnd_, &width, &height);
    const TEXTMETRIC tm = Metrics(hwnd_);
    const int columns = std::min(lineWidth_, width / std::max<int>(tm.tmAveCharWidth, 1) + 1);
    for (int16_t line = 1; line <= PageLines(); ++line) {
        const int64_t pos = Real(GETLINEPOS(hwnd_, line));
        if (pos >= first && pos <= last && pos > 0) MARKAREA(hwnd_, line, 1, int16_t(columns));
    }
}

void Document::ShowWordAt(int x, int y) {
    const int16_t n = GETLINENBR(hwnd_, int16_t(y));
    const std::string line = TakeHostString(GETLINETEXT(hwnd_, n));
    const TEXTMETRIC tm = Metrics(hwnd_);
    if (line.empty() || tm.tmAveCharWidth <= 0) return;
    // The column under the mouse, in a line without tabs.
    const int column = (x - tm.tmAveCharWidth) / tm.tmAveCharWidth + 1 + HorizValue();
    if (column < 1 || column > int(line.size()) || line[size_t(column - 1)] == ' ') return;
    int first = column, last = column;
    while (first > 1 && line[size_t(first - 2)] != ' ') --first;
    while (last < int(line.size()) && line[size_t(last)] != ' ') ++last;
    // The word is the selection: Ctrl+C copies it.
    const int64_t start = SlotStart(n);
    anchor_ = start + first - 1;
    head_ = start + last;
    MARKAREA(hwnd_, n, int16_t(first), int16_t(last - first + 1));
}

int64_t Document::SlotStart(int16_t n) const {
    const int64_t line = Real(GETLINEPOS(hwnd_, n));
    if (line < 1 || column_ == 0 || textMode_ == 0 || options_.wrap) return line;
    // Under a column offset the slot starts that many characters into the line (or at its
    // end): bytes in 1252 and ASCII, the bytes that begin characters in UTF-8.
    const bool utf8 = kind_.encoding == lp::Encoding::Utf8 && !kind_.ascii;
    int64_t seen = 0, at = line;
    std::string text;
    for (bool done = false; !done;) {
        ReadShown(uint64_t(at - 1), 1 << 16, text);
        const char* chunk = text.data();
        const size_t got = text.size();
        if (got == 0) break;
        for (size_t i = 0; i < got; ++i, ++at) {
            const auto c = uint8_t(chunk[i]);
            if (c == '\n' || (c == '\r' && i + 1 < got && chunk[i + 1] == '\n')) {
                done = true;
                break;
            }
            if (utf8 && (c & 0xC0) == 0x80) continue;
            if (seen++ == column_) {
                done = true;
                break;
            }
        }
    }
    return at;
}

int64_t Document::PositionAt(int x, int y) const {
    const int16_t n = std::max<int16_t>(GETLINENBR(hwnd_, int16_t(std::max(y, 0))), 1);
    const int32_t local = GETLINEPOS(hwnd_, n);
    if (local < 1) return FileSize() + 1; // below the end of the file
    const std::string slot = TakeHostString(GETLINETEXT(hwnd_, n));
    // The row's text: up to the next page line's start, its trailing padding left out.
    const int32_t next = n < PageLines() && GETLINEPOS(hwnd_, int16_t(n + 1)) > local
                             ? GETLINEPOS(hwnd_, int16_t(n + 1))
                             : GETNEXTFILEPOS(hwnd_);
    const size_t text = std::min<size_t>(slot.find_last_not_of(' ') + 1,
                                         size_t(std::max(next - local, int32_t(0))));
    const TEXTMETRIC tm = Metrics(hwnd_);
    const int origin = tm.tmAveCharWidth * (1 - HorizValue());
    int16_t bytes = 0;
    if (x > origin && text > 0) {
        // The characters wholly left of the pointer, measured as the page draws them.
        const uint16_t dc = GetDC(hwnd_);
        bytes =
            w16FitTabbedText(dc, slot.data(), int16_t(text), int16_t(std::min(x - origin, 32767)));
        ReleaseDC(hwnd_, dc);
        if (int(TextWidth(slot.data(), bytes)) > x - origin) bytes = 0;
    }
    return SlotStart(n) + bytes;
}

int Document::TextWidth(const char* text, int16_t count) const {
    if (count <= 0) return 0;
    const uint16_t dc = GetDC(hwnd_);
    const int width = int(GetTabbedTextExtent(dc, text, count, 0, nullptr) & 0xFFFF);
    ReleaseDC(hwnd_, dc);
    return width;
}

void Document::BeginSelection(int x, int y) {
    const bool had = HasSelection();
    anchor_ = head_ = PositionAt(x, y);
    if (had) REWRITEPIC(hwnd_); // the old selection's inversion goes
}

void Document::ExtendSelection(int x, int y) {
    if (anchor_ < 1) return;
    head_ = PositionAt(x, y);
    REWRITEPIC(hwnd_);
    ShowSelection();
}

void Document::ClearSelection() {
    if (!HasSelection()) return;
    anchor_ = head_ = 0;
    REWRITEPIC(hwnd_);
}

void Document::ShowSelection() {
    if (!HasSelection()) return;
    const int64_t first = std::min(anchor_, head_), last = std::max(anchor_, head_);
    for (int16_t n = 1; n <= PageLines(); ++n) {
        const int32_t local = GETLINEPOS(hwnd_, n);
        if (local < 1) break;
        const std::string slot = TakeHostString(GETLINETEXT(hwnd_, n));
        const int64_t start = SlotStart(n);
        const int64_t end = start + int64_t(slot.find_last_not_of(' ') + 1);
        const int64_t a = std::max(first, start), b = std::min(last, end);
        if (b > a && a - start < int64_t(slot.size()))
            MARKAREA(hwnd_, n, int16_t(a - start + 1),
                     int16_t(std::min<int64_t>(b - a, int64_t(slot.size()) - (a - start))));
    }
}

std::string Document::SelectedText() const {
    if (!HasSelection()) return {};
    constexpr int64_t kMostBytes = int64_t(64) << 20;
    const int64_t first = std::min(anchor_, head_);
    const int64_t last = std::min({std::max(anchor_, head_), FileSize() + 1, first + kMostBytes});
    std::string text;
    // Nothing, rather than a part, when it cannot be read whole.
    if (ReadShown(uint64_t(first - 1), size_t(std::max<int64_t>(last - first, 0)), text).failed())
        text.clear();
    return text;
}

int32_t Document::FarEndInWindow() const {
    const int64_t local = farEndReal_ - base_;
    return local >= 1 && local <= GETFILESIZE(hwnd_) && markPos_ > base_ ? int32_t(local) : 0;
}

void Document::CopyToClipboard() {
    // A selection made with the mouse is copied as it is; else the range from the mark.
    const bool selected = HasSelection();
    if (!selected) {
        if (const int32_t local = FarEndInWindow(); local > 0 || !Windowed()) {
            COPYTOCLIP(hwnd_, local > 0 ? local : int32_t(farEndReal_));
            return;
        }
    }
    // The range reaches past the window: it is read from the file itself, whole.
    std::string text;
    if (selected)
        text = SelectedText();
    else if (const ReadResult range =
                 ReadRange(*reader_, markPos_, farEndReal_, textMode_ & LP_TEXT_LF, text);
             range.failed())
        return Fail("nothing was copied: " + range.error);
    PutOnClipboard(text);
}

void Document::PutOnClipboard(const std::string& range) {
    uint16_t h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, uint32_t(range.size() + 1));
    if (!h) return;
    std::memcpy(GlobalLock(h), range.data(), range.size());
    GlobalUnlock(h);
    if (OpenClipboard(hwnd_)) {
        EmptyClipboard();
        if (SetClipboardData(CF_TEXT, h)) h = 0;
        CloseClipboard();
    }
    if (h) GlobalFree(h);
}

void Document::ToggleMark() {
    const int64_t top = TopPosition();
    if (path_.empty() || top < 1) return;
    const bool marked = marks_.Toggle(top);
    if (FindMarkedRows()) {
        StoreHighlights();
        REWRITEPIC(hwnd_);
    }
    const auto line = LineNumberOf(top);
    const std::string which = line ? "line " + std::to_string(*line) : "the top line";
    Fail(marked ? "marked " + which : "took the mark from " + which);
}

std::optional<int64_t> Document::MarkAfterTop(bool previous) {
    const int64_t top = TopPosition();
    const auto to = previous ? marks_.Previous(top) : marks_.Next(top);
    if (!to) Fail("no marks: m marks the top line");
    return to;
}

void Document::CopyLines(int64_t from, int64_t to) {
    constexpr int64_t kMostBytes = int64_t(64) << 20;
    if (std::abs(to - from) > kMostBytes)
        return Fail("the lines between the marks are over 64 MB, more than a copy takes");
    std::string text;
    if (const ReadResult read = ReadRange(*reader_, from, to, textMode_ & LP_TEXT_LF, text);
        read.failed())
        return Fail("nothing was copied: " + read.error);
    PutOnClipboard(text);
    Fail("copied " + std::to_string(text.size()) + " bytes");
}

void Document::CopyMarkToMark() {
    const auto from = marks_.AtOrBefore(TopPosition());
    const auto to = from ? marks_.Next(*from) : std::nullopt;
    if (!from || !to || *to <= *from)
        return Fail("copying from mark to mark wants a mark at or above the top line and one "
                    "after it");
    CopyLines(*from, *to);
}

void Document::SaveAs(const std::string& path) {
    if (path_.empty()) return Fail("no file to save");
    // Copied under a temporary name beside the target and renamed: a full disk leaves the
    // target as it was.
    std::string temp = path + ".saving-XXXXXX";
    const int to = ::mkostemp(temp.data(), O_CLOEXEC);
    int error = to < 0 ? errno : 0;
    std::string why; // a read that failed
    // The saved file gets the mode a new file gets (or the one it replaces keeps its own), not
    // the temporary file's owner-only one.
    if (error == 0) {
        struct stat old {};
        const mode_t mode =
            ::stat(path.c_str(), &old) == 0 ? old.st_mode & 07777 : mode_t(0666) & ~ProcessUmask();
        if (::fchmod(to, mode) != 0) error = errno;
    }
    uint64_t done = 0;
    std::string buffer;
    const uint64_t size = uint64_t(std::max<int64_t>(FileSize(), 0));
    while (error == 0 && why.empty() && done < size) {
        const size_t want = size_t(std::min<uint64_t>(uint64_t(1) << 20, size - done));
        if (const ReadResult read = ReadShown(done, want, buffer); read.failed()) why = read.error;
        const size_t got = buffer.size();
        if (got == 0) break;
        for (size_t at = 0; at < got && error == 0;) {
            const ssize_t n = ::write(to, buffer.data() + at, got - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                error = n < 0 ? errno : ENOSPC;
            else
                at += size_t(n);
        }
        done += got;
    }
    if (to >= 0) {
        if (error == 0 && ::fsync(to) != 0) error = errno;
        if (::close(to) != 0 && error == 0) error = errno;
    }
    if (to >= 0 && error == 0 && why.empty() && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (to >= 0 && (error != 0 || !why.empty())) ::unlink(temp.c_str());
    if (error == 0 && why.empty())
        return Fail("saved " + std::to_string(done) + " bytes to " + path);
    Fail("cannot save " + path + ": " + (why.empty() ? std::strerror(error) : why));
}

void Document::CopyToFile(const std::string& path) {
    struct stat st {};
    const int64_t before = ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
    if (const int32_t local = FarEndInWindow(); local > 0 || !Windowed()) {
        COPYTOFILE(hwnd_, path.c_str(), local > 0 ? local : int32_t(farEndReal_));
    } else {
        std::string range;
        if (const ReadResult read =
                ReadRange(*reader_, markPos_, farEndReal_, textMode_ & LP_TEXT_LF, range);
            read.failed())
            return Fail("nothing was written to " + path + ": " + read.error);
        lp::AppendRange(path, range, textMode_ & LP_TEXT_LF);
    }
    // Says what the copy wrote: the export itself reports nothing.
    const int64_t after = ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
    Fail(after > before ? "appended " + std::to_string(after - before) + " bytes to " + path
                        : "nothing was written to " + path);
}

void Document::SetHighlights(std::vector<Highlight> highlights) {
    highlights_ = std::move(highlights);
    wordColumns_.clear();
    wordPage_.clear();
    FindWholeWords();
    StoreHighlights();
    REWRITEPIC(hwnd_);
}

void Document::StoreHighlights() {
    // The search's matches first, ahead of the user's records.
    std::vector<Highlight> all;
    for (const std::string& text : searchTexts_)
        all.push_back(Highlight{text, 0, false, kSearchBack, kSearchText});
    // Then a column view's values by kind, each record at its column, and the marked lines'
    // tints, each a line's start at column 1.
    all.insert(all.end(), valueRecords_.begin(), valueRecords_.end());
    if (!savingTable_) all.insert(all.end(), markRecords_.begin(), markRecords_.end());
    // A whole-word record stands at each column it was seen at as a word.
    for (size_t i = 0; i < highlights_.size(); ++i) {
        const Highlight& h = highlights_[i];
        if (!h.wholeWord || h.column != 0 || savingTable_) {
            all.push_back(h);
            continue;
        }
        if (i < wordColumns_.size() && wordColumns_[i].size() > kWordColumns) {
            all.push_back(h);
            continue;
        }
        if (i < wordColumns_.size())
            for (const int16_t column : wordColumns_[i]) {
                Highlight at = h;
                at.column = column;
                all.push_back(std::move(at));
            }
    }
    if (all.size() > LP_MAX_HIGHLIGHTS) all.resize(LP_MAX_HIGHLIGHTS);
    const lp::HostHighlightArray array(all);
    STOREHIGHLIGHTS(hwnd_, array.get());
    // Every match on a line is coloured, not only the first: the user's records as before.
    SETEVERYPLACE(hwnd_,
                  int16_t(std::min<size_t>(searchTexts_.size() + valueRecords_.size(), INT16_MAX)));
}

bool Document::LoadHighlights(const std::string& path) {
    const int16_t count = TESTHIGHLIGHTS(path.c_str());
    if (count < 1) {
        Fail("cannot read highlights from " + path);
        return false;
    }
    const uint32_t array = vbArrayCreate(1, count);
    LOADHIGHLIGHTS(hwnd_, path.c_str(), array);
    std::vector<Highlight> loaded = lp::TakeHighlights(array, count);
    vbArrayFree(array);
    if (loaded.size() != size_t(count)) {
        Fail(path + " is not a highlight file");
        return false;
    }
    highlights_ = std::move(loaded);
    REWRITEPIC(hwnd_);
    return true;
}

void Document::SaveHighlights(const std::string& path) {
    // The view's table holds the search's records ahead of the user's; a column view's
    // records of its values are the page's, not the user's, and a whole-word record is the
    // user's one record, not one a column: the file gets the user's table as it is.
    std::vector<Highlight> values = std::exchange(valueRecords_, {});
    savingTable_ = true;
    StoreHighlights();
    const size_t stored = searchTexts_.size() + highlights_.size();
    const std::string why = lp::SaveHighlightsChecked(hwnd_, path, stored);
    savingTable_ = false;
    valueRecords_ = std::move(values);
    StoreHighlights();
    Fail(why.empty() ? "saved " + std::to_string(stored) + " highlights to " + path
                     : "cannot write highlights to " + path + ": " + why);
}

void Document::ChooseFont() {
    const std::string r = TakeHostString(SELECTPICFONT(hwnd_));
    if (r.empty()) return;
    // "FACE: TENTHS [BOLD ][ITALIC]"
    const size_t colon = r.rfind(": ");
    if (colon == std::string::npos) return;
    const std::string face = r.substr(0, colon);
    const int tenths = std::atoi(r.c_str() + colon + 2);
    const bool bold = r.find(" BOLD ", colon) != std::string::npos;
    const bool italic = r.size() >= 6 && r.compare(r.size() - 6, 6, "ITALIC") == 0;
    const int px = std::max(4, (tenths * 96 + 360) / 720); // points at 96 pixels per inch
    if (w16SetWindowFont(hwnd_, face.c_str(), px, bold, italic) != 0) {
        Fail("no font face \"" + face + "\"");
        return;
    }
    Resized();
}

void Document::ChooseColor(bool text) {
    const int32_t color = SELECTPICCOLOR(hwnd_, text ? 1 : 0);
    if (color == -1) return;
    uint32_t fore = 0, back = 0;
    w16GetWindowColors(hwnd_, &fore, &back);
    (text ? fore : back) = uint32_t(color);
    w16SetWindowColors(hwnd_, fore, back);
    Report(RESIZETEXTPIC(hwnd_)); // erases in the new background and repaints
}

void Document::Repaint() {
    REWRITEPIC(hwnd_);
}

} // namespace lp
