// The time stamps of a source's lines, beside its page: recognised from samples when it opens,
// a time the user types read against them, and the line at a time found in the source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "time_stamps.h"

namespace lp {

class SourceReader;

class SourceTimes {
  public:
    // Recognises the stamps from samples of the source. `modified`: when it was last changed
    // (seconds since 1970; a decoded file's archive's), which gives syslog stamps their year.
    void Detect(const SourceReader& reader, std::optional<int64_t> modified);
    // None for a source without stamps this viewer knows.
    const std::optional<StampReader>& stamps() const { return stamps_; }
    // The start of the day of the source's first stamp (0 when unknown).
    int64_t firstDay() const { return firstDay_; }
    // A time the user gave: a time of day alone is that time on the day of the first stamp; a
    // date without its year is in the year of `near` (the time at the page), else of the
    // first stamp. A zone after it ("03:00 Europe/Berlin", "09:00Z", "09:00 +05:30") makes it
    // an instant, read on the file's clock. None when it reads as no time.
    std::optional<int64_t> Read(const std::string& text, std::optional<int64_t> near) const;
    // The line at `ms` in the source's first `size` bytes, once stamps are known; its error
    // says why when a read fails.
    TimeFound Find(const SourceReader& reader, uint64_t size, int64_t ms) const;

    // The zone the source's stamps without one were written in ("Europe/Berlin"); empty: the
    // local zone. Set by the user; it stays when the source is opened again.
    void SetFileZone(std::string zone) { fileZone_ = std::move(zone); }
    const std::string& fileZone() const { return fileZone_; }

  private:
    // The zone stamps without one are in.
    std::string WallZone() const { return fileZone_.empty() ? "local" : fileZone_; }
    std::string fileZone_;
    std::optional<StampReader> stamps_;
    int64_t firstDay_ = 0;
    std::optional<int64_t> zone_; // the first stamp's zone (ms east of UTC), when it has one
};

} // namespace lp
