// The highlights a program takes by name: a highlight file (the engine's own format, as
// File > Save highlights writes it) or lines of text "column whole-line #back #text keyword".
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_values.h"
#include "linepane.h"
#include "vbhost.h"

namespace lp {

// "#RRGGBB" as a colour value (red in the low byte).
inline bool ParseColor(const std::string& s, uint32_t* color) {
    if (s.size() != 7 || s[0] != '#') return false;
    char* end = nullptr;
    const unsigned long rgb = std::strtoul(s.c_str() + 1, &end, 16);
    if (*end) return false;
    *color = uint32_t(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
    return true;
}

// Lines of "column whole-line #back #text keyword"; blank lines and lines starting with ';' are
// skipped. The keyword is the rest of the line after one space.
inline bool ReadHighlightText(const std::string& path, std::vector<Highlight>* out,
                              std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open highlights " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        std::istringstream fields(line);
        int column, whole;
        std::string back, text;
        Highlight h;
        if (!(fields >> column >> whole >> back >> text) || !ParseColor(back, &h.back) ||
            !ParseColor(text, &h.text) || column < 0 || column > 32767) {
            *error = path + ":" + std::to_string(number) +
                     ": expected a highlight file, or lines of \"column whole-line #RRGGBB "
                     "#RRGGBB keyword\"";
            return false;
        }
        h.column = int16_t(column);
        h.wholeLine = whole != 0;
        std::getline(fields, h.keyword);
        if (!h.keyword.empty() && h.keyword[0] == ' ') h.keyword.erase(0, 1);
        if (h.keyword.size() > 255) h.keyword.resize(255);
        out->push_back(h);
    }
    return true;
}

// Whether `path` is a highlight file of the engine's format with at least one entry: a 16-bit
// count, that many 18-byte records, a 16-bit pool size and the pool, nothing after it.
inline bool IsHighlightFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[2] = {};
    if (!in.read(reinterpret_cast<char*>(head), 2)) return false;
    const uint32_t count = uint32_t(head[0]) | uint32_t(head[1]) << 8;
    if (count < 1 || count > 32767) return false;
    unsigned char pool[2] = {};
    if (!in.seekg(std::streamoff(2 + 18 * count)) || !in.read(reinterpret_cast<char*>(pool), 2))
        return false;
    const uint32_t poolBytes = uint32_t(pool[0]) | uint32_t(pool[1]) << 8;
    in.seekg(0, std::ios::end);
    return uint64_t(in.tellg()) == 2 + 18 * uint64_t(count) + 2 + poolBytes &&
           TESTHIGHLIGHTS(path.c_str()) == int16_t(count);
}

// The entries of a highlight file, read through the view of `hwnd` as LOADHIGHLIGHTS reads
// them; false when it holds fewer than it says.
inline bool ReadHighlightFile(uint16_t hwnd, const std::string& path, std::vector<Highlight>* out) {
    const int16_t count = TESTHIGHLIGHTS(path.c_str());
    if (count < 1) return false;
    const uint32_t array = vbArrayCreate(1, count);
    LOADHIGHLIGHTS(hwnd, path.c_str(), array);
    *out = TakeHighlights(array, count);
    vbArrayFree(array);
    return out->size() == size_t(count);
}

} // namespace lp
