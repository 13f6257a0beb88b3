// A pipe's or a compressed file's spool on its way to the page: the page goes on showing what
// it showed until a page of bytes has come (or the input ended, or 100 ms passed since its
// first bytes, so that a slow pipe's first lines show), then shows the spool and takes in what
// comes; a pipe's page follows its end until the input ends.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "source.h"

namespace lp {

class Document;
class Spool;

class SpoolHandover {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr uint64_t kFirstPage = 64 * 1024;
    static constexpr auto kFirstWait = std::chrono::milliseconds(100);

    // A new spool (a source made by MakeSpoolSource); `follow`: a pipe's page follows its end.
    void Start(std::shared_ptr<Source> spool, bool follow);
    // A file opened instead: there is no spool.
    void Leave();
    const std::shared_ptr<Source>& source() const { return spool_; }
    const Spool* spool() const;
    bool follows() const { return spool_ && follow_; }
    // Whether the page shows the spool.
    bool Shown(const Document& doc) const;

    // What a look at the spool (its notice, or the slow look) does.
    enum class Step {
        None,          // no spool, or one without a file
        Wait,          // the first page waits for more
        ShowFirstPage, // the page shows the spool now
        TakeGrowth,    // the page takes in what came
    };
    // At `now`; while the first page waits, `lookAgain` is set once to when a look shows it
    // whatever came.
    Step Look(const Document& doc, Clock::time_point now,
              std::optional<Clock::time_point>* lookAgain = nullptr);
    // Whether the page stops following now: a pipe's input ended.
    bool StopsFollowing(const Document& doc) const;
    // Whether the spool's input still arrives, or the page has not yet taken all of it in.
    bool Arriving(const Document& doc) const;
    // Whether the page waits for the spool: its first page, or the last bytes of an input that
    // ended and the page's leaving follow mode.
    bool PageWaits(const Document& doc) const;

  private:
    std::shared_ptr<Source> spool_;
    bool follow_ = false;
    std::optional<Clock::time_point> firstBytes_; // when the first bytes came
};

} // namespace lp
