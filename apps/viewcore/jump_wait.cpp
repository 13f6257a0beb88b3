#include "jump_wait.h"

#include <algorithm>
#include <utility>

#include "document.h"
#include "search_session.h"

namespace lp {

Jump Jump::Position(int64_t position, bool exact) {
    return Jump{To::Position, position, 0, exact, {}};
}

Jump Jump::LineOf(int64_t position) {
    return Jump{To::LineOf, position, 0, false, {}};
}

Jump Jump::Line(uint64_t line) {
    return Jump{To::Line, int64_t(std::min<uint64_t>(line, INT64_MAX)), 0, false, {}};
}

Jump Jump::Percent(double percent) {
    return Jump{To::Percent, 0, percent, false, {}};
}

Jump Jump::End() {
    return Jump{};
}

Jump Jump::Time(std::string time) {
    return Jump{To::Time, 0, 0, false, std::move(time)};
}

void MakeJump(Document& doc, const Jump& jump) {
    switch (jump.to) {
    case Jump::To::Position:
        doc.GoTo(jump.at, jump.exact);
        break;
    case Jump::To::LineOf:
        doc.GoToLineOf(jump.at);
        break;
    case Jump::To::Line:
        doc.GoToLine(uint64_t(jump.at));
        break;
    case Jump::To::Percent:
        doc.GoToPercent(jump.percent);
        break;
    case Jump::To::End:
        doc.End();
        break;
    case Jump::To::Time:
        doc.GoToTime(jump.time);
        break;
    }
}

std::optional<Jump> JumpWait::Take(const Document& doc, const Arrival& arrival) {
    if (!waiting_) return std::nullopt;
    const Jump& jump = *waiting_;
    // A pipe's end and a percent of it are where it has got to; of a compressed file they
    // wait for the whole.
    const bool now =
        arrival.following && (jump.to == Jump::To::End || jump.to == Jump::To::Percent);
    // Past what a pipe or a compressed file has delivered the jump waits; one whose input has
    // ended may not be in the page whole yet: the page takes in the last bytes at the next
    // look, and the jump waits for it.
    if (!arrival.shown || (arrival.arriving && !now)) {
        // There once the page after the place has come; a percent and the end need the whole
        // file. A line, once the line count has passed its start.
        constexpr int64_t kPage = 64 * 1024;
        const int64_t have = arrival.shown ? doc.FileSize() : 0;
        bool there = false;
        if (jump.to == Jump::To::Position || jump.to == Jump::To::LineOf)
            there = jump.at + kPage <= have;
        // A time, once a line stamped at or after it has come.
        if (jump.to == Jump::To::Time) there = arrival.shown && doc.HasTime(jump.time);
        if (jump.to == Jump::To::Line) {
            const std::optional<uint64_t> counted = doc.LineNumberOf(have);
            there = arrival.shown && counted && *counted > uint64_t(jump.at) + 1;
        }
        if (arrival.shown && now) there = true;
        if (!there) return std::nullopt;
    }
    return std::exchange(waiting_, std::nullopt);
}

std::string JumpWait::StatusText() const {
    if (!waiting_) return {};
    switch (waiting_->to) {
    case Jump::To::Position:
    case Jump::To::LineOf:
        return "going to byte " + WithCommas(uint64_t(waiting_->at)) + "   ";
    case Jump::To::Line:
        return "going to line " + WithCommas(uint64_t(waiting_->at)) + "   ";
    case Jump::To::Percent:
    case Jump::To::End:
        return "going to the end   ";
    case Jump::To::Time:
        return "going to " + waiting_->time + "   ";
    }
    return {};
}

} // namespace lp
