#include "records.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <list>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace lp {

namespace {

// Where the run of bytes from `at` ends: at the first `A`, `B` or (with `Controls`) control
// byte, else at the text's end. Sixteen bytes are looked at a time where the text has them.
template <char A, char B, bool Controls> size_t RunEnd(std::string_view text, size_t at) {
#ifdef __SSE2__
    const __m128i a = _mm_set1_epi8(A), b = _mm_set1_epi8(B), control = _mm_set1_epi8(0x1F);
    for (; at + 16 <= text.size(); at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(bytes, a), _mm_cmpeq_epi8(bytes, b));
        if (Controls) // a byte <= 0x1F
            stops = _mm_or_si128(stops, _mm_cmpeq_epi8(_mm_min_epu8(bytes, control), bytes));
        if (const int mask = _mm_movemask_epi8(stops))
            return at + size_t(__builtin_ctz(unsigned(mask)));
    }
#endif
    while (at < text.size() && text[at] != A && text[at] != B &&
           !(Controls && static_cast<unsigned char>(text[at]) < 0x20))
        ++at;
    return at;
}

// Whether two keys are the same: a key is a few bytes, compared here without a call.
bool SameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool Digit(char c) {
    return c >= '0' && c <= '9';
}

// Where the number at `at` ends, as JSON writes one (leading zeros let through, as number
// readers do); npos when there is none.
size_t NumberEnd(std::string_view text, size_t at) {
    if (at < text.size() && text[at] == '-') ++at;
    const size_t whole = at;
    while (at < text.size() && Digit(text[at])) ++at;
    if (at == whole) return std::string_view::npos;
    if (at < text.size() && text[at] == '.') {
        const size_t fraction = ++at;
        while (at < text.size() && Digit(text[at])) ++at;
        if (at == fraction) return std::string_view::npos;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        if (++at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        const size_t exponent = at;
        while (at < text.size() && Digit(text[at])) ++at;
        if (at == exponent) return std::string_view::npos;
    }
    return at;
}

bool IsNumber(std::string_view text) {
    return NumberEnd(text, 0) == text.size();
}

// Whether `text` has `c` at `at`, which it then moves past.
bool TakeChar(std::string_view text, size_t& at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

// The JSON string whose opening quote is at `at`: its text between the quotes, and whether it
// holds escapes; `at` moves past its closing quote. False when it does not close, holds a
// control byte or an escape JSON has not.
bool JsonStringAt(std::string_view text, size_t& at, std::string_view& inner, bool& escaped) {
    if (at >= text.size() || text[at] != '"') return false;
    const size_t start = ++at;
    escaped = false;
    for (;;) {
        at = RunEnd<'"', '\\', true>(text, at);
        if (at >= text.size() || static_cast<unsigned char>(text[at]) < 0x20) return false;
        if (text[at] == '"') break;
        escaped = true; // a backslash: the escape is checked, and read when the text is asked
        if (++at >= text.size()) return false;
        const char e = text[at++];
        if (e == 'u') {
            if (at + 4 > text.size()) return false;
            for (size_t k = 0; k < 4; ++k)
                if (!std::isxdigit(static_cast<unsigned char>(text[at + k]))) return false;
            at += 4;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
            return false;
        }
    }
    inner = text.substr(start, at - start);
    ++at;
    return true;
}

void AppendUtf8(unsigned code, std::string& out) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

unsigned Hex4(std::string_view text) {
    unsigned code = 0;
    std::from_chars(text.data(), text.data() + 4, code, 16);
    return code;
}

// A JSON string's text (as JsonStringAt checked it) with its escapes read.
std::string_view AppendJsonUnescaped(std::string_view inner, std::string& out) {
    for (size_t at = 0; at < inner.size();) {
        const size_t slash = inner.find('\\', at);
        out.append(inner.substr(at, slash - at));
        if (slash == std::string_view::npos) break;
        const char e = inner[slash + 1];
        at = slash + 2;
        switch (e) {
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            unsigned code = Hex4(inner.substr(at));
            at += 4;
            // A surrogate pair is one character; a lone half is the replacement one.
            if (code >= 0xD800 && code < 0xDC00) {
                unsigned low = 0;
                if (at + 6 <= inner.size() && inner[at] == '\\' && inner[at + 1] == 'u') {
                    low = Hex4(inner.substr(at + 2));
                    if (low >= 0xDC00 && low < 0xE000) at += 6;
                }
                code = low >= 0xDC00 && low < 0xE000
                           ? 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00)
                           : 0xFFFD;
            } else if (code >= 0xDC00 && code < 0xE000) {
                code = 0xFFFD;
            }
            AppendUtf8(code, out);
            break;
        }
        default: // " \ /
            out += e;
        }
    }
    return out;
}

