#include "log_levels.h"

namespace lp {

namespace {

// A colour value as the records hold it: red in the low byte.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) {
    return r | g << 8 | b << 16;
}

} // namespace

std::vector<Highlight> LevelHighlights() {
    // The engine colours a line by the first record it holds: the gravest levels first, and a
    // longer spelling before a shorter one inside it (ERROR before ERR).
    struct Level {
        std::vector<const char*> words;
        bool wholeLine;
        uint32_t back, text;
    };
    const Level levels[] = {
        {{"FATAL", "CRITICAL", "PANIC", "EMERG", "fatal", "critical", "panic"},
         true,
         Rgb(200, 30, 30),
         Rgb(255, 255, 255)},
        {{"ERROR", "error", "Error", "ERR"}, false, Rgb(255, 205, 205), Rgb(150, 0, 0)},
        {{"WARNING", "WARN", "warning", "Warning", "warn"},
         false,
         Rgb(255, 236, 160),
         Rgb(110, 70, 0)},
        {{"INFO", "info", "NOTICE", "notice"}, false, Rgb(255, 255, 255), Rgb(0, 80, 180)},
        {{"DEBUG", "debug"}, false, Rgb(255, 255, 255), Rgb(110, 110, 110)},
        {{"TRACE", "trace"}, false, Rgb(255, 255, 255), Rgb(150, 150, 150)},
    };
    std::vector<Highlight> table;
    for (const Level& level : levels)
        for (const char* word : level.words)
            table.push_back(Highlight{word, 0, level.wholeLine, level.back, level.text, true});
    return table;
}

} // namespace lp
