#include "time_zones.h"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sys/stat.h>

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

// Runs `work` with TZ set to the zone (the C library reads a zone only through TZ), then puts
// TZ back; one at a time.
template <typename Work> auto InZone(const std::string& zone, Work work) {
    static std::mutex lock;
    std::lock_guard hold(lock);
    const char* was = std::getenv("TZ");
    const std::string before = was ? was : "";
    if (zone != "local") ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
    auto result = work();
    if (was)
        ::setenv("TZ", before.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    return result;
}

int64_t FloorSeconds(int64_t ms) {
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

} // namespace

std::optional<int64_t> ZoneOffsetAtInstant(const std::string& zone, int64_t instant) {
    if (const auto fixed = FixedOffset(zone)) return fixed;
    if (!KnownZone(zone)) return std::nullopt;
    return InZone(zone, [&]() -> std::optional<int64_t> {
        const time_t seconds = time_t(FloorSeconds(instant));
        tm local{};
        if (!localtime_r(&seconds, &local)) return std::nullopt;
        return int64_t(local.tm_gmtoff) * 1000;
    });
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
