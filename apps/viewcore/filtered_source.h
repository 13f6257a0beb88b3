// A file seen through a stack of filters (line_filters.h): only the lines that pass, in their
// order (and its records as columns, when asked), as a file the engine pages through. A worker
// reads the file and writes the lines that pass into a private file that grows as it goes, so the
// first filtered page shows as soon as it is full and the rest fill in behind it; a source growing
// by itself is followed. Each shown line keeps where it lies in the file (8 bytes a line), for its
// own line number.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "line_filters.h"
#include "source.h"

namespace lp {

// What a filtered source tells beyond its bytes.
class FilteredFile {
  public:
    virtual ~FilteredFile() = default;
    virtual std::shared_ptr<Source> Underlying() const = 0;
    virtual const std::vector<LineFilter>& Filters() const = 0;
    // The keys of the columns its records are shown as; empty: as they are written.
    virtual const std::vector<std::string>& Columns() const = 0;
    // The zone its stamps are shown in ("UTC", "local", "Europe/Berlin"); empty: as written.
    virtual const std::string& Zone() const = 0;
    // The zone its stamps without one were written in; empty: the local zone.
    virtual const std::string& FileZone() const = 0;
    // The lines shown so far, and the lines of the file read so far.
    virtual uint64_t ShownLines() const = 0;
    virtual uint64_t ReadLines() const = 0;
    virtual bool Done() const = 0;
    // Where the shown lines that start at `positions` (ascending) start in the file; none for
    // a position that starts no shown line.
    virtual std::vector<std::optional<uint64_t>>
    Origins(const std::vector<uint64_t>& positions) const = 0;
    // The values of the records shown as columns on the lines around the shown line at
    // `position` (`before` lines before it, `after` from it): each value's text, where it
    // stands in its row and its kind. `from` and `to` are set to where the first of those lines
    // starts and the last ends. None when the view has no columns.
    struct ValueAt {
        std::string text;
        size_t start = 0;
        FieldKind kind = FieldKind::String;
    };
    virtual std::vector<ValueAt> ValuesAround(uint64_t position, size_t before, size_t after,
                                              uint64_t* from, uint64_t* to) const = 0;
};

const FilteredFile* FilteredFileOf(const Source* source);

// The lines of `source` that pass `filters`, each record shown as the fields at `columns`
// when given (records.h's ColumnLayout), each stamp as the same instant in `zone` when given
// ("2026-12-21 10:01:45.000+01:00"), a stamp without a zone read in `fileZone` (else the
// local zone); null, with the reason in `error`, when a filter or a zone cannot be read or
// the private file cannot be made.
std::shared_ptr<Source>
MakeFilteredSource(std::shared_ptr<Source> source, const std::vector<LineFilter>& filters,
                   std::string* error, const std::vector<std::string>& columns = {},
                   const std::string& zone = {}, const std::string& fileZone = {});

} // namespace lp
