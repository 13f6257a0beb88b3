/*
 * Decides when a page goes over to a spool and when it has taken all of it in. Start and Leave set
 * the state; the other methods only compare the spool with the document, though Look also notes
 * when it first saw bytes. The caller acts on the answers: Look repeats ShowFirstPage until the
 * document's source is the spool.
 */
#include "spool_handover.h"

#include <algorithm>

#include "document.h"
#include "spool.h"

namespace lp {

void SpoolHandover::Start(std::shared_ptr<Source> spool, bool follow) {
    spool_ = std::move(spool);
    follow_ = follow;
    firstBytes_.reset();
}

const Spool* SpoolHandover::spool() const {
    return spool_ ? SpoolOf(*spool_) : nullptr;
}

void SpoolHandover::Leave() {
    spool_.reset();
    follow_ = false;
    firstBytes_.reset();
}

bool SpoolHandover::Shown(const Document& doc) const {
    return spool_ && doc.source() == spool_;
}

SpoolHandover::Step SpoolHandover::Look(const Document& doc, Clock::time_point now,
                                        std::optional<Clock::time_point>* lookAgain) {
    const Spool* kept = spool();
    if (!kept || kept->path().empty()) return Step::None;
    if (Shown(doc)) return Step::TakeGrowth;
    // A page of bytes, or what came within 100 ms of the first of them.
    if (kept->Bytes() > 0 && !firstBytes_) {
        firstBytes_ = now;
        if (lookAgain) *lookAgain = now + kFirstWait + std::chrono::milliseconds(1);
    }
    // With 300 bytes first seen at 0 ms, a look at 101 ms shows them, though they are under 64 KB.
    // An input that ended empty is shown at once.
    const bool waited = firstBytes_ && now - *firstBytes_ >= kFirstWait;
    if (kept->Bytes() < kFirstPage && !kept->Ended() && !waited) return Step::Wait;
    return Step::ShowFirstPage;
}

bool SpoolHandover::StopsFollowing(const Document& doc) const {
    const Spool* kept = spool();
    return kept && !kept->path().empty() && follow_ && kept->Ended() && doc.following();
}

bool SpoolHandover::Arriving(const Document& doc) const {
    const Spool* kept = spool();
    if (!kept) return false;
    if (!Shown(doc)) return !kept->path().empty();
    // A negative size counts as 0: cast directly, -1 would exceed any byte count and end the
    // arrival early.
    return !kept->Ended() || uint64_t(std::max<int64_t>(doc.FileSize(), 0)) < kept->Bytes();
}

bool SpoolHandover::PageWaits(const Document& doc) const {
    const Spool* kept = spool();
    if (!kept) return false;
    if (!Shown(doc)) return !kept->path().empty(); // until the page has taken it in
    if (!kept->Ended()) return false;
    const uint64_t shown = uint64_t(std::max<int64_t>(doc.FileSize(), 0));
    return shown < kept->Bytes() || doc.following();
}

} // namespace lp
