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
// The batched modules run voices in vectors of kLanes lanes, up to two vectors a pass. A pass costs each of its voices
// one unit (what a voice does on its own: host sources, scalar modules, wiring) and each vector it opens
// kVectorUnits more (what a vector does once for all its lanes), so a share of a few voices beyond a vector pays
// for a whole new one.
constexpr int kLanes = 4;
constexpr double kVectorUnits = 3.0;
inline int lanesOf(int voices) noexcept { return (voices + kLanes - 1) / kLanes * kLanes; }
inline double passUnits(int voices) noexcept { return voices + kVectorUnits * ((voices + kLanes - 1) / kLanes); }

// The count voices in groups of consecutive ones of at most maxGroup (a multiple of kLanes), shared out to threads
// threads so that the longest of them ends first: thread t with v voices takes nsPerUnit[t] * passUnits(v) +
// fixedNs[t] (its other work beside, such as the chain on the audio thread). An unknown speed (0 or less) counts as
// the mean of the known ones, and every speed within two thirds and one and a half times that mean, so that one
// slow spell does not strip a thread; with none known, fixedNs does not count. Thread t's share is a run of
// consecutive voices after thread t - 1's, in passes of maxGroup, the short one last. Group g is voices
// groupFirst[g] .. groupFirst[g + 1] - 1 and thread t's share groups shareFirst[t] .. shareFirst[t + 1] - 1
// (threads + 1 rising entries). Returns the group count.
int groupForThreads(int count, int threads, const double* nsPerUnit, const double* fixedNs, int maxGroup,
                    int* groupFirst, int* shareFirst) noexcept;

class VoiceThreads {
public:
    // Runs group g of the current job on thread t (0: the caller, 1..active-1: the workers). Must not throw;
    // allocates nothing.
    using GroupFn = void (*)(void* context, int group, int thread) noexcept;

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
    // are done; everything they wrote is then visible to the caller. Each thread first takes the groups of its
    // own share (a run of consecutive groups, the caller the first), so that from job to job a group stays on
    // one core with its data in that core's cache; a thread done with its share takes what is left of others',
    // last first. The shares are even, or given: thread t's is groups shares[t] .. shares[t + 1] - 1 (active()
    // + 1 rising entries, from 0 to groups; up to 32 groups). Workers take the caller's floating-point control
    // state (flush-to-zero, denormals-are-zero, rounding), so a group sounds the same on any thread.
    // When meanwhile is given, the caller runs it once right after handing out the job (the workers start on
    // their shares), before it takes groups itself.
    using CallerFn = void (*)(void* context) noexcept;
    void run(int groups, const int* shares = nullptr, CallerFn meanwhile = nullptr, void* meanwhileContext = nullptr) noexcept;

    // Real time, from the caller's meanwhile: runs one group of the current job that no thread has taken yet on
    // the caller, of its own share first, else (othersToo) the last of the others'. False when none is left.
    bool runOneLeft(bool othersToo = true) noexcept;

    // How long a waiter spins (in pause()s) before it yields.
    static constexpr int kSpins = 4096;
    static void pause() noexcept;

    // Whether every worker runs at a realtime class, as the system granted it when they took the caller's (at the
    // first job, and again when another thread calls): then idle workers park without yielding.
    // False without workers.
    bool workersRealtime() const noexcept;

private:
    // The job word: generation (32 bits) | one bit per group not yet claimed. One compare-and-swap claims a
    // group, and a worker that wakes late cannot claim from a job that is gone. More groups run in rounds.
    static constexpr int kRound = 32;
    static uint32_t unclaimedOf(uint64_t job) noexcept { return static_cast<uint32_t>(job); }

    void work(int index, uint32_t seen) noexcept;
    void runRound(int first, int groups, int threads, const int* shares, CallerFn meanwhile, void* meanwhileContext) noexcept;
    void claimAndRun(int participant, bool takeCallerFpState) noexcept;
    // Claims one group not yet taken (of the participant's share first) and runs it; false when none is left.
    bool claimOne(int participant, uint64_t& job, bool& tookState, bool othersToo = true) noexcept;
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
    std::atomic<int> first_{0};  // the round's first group
    std::atomic<uint32_t> share_[kMaxVoiceThreads] = {};  // per thread, its groups of the round as bits
    std::atomic<uint32_t> fpState_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> realtime_[kMaxVoiceThreads] = {};  // per worker, it got a realtime class: idle, it does not yield
    uint32_t generation_ = 0;
    std::thread::id caller_{};
};

}  // namespace kvinst
