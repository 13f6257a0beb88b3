// Time zones a user names: "Z" or "UTC", an offset ("+01:00", "-0500", "+05"), "local", or a
// zone of the tz database ("Europe/Berlin", from /usr/share/zoneinfo), with its summer time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lp {

// The zone's offset east of UTC (ms) at the wall clock time `wall` (ms since 1970 as if UTC):
// in a repeated hour (the clock going back), the first of the two; in a skipped one, the
// offset before it. None for a name that is no zone.
std::optional<int64_t> ZoneOffsetAtWall(const std::string& zone, int64_t wall);
// Whether the zone's clock shows `wall` twice (the hour it goes back).
bool RepeatedWall(const std::string& zone, int64_t wall);
// The zone's offset east of UTC at the instant `instant`.
std::optional<int64_t> ZoneOffsetAtInstant(const std::string& zone, int64_t instant);

// A time typed with a zone after it ("2026-12-21 03:00 Europe/Berlin", "09:00Z"): the text
// before the zone, and the zone; none when the text ends in no zone.
std::optional<std::pair<std::string, std::string>> SplitZone(const std::string& text);

} // namespace lp
