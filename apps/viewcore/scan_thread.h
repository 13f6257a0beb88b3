// A source scanned beside the page (the line index, a search) by a worker thread of its own,
// through a reader of its own; when the owner goes, the worker is told to stop and joined, and
// the reader closed. The owner declares it last, so that the worker ends before the members it
// uses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "source.h"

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
    // A reader of its own onto the source; reader().ok() is false for one that cannot be read.
    explicit ScanThread(std::shared_ptr<const Source> source) : reader_(std::move(source)) {}
    explicit ScanThread(const std::string& path) : reader_(path) {}
    ~ScanThread() { Stop(); }
    ScanThread(const ScanThread&) = delete;
    ScanThread& operator=(const ScanThread&) = delete;

    const SourceReader& reader() const { return reader_; }
    // The source's size when it was opened.
    uint64_t size() const { return reader_.OpenedSize(); }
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
    SourceReader reader_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

} // namespace lp
