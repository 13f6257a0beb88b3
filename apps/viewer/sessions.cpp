// Sessions: the tabs a user had, kept under a name and brought back.
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <chrono>
#include <thread>

#include "filtered_source.h"
#include "local_text.h"
#include "merge_sources.h"
#include "merged_source.h"
#include "viewer.h"

namespace lp {

namespace {

// A filter as a session keeps it: "only|hide", on or off, and its test, apart by tabs.
QString FilterText(const LineFilter& filter) {
    return QString(filter.keep == LineFilter::Keep::Only ? "only" : "hide") + '\t' +
           (filter.enabled ? "on" : "off") + '\t' + QString::fromStdString(filter.test);
}

// Reads back what FilterText wrote. The test comes last and is joined again, so tabs within it
// survive: "hide", "on", "a", "b" give the test a, tab, b. Fewer than three parts give nothing,
// and the caller leaves that filter out.
std::optional<LineFilter> FilterOf(const QString& text) {
    const QStringList parts = text.split('\t');
    if (parts.size() < 3) return std::nullopt;
    return LineFilter{parts[0] == "hide" ? LineFilter::Keep::Hide : LineFilter::Keep::Only,
                      parts.mid(2).join('\t').toStdString(), parts[1] != "off"};
}

} // namespace

// Gives an empty string for a name it refuses, which both callers test before they touch the disk.
// Sessions lie beside the settings file when one is set, otherwise in the application's config
// folder.
QString Viewer::SessionFile(const QString& name) const {
    // A name is a file's name, never a path.
    static const QRegularExpression plain("^[A-Za-z0-9._-]{1,64}$");
    if (!plain.match(name).hasMatch() || name.startsWith('.')) return {};
    const QString folder =
        !settingsFile_.isEmpty()
            ? QFileInfo(settingsFile_).absolutePath()
            : QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return folder + "/sessions/" + name + ".ini";
}

// Writes one group of keys for each tab that can be opened again, then the number of groups and
// the current tab. RestoreSession reads the same keys, so a key changed here must change there
// too.
bool Viewer::SaveSession(const QString& name) {
    const QString file = SessionFile(name);
    if (file.isEmpty()) {
        document().Say("a session's name is letters, digits and . _ - (not \"" +
                       name.toStdString() + "\")");
        Refresh();
        return false;
    }
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSettings session(file, QSettings::IniFormat);
    // Groups and keys of an earlier save under this name would otherwise stay, such as the matches
    // of a journal where a plain file is now kept.
    session.clear();
    int kept = 0;
    for (int i = 0; i < tabs_->count(); ++i) {
        FileTab* tab = TabAt(i);
        const std::shared_ptr<Source> shown = tab->document().source();
        const std::optional<JournalOptions>& journal = tab->journal();
        // A pipe's content cannot be read a second time, so its tab is left out, unless it shows a
        // journal, which is opened again from its options.
        if (!tab->Shows() || (tab->ShowsPipe() && !journal) || !shown) continue;
        std::shared_ptr<Source> source = shown;
        QStringList filters, columns;
        QString zone;
        // The view's settings are kept apart from what it filters. With the source underneath
        // taken here, the tests below can still tell a merge behind a filter from a single file.
        if (const FilteredFile* filtered = FilteredFileOf(shown.get())) {
            source = filtered->Underlying();
            zone = QString::fromStdString(filtered->Zone());
            for (const LineFilter& filter : filtered->Filters()) filters << FilterText(filter);
            for (const std::string& key : filtered->Columns())
                columns << QString::fromStdString(key);
        }
        QStringList files;
        QString kind = "file";
        if (journal) {
            // A journal is read again: its files (none: the system's) and matches.
            kind = "journal";
            for (const std::string& path : journal->paths) files << QString::fromStdString(path);
        } else if (const MergedFile* merged = MergedFileOf(source.get())) {
            kind = "merge";
            for (const MergeInput& input : merged->Inputs())
                files << QString::fromStdString(input.source->Name());
        } else {
            // A filtered view's file by its own name; a tab's as it was opened.
            files << (source != shown ? QString::fromStdString(source->Name()) : tab->source());
        }
        const Document& doc = tab->document();
        // Numbered by the tabs written, not by i, so a tab left out leaves no gap: of tabs 0, 1
        // and 2 with 1 left out, the groups are tab0 and tab1.
        session.beginGroup("tab" + QString::number(kept++));
        session.setValue("kind", kind);
        session.setValue("files", files);
        if (journal) {
            QStringList matches;
            for (const std::string& match : journal->matches)
                matches << QString::fromStdString(match);
            session.setValue("matches", matches);
            session.setValue("follow", journal->follow);
        }
        session.setValue("position", qlonglong(doc.TopPosition()));
        session.setValue("filters", filters);
        session.setValue("columns", columns);
        session.setValue("zone", zone);
        session.setValue("fileZone", QString::fromStdString(doc.FileZone()));
        session.setValue("search", QString::fromStdString(tab->search().options().pattern));
        session.setValue("regex", tab->search().options().regex);
        // Each mark is written with a check of its line; RestoreSession passes the same LineCheck
        // when it reads them back.
        session.setValue("marks", QString::fromStdString(doc.marks().CheckedText(
                                      [&](int64_t p) { return doc.LineCheck(p); })));
        session.endGroup();
    }
    session.setValue("tabs", kept);
    session.setValue("current", CurrentTab());
    // QSettings may put off its writing; the sync makes it happen now, so that the status below
    // tells whether it worked.
    session.sync();
    if (session.status() != QSettings::NoError) {
        document().Say("cannot write the session " + file.toStdString());
        Refresh();
        return false;
    }
    return true;
}

// Opens the kept tabs in turn and gives each its zone, filters, marks, place and search. A tab
// that fails to open does not stop the rest, but the result is then false.
bool Viewer::RestoreSession(const QString& name) {
    const QString file = SessionFile(name);
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        document().Say("no session \"" + name.toStdString() + "\"");
        Refresh();
        return false;
    }
    QSettings session(file, QSettings::IniFormat);
    const int tabs = session.value("tabs", 0).toInt();
    std::vector<std::string> failures;
    for (int i = 0; i < tabs; ++i) {
        session.beginGroup("tab" + QString::number(i));
        const QStringList files = session.value("files").toStringList();
        std::vector<LineFilter> filters;
        for (const QString& f : session.value("filters").toStringList())
            if (const auto filter = FilterOf(f)) filters.push_back(*filter);
        std::vector<std::string> columns;
        for (const QString& c : session.value("columns").toStringList())
            columns.push_back(c.toStdString());
        // Positions count from 1, so the default is the start of the file and needs no move below.
        const int64_t position = session.value("position", 1).toLongLong();
        const std::string zone = session.value("zone").toString().toStdString();
        const std::string fileZone = session.value("fileZone").toString().toStdString();
        // Only the pattern and the regex setting are kept; the other search options take their
        // defaults.
        SearchOptions search;
        search.pattern = session.value("search").toString().toStdString();
        search.regex = session.value("regex", false).toBool();
        const std::string marks = session.value("marks").toString().toStdString();
        const QString kind = session.value("kind").toString();
        JournalOptions journal;
        for (const QString& f : files) journal.paths.push_back(f.toStdString());
        for (const QString& m : session.value("matches").toStringList())
            journal.matches.push_back(m.toStdString());
        journal.follow = session.value("follow", false).toBool();
        // Closed before any continue below, or the next tab's group would be looked up inside this
        // one.
        session.endGroup();
        if (files.isEmpty() && kind != "journal") continue; // the system's journal has none
        bool opened = false;
        if (kind == "journal") {
            std::string error;
            opened = OpenJournal(journal, &error);
            if (!opened) failures.push_back(error);
        } else if (kind == "merge") {
            static std::vector<std::unique_ptr<MergeSources>> kept; // as long as the program
            // Moved into the kept list only once the merge has been made; after a failure the
            // sources are freed at the end of this block.
            auto sources = std::make_unique<MergeSources>();
            std::vector<std::string> names;
            for (const QString& f : files) names.push_back(Local(f));
            std::string error;
            std::shared_ptr<Source> merged;
            if (OpenMergeSources(names, ssh_, SpoolLimits{}, *sources, &error))
                merged = MakeMergedSource(sources->inputs, sources->names, &error);
            if (merged) {
                OpenMade(merged, QString::fromStdString(merged->Name()));
                kept.push_back(std::move(sources));
                opened = true;
            } else {
                failures.push_back(error);
            }
        } else {
            // Any kind other than journal or merge is opened as a single file. The list is not
            // empty here, as the test above has passed over such tabs.
            opened = OpenBytes(Local(files.front()));
            if (!opened) failures.push_back(OpenFailure());
        }
        // What follows works on the current tab, so after a failed opening it would change some
        // other one.
        if (!opened) continue;
        if (!fileZone.empty()) SetFileZone(fileZone);
        if (!filters.empty() || !columns.empty() || !zone.empty())
            ShowThrough(filters, columns, zone);
        // Fetched after ShowThrough, so that the source looked at below is the filtered view where
        // there is one.
        FileTab& shown = tab();
        Document& doc = shown.document();
        // A filtered view fills in behind its first page: its place and marks once it holds
        // them (a few seconds at most).
        if (const FilteredFile* filtered = FilteredFileOf(doc.source().get())) {
            // The wait ends when the view is complete, when it reaches the saved position, or
            // after five seconds, and blocks this thread meanwhile. For position 5000 it goes on
            // until the view holds 5000 bytes. The lower bound of 1 keeps a negative position from
            // turning into a huge unsigned size that would never be reached.
            const auto start = std::chrono::steady_clock::now();
            while (!filtered->Done() &&
                   doc.source()->Size() < uint64_t(std::max<int64_t>(position, 1)) &&
                   std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            doc.CheckFile();
        }
        if (!marks.empty())
            doc.SetMarks(
                LineMarks::FromCheckedText(marks, [&](int64_t p) { return doc.LineCheck(p); }));
        // Comes after the wait, since the place may lie beyond the part of the view that was
        // filled at first.
        if (position > 1) shown.GoTo(position, true);
        if (!search.pattern.empty()) shown.KeepSearch(search);
    }
    const int current = session.value("current", 0).toInt();
    // The saved index is checked against the tabs now open, as some of the session's may have
    // failed to open.
    if (current >= 0 && current < tabs_->count()) ShowTab(current);
    if (!failures.empty()) {
        // Only the first failure is told, though each one was collected.
        document().Say("the session's " + failures.front());
        Refresh();
    }
    return failures.empty();
}

} // namespace lp
