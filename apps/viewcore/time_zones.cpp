#include "time_zones.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace lp {

namespace {

constexpr int64_t kMinute = 60 * 1000;

// "+01:00", "-0500", "+05": the offset.
std::optional<int64_t> FixedOffset(const std::string& zone) {
    if (zone == "Z" || zone == "UTC" || zone == "GMT") return 0;
    if (zone.size() < 3 || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
    std::string digits;
    for (size_t i = 1; i < zone.size(); ++i) {
        if (zone[i] == ':' && i == 3) continue;
        if (!std::isdigit(static_cast<unsigned char>(zone[i]))) return std::nullopt;
        digits += zone[i];
    }
    if (digits.size() != 2 && digits.size() != 4) return std::nullopt;
    const int hours = std::stoi(digits.substr(0, 2));
    const int minutes = digits.size() == 4 ? std::stoi(digits.substr(2)) : 0;
    if (hours > 14 || minutes > 59) return std::nullopt;
    return (zone[0] == '-' ? -1 : 1) * (int64_t(hours) * 60 + minutes) * kMinute;
}

// A zone of the tz database: a file under /usr/share/zoneinfo, by a name with no "..".
bool KnownZone(const std::string& zone) {
    if (zone == "local") return true;
    if (zone.empty() || zone.find("..") != std::string::npos || zone[0] == '/') return false;
    for (const char c : zone)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '_' && c != '-' &&
            c != '+')
            return false;
    struct stat st {};
    return ::stat(("/usr/share/zoneinfo/" + zone).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A zone's rules as its tz database file gives them (TZif, its 64-bit part): the instants its
// offset changes at and the offset from each. Past the last change the last offset holds (the
// files run to 2037).
struct ZoneRules {
    std::vector<int64_t> changes; // seconds since 1970
    std::vector<int32_t> offsets; // seconds east of UTC, from each change on
    int32_t first = 0;            // before the first change

    int64_t OffsetAt(int64_t seconds) const {
        const auto after = std::upper_bound(changes.begin(), changes.end(), seconds);
        return after == changes.begin() ? first : offsets[size_t(after - changes.begin() - 1)];
    }
};

uint64_t BigEndian(const unsigned char* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

std::optional<ZoneRules> ReadZoneFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* d = reinterpret_cast<const unsigned char*>(data.data());
    // The header, the 32-bit part, then (version 2 on) a header and the 64-bit part.
    const auto header = [&](size_t at, uint64_t counts[6]) {
        if (at + 44 > data.size() || data.compare(at, 4, "TZif") != 0) return false;
        for (int i = 0; i < 6; ++i) counts[i] = BigEndian(d + at + 20 + 4 * i, 4);
        return true;
    };
    uint64_t c[6];
    if (!header(0, c) || data[4] < '2') return std::nullopt;
    const auto partSize = [](const uint64_t k[6], uint64_t timeBytes) {
        return k[3] * timeBytes + k[3] + k[4] * 6 + k[5] + k[2] * (timeBytes + 4) + k[1] + k[0];
    };
    const size_t second = size_t(44 + partSize(c, 4));
    if (!header(second, c)) return std::nullopt;
    const uint64_t isut = c[0], isstd = c[1], leaps = c[2], times = c[3], types = c[4],
                   chars = c[5];
    size_t at = second + 44;
    if (at + partSize(c, 8) > data.size() || types == 0) return std::nullopt;
    (void)isut;
    (void)isstd;
    (void)leaps;
    (void)chars;
    ZoneRules rules;
    const size_t kinds = size_t(at + times * 8 + times);
    const auto offsetOf = [&](uint64_t type) {
        return int32_t(uint32_t(BigEndian(d + kinds + type * 6, 4)));
    };
    for (uint64_t i = 0; i < times; ++i) {
        const uint64_t type = d[at + times * 8 + i];
        if (type >= types) return std::nullopt;
        rules.changes.push_back(int64_t(BigEndian(d + at + i * 8, 8)));
        rules.offsets.push_back(offsetOf(type));
    }
    rules.first = offsetOf(0);
    return rules;
}

// The rules of a zone by its name ("local": TZ's, else /etc/localtime's), read once.
std::optional<ZoneRules> RulesOf(const std::string& zone) {
    static std::mutex lock;
    static std::map<std::string, std::optional<ZoneRules>> read;
    std::string path = "/usr/share/zoneinfo/" + zone;
    if (zone == "local") {
        const char* tz = std::getenv("TZ");
        std::string name = tz ? tz : "";
        if (!name.empty() && name[0] == ':') name.erase(0, 1);
        path = name.empty()     ? "/etc/localtime"
               : name[0] == '/' ? name
                                : "/usr/share/zoneinfo/" + name;
    }
    std::lock_guard hold(lock);
    const auto known = read.find(path);
    if (known != read.end()) return known->second;
    return read[path] = ReadZoneFile(path);
}

int64_t FloorSeconds(int64_t ms) {
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

} // namespace

std::optional<int64_t> ZoneOffsetAtInstant(const std::string& zone, int64_t instant) {
    if (const auto fixed = FixedOffset(zone)) return fixed;
    if (!KnownZone(zone)) return std::nullopt;
    const std::optional<ZoneRules> rules = RulesOf(zone);
    if (!rules) {
        // A local zone without a file (TZ as a POSIX rule, "UTC0"): the C library's answer.
        if (zone != "local") return std::nullopt;
        const time_t seconds = time_t(FloorSeconds(instant));
        tm local{};
        if (!localtime_r(&seconds, &local)) return std::nullopt;
        return int64_t(local.tm_gmtoff) * 1000;
    }
    return rules->OffsetAt(FloorSeconds(instant)) * 1000;
}

std::optional<int64_t> ZoneOffsetAtWall(const std::string& zone, int64_t wall) {
    if (const auto fixed = FixedOffset(zone)) return fixed;
    if (!KnownZone(zone)) return std::nullopt;
    // The offsets an hour (of a change) either side; a wall time that both give back is in a
    // repeated hour: the first is the earlier instant, the larger offset.
    std::optional<int64_t> best;
    for (const int64_t probe : {wall - 3 * 3600 * 1000, wall + 3 * 3600 * 1000}) {
        const auto offset = ZoneOffsetAtInstant(zone, probe);
        if (!offset) return std::nullopt;
        const int64_t instant = wall - *offset;
        const auto there = ZoneOffsetAtInstant(zone, instant);
        if (there && *there == *offset && (!best || *offset > *best)) best = offset;
    }
    // A skipped hour (no instant shows that wall time): the offset before the change.
    if (!best) best = ZoneOffsetAtInstant(zone, wall - 3 * 3600 * 1000);
    return best;
}

bool RepeatedWall(const std::string& zone, int64_t wall) {
    if (FixedOffset(zone) || !KnownZone(zone)) return false;
    // Two offsets that both give the wall time back: it is shown twice.
    std::optional<int64_t> seen;
    for (const int64_t probe : {wall - 3 * 3600 * 1000, wall + 3 * 3600 * 1000}) {
        const auto offset = ZoneOffsetAtInstant(zone, probe);
        if (!offset) return false;
        const auto there = ZoneOffsetAtInstant(zone, wall - *offset);
        if (!there || *there != *offset) continue;
        if (seen && *seen != *offset) return true;
        seen = offset;
    }
    return false;
}

std::optional<std::pair<std::string, std::string>> SplitZone(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (t.empty()) return std::nullopt;
    // "…Z" right after the time.
    if (t.back() == 'Z' && t.size() > 1 &&
        std::isdigit(static_cast<unsigned char>(t[t.size() - 2])))
        return std::pair{t.substr(0, t.size() - 1), std::string("Z")};
    // A last word that is a zone, or an offset right after the time ("09:00+01:00").
    const size_t space = t.rfind(' ');
    if (space != std::string::npos) {
        const std::string zone = t.substr(space + 1);
        if (FixedOffset(zone) || KnownZone(zone)) return std::pair{t.substr(0, space), zone};
    }
    for (const char sign : {'+', '-'}) {
        const size_t at = t.rfind(sign);
        if (at != std::string::npos && at > 0 && t.find(':') < at &&
            std::isdigit(static_cast<unsigned char>(t[at - 1])) && FixedOffset(t.substr(at)))
            return std::pair{t.substr(0, at), t.substr(at)};
    }
    return std::nullopt;
}

} // namespace lp
