// Share updates and reads per second on a store of 10,000 shares.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <random>
#include <string>

#include "bench_files.h"
#include "peerlink.h"
#include "w16.h"

namespace {

// Measures how fast shares picked at random are updated and read. Both benchmarks call Fill before
// their loop, so the store is built outside the timing and whichever runs first pays for it. The
// loops then draw names from the same range as Fill's, share0 to share9999.
constexpr int kShares = 10000;

void Fill() {
    static bool done = false;
    if (done) return;
    // Set ahead of the first share call, to name a store in the bench's folder.
    setenv("PEERLINK_STORE", (bench::Folder() + "/shares.db").c_str(), 1);
    for (int i = 0; i < kShares; ++i) {
        std::string name = "share" + std::to_string(i);
        VBSHAREUPDATE(name.c_str(), "application", "topic", "item", "abc", "", uint32_t(i), 0);
    }
    done = true;
}

void BM_ShareUpdate(benchmark::State& state) {
    Fill();
    std::mt19937 rng(1);
    for (auto _ : state) {
        // The name is built inside the timed loop, so its small cost is part of the figure.
        std::string name = "share" + std::to_string(rng() % kShares);
        if (VBSHAREUPDATE(name.c_str(), "application", "topic2", "item", "abc", "x", 1, 2))
            state.SkipWithError("update failed");
    }
    // kIsRate divides the iterations by the measured time.
    state.counters["per_second"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShareUpdate)->Unit(benchmark::kMicrosecond);

void BM_ShareGetInfo(benchmark::State& state) {
    Fill();
    std::mt19937 rng(2);
    ShareDetails details;
    for (auto _ : state) {
        std::string name = "share" + std::to_string(rng() % kShares);
        if (VBSHAREGETINFO(name.c_str(), &details)) state.SkipWithError("read failed");
    }
    state.counters["per_second"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShareGetInfo)->Unit(benchmark::kMicrosecond);

} // namespace