// How deep records nest at most: a deeper line is no record (and no stack is used up on it).
constexpr int kDeepest = 64;

// Passes over an array (and what it holds) at `at`.
bool SkipArray(std::string_view text, size_t& at) {
    int depth = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
            std::string_view inner;
            bool escaped = false;
            if (!JsonStringAt(text, at, inner, escaped)) return false;
            continue;
        }
        ++at;
        if (c == '[' || c == '{') ++depth;
        if ((c == ']' || c == '}') && --depth == 0) return true;
    }
    return false;
}

// A value other than an object at `at`: a string, an array (as its text), a literal or a
// number; `at` moves past it.
bool ReadJsonValue(std::string_view text, size_t& at, FieldView& view) {
    if (at >= text.size()) return false;
    const char c = text[at];
    if (c == '"') {
        view.kind = FieldKind::String;
        return JsonStringAt(text, at, view.raw, view.escaped);
    }
    if (c == '[') {
        const size_t start = at;
        if (!SkipArray(text, at)) return false;
        view.raw = text.substr(start, at - start);
        view.kind = FieldKind::Nested;
        return true;
    }
    if (c == 't' || c == 'f' || c == 'n') {
        const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
        if (text.substr(at, word.size()) != word) return false;
        view.kind = c == 'n' ? FieldKind::Null : FieldKind::Bool;
        view.raw = text.substr(at, c == 'n' ? 0 : word.size()); // null: no text
        at += word.size();
        return true;
    }
    const size_t end = NumberEnd(text, at);
    if (end == std::string_view::npos) return false;
    view.raw = text.substr(at, end - at);
    view.kind = FieldKind::Number;
    at = end;
    return true;
}

// A JSON reader over one line: values are read in place, strings unescaped into their field.
class JsonReader {
  public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    bool Object(const std::string& prefix, std::vector<Field>& out, int depth = 0) {
        if (depth >= kDeepest || !Take('{')) return false;
        Space();
        if (Take('}')) return true;
        for (;;) {
            Space();
            std::string key;
            if (!String(key)) return false;
            Space();
            if (!Take(':')) return false;
            Space();
            if (!Value(prefix.empty() ? key : prefix + "." + key, out, depth)) return false;
            Space();
            if (Take('}')) return true;
            if (!Take(',')) return false;
        }
    }
    bool AtEnd() {
        Space();
        return at_ == text_.size();
    }

  private:
    bool Value(const std::string& key, std::vector<Field>& out, int depth) {
        if (at_ >= text_.size()) return false;
        if (text_[at_] == '{') return Object(key, out, depth + 1); // nested: its fields by path
        FieldView view;
        if (!ReadJsonValue(text_, at_, view)) return false;
        Field field{key, {}, view.kind};
        if (view.escaped)
            AppendJsonUnescaped(view.raw, field.value);
        else
            field.value = std::string(view.raw);
        out.push_back(std::move(field));
        return true;
    }
    bool String(std::string& out) {
        std::string_view inner;
        bool escaped = false;
        if (!JsonStringAt(text_, at_, inner, escaped)) return false;
        if (escaped)
            AppendJsonUnescaped(inner, out);
        else
            out.assign(inner);
        return true;
    }
    bool Take(char c) { return TakeChar(text_, at_, c); }
    void Space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\r' || text_[at_] == '\n'))
            ++at_;
    }

    std::string_view text_;
    size_t at_ = 0;
};

// The fields at a set of keys of one JSON line, read in one pass that stops when each is found.
class JsonFields {
  public:
    JsonFields(std::string_view text, std::span<const std::string_view> keys,
               std::span<FieldView> out)
        : text_(text), keys_(keys), out_(out), left_(keys.empty() ? SIZE_MAX : keys.size()) {}

