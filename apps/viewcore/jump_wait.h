// A jump asked for before the source has got there: past what a pipe or a compressed file has
// delivered so far, the jump waits for the bytes (a line number for the line count, a time for
// a line stamped at or after it) and is made once they have come. A source that is all there
// makes it at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lp {

class Document;

struct Jump {
    enum class To { Position, LineOf, Line, Percent, End, Time };
    To to = To::End;
    int64_t at = 0; // the position or the line
    double percent = 0;
    bool exact = false;
    std::string time;

    static Jump Position(int64_t position, bool exact);
    static Jump LineOf(int64_t position);
    static Jump Line(uint64_t line);
    static Jump Percent(double percent);
    static Jump End();
    static Jump Time(std::string time);
};

// Makes the jump on the document's page.
void MakeJump(Document& doc, const Jump& jump);

// Where the source stands at a look.
struct Arrival {
    bool shown = true;      // the page shows the source (not yet: its first page waits)
    bool arriving = false;  // it still arrives, or the page has not taken it all in yet
    bool following = false; // a pipe, whose end and percents are where it has got to
};

class JumpWait {
  public:
    // A new jump takes the place of one that waits.
    void Ask(Jump jump) { waiting_ = std::move(jump); }
    void Cancel() { waiting_.reset(); }
    bool Waiting() const { return waiting_.has_value(); }
    const std::optional<Jump>& waiting() const { return waiting_; }
    // The jump, taken out of the wait, once the page after its place has come (a percent and
    // the end: the whole, unless a pipe's; a line: once the count has passed its start; a
    // time: once a line stamped at or after it has come). None while it waits.
    std::optional<Jump> Take(const Document& doc, const Arrival& arrival);
    // What the status says of the jump that waits: "going to line 1,234   "; empty for none.
    std::string StatusText() const;

  private:
    std::optional<Jump> waiting_;
};

} // namespace lp
