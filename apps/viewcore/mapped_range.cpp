/*
 * Maps a source's byte range from the page boundary below it, and routes SIGBUS by a per-thread
 * jump target. Guarded sets busJump around an access; OnBus jumps back through it, or passes the
 * signal to the disposition saved at installation. The handler is installed once per process,
 * before the first guarded access.
 */
#include "mapped_range.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace lp {

MappedRange::MappedRange(const SourceReader& reader, uint64_t offset, size_t length)
    : held_(reader, offset, length) {
    if (!held_) return;
    const int fd = reader.fd();
    static const auto page = uint64_t(sysconf(_SC_PAGESIZE));
    // mmap takes only page-aligned offsets: with 4096-byte pages, offset 10000 maps from 8192 and
    // lead_ is 1808, which view() skips.
    lead_ = size_t(offset % page);
    length_ = length;
    // Not populated: faults map cached pages in runs, faster than one call populating all.
    void* p = length == 0
                  ? MAP_FAILED
                  : mmap(nullptr, lead_ + length, PROT_READ, MAP_SHARED, fd, off_t(offset - lead_));
    data_ = p == MAP_FAILED ? nullptr : static_cast<const char*>(p);
    if (!data_)
        error_ = "bytes " + std::to_string(offset) + " to " + std::to_string(offset + length) +
                 " could not be mapped: " + std::strerror(length == 0 ? EINVAL : errno);
}

MappedRange::~MappedRange() {
    // data_ is the page start, not the view's, so the length includes lead_.
    if (data_) munmap(const_cast<char*>(data_), lead_ + length_);
}

namespace mapped_detail {

thread_local sigjmp_buf* busJump = nullptr;

namespace {

struct sigaction previousBus {};

void OnBus(int signal, siginfo_t* info, void* context) {
    if (busJump) siglongjmp(*busJump, 1);
    // Not a guarded access: what the process did before.
    if ((previousBus.sa_flags & SA_SIGINFO) && previousBus.sa_sigaction) {
        previousBus.sa_sigaction(signal, info, context);
    } else if (previousBus.sa_handler != SIG_DFL && previousBus.sa_handler != SIG_IGN) {
        previousBus.sa_handler(signal);
    } else {
        ::signal(SIGBUS, SIG_DFL);
        raise(SIGBUS);
    }
}

} // namespace

void InstallBusHandler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBus;
        // Guarded's sigsetjmp saves no signal mask, so without SA_NODEFER SIGBUS would stay
        // blocked after the jump.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &previousBus);
    });
}

} // namespace mapped_detail

} // namespace lp