    // The values the look passed (nested ones too): a record of none is no record.
    size_t values() const { return values_; }

    bool Read() {
        Space();
        if (!Take('{')) return false;
        if (!Object(0)) return false;
        if (left_ == 0) return true;
        Space();
        return at_ == text_.size();
    }

  private:
    // The keys that lead to an object: its own and its parent's, up to the line's object.
    struct Parent {
        std::string_view key;
        const Parent* up = nullptr;
    };

    // An object's members, its '{' read; `depth` keys lead to it, the last `parent`.
    bool Object(int depth, const Parent* parent = nullptr) {
        Space();
        if (Take('}')) return true;
        for (;;) {
            Space();
            std::string_view key;
            bool escaped = false;
            if (!JsonStringAt(text_, at_, key, escaped)) return false;
            if (escaped) { // rare: the key's own text kept while it is a parent
                key = AppendJsonUnescaped(key, unescaped_.emplace_back());
            }
            Space();
            if (!Take(':')) return false;
            Space();
            if (at_ < text_.size() && text_[at_] == '{') {
                if (depth + 1 >= kDeepest) return false;
                ++at_;
                const Parent here{key, parent};
                if (!Object(depth + 1, &here)) return false;
            } else {
                FieldView view;
                if (!ReadJsonValue(text_, at_, view)) return false;
                ++values_;
                Found(parent, key, view);
            }
            if (left_ == 0) return true;
            Space();
            if (Take('}')) return true;
            if (!Take(',')) return false;
        }
    }
    void Found(const Parent* parent, std::string_view key, const FieldView& view) {
        for (size_t k = 0; k < keys_.size(); ++k)
            if (!out_[k].found && PathIs(keys_[k], parent, key)) {
                out_[k] = view;
                out_[k].found = true;
                --left_;
                return;
            }
    }
    // Whether `path` is the parents' keys and `key`, joined by dots: read from its end.
    static bool PathIs(std::string_view path, const Parent* parent, std::string_view key) {
        // Most keys differ at once: told apart without a call to compare them.
        if (!parent) return SameKey(path, key);
        if (!path.ends_with(key)) return false;
        path.remove_suffix(key.size());
        for (; parent; parent = parent->up) {
            if (!path.ends_with('.')) return false;
            path.remove_suffix(1);
            if (!path.ends_with(parent->key)) return false;
            path.remove_suffix(parent->key.size());
        }
        return path.empty();
    }
    bool Take(char c) { return TakeChar(text_, at_, c); }
    void Space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
    }

    std::string_view text_;
    std::span<const std::string_view> keys_;
    std::span<FieldView> out_;
    size_t left_; // keys not found yet; with none asked, the whole line is read
    size_t at_ = 0, values_ = 0;
    std::list<std::string> unescaped_; // a list: views of them stay, and it costs nothing empty
};

