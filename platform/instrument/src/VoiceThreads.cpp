// Voice threads: the job hand-off through one atomic word, the workers' wait, and the caller's own share.
#include "VoiceThreads.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kvinst {
namespace {

// A waiter first spins VoiceThreads::kSpins pauses (about 140 us on this machine's cores, less on older ones), the
// time a block's groups take to finish or a caller takes between a slice's voices and the next slice's.
constexpr int kSpins = VoiceThreads::kSpins;
// Then it yields; a worker parks once it has been idle this long (a block period at usual sizes), so a playing
// instrument keeps its workers awake and a silent one costs nothing. A worker at a realtime policy parks right
// after its spin: its yield gives way only to threads of its own priority, so yielding would hold the core from
// every ordinary thread for most of each period, and waking it costs tens of microseconds of the caller's own
// share.
constexpr auto kIdleBeforeParking = std::chrono::milliseconds(4);

#if defined(__x86_64__) || defined(__i386__)
inline void cpuPause() noexcept { _mm_pause(); }
// MXCSR: flush-to-zero, denormals-are-zero and the rounding mode of SSE arithmetic.
inline uint32_t fpState() noexcept { return _mm_getcsr(); }
inline void takeFpState(uint32_t state) noexcept {
    if (_mm_getcsr() != state) _mm_setcsr(state);
}
#else
inline void cpuPause() noexcept {}
inline uint32_t fpState() noexcept { return 0; }
inline void takeFpState(uint32_t) noexcept {}
#endif

bool isRealtimePolicy(int policy) noexcept { return policy == SCHED_FIFO || policy == SCHED_RR; }

template <class Done>
void spinThenYield(Done done) noexcept {
    for (int i = 0; i < kSpins; ++i) {
        if (done()) return;
        cpuPause();
    }
    while (!done()) std::this_thread::yield();
}

}  // namespace

int defaultVoiceThreads() noexcept {
    int cores = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);  // what this process may use
    if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 1, 4);
}

int voiceThreadsSetting() noexcept {
    const char* text = std::getenv("KV25_VOICE_THREADS");
    if (text == nullptr) return defaultVoiceThreads();
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < 1 || n > kMaxVoiceThreads) return defaultVoiceThreads();
    return static_cast<int>(n);
}

int groupForThreads(int count, int threads, const double* nsPerUnit, const double* fixedNs, int maxGroup,
                    int* groupFirst, int* shareFirst) noexcept {
    threads = std::clamp(threads, 1, kMaxVoiceThreads);
    double known = 0.0;
    int knownCount = 0;
    for (int t = 0; t < threads; ++t)
        if (nsPerUnit[t] > 0.0) known += nsPerUnit[t], ++knownCount;
    const double meanNs = knownCount > 0 ? known / knownCount : 1.0;
    double ns[kMaxVoiceThreads], fixed[kMaxVoiceThreads];
    for (int t = 0; t < threads; ++t) {
        ns[t] = nsPerUnit[t] > 0.0 ? std::clamp(nsPerUnit[t], meanNs * (2.0 / 3.0), meanNs * 1.5) : meanNs;
        fixed[t] = knownCount > 0 ? std::max(0.0, fixedNs[t]) : 0.0;
    }
    // Each voice goes where the thread's time with it is least: a thread's time only rises with each voice it
    // takes, so this ends with the least longest time there is.
    int voices[kMaxVoiceThreads] = {};
    for (int v = 0; v < count; ++v) {
        int best = 0;
        double bestNs = 0.0;
        for (int t = 0; t < threads; ++t) {
            const double withOne = ns[t] * passUnits(voices[t] + 1) + fixed[t];
            if (t == 0 || withOne < bestNs) best = t, bestNs = withOne;
        }
        ++voices[best];
    }
    int groups = 0, first = 0;
    groupFirst[0] = 0;
    for (int t = 0; t < threads; ++t) {
        shareFirst[t] = groups;
        const int end = first + voices[t];
        for (int v = first; v < end;) groupFirst[++groups] = v = std::min(v + maxGroup, end);
        first = end;
    }
    shareFirst[threads] = groups;
    return groups;
}

