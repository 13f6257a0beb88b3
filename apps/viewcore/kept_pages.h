// The pages of a made file kept in an unlinked private file (a remote file's pages, a merge's):
// which are there, which are held by a read, and the least lately used let go (their blocks
// punched out) once more than a budget is kept. Its owner calls it under its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lp {

// An unlinked file of `size` bytes in $TMPDIR (else /var/tmp), read and written: its
// descriptor, or -1 with the reason in `error`.
int MakePrivateFile(uint64_t size, std::string* error);

class KeptPages {
  public:
    struct Page {
        bool there = false;
        bool coming = false; // being made
        int holds = 0;
        uint64_t used = 0;
    };
    KeptPages(uint64_t pageBytes, uint64_t keptBytes)
        : pageBytes_(pageBytes), keptBytes_(keptBytes) {}
    // The private file the pages are kept in.
    void UseFile(int file) { file_ = file; }

    // Pages for a file of `size` bytes (a larger size adds pages).
    void Cover(uint64_t size) { pages_.resize(size_t((size + pageBytes_ - 1) / pageBytes_)); }
    size_t size() const { return pages_.size(); }
    bool empty() const { return pages_.empty(); }
    Page& operator[](size_t p) { return pages_[p]; }
    uint64_t pageBytes() const { return pageBytes_; }
    uint64_t keptBytes() const { return keptBytes_; }

    // Page `p` made: there, and used now.
    void Made(size_t p);
    // Page `p` let go without punching (a page read in part, to be read again).
    void Forget(size_t p);
    void Used(size_t p) { pages_[p].used = ++clock_; }
    // A hold of pages [first, last] (none when first > last): its id, and its release.
    int64_t Hold(size_t first, size_t last);
    void Release(int64_t hold);
    // Lets the least lately used pages go while more than the budget is kept.
    void Evict();

  private:
    int file_ = -1;
    uint64_t pageBytes_, keptBytes_;
    std::vector<Page> pages_;
    uint64_t kept_ = 0, clock_ = 0;
    std::map<int64_t, std::pair<size_t, size_t>> holds_;
    int64_t nextHold_ = 1;
};

} // namespace lp