// The characters of a logfmt key: letters, digits and _ . - @ /.
constexpr std::array<bool, 256> kKeyChars = [] {
    std::array<bool, 256> chars{};
    for (int c = 0; c < 256; ++c)
        chars[size_t(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-' || c == '@' ||
                           c == '/';
    return chars;
}();

bool KeyChar(char c) {
    return kKeyChars[static_cast<unsigned char>(c)];
}

// One logfmt pair at `at` (past any spaces): its key and value, and whether it had a value
// ("key" alone is true). False where the text is no pair ("word:", "a,b", a quote that does
// not close).
bool ReadLogfmtPair(std::string_view line, size_t& at, std::string_view& key, FieldView& view,
                    bool& valued) {
    const size_t start = at;
    while (at < line.size() && KeyChar(line[at])) ++at;
    if (at == start) return false;
    key = line.substr(start, at - start);
    view = FieldView{};
    valued = at < line.size() && line[at] == '=';
    if (!valued) {
        if (at < line.size() && line[at] != ' ' && line[at] != '\t') return false;
        view.raw = "true";
        view.kind = FieldKind::Bool;
        return true;
    }
    if (++at < line.size() && line[at] == '"') {
        const size_t value = ++at;
        while ((at = RunEnd<'"', '\\', true>(line, at)) < line.size() && line[at] != '"') {
            const bool escape = line[at] == '\\';
            (escape ? view.escaped : view.controls) = true;
            at += escape ? 2 : 1;
        }
        if (at >= line.size()) return false;
        view.raw = line.substr(value, at - value);
        ++at;
        return true;
    }
    const size_t value = at;
    while ((at = RunEnd<' ', '\t', true>(line, at)) < line.size() && line[at] != ' ' &&
           line[at] != '\t') {
        view.controls = true; // a carriage return inside the line
        ++at;
    }
    view.raw = line.substr(value, at - value);
    if (IsNumber(view.raw)) view.kind = FieldKind::Number;
    return true;
}

void AppendLogfmtUnescaped(std::string_view inner, std::string& out) {
    for (size_t at = 0; at < inner.size(); ++at) {
        char c = inner[at];
        if (c == '\\' && at + 1 < inner.size()) {
            c = inner[++at];
            c = c == 'n' ? '\n' : c == 't' ? '\t' : c;
        }
        out += c;
    }
}

// logfmt: key=value pairs apart by spaces, a value quoted when it holds spaces; a key alone is
// true. At least two pairs with a value make a record, and nothing else may be on the line.
// Calls each(key, value, valued) for a logfmt line's pairs in order until it returns false;
// false when the line is no logfmt (a pair that cannot be read).
template <typename Each> bool EachLogfmtPair(std::string_view line, Each each) {
    for (size_t at = 0; at < line.size();) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at >= line.size()) break;
        std::string_view key;
        FieldView view;
        bool valued = false;
        if (!ReadLogfmtPair(line, at, key, view, valued)) return false;
        if (!each(key, view, valued)) break;
    }
    return true;
}

std::optional<std::vector<Field>> ReadLogfmt(std::string_view line) {
    std::vector<Field> fields;
    size_t values = 0;
    const bool read = EachLogfmtPair(line, [&](std::string_view key, const FieldView& view,
                                               bool valued) {
        values += valued;
        fields.push_back(Field{std::string(key), ValueText(RecordFormat::Logfmt, view), view.kind});
        return true;
    });
    if (!read || values < 2) return std::nullopt;
    return fields;
}

// The fields at `keys` of a logfmt line, the pairs before the last of them read over.
bool ReadLogfmtFields(std::string_view line, std::span<const std::string_view> keys,
                      std::span<FieldView> out) {
    size_t left = keys.size();
    return left == 0 ||
           EachLogfmtPair(line, [&](std::string_view key, const FieldView& view, bool) {
               for (size_t k = 0; k < keys.size(); ++k)
                   if (!out[k].found && SameKey(keys[k], key)) {
                       out[k] = view;
                       out[k].found = true;
                       --left;
                       break;
                   }
               return left > 0;
           });
}

// Whether a number's text is an integer that jq writes as it stands (no leading zeros, no -0,
// short enough to be exact as a double).
bool PlainInteger(std::string_view raw) {
    const size_t digits = raw.size() - (raw[0] == '-');
    if (digits == 0 || digits > 15 || raw[raw.size() - digits] == '0') return raw == "0";
    return std::all_of(raw.end() - long(digits), raw.end(), Digit);
}

// A field as TsvValue writes it, appended to `out`.
void AppendTsv(RecordFormat format, const FieldView& view, std::string& out) {
    if (!view.found || view.kind == FieldKind::Null) return;
    const bool plain = view.kind == FieldKind::Bool ||
                       (view.kind == FieldKind::Number && PlainInteger(view.raw)) ||
                       // a JSON string holds no control byte as it is; a logfmt value may
                       (view.kind == FieldKind::String && !view.escaped && !view.controls);
    if (plain) {
        out.append(view.raw);
        return;
    }
    const Field field{{}, ValueText(format, view), view.kind};
    out += TsvValue(&field);
}

} // namespace

bool ReadFields(RecordFormat format, std::string_view line, std::span<const std::string_view> keys,
                std::span<FieldView> out) {
    std::fill(out.begin(), out.end(), FieldView{});
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (format == RecordFormat::Json) return JsonFields(line, keys, out).Read();
    if (format == RecordFormat::Logfmt) return ReadLogfmtFields(line, keys, out);
    return false;
}