VoiceThreads::~VoiceThreads() {
    stop_.store(true, std::memory_order_release);
    wake_.fetch_add(1, std::memory_order_seq_cst);
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void VoiceThreads::prepare(int threads, GroupFn fn, void* context) {
    fn_ = fn;
    context_ = context;
    const int count = std::clamp(threads, 1, kMaxVoiceThreads);
    const uint32_t start = wake_.load(std::memory_order_relaxed);
    workers_.reserve(static_cast<size_t>(count - 1));
    for (int i = 1; i < count; ++i) {
        workers_.emplace_back([this, i, start] { work(i, start); });
        pthread_setname_np(workers_.back().native_handle(), "kv25-voices");
    }
    active_.store(count, std::memory_order_relaxed);
}

bool VoiceThreads::workersRealtime() const noexcept {
    for (size_t i = 1; i <= workers_.size(); ++i)
        if (!realtime_[i].load(std::memory_order_relaxed)) return false;
    return !workers_.empty();
}

void VoiceThreads::setActive(int threads) noexcept {
    active_.store(std::clamp(threads, 1, prepared()), std::memory_order_relaxed);
}

void VoiceThreads::run(int groups, const int* shares, CallerFn meanwhile, void* meanwhileContext) noexcept {
    const int threads = active();
    if (groups <= 1 || threads <= 1) {
        if (meanwhile != nullptr) meanwhile(meanwhileContext);
        for (int g = 0; g < groups; ++g) fn_(context_, g, 0);
        return;
    }
    followCaller();
    fpState_.store(fpState(), std::memory_order_relaxed);
    if (groups > kRound) shares = nullptr;
    for (int first = 0; first < groups; first += kRound) {
        runRound(first, std::min(kRound, groups - first), threads, shares, meanwhile, meanwhileContext);
        meanwhile = nullptr;
    }
}

void VoiceThreads::runRound(int first, int groups, int threads, const int* shares, CallerFn meanwhile,
                            void* meanwhileContext) noexcept {
    participants_.store(threads, std::memory_order_relaxed);
    first_.store(first, std::memory_order_relaxed);
    auto bitsBelow = [](int g) { return g >= 32 ? ~0u : (1u << g) - 1u; };
    for (int t = 0; t < threads; ++t) {
        // Even shares round up, so that with fewer groups than threads the caller still has one of its own.
        const int from = shares ? shares[t] : (t * groups + threads - 1) / threads;
        const int to = shares ? shares[t + 1] : ((t + 1) * groups + threads - 1) / threads;
        share_[t].store(bitsBelow(to) & ~bitsBelow(from), std::memory_order_relaxed);
    }
    remaining_.store(groups, std::memory_order_relaxed);
    ++generation_;
    job_.store(static_cast<uint64_t>(generation_) << 32 | bitsBelow(groups), std::memory_order_release);
    wake_.fetch_add(1, std::memory_order_seq_cst);
    if (parked_.load(std::memory_order_seq_cst) > 0) wake_.notify_all();
    if (meanwhile != nullptr) meanwhile(meanwhileContext);
    claimAndRun(0, false);
    spinThenYield([this] { return remaining_.load(std::memory_order_acquire) == 0; });
}

void VoiceThreads::pause() noexcept { cpuPause(); }

bool VoiceThreads::claimOne(int participant, uint64_t& job, bool& tookState, bool othersToo) noexcept {
    while (unclaimedOf(job) != 0) {
        // Read under the job's generation: a claim below succeeds only while this job stands.
        const uint32_t share = share_[participant].load(std::memory_order_relaxed);
        const uint32_t unclaimed = unclaimedOf(job);
        if (!othersToo && (unclaimed & share) == 0) return false;
        const int g = (unclaimed & share) != 0 ? __builtin_ctz(unclaimed & share) : 31 - __builtin_clz(unclaimed);
        if (!job_.compare_exchange_weak(job, job & ~(uint64_t{1} << g), std::memory_order_acq_rel,
                                        std::memory_order_acquire))
            continue;
        // Read after the claim: a later job cannot start before this group is done.
        if (!tookState) {
            takeFpState(fpState_.load(std::memory_order_relaxed));
            tookState = true;
        }
        fn_(context_, first_.load(std::memory_order_relaxed) + g, participant);
        remaining_.fetch_sub(1, std::memory_order_release);
        job = job_.load(std::memory_order_acquire);
        return true;
    }
    return false;
}

void VoiceThreads::claimAndRun(int participant, bool takeCallerFpState) noexcept {
    uint64_t job = job_.load(std::memory_order_acquire);
    bool tookState = !takeCallerFpState;
    while (claimOne(participant, job, tookState)) {
    }
}

bool VoiceThreads::runOneLeft(bool othersToo) noexcept {
    uint64_t job = job_.load(std::memory_order_acquire);
    bool tookState = true;  // the caller's own state
    return claimOne(0, job, tookState, othersToo);
}

void VoiceThreads::work(int index, uint32_t seen) noexcept {
    for (;;) {
        // A worker the caller does not use parks at once; the others spin, yield, then park.
        const auto idleSince = std::chrono::steady_clock::now();
        auto fresh = [this, seen] { return wake_.load(std::memory_order_acquire) != seen; };
        if (index < participants_.load(std::memory_order_relaxed)) {
            for (int i = 0; i < kSpins && !fresh(); ++i) cpuPause();
            const bool yields = !realtime_[index].load(std::memory_order_relaxed);
            while (yields && !fresh() && std::chrono::steady_clock::now() - idleSince < kIdleBeforeParking)
                std::this_thread::yield();
        }
        while (!fresh()) {
            parked_.fetch_add(1, std::memory_order_seq_cst);
            if (wake_.load(std::memory_order_seq_cst) == seen) wake_.wait(seen, std::memory_order_seq_cst);
            parked_.fetch_sub(1, std::memory_order_seq_cst);
        }
        seen = wake_.load(std::memory_order_acquire);
        if (stop_.load(std::memory_order_acquire)) return;
        if (index < participants_.load(std::memory_order_relaxed)) claimAndRun(index, true);
    }
}

// Workers run at the caller's scheduling class and priority: a worker preempted inside a group would hold
// the audio thread back.
void VoiceThreads::followCaller() noexcept {
    const std::thread::id self = std::this_thread::get_id();
    if (self == caller_) return;
    caller_ = self;
    int policy = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return;
    // What each worker got, read back: the system may refuse a realtime class to some or all of them.
    for (size_t i = 0; i < workers_.size(); ++i) {
        pthread_setschedparam(workers_[i].native_handle(), policy, &param);
        int got = SCHED_OTHER;
        sched_param gotParam{};
        const bool realtime = pthread_getschedparam(workers_[i].native_handle(), &got, &gotParam) == 0 && isRealtimePolicy(got);
        realtime_[i + 1].store(realtime, std::memory_order_relaxed);
    }
}

}  // namespace kvinst
