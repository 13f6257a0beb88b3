// A file scanned beside the page (the line index, a search) by a worker thread of its own. The
// file is opened once; when the owner goes, the worker is told to stop and joined, and the file
// closed. The owner declares it last, so that the worker ends before the members it uses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace lp {

// What a worker tells its owner as its work goes on: `notify` is called from the worker's
// thread at most once every `every`, so that the owner is told to look instead of polling.
class ProgressNotice {
  public:
    explicit ProgressNotice(std::function<void()> notify,
                            std::chrono::milliseconds every = std::chrono::milliseconds(30))
        : notify_(std::move(notify)), every_(every) {}
    void Tick() {
        if (!notify_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < every_) return;
        last_ = now;
        notify_();
    }

  private:
    std::function<void()> notify_;
    std::chrono::milliseconds every_;
    std::chrono::steady_clock::time_point last_{};
};

class ScanThread {
  public:
    // Regular files only: fd() is negative for anything else and for a file that cannot be read.
    explicit ScanThread(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
            size_ = uint64_t(st.st_size);
            posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
        } else if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ScanThread() {
        Stop();
        if (fd_ >= 0) ::close(fd_);
    }
    ScanThread(const ScanThread&) = delete;
    ScanThread& operator=(const ScanThread&) = delete;

    int fd() const { return fd_; }
    // The file's size when it was opened.
    uint64_t size() const { return size_; }
    // True while the worker is told to stop.
    const std::atomic<bool>& stopping() const { return stop_; }

    // Runs `work` on the worker thread, once the one before has stopped.
    void Start(std::function<void()> work) {
        Stop();
        worker_ = std::thread(std::move(work));
    }
    // Tells the worker to stop and waits for it.
    void Stop() {
        if (!worker_.joinable()) return;
        stop_ = true;
        worker_.join();
        stop_ = false;
    }

  private:
    int fd_ = -1;
    uint64_t size_ = 0;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

} // namespace lp
