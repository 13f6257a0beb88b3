// Files whose bytes are made as they are read: a reader holds a range before it reads it, and
// the file's maker makes the range and keeps it until the hold is let go. Files are known by
// their device and inode, so that every name and descriptor of one file finds its maker.
#include "made_files.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sys/stat.h>

#include "export_guard.h"
#include "w16.h"

namespace {

struct Maker {
    dev_t device;
    ino_t inode;
    W16FileMaker calls;
    int busy = 0;      // calls under way, made outside the lock
    bool gone = false; // being removed: no new hold finds it
};

struct Hold {
    int maker;
    int64_t made;
};

std::mutex& g_lock = *new std::mutex;
std::condition_variable& g_idle = *new std::condition_variable;
std::map<int, Maker>& g_makers = *new std::map<int, Maker>;
std::map<int64_t, Hold>& g_holds = *new std::map<int64_t, Hold>;
int g_nextMaker = 1;
int64_t g_nextHold = 1;
// Read without the lock: with no maker, as is usual, a hold costs no system call.
std::atomic<int> g_makerCount{0};

int FindMaker(const struct stat& st) {
    for (const auto& [id, m] : g_makers)
        if (!m.gone && m.device == st.st_dev && m.inode == st.st_ino) return id;
    return 0;
}

// Runs one of a maker's calls outside the lock, as a call under way that its removal waits for.
template <class Call> auto CallMaker(std::unique_lock<std::mutex>& lock, int id, Call&& call) {
    Maker& m = g_makers.at(id);
    ++m.busy;
    const W16FileMaker calls = m.calls;
    lock.unlock();
    const auto result = call(calls);
    lock.lock();
    --g_makers.at(id).busy;
    g_idle.notify_all();
    return result;
}

} // namespace

namespace w16 {

bool IsMadeFile(int fd) {
    if (g_makerCount.load(std::memory_order_acquire) == 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    std::lock_guard hold(g_lock);
    return FindMaker(st) != 0;
}

int64_t HoldBytes(int fd, int64_t offset, int64_t count) {
    if (g_makerCount.load(std::memory_order_acquire) == 0 || count <= 0) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    std::unique_lock lock(g_lock);
    const int id = FindMaker(st);
    if (id == 0) return 0;
    // Made outside the lock: making may take a while, and other readers go on.
    const int64_t made = CallMaker(lock, id, [&](const W16FileMaker& calls) {
        return calls.hold(calls.context, offset, count);
    });
    if (made <= 0) return -1;
    const int64_t hold = g_nextHold++;
    g_holds[hold] = Hold{id, made};
    return hold;
}

void ReleaseBytes(int64_t hold) {
    if (hold <= 0) return;
    std::unique_lock lock(g_lock);
    auto it = g_holds.find(hold);
    if (it == g_holds.end()) return;
    const Hold h = it->second;
    g_holds.erase(it);
    CallMaker(lock, h.maker, [&](const W16FileMaker& calls) {
        calls.release(calls.context, h.made);
        return 0;
    });
}

} // namespace w16

extern "C" {

int w16SetFileMaker(int fd, const W16FileMaker* maker) {
    return w16::Guard<int>(-1, [&]() -> int {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
        if (maker && (!maker->hold || !maker->release)) return -1;
        std::unique_lock lock(g_lock);
        if (const int id = FindMaker(st); id != 0) {
            // The maker goes once its calls under way are over; its holds go with it.
            g_makers.at(id).gone = true;
            g_idle.wait(lock, [&] { return g_makers.at(id).busy == 0; });
            g_makers.erase(id);
            std::erase_if(g_holds, [&](const auto& h) { return h.second.maker == id; });
        }
        if (maker) g_makers[g_nextMaker++] = Maker{st.st_dev, st.st_ino, *maker};
        g_makerCount.store(int(g_makers.size()), std::memory_order_release);
        return 0;
    });
}

int64_t w16HoldFileBytes(int fd, int64_t offset, int64_t count) {
    return w16::Guard<int64_t>(int64_t(-1), [&] { return w16::HoldBytes(fd, offset, count); });
}

void w16ReleaseFileBytes(int64_t hold) {
    w16::Guard([&] { w16::ReleaseBytes(hold); });
}

int w16IsMadeFile(int fd) {
    return w16::Guard<int>(0, [&] { return w16::IsMadeFile(fd) ? 1 : 0; });
}

} // extern "C"