bool IsRecord(RecordFormat format, std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (format == RecordFormat::Json) {
        JsonFields whole(line, {}, {});
        return whole.Read() && whole.values() > 0;
    }
    if (format != RecordFormat::Logfmt) return false;
    size_t values = 0;
    return EachLogfmtPair(line,
                          [&](std::string_view, const FieldView&, bool valued) {
                              values += valued;
                              return true;
                          }) &&
           values >= 2;
}

std::string ValueText(RecordFormat format, const FieldView& field) {
    if (!field.escaped) return std::string(field.raw);
    std::string out;
    if (format == RecordFormat::Json)
        AppendJsonUnescaped(field.raw, out);
    else
        AppendLogfmtUnescaped(field.raw, out);
    return out;
}

bool AppendTsvRow(RecordFormat format, std::string_view line,
                  std::span<const std::string_view> keys, std::string& out) {
    // The fields' room kept from line to line: making it anew cost a third of the time.
    thread_local std::vector<FieldView> fields;
    fields.resize(keys.size());
    ReadFields(format, line, keys, fields);
    bool any = false;
    for (size_t k = 0; k < keys.size(); ++k) {
        if (k) out += '\t';
        AppendTsv(format, fields[k], out);
        any = any || fields[k].found;
    }
    return any;
}

std::optional<Field> ReadField(RecordFormat format, std::string_view line, std::string_view key) {
    FieldView view;
    if (!ReadFields(format, line, std::span(&key, 1), std::span(&view, 1)) || !view.found)
        return std::nullopt;
    return Field{std::string(key), ValueText(format, view), view.kind};
}

std::optional<std::vector<Field>> ReadRecord(RecordFormat format, std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (format == RecordFormat::Logfmt) return ReadLogfmt(line);
    if (format != RecordFormat::Json) return std::nullopt;
    size_t first = 0;
    while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
    if (first >= line.size() || line[first] != '{') return std::nullopt;
    JsonReader reader(line.substr(first));
    std::vector<Field> fields;
    if (!reader.Object("", fields) || !reader.AtEnd()) return std::nullopt;
    return fields;
}

RecordFormat DetectRecords(std::string_view sample) {
    size_t lines = 0, json = 0, logfmt = 0;
    for (size_t at = 0; at < sample.size() && lines < 200;) {
        size_t end = sample.find('\n', at);
        // A sample's last line may be cut: not judged.
        if (end == std::string_view::npos) break;
        const std::string_view line = sample.substr(at, end - at);
        at = end + 1;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        ++lines;
        if (IsRecord(RecordFormat::Json, line))
            ++json;
        else if (IsRecord(RecordFormat::Logfmt, line))
            ++logfmt;
    }
    // Most of the lines, and a few at least: a stack trace or a banner among them is no matter.
    if (lines < 2) return RecordFormat::None;
    if (json * 10 >= lines * 6) return RecordFormat::Json;
    if (logfmt * 10 >= lines * 6) return RecordFormat::Logfmt;
    return RecordFormat::None;
}

const Field* FindField(const std::vector<Field>& fields, std::string_view key) {
    for (const Field& field : fields)
        if (field.key == key) return &field;
    return nullptr;
}

std::string TsvValue(const Field* field) {
    if (!field || field->kind == FieldKind::Null) return {};
    if (field->kind == FieldKind::String &&
        field->value.find_first_of("\t\n\r\\") == std::string::npos)
        return field->value;
    if (field->kind == FieldKind::Number) {
        // As jq writes numbers: integers whole, others in their shortest form.
        const double number = std::strtod(field->value.c_str(), nullptr);
        char text[64];
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e17) {
            const auto [end, ec] = std::to_chars(text, text + sizeof text, int64_t(number));
            return std::string(text, end);
        }
        const auto [end, ec] = std::to_chars(text, text + sizeof text, number);
        return std::string(text, end);
    }
    std::string out;
    for (const char c : field->value) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

