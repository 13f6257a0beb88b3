#include "records.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace lp {

namespace {

// A JSON reader over one line: values are read in place, strings unescaped into their field.
class JsonReader {
  public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    bool Object(const std::string& prefix, std::vector<Field>& out) {
        if (!Take('{')) return false;
        Space();
        if (Take('}')) return true;
        for (;;) {
            Space();
            std::string key;
            if (!String(key)) return false;
            Space();
            if (!Take(':')) return false;
            Space();
            if (!Value(prefix.empty() ? key : prefix + "." + key, out)) return false;
            Space();
            if (Take('}')) return true;
            if (!Take(',')) return false;
        }
    }
    bool AtEnd() {
        Space();
        return at_ == text_.size();
    }

    // The value at the start of the text, as the field `key`.
    bool ReadValue(const std::string& key, std::vector<Field>& out) { return Value(key, out); }

  private:
    bool Value(const std::string& key, std::vector<Field>& out) {
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '{') return Object(key, out); // nested: its fields by path
        Field field{key, {}, FieldKind::String};
        if (c == '"') {
            if (!String(field.value)) return false;
        } else if (c == '[') {
            const size_t start = at_;
            if (!Skip()) return false;
            field.value = std::string(text_.substr(start, at_ - start));
            field.kind = FieldKind::Nested;
        } else if (c == 't' || c == 'f') {
            field.value = c == 't' ? "true" : "false";
            if (!Word(field.value)) return false;
            field.kind = FieldKind::Bool;
        } else if (Word("null")) {
            field.kind = FieldKind::Null;
        } else {
            const size_t start = at_;
            if (at_ < text_.size() && text_[at_] == '-') ++at_;
            while (at_ < text_.size() &&
                   (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.' ||
                    text_[at_] == 'e' || text_[at_] == 'E' || text_[at_] == '+' ||
                    text_[at_] == '-'))
                ++at_;
            if (at_ == start) return false;
            field.value = std::string(text_.substr(start, at_ - start));
            double number = 0;
            const auto [end, ec] = std::from_chars(field.value.data(),
                                                   field.value.data() + field.value.size(), number);
            if (ec != std::errc() || end != field.value.data() + field.value.size()) return false;
            field.kind = FieldKind::Number;
        }
        out.push_back(std::move(field));
        return true;
    }
    // Passes over a value without keeping it (an array's).
    bool Skip() {
        int depth = 0;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '"') {
                std::string ignored;
                if (!String(ignored)) return false;
                continue;
            }
            ++at_;
            if (c == '[' || c == '{') ++depth;
            if ((c == ']' || c == '}') && --depth == 0) return true;
        }
        return false;
    }
    bool String(std::string& out) {
        if (!Take('"')) return false;
        while (at_ < text_.size()) {
            // A run of plain characters at once, up to a quote, an escape or a control byte.
            size_t run = at_;
            while (run < text_.size() && text_[run] != '"' && text_[run] != '\\' &&
                   static_cast<unsigned char>(text_[run]) >= 0x20)
                ++run;
            out.append(text_.data() + at_, run - at_);
            at_ = run;
            if (at_ >= text_.size()) break;
            const char c = text_[at_++];
            if (c == '"') return true;
            if (c != '\\') {
                if (static_cast<unsigned char>(c) < 0x20) return false;
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char e = text_[at_++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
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
                unsigned code = 0;
                if (!Hex(code)) return false;
                // A surrogate pair is one character; a lone half is the replacement one.
                if (code >= 0xD800 && code < 0xDC00) {
                    unsigned low = 0;
                    if (at_ + 1 < text_.size() && text_[at_] == '\\' && text_[at_ + 1] == 'u') {
                        at_ += 2;
                        if (!Hex(low)) return false;
                    }
                    code = low >= 0xDC00 && low < 0xE000
                               ? 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00)
                               : 0xFFFD;
                } else if (code >= 0xDC00 && code < 0xE000) {
                    code = 0xFFFD;
                }
                Utf8(code, out);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }
    bool Hex(unsigned& code) {
        if (at_ + 4 > text_.size()) return false;
        const auto [end, ec] =
            std::from_chars(text_.data() + at_, text_.data() + at_ + 4, code, 16);
        if (ec != std::errc() || end != text_.data() + at_ + 4) return false;
        at_ += 4;
        return true;
    }
    static void Utf8(unsigned code, std::string& out) {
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
    bool Word(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    bool Take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    void Space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\r' || text_[at_] == '\n'))
            ++at_;
    }
    std::string_view text_;
    size_t at_ = 0;
};

bool KeyChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-' ||
           c == '@' || c == '/';
}

// One logfmt pair at `at` (past any spaces): its key and value, and whether it had a value
// ("key" alone is true). False where the text is no pair ("word:", "a,b").
bool ReadLogfmtPair(std::string_view line, size_t& at, Field& field, bool& valued) {
    const size_t start = at;
    while (at < line.size() && KeyChar(line[at])) ++at;
    if (at == start) return false;
    field = Field{std::string(line.substr(start, at - start)), {}, FieldKind::String};
    valued = at < line.size() && line[at] == '=';
    if (!valued) {
        if (at < line.size() && line[at] != ' ' && line[at] != '\t') return false;
        field.value = "true";
        field.kind = FieldKind::Bool;
        return true;
    }
    ++at;
    if (at < line.size() && line[at] == '"') {
        for (++at; at < line.size();) {
            const char c = line[at++];
            if (c == '"') return true;
            if (c == '\\' && at < line.size()) {
                const char e = line[at++];
                field.value += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                continue;
            }
            field.value += c;
        }
        return false; // the quote does not close
    }
    const size_t value = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    field.value = std::string(line.substr(value, at - value));
    double number = 0;
    const auto [end, ec] =
        std::from_chars(field.value.data(), field.value.data() + field.value.size(), number);
    if (!field.value.empty() && ec == std::errc() && end == field.value.data() + field.value.size())
        field.kind = FieldKind::Number;
    return true;
}

// logfmt: key=value pairs apart by spaces, a value quoted when it holds spaces; a key alone is
// true. At least two pairs with a value make a record, and nothing else may be on the line.
std::optional<std::vector<Field>> ReadLogfmt(std::string_view line) {
    std::vector<Field> fields;
    size_t at = 0, values = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at >= line.size()) break;
        Field field;
        bool valued = false;
        if (!ReadLogfmtPair(line, at, field, valued)) return std::nullopt;
        values += valued;
        fields.push_back(std::move(field));
    }
    if (values < 2) return std::nullopt;
    return fields;
}

