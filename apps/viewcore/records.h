// Log lines that are records: JSON lines ({"ts":...,"level":...,"msg":...}) and logfmt
// (ts=... level=info msg="..."), known from a file's samples, each line read into its fields.
// Nested JSON objects give keys by path ("http.status"). Values keep their kind, so that a
// number is compared as a number and a string is shown unescaped.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lp {

enum class RecordFormat { None, Json, Logfmt };

// The format most lines of `sample` are records of: JSON when most non-empty lines are JSON
// objects, logfmt when most are two or more key=value pairs; None for plain text (and text
// that only looks like either: a line with braces, a sentence with one "=" in it).
RecordFormat DetectRecords(std::string_view sample);

enum class FieldKind { String, Number, Bool, Null, Nested };

struct Field {
    std::string key;   // its path: "http.status"
    std::string value; // a string unescaped; a number, a bool or null as written; an array as
                       // its JSON text
    FieldKind kind = FieldKind::String;
    bool operator==(const Field&) const = default;
};

// The fields of one line, in their order; none when the line is no record of the format (a
// stack trace between records, a broken line).
std::optional<std::vector<Field>> ReadRecord(RecordFormat format, std::string_view line);

// One field of a line, read without the rest of the record (a filter's or a column's): as
// FindField(ReadRecord(...)) finds it, at the speed of a look over the line's bytes. None when
// the line has no such field or is no record as far as it was read.
std::optional<Field> ReadField(RecordFormat format, std::string_view line, std::string_view key);

// A field's value where it stands in its line, read without copying: a string's text between
// its quotes (its escapes as written), else the value as written (an array as its JSON text).
struct FieldView {
    std::string_view raw;
    FieldKind kind = FieldKind::String;
    bool escaped = false;  // a string with escapes in it: ValueText unescapes it
    bool controls = false; // bytes below 0x20 in it as they are (a logfmt value's tab)
    bool found = false;
};

// The fields at `keys` (paths for nested JSON keys) of one line, in one look over its bytes:
// out[k] for keys[k], out.size() == keys.size(). The look stops when every key is found, so
// that the fields first in a line cost only the bytes before them. False when the line is no
// record of the format as far as it was read.
bool ReadFields(RecordFormat format, std::string_view line, std::span<const std::string_view> keys,
                std::span<FieldView> out);

// Whether a line is a record of the format (as ReadRecord would read it, a JSON object with
// a value at least), looked over without keeping its fields.
bool IsRecord(RecordFormat format, std::string_view line);

// A field's value as text: a string unescaped, anything else as written.
std::string ValueText(RecordFormat format, const FieldView& field);

// A line's fields at `keys` as one row of tab-separated values, as TsvValue writes each,
// appended to `out`; false when the line has none of them (it may still be a record).
bool AppendTsvRow(RecordFormat format, std::string_view line,
                  std::span<const std::string_view> keys, std::string& out);

// The value of the field at `key` among `fields`; none when the record has no such field.
const Field* FindField(const std::vector<Field>& fields, std::string_view key);

// A value as jq's @tsv writes it: a number in its shortest form, null as nothing, and in a
// string a tab, a line end, a carriage return and a backslash escaped.
std::string TsvValue(const Field* field);

// A column as a user writes it: a key, and after a colon the width it is given ("msg:60");
// no width (0) for one that takes its values' width.
struct ColumnSpec {
    std::string_view key;
    size_t width = 0;
};
ColumnSpec ReadColumnSpec(std::string_view spec);

// Where a value stands in a row of columns: its bytes, and its kind.
struct ValueSpan {
    size_t start = 0, end = 0;
    FieldKind kind = FieldKind::String;
};

// Records shown as columns on the page: each column's value on one line (line ends and tabs
// as spaces), padded to the column's width: the one given, with longer values cut to it, else
// the widest value of the sample's first 1,000 records, from its key's length to 40
// characters; the last column unpadded unless given a width. A line that is no record is shown
// as it is.
class ColumnLayout {
  public:
    ColumnLayout(RecordFormat format, std::vector<std::string> specs, std::string_view sample);
    // The row of a line; with `spans`, where each value shown stands in it (none for a line
    // shown as it is).
    std::string Format(std::string_view line, std::vector<ValueSpan>* spans = nullptr) const;
    // The columns as given ("ts", "msg:60").
    const std::vector<std::string>& keys() const { return specs_; }

  private:
    RecordFormat format_;
    std::vector<std::string> specs_, keys_;
    std::vector<size_t> widths_;
    std::vector<bool> given_; // a width given: values cut to it
};

// The keys the sample's records hold, in the order first met: what columns can show.
std::vector<std::string> KeysMet(RecordFormat format, std::string_view sample);

} // namespace lp
