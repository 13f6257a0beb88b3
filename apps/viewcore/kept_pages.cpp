/*
 * Keeps a budget of made pages in a nameless temporary file. Made and Forget keep the byte count
 * in step with the pages' flags, while Hold and Release count the reads that need a page to stay.
 * Evict then frees the least lately used pages nobody holds, going by a clock that rises with each
 * use.
 */
#include "kept_pages.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace lp {

int MakePrivateFile(uint64_t size, std::string* error) {
    // Unlinked from the start, in the temporary folder: nothing is left behind.
    const char* folder = std::getenv("TMPDIR");
    const std::string dir = folder && *folder ? folder : "/var/tmp";
    const int file = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (file < 0) {
        if (error) *error = "in " + dir + ": " + std::strerror(errno);
        return -1;
    }
    if (::ftruncate(file, off_t(size)) != 0) {
        if (error) *error = std::strerror(errno);
        ::close(file);
        return -1;
    }
    return file;
}

void KeptPages::Made(size_t p) {
    // Counted only on the change to there, so making a page twice does not count it twice.
    if (!pages_[p].there) kept_ += pageBytes_;
    pages_[p].there = true;
    pages_[p].used = ++clock_;
}

void KeptPages::Forget(size_t p) {
    if (pages_[p].there) kept_ -= pageBytes_;
    pages_[p].there = false;
}

int64_t KeptPages::Hold(size_t first, size_t last) {
    for (size_t p = first; p <= last && first <= last; ++p) ++pages_[p].holds;
    const int64_t id = nextHold_++;
    // An empty range is recorded too, so its id can be released like any other.
    holds_[id] = {first, last};
    return id;
}

void KeptPages::Release(int64_t hold) {
    const auto it = holds_.find(hold);
    if (it == holds_.end()) return;
    const auto [first, last] = it->second;
    holds_.erase(it);
    for (size_t p = first; p <= last && first <= last; ++p) --pages_[p].holds;
}

void KeptPages::Evict() {
    while (kept_ > keptBytes_) {
        size_t oldest = pages_.size();
        for (size_t p = 0; p < pages_.size(); ++p)
            if (pages_[p].there && pages_[p].holds == 0 &&
                (oldest == pages_.size() || pages_[p].used < pages_[oldest].used))
                oldest = p;
        // Every page left is held, so the budget stays exceeded until a later call.
        if (oldest == pages_.size()) return;
        // Punching frees the blocks but keeps the file's size, so other pages keep their offsets.
        if (::fallocate(file_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                        off_t(uint64_t(oldest) * pageBytes_), off_t(pageBytes_)) != 0) {
            keptBytes_ = UINT64_MAX; // a file system that cannot punch keeps them all
            return;
        }
        pages_[oldest].there = false;
        kept_ -= pageBytes_;
    }
}

} // namespace lp