// Where the string that starts (with its quote) at `at` ends, past its closing quote; npos
// when it does not close.
size_t StringEnd(std::string_view line, size_t at) {
    for (size_t p = at + 1;;) {
        const size_t quote = line.find('"', p);
        if (quote == std::string_view::npos) return quote;
        size_t slashes = 0;
        while (quote - slashes > at + 1 && line[quote - slashes - 1] == '\\') ++slashes;
        if (slashes % 2 == 0) return quote + 1;
        p = quote + 1;
    }
}

// A top-level key of a JSON line: its value read in place, the rest of the line looked over
// only for its strings and depth.
std::optional<Field> ReadJsonField(std::string_view line, std::string_view key) {
    size_t at = line.find('{');
    if (at == std::string_view::npos) return std::nullopt;
    int depth = 0;
    bool keyNext = true;
    for (; at < line.size(); ++at) {
        const char c = line[at];
        if (c == '"') {
            const size_t end = StringEnd(line, at);
            if (end == std::string_view::npos) return std::nullopt;
            if (depth == 1 && keyNext) {
                keyNext = false;
                const std::string_view name = line.substr(at + 1, end - at - 2);
                if (name.find('\\') != std::string_view::npos) return std::nullopt; // rare: read
                if (name == key) {
                    size_t value = end;
                    while (value < line.size() && (line[value] == ' ' || line[value] == '\t'))
                        ++value;
                    if (value >= line.size() || line[value] != ':') return std::nullopt;
                    ++value;
                    while (value < line.size() && (line[value] == ' ' || line[value] == '\t'))
                        ++value;
                    std::vector<Field> out;
                    JsonReader reader(line.substr(value));
                    if (!reader.ReadValue(std::string(key), out) || out.size() != 1 ||
                        out[0].key != key)
                        return std::nullopt;
                    return std::move(out[0]);
                }
            }
            at = end - 1;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            keyNext = true;
        }
    }
    return std::nullopt;
}

// A key of a logfmt line, the pairs before it read over.
std::optional<Field> ReadLogfmtField(std::string_view line, std::string_view key) {
    for (size_t at = 0; at < line.size();) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at >= line.size()) break;
        size_t end = at;
        while (end < line.size() && KeyChar(line[end])) ++end;
        if (line.substr(at, end - at) == key) {
            Field field;
            bool valued = false;
            if (!ReadLogfmtPair(line, at, field, valued)) return std::nullopt;
            return field;
        }
        // Another pair: its value passed over unread.
        if (end == at) return std::nullopt;
        at = end;
        if (at >= line.size() || line[at] != '=') continue;
        if (++at < line.size() && line[at] == '"') {
            for (++at; at < line.size() && line[at] != '"'; ++at)
                if (line[at] == '\\') ++at;
            ++at;
        } else {
            while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<Field> ReadField(RecordFormat format, std::string_view line, std::string_view key) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (format == RecordFormat::Json && key.find('.') == std::string_view::npos)
        return ReadJsonField(line, key);
    if (format == RecordFormat::Logfmt) return ReadLogfmtField(line, key);
    // A nested key: the record read whole.
    const auto record = ReadRecord(format, line);
    if (!record) return std::nullopt;
    const Field* field = FindField(*record, key);
    return field ? std::optional(*field) : std::nullopt;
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
        if (const auto r = ReadRecord(RecordFormat::Json, line); r && !r->empty())
            ++json;
        else if (ReadRecord(RecordFormat::Logfmt, line))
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
std::string ShownValue(const std::optional<Field>& field) {
    if (!field || field->kind == FieldKind::Null) return {};
    std::string out = field->value;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return out;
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

ColumnLayout::ColumnLayout(RecordFormat format, std::vector<std::string> keys,
                           std::string_view sample)
    : format_(format), keys_(std::move(keys)) {
    constexpr size_t kWidest = 40;
    for (const std::string& key : keys_) widths_.push_back(std::min(Width(key), kWidest));
    size_t lines = 0;
    EachSampleLine(sample, [&](std::string_view line) {
        if (++lines > 2000) return;
        for (size_t k = 0; k + 1 < keys_.size(); ++k)
            widths_[k] =
                std::max(widths_[k],
                         std::min(Width(ShownValue(ReadField(format_, line, keys_[k]))), kWidest));
    });
}

std::string ColumnLayout::Format(std::string_view line) const {
    std::string out;
    bool any = false;
    for (size_t k = 0; k < keys_.size(); ++k) {
        const std::optional<Field> field = ReadField(format_, line, keys_[k]);
        any = any || field.has_value();
        const std::string value = ShownValue(field);
        out += value;
        if (k + 1 < keys_.size())
            out.append(widths_[k] + 2 - std::min(Width(value), widths_[k]), ' ');
    }
    if (!any && !ReadRecord(format_, line)) return std::string(line);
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
