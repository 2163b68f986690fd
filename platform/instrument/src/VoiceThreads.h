// A small pool of worker threads that render groups of voices beside the audio thread, started at preparation.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "kvinst/VoiceThreadSetting.h"

namespace kvinst {

// The hand-off per block takes no lock and allocates nothing: the caller publishes a job through atomics and
// claims groups itself alongside the workers; it then waits (a bounded spin, then yields) for groups others
// took. Workers wait the same way and, after a longer idle spell, park on a futex so an idle instrument costs
// no core. Which thread runs a group never changes its result: every group writes only its own voices' state.
class VoiceThreads {
public:
    // Runs group g of the current job. Must not throw; allocates nothing.
    using GroupFn = void (*)(void* context, int group) noexcept;

    VoiceThreads() = default;
    ~VoiceThreads();  // stops and joins every worker
    VoiceThreads(const VoiceThreads&) = delete;
    VoiceThreads& operator=(const VoiceThreads&) = delete;

    // Starts threads - 1 workers (threads clamped to 1..kMaxVoiceThreads) that run fn. Allocates: call once,
    // before the audio thread runs.
    void prepare(int threads, GroupFn fn, void* context);
    int prepared() const noexcept { return static_cast<int>(workers_.size()) + 1; }

    // Real time. How many threads (clamped to 1..prepared) take part from the next job on.
    void setActive(int threads) noexcept;
    int active() const noexcept { return active_.load(std::memory_order_relaxed); }

    // Runs every group 0..groups-1 once, on the calling thread and the active workers, and returns when all
    // are done; everything they wrote is then visible to the caller. Workers take the caller's floating-point
    // control state (flush-to-zero, denormals-are-zero, rounding), so a group sounds the same on any thread.
    void run(int groups) noexcept;

private:
    // The job word: generation (32 bits) | groups (8) | next unclaimed group (8). One compare-and-swap claims a
    // group, and a worker that wakes late cannot claim from a job that is gone.
    static constexpr uint64_t kByte = 0xFF;
    static uint64_t groupsOf(uint64_t job) noexcept { return (job >> 8) & kByte; }
    static uint64_t nextOf(uint64_t job) noexcept { return job & kByte; }

    void work(int index, uint32_t seen) noexcept;
    void claimAndRun(bool takeCallerFpState) noexcept;
    void followCaller() noexcept;

    GroupFn fn_ = nullptr;
    void* context_ = nullptr;
    std::vector<std::thread> workers_;
    std::atomic<int> active_{1};

    alignas(64) std::atomic<uint64_t> job_{0};
    alignas(64) std::atomic<int> remaining_{0};
    alignas(64) std::atomic<uint32_t> wake_{0};  // bumped per job; parked workers wait on it
    std::atomic<int> parked_{0};
    std::atomic<int> participants_{1};
    std::atomic<uint32_t> fpState_{0};
    std::atomic<bool> stop_{false};
    uint32_t generation_ = 0;
    std::thread::id caller_{};
};

}  // namespace kvinst