namespace {

// A value as a column shows it: on one line, control bytes as spaces.
std::string ShownValue(RecordFormat format, const FieldView& field) {
    if (!field.found || field.kind == FieldKind::Null) return {};
    std::string out = ValueText(format, field);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return out;
}

// The fields of a line at a layout's keys, read in one pass.
std::vector<FieldView> FieldsAt(RecordFormat format, std::string_view line,
                                const std::vector<std::string>& keys) {
    std::vector<std::string_view> views(keys.begin(), keys.end());
    std::vector<FieldView> fields(keys.size());
    ReadFields(format, line, views, fields);
    return fields;
}

// Characters, not bytes: a UTF-8 continuation byte adds none.
size_t Width(std::string_view text) {
    size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

template <typename Each> void EachSampleLine(std::string_view sample, Each each) {
    for (size_t at = 0; at < sample.size();) {
        const size_t end = sample.find('\n', at);
        if (end == std::string_view::npos) break;
        each(sample.substr(at, end - at));
        at = end + 1;
    }
}

} // namespace

ColumnSpec ReadColumnSpec(std::string_view spec) {
    const size_t colon = spec.rfind(':');
    size_t width = 0;
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == spec.size()) return {spec};
    const auto [end, ec] =
        std::from_chars(spec.data() + colon + 1, spec.data() + spec.size(), width);
    if (ec != std::errc() || end != spec.data() + spec.size() || width == 0 || width > 1000)
        return {spec}; // a key with a colon in it
    return {spec.substr(0, colon), width};
}

namespace {

// The first `width` characters of a text.
std::string CutTo(std::string text, size_t width) {
    size_t n = 0;
    for (size_t at = 0; at < text.size(); ++at)
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && n++ == width) {
            text.resize(at);
            break;
        }
    return text;
}

} // namespace

ColumnLayout::ColumnLayout(RecordFormat format, std::vector<std::string> specs,
                           std::string_view sample)
    : format_(format), specs_(std::move(specs)) {
    constexpr size_t kWidest = 40;
    for (const std::string& spec : specs_) {
        const ColumnSpec column = ReadColumnSpec(spec);
        keys_.emplace_back(column.key);
        given_.push_back(column.width > 0);
        widths_.push_back(column.width > 0 ? column.width : std::min(Width(column.key), kWidest));
    }
    // The widths from the sample's first 1,000 lines, read in place: a value is copied only
    // to unescape it.
    const std::vector<std::string_view> keys(keys_.begin(), keys_.end());
    std::vector<FieldView> fields(keys.size());
    size_t lines = 0;
    EachSampleLine(sample.substr(0, 1000 * 512), [&](std::string_view line) {
        if (++lines > 1000) return;
        ReadFields(format_, line, keys, fields);
        for (size_t k = 0; k + 1 < keys_.size(); ++k) {
            const FieldView& field = fields[k];
            if (given_[k] || !field.found || field.kind == FieldKind::Null) continue;
            const size_t width =
                field.escaped ? Width(ShownValue(format_, field)) : Width(field.raw);
            widths_[k] = std::max(widths_[k], std::min(width, kWidest));
        }
    });
}

std::string ColumnLayout::Format(std::string_view line, std::vector<ValueSpan>* spans) const {
    const std::vector<FieldView> fields = FieldsAt(format_, line, keys_);
    std::string out;
    bool any = false;
    if (spans) spans->clear();
    for (size_t k = 0; k < keys_.size(); ++k) {
        any = any || fields[k].found;
        std::string value = ShownValue(format_, fields[k]);
        if (given_[k]) value = CutTo(std::move(value), widths_[k]);
        if (spans && !value.empty())
            spans->push_back({out.size(), out.size() + value.size(), fields[k].kind});
        out += value;
        if (k + 1 < keys_.size())
            out.append(widths_[k] + 2 - std::min(Width(value), widths_[k]), ' ');
    }
    if (!any && !IsRecord(format_, line)) {
        if (spans) spans->clear();
        return std::string(line);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::vector<std::string> KeysMet(RecordFormat format, std::string_view sample) {
    std::vector<std::string> keys;
    EachSampleLine(sample, [&](std::string_view line) {
        if (const auto record = ReadRecord(format, line))
            for (const Field& field : *record)
                if (std::find(keys.begin(), keys.end(), field.key) == keys.end())
                    keys.push_back(field.key);
    });
    return keys;
}

} // namespace lp
