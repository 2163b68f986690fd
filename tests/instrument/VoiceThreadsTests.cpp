// Voice threads: the pool runs every group once on at most the threads asked for, each thread its own share first,
// hands its workers the caller's floating-point state and scheduling, and stops cleanly; shares follow the
// threads' speeds; the instrument sounds bit for bit the same on 1 to 4 threads (however the shares fall, and
// with its slices in parts, the shared chain on one part while the voices render the next),
// whatever the thread count does between blocks, and allocates nothing on any thread while it plays.
#include <gtest/gtest.h>
#include <immintrin.h>
#include <pthread.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "AllocationCounter.h"
#include "ScratchFolder.h"
#include "VoiceThreads.h"
#include "factory/FactoryPresetBank.h"
#include "kvinst/Instrument.h"

namespace {

using kvinst::VoiceThreads;

// What each group saw. Plain values: a group writes only its own, the caller reads them after run.
struct Record {
    static constexpr int kGroups = 48;
    std::array<int, kGroups> runs{};
    std::array<std::thread::id, kGroups> thread{};
    std::array<uint32_t, kGroups> csr{};
    std::array<int, kGroups> policy{};
    std::array<int, kGroups> priority{};
    std::array<int, kGroups> participant{};  // the pool's index of the thread that ran it
    // When set, every group waits until this many have started: no thread can run two of them, so that many
    // threads must take part.
    int barrier = 0;
    std::atomic<int> started{0};
    // A few microseconds of work per group, so that woken workers find groups left to take.
    bool busy = false;
    // While hold is set, groups from holdFrom on do not end.
    int holdFrom = kGroups;
    std::atomic<bool> hold{false};
};

void recordGroup(void* context, int g, int participant) noexcept {
    Record& r = *static_cast<Record*>(context);
    ++r.runs[static_cast<size_t>(g)];
    r.participant[static_cast<size_t>(g)] = participant;
    r.thread[static_cast<size_t>(g)] = std::this_thread::get_id();
    r.csr[static_cast<size_t>(g)] = _mm_getcsr();
    r.policy[static_cast<size_t>(g)] = sched_getscheduler(0);
    sched_param param{};
    sched_getparam(0, &param);
    r.priority[static_cast<size_t>(g)] = param.sched_priority;
    r.started.fetch_add(1);
    while (r.started.load() < r.barrier) std::this_thread::yield();
    while (g >= r.holdFrom && r.hold.load()) std::this_thread::yield();
    if (r.busy)
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
             std::chrono::steady_clock::now() < until;) {
        }
}

// Runs a job whose groups must each be on a thread of their own.
void runAcross(VoiceThreads& pool, Record& r, int threads) {
    r.started = 0;
    r.barrier = threads;
    pool.run(threads);
    r.barrier = 0;
}

TEST(VoiceThreadPool, EveryGroupRunsOnceAndOnNoMoreThreadsThanAsked) {
    const struct {
        int prepared, active, groups;
        bool busy;
    } cases[] = {{1, 1, 1, false}, {1, 1, 5, false}, {4, 4, 0, false}, {4, 4, 1, false}, {4, 4, 3, false},
                 {4, 4, 4, false}, {4, 4, 9, false}, {4, 2, 7, true}, {4, 1, 6, true}, {8, 8, 24, false},
                 {3, 3, 2, false}, {4, 4, 32, false}, {3, 3, 45, false}};  // 32 a job at most: then in rounds
    constexpr int kJobs = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.prepared << " threads, " << c.active << " active, " << c.groups << " groups");
        Record r;
        r.busy = c.busy;
        VoiceThreads pool;
        pool.prepare(c.prepared, &recordGroup, &r);
        pool.setActive(c.active);
        ASSERT_EQ(pool.prepared(), c.prepared);
        ASSERT_EQ(pool.active(), c.active);
        std::set<std::thread::id> threads;
        for (int job = 0; job < kJobs; ++job) {
            pool.run(c.groups);
            for (int g = 0; g < c.groups; ++g) threads.insert(r.thread[static_cast<size_t>(g)]);
        }
        for (int g = 0; g < Record::kGroups; ++g) EXPECT_EQ(r.runs[static_cast<size_t>(g)], g < c.groups ? kJobs : 0) << g;
        EXPECT_LE(static_cast<int>(threads.size()), c.active);
        if (c.active == 1 && c.groups > 0) EXPECT_EQ(*threads.begin(), std::this_thread::get_id());
    }
}

// Each thread starts with the first group of its own share, even or as given, so that a group stays on one thread
// from job to job; the index the pool passes names the same thread every time, the caller being 0.
TEST(VoiceThreadPool, EachThreadStartsWithItsOwnShare) {
    const struct {
        int threads, groups;
        std::vector<int> shares;  // empty: even
    } cases[] = {{4, 4, {}}, {4, 8, {}}, {3, 7, {}}, {4, 8, {0, 1, 3, 6, 8}}, {2, 5, {0, 4, 5}}, {4, 6, {0, 3, 4, 5, 6}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.groups << " groups, "
                                        << (c.shares.empty() ? "even" : "given") << " shares");
        std::vector<int> first = c.shares;
        if (first.empty())
            for (int t = 0; t <= c.threads; ++t) first.push_back((t * c.groups + c.threads - 1) / c.threads);
        Record r;
        VoiceThreads pool;
        pool.prepare(c.threads, &recordGroup, &r);
        std::vector<std::thread::id> who(static_cast<size_t>(c.threads));
        for (int job = 0; job < 40; ++job) {
            r.started = 0;
            r.barrier = c.threads;  // nobody finishes a group, so nobody takes another's, before all have one
            pool.run(c.groups, c.shares.empty() ? nullptr : c.shares.data());
            r.barrier = 0;
            for (int t = 0; t < c.threads; ++t) {
                const auto g = static_cast<size_t>(first[static_cast<size_t>(t)]);
                EXPECT_EQ(r.participant[g], t) << "group " << g << ", job " << job;
            }
            for (int g = 0; g < c.groups; ++g) {
                const auto t = static_cast<size_t>(r.participant[static_cast<size_t>(g)]);
                ASSERT_LT(t, who.size());
                if (job == 0 && who[t] == std::thread::id{}) who[t] = r.thread[static_cast<size_t>(g)];
                EXPECT_EQ(r.thread[static_cast<size_t>(g)], who[t]) << "group " << g << ", job " << job;
            }
        }
        EXPECT_EQ(who[0], std::this_thread::get_id());
        for (int g = 0; g < c.groups; ++g) EXPECT_EQ(r.runs[static_cast<size_t>(g)], 40) << g;
    }
}

// Voices in groups for the threads: every voice once, in rising runs of consecutive voices, each in a group of at
// most a pass, the share's passes full but its last; the longest thread's time (as the speeds and the fixed work
// say) the least any split by voices gives, checked against every split there is; unknown speeds taken as the mean,
// and every speed within two thirds and one and a half times it.
TEST(VoiceThreadSplit, SharesEndTogetherAsEachThreadsSpeedAndFixedWorkSay) {
    const struct {
        int count, threads;
        std::vector<double> ns, fixed;
        std::vector<int> voices;  // each thread's voices; empty: only the rules below
    } cases[] = {
        {24, 4, {0, 0, 0, 0}, {0, 0, 0, 0}, {6, 6, 6, 6}},
        {24, 4, {300, 0, 300, 300}, {0, 0, 0, 0}, {6, 6, 6, 6}},  // not measured yet: as the others
        {24, 4, {300, 300, 300, 300}, {1500, 0, 0, 0}, {4, 7, 7, 6}},  // the chain beside on the audio thread
        {24, 4, {0, 0, 0, 0}, {1500, 0, 0, 0}, {6, 6, 6, 6}},  // nothing measured: the fixed work is not known
        {24, 3, {500, 500, 500}, {0, 0, 0}, {8, 8, 8}},
        {24, 2, {400, 800}, {0, 0}, {16, 8}},    // half as fast: half the units
        {24, 2, {100, 10000}, {0, 0}, {16, 8}},  // far slower: still what the limits (2/3 .. 1.5 of the mean) give
        {16, 4, {300, 300, 300, 300}, {10000, 0, 0, 0}, {0, 6, 5, 5}},  // fixed work past all the voices' time
        {24, 4, {0, 0, 500, 0}, {2000, 0, 0, 0}, {4, 7, 7, 6}},         // one speed known: the fixed work counts
        {3, 3, {100, 10000, 5000}, {0, 0, 0}, {2, 0, 1}},               // where each limit decides
        {7, 3, {100, 3000, 3000}, {0, 0, 0}, {5, 1, 1}},
        {11, 3, {100, 3000, 10000}, {0, 0, 0}, {5, 4, 2}},
        {12, 4, {300, 300, 300, 450}, {0, 0, 0, 0}, {}},
        {24, 4, {900, 600, 600, 600}, {200, 0, 0, 0}, {}},
        {17, 4, {300, 300, 300, 450}, {900, 0, 0, 0}, {}},
        {23, 4, {400, 800, 500, 500}, {0, 0, 0, 0}, {}},
        {25, 3, {0, 0, 0}, {0, 0, 0}, {}},
        {5, 4, {0, 0, 0, 0}, {0, 0, 0, 0}, {2, 1, 1, 1}},
        {4, 4, {100, 10000, 100, 100}, {0, 0, 0, 0}, {2, 0, 1, 1}},  // the slowest is better left out
        {2, 4, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 0, 0}},
        {0, 3, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {24, 1, {300}, {0}, {24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " voices on " << c.threads << " threads");
        std::vector<int> groupFirst(static_cast<size_t>(c.count) + 1, -1), shareFirst(static_cast<size_t>(c.threads) + 1, -1);
        // Past the threads asked for, what threads that take no part measured earlier: it must not count.
        std::vector<double> ns = c.ns, fixed = c.fixed;
        ns.resize(kvinst::kMaxVoiceThreads, 1e6);
        fixed.resize(kvinst::kMaxVoiceThreads, 1e9);
        const int groups = kvinst::groupForThreads(c.count, c.threads, ns.data(), fixed.data(), 8, groupFirst.data(), shareFirst.data());
        groupFirst.resize(static_cast<size_t>(groups) + 1);
        EXPECT_EQ(groupFirst.front(), 0);
        EXPECT_EQ(groupFirst.back(), c.count);
        EXPECT_EQ(shareFirst.front(), 0);
        EXPECT_EQ(shareFirst.back(), groups);
        std::vector<int> voices;
        for (int t = 0; t < c.threads; ++t) {
            const int from = shareFirst[static_cast<size_t>(t)], to = shareFirst[static_cast<size_t>(t) + 1];
            ASSERT_LE(from, to) << t;
            voices.push_back(groupFirst[static_cast<size_t>(to)] - groupFirst[static_cast<size_t>(from)]);
            for (int g = from; g < to; ++g) {
                const int size = groupFirst[static_cast<size_t>(g) + 1] - groupFirst[static_cast<size_t>(g)];
                EXPECT_GE(size, 1) << g;
                EXPECT_EQ(size, g + 1 < to ? 8 : std::min(size, 8)) << "a full pass before the share's last, group " << g;
            }
        }
        if (!c.voices.empty()) EXPECT_EQ(voices, c.voices);
        // The longest time against every split of the voices into threads runs.
        double known = 0.0;
        int knownCount = 0;
        for (double ns : c.ns)
            if (ns > 0.0) known += ns, ++knownCount;
        const double mean = knownCount > 0 ? known / knownCount : 1.0;
        auto longest = [&](const std::vector<int>& split) {
            double most = 0.0;
            for (int t = 0; t < c.threads; ++t) {
                const double ns = c.ns[static_cast<size_t>(t)] > 0.0 ? std::clamp(c.ns[static_cast<size_t>(t)], mean * 2 / 3, mean * 1.5) : mean;
                const int v = split[static_cast<size_t>(t)];
                const double time = ns * (v + kvinst::kVectorUnits * ((v + 3) / 4)) + (knownCount > 0 ? c.fixed[static_cast<size_t>(t)] : 0.0);
                if (v > 0 || c.fixed[static_cast<size_t>(t)] > 0.0) most = std::max(most, time);
            }
            return most;
        };
        double best = 1e300;
        std::vector<int> split(static_cast<size_t>(c.threads), 0);
        std::function<void(int, int)> each = [&](int t, int left) {
            if (t + 1 == c.threads) {
                split[static_cast<size_t>(t)] = left;
                best = std::min(best, longest(split));
                return;
            }
            for (int v = 0; v <= left; ++v) split[static_cast<size_t>(t)] = v, each(t + 1, left - v);
        };
        each(0, c.count);
        EXPECT_LE(longest(voices), best * (1 + 1e-12));
    }
}

// The caller's own work beside a job runs once per job on the caller, on one thread as on several, also when the
// job goes in rounds; every group still runs once.
TEST(VoiceThreadPool, TheCallersOwnWorkRunsOnceBesideEachJob) {
    struct Meanwhile {
        int runs = 0;
        std::thread::id thread;
    };
    const struct {
        int prepared, active, groups;
    } cases[] = {{4, 4, 4}, {4, 4, 45}, {1, 1, 3}, {4, 1, 5}, {3, 3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.active << " of " << c.prepared << " threads, " << c.groups << " groups");
        Record r;
        r.busy = true;
        VoiceThreads pool;
        pool.prepare(c.prepared, &recordGroup, &r);
        pool.setActive(c.active);
        Meanwhile m;
        for (int job = 0; job < 20; ++job)
            pool.run(c.groups, nullptr, [](void* context) noexcept {
                auto& own = *static_cast<Meanwhile*>(context);
                ++own.runs;
                own.thread = std::this_thread::get_id();
            }, &m);
        EXPECT_EQ(m.runs, 20);
        EXPECT_EQ(m.thread, std::this_thread::get_id());
        for (int g = 0; g < Record::kGroups; ++g) EXPECT_EQ(r.runs[static_cast<size_t>(g)], g < c.groups ? 20 : 0) << g;
    }
}

// From its meanwhile the caller takes groups nobody has taken yet, the last first, and is told when none is left:
// each group still runs once, those it took on the caller. Without a job handed out (one thread) there is none.
TEST(VoiceThreadPool, TheCallerTakesWhatIsLeftOfTheJobFromItsOwnWork) {
    struct Meanwhile {
        VoiceThreads* pool;
        int took = 0;
    };
    for (const int active : {2, 1}) {
        SCOPED_TRACE(testing::Message() << active << " threads");
        Record r;
        VoiceThreads pool;
        pool.prepare(2, &recordGroup, &r);
        pool.setActive(active);
        // Every group the worker's, and none gets past its start before a second has started: the caller
        // must take one.
        r.barrier = active;
        constexpr int kJob = 6;
        const int shares[] = {0, 0, kJob};
        Meanwhile m{&pool};
        pool.run(kJob, shares, [](void* context) noexcept {
            auto& own = *static_cast<Meanwhile*>(context);
            while (own.pool->runOneLeft()) ++own.took;
        }, &m);
        int onCaller = 0;
        for (int g = 0; g < kJob; ++g) {
            EXPECT_EQ(r.runs[static_cast<size_t>(g)], 1) << g;
            if (active > 1 && r.participant[static_cast<size_t>(g)] == 0) {
                ++onCaller;
                EXPECT_EQ(r.thread[static_cast<size_t>(g)], std::this_thread::get_id()) << g;
            }
        }
        EXPECT_EQ(m.took, active > 1 ? onCaller : 0);
        if (active > 1) {
            EXPECT_GE(m.took, 1);
            EXPECT_EQ(r.participant[kJob - 1], 0) << "the caller takes the last first";
        }
        EXPECT_FALSE(pool.runOneLeft()) << "after the job";
    }
    // Asked for its own share only, it takes that and none of the others' (held up in their first, the worker
    // leaves the rest of its share untaken meanwhile).
    Record r;
    r.holdFrom = 2;
    r.hold = true;
    VoiceThreads pool;
    pool.prepare(2, &recordGroup, &r);
    const int shares[] = {0, 2, 6};
    struct Own {
        VoiceThreads* pool;
        Record* record;
        int took = 0;
    } own{&pool, &r};
    pool.run(6, shares, [](void* context) noexcept {
        auto& o = *static_cast<Own*>(context);
        while (o.pool->runOneLeft(false)) ++o.took;
        o.record->hold = false;
    }, &own);
    EXPECT_EQ(own.took, 2);
    for (int g = 0; g < 6; ++g) EXPECT_EQ(r.runs[static_cast<size_t>(g)], 1) << g;
    EXPECT_EQ(r.participant[0], 0);
    EXPECT_EQ(r.participant[1], 0);
}

TEST(VoiceThreadPool, TheActiveCountIsClampedToThePreparedThreads) {
    Record r;
    VoiceThreads pool;
    pool.prepare(99, &recordGroup, &r);
    EXPECT_EQ(pool.prepared(), kvinst::kMaxVoiceThreads);
    EXPECT_EQ(pool.active(), kvinst::kMaxVoiceThreads);
    for (const auto& [asked, got] : {std::pair{0, 1}, {-3, 1}, {3, 3}, {100, kvinst::kMaxVoiceThreads}}) {
        pool.setActive(asked);
        EXPECT_EQ(pool.active(), got) << asked;
    }
    VoiceThreads one;
    one.prepare(0, &recordGroup, &r);
    EXPECT_EQ(one.prepared(), 1);
    one.setActive(4);
    EXPECT_EQ(one.active(), 1);
    one.run(3);
    EXPECT_EQ(r.runs[2], 1);
}

// Drops CAP_SYS_NICE from the calling thread's effective set (capabilities are per thread), so that without a
// realtime allowance (RLIMIT_RTPRIO) it can no longer give other threads a realtime class. False where it cannot.
bool dropOwnNiceCapability() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    return syscall(SYS_capset, &header, data) == 0;
}

// Workers compute under the caller's flush-to-zero, denormals-are-zero and rounding, at its scheduling class and
// priority, also after they have parked for want of work: an ordinary class, and a realtime one where the system
// grants it (idle workers there park without yielding). The pool reports what its workers got: where the caller
// runs at a realtime class but may not hand it on, they stay at theirs and the pool says so.
TEST(VoiceThreadPool, WorkersTakeTheCallersFloatingPointStateAndScheduling) {
    const struct {
        int policy, priority;
        bool refused;  // the caller may not give its workers its class
    } classes[] = {{SCHED_BATCH, 0, false}, {SCHED_FIFO, 1, false}, {SCHED_FIFO, 1, true}};
    for (const auto& c : classes) {
        SCOPED_TRACE(c.policy == SCHED_FIFO ? (c.refused ? "realtime, refused to the workers" : "realtime") : "batch");
        Record r;
        VoiceThreads pool;
        pool.prepare(4, &recordGroup, &r);
        EXPECT_FALSE(pool.workersRealtime()) << "before the first job";
        bool granted = true;
        std::thread caller([&] {
            const uint32_t saved = _mm_getcsr();
            sched_param param{};
            param.sched_priority = c.priority;
            if (pthread_setschedparam(pthread_self(), c.policy, &param) != 0) {
                granted = false;
                return;
            }
            if (c.refused) {
                rlimit rt{};
                if (getrlimit(RLIMIT_RTPRIO, &rt) != 0 || rt.rlim_cur >= static_cast<rlim_t>(c.priority) || !dropOwnNiceCapability()) {
                    granted = false;
                    return;
                }
            }
            const int workerPolicy = c.refused ? SCHED_OTHER : c.policy;
            const int workerPriority = c.refused ? 0 : c.priority;
            for (const uint32_t csr : {saved | 0x8040u, (saved & ~0x6000u) | 0x4000u, saved}) {  // FTZ+DAZ; round up
                _mm_setcsr(csr);
                for (int round = 0; round < 2; ++round) {
                    runAcross(pool, r, 4);
                    EXPECT_EQ(pool.workersRealtime(), c.policy == SCHED_FIFO && !c.refused);
                    std::set<std::thread::id> threads;
                    for (int g = 0; g < 4; ++g) {
                        const bool onCaller = r.participant[static_cast<size_t>(g)] == 0;
                        EXPECT_EQ(r.csr[static_cast<size_t>(g)], csr) << g;
                        EXPECT_EQ(r.policy[static_cast<size_t>(g)], onCaller ? c.policy : workerPolicy) << g;
                        EXPECT_EQ(r.priority[static_cast<size_t>(g)], onCaller ? c.priority : workerPriority) << g;
                        threads.insert(r.thread[static_cast<size_t>(g)]);
                    }
                    EXPECT_EQ(threads.size(), 4u);
                    // Long enough for the workers to park: the next job wakes them.
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            _mm_setcsr(saved);
        });
        caller.join();
        if (!granted) EXPECT_EQ(c.policy, SCHED_FIFO) << "an ordinary class is always granted";
    }
}

TEST(VoiceThreadPool, ShutDownJoinsWorkersWhereverTheyAre) {
    Record r;
    for (int i = 0; i < 20; ++i) {
        VoiceThreads started;  // destroyed before its workers may have begun to wait
        started.prepare(4, &recordGroup, &r);
    }
    for (int i = 0; i < 10; ++i) {
        VoiceThreads busy;
        busy.prepare(3, &recordGroup, &r);
        runAcross(busy, r, 3);  // destroyed while its workers spin
    }
    VoiceThreads parked;
    parked.prepare(2, &recordGroup, &r);
    runAcross(parked, r, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(VoiceThreadSetting, TheDefaultLeavesACoreAndTheEnvironmentChoosesWithinTheLimit) {
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const int cores = CPU_COUNT(&set);
    const int def = kvinst::defaultVoiceThreads();
    EXPECT_EQ(def, std::clamp(cores - 1, 1, 4));
    // Only the cores the thread may run on count.
    std::thread([&] {
        for (const int allowed : {1, 2, 3}) {
            if (allowed > cores) break;
            cpu_set_t few;
            CPU_ZERO(&few);
            for (int cpu = 0, added = 0; cpu < CPU_SETSIZE && added < allowed; ++cpu)
                if (CPU_ISSET(cpu, &set)) CPU_SET(cpu, &few), ++added;
            ASSERT_EQ(sched_setaffinity(0, sizeof few, &few), 0);
            EXPECT_EQ(kvinst::defaultVoiceThreads(), std::max(allowed - 1, 1)) << allowed;
        }
    }).join();
    const char* saved = std::getenv("KV25_VOICE_THREADS");
    const std::string keep = saved ? saved : "";
    const struct {
        const char* text;
        int threads;
    } cases[] = {{"1", 1}, {"3", 3}, {"8", 8}, {"0", def}, {"9", def}, {"-2", def}, {"2x", def}, {"", def}, {nullptr, def}};
    for (const auto& c : cases) {
        if (c.text)
            setenv("KV25_VOICE_THREADS", c.text, 1);
        else
            unsetenv("KV25_VOICE_THREADS");
        EXPECT_EQ(kvinst::voiceThreadsSetting(), c.threads) << (c.text ? c.text : "unset");
    }
    if (saved)
        setenv("KV25_VOICE_THREADS", keep.c_str(), 1);
    else
        unsetenv("KV25_VOICE_THREADS");
}

// The instrument.

const std::string kPatch = std::string(KV25_SOURCE_DIR) + "/platform/instrument/Korvel2Plus.patch";
constexpr int kBlock = 256;

std::unique_ptr<kvinst::Instrument> makeInstrument(int threads, int voices = 24, const std::string& patch = kPatch) {
    std::string error;
    kvinst::InstrumentConfig config{KV25_SEM_PATH, patch, 48000.0f, kBlock, voices};
    config.voiceThreads = threads;
    auto inst = kvinst::Instrument::create(config, &error);
    EXPECT_NE(inst, nullptr) << error;
    return inst;
}

const std::vector<FactoryPresetRecord>& bank() {
    static const std::vector<FactoryPresetRecord> b = buildFactoryPresetBank();
    return b;
}

kvinst::MidiMessage msg(uint8_t s, uint8_t d1, uint8_t d2) { return {0, 3, {s, d1, d2}}; }

using Events = std::vector<std::pair<int64_t, kvinst::MidiMessage>>;

struct Render {
    std::vector<float> l, r;
};

// Renders the frames block by block; between blocks, each instrument's thread count as between(block) says.
Render play(kvinst::Instrument& inst, int64_t total, const Events& events, int (*between)(int) = nullptr) {
    Render out{std::vector<float>(static_cast<size_t>(total)), std::vector<float>(static_cast<size_t>(total))};
    std::vector<kvinst::MidiMessage> block;
    for (int64_t at = 0, index = 0; at < total; at += kBlock, ++index) {
        if (between) inst.setVoiceThreads(between(static_cast<int>(index)));
        const int n = static_cast<int>(std::min<int64_t>(kBlock, total - at));
        block.clear();
        for (auto [when, m] : events)
            if (when >= at && when < at + n) {
                m.frame = static_cast<int32_t>(when - at);
                block.push_back(m);
            }
        inst.process(out.l.data() + at, out.r.data() + at, n, block.data(), static_cast<int>(block.size()));
    }
    return out;
}

// The first sample where the renders differ (as bits), or -1.
int64_t firstDifference(const Render& a, const Render& b) {
    for (size_t i = 0; i < a.l.size(); ++i)
        if (std::memcmp(&a.l[i], &b.l[i], sizeof(float)) != 0 || std::memcmp(&a.r[i], &b.r[i], sizeof(float)) != 0)
            return static_cast<int64_t>(i);
    return a.l.size() == b.l.size() ? -1 : static_cast<int64_t>(a.l.size());
}

// A quarter second: a chord whose notes start inside blocks, one released, a late note, then all sound off
// inside a block (every voice ends there) and a note that takes a voice again.
const Events kClip = {
    {0, msg(0x90, 48, 100)},    {37, msg(0x90, 55, 90)},   {300, msg(0x90, 60, 110)}, {300, msg(0x90, 64, 80)},
    {555, msg(0x90, 67, 100)},  {4100, msg(0x80, 55, 0)},  {6077, msg(0x80, 48, 0)},  {6077, msg(0x80, 60, 0)},
    {8013, msg(0xB0, 120, 0)},  {9201, msg(0x90, 72, 100)}, {11099, msg(0x80, 72, 0)}};
constexpr int64_t kClipFrames = 12000;

// A dense chord (as many voices as the preset's pool gives, up to 16), some released inside a block: shares of
// several voices per thread, which go in passes of up to eight.
Events denseClip() {
    Events e;
    for (int i = 0; i < 16; ++i) e.push_back({3 * i, msg(0x90, static_cast<uint8_t>(36 + 3 * i), static_cast<uint8_t>(70 + i))});
    for (int i = 0; i < 16; i += 3) e.push_back({1100 + i, msg(0x80, static_cast<uint8_t>(36 + 3 * i), 0)});
    return e;
}
constexpr int64_t kDenseFrames = 2048;

class VoiceThreadsBank : public testing::TestWithParam<int> {};

TEST_P(VoiceThreadsBank, EveryPresetSoundsTheSameOnOneToFourThreads) {
    auto one = makeInstrument(1), two = makeInstrument(2), three = makeInstrument(3), four = makeInstrument(4);
    ASSERT_TRUE(one && two && three && four);
    for (int p = GetParam(); p < GetParam() + 10; ++p) {
        const Preset& preset = bank()[static_cast<size_t>(p)].preset;
        SCOPED_TRACE(preset.name);
        const kvinst::Sound sound = kvinst::soundOf(preset);
        for (auto* inst : {one.get(), two.get(), three.get(), four.get()}) inst->applyPreset(sound);
        const Render reference = play(*one, kClipFrames, kClip);
        float peak = 0.0f;
        for (size_t i = 0; i < reference.l.size(); ++i) peak = std::max({peak, std::fabs(reference.l[i]), std::fabs(reference.r[i])});
        EXPECT_GT(peak, 0.0f) << "a silent clip proves nothing";
        EXPECT_EQ(firstDifference(play(*two, kClipFrames, kClip), reference), -1) << "2 threads";
        EXPECT_EQ(firstDifference(play(*three, kClipFrames, kClip), reference), -1) << "3 threads";
        EXPECT_EQ(firstDifference(play(*four, kClipFrames, kClip), reference), -1) << "4 threads";
        EXPECT_EQ(two->activeVoices(), one->activeVoices());
        EXPECT_EQ(three->activeVoices(), one->activeVoices());
        EXPECT_EQ(four->activeVoices(), one->activeVoices());
        static const Events dense = denseClip();
        const Render denseReference = play(*one, kDenseFrames, dense);
        EXPECT_EQ(firstDifference(play(*two, kDenseFrames, dense), denseReference), -1) << "dense, 2 threads";
        EXPECT_EQ(firstDifference(play(*three, kDenseFrames, dense), denseReference), -1) << "dense, 3 threads";
        EXPECT_EQ(firstDifference(play(*four, kDenseFrames, dense), denseReference), -1) << "dense, 4 threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Bank, VoiceThreadsBank, testing::Range(0, 160, 10));

// A fast stream of overlapping notes (up to the whole pool sounding, voices stolen) on an enhanced and a legacy
// preset, with the thread count changed between blocks.
TEST(VoiceThreadsInstrument, TheThreadCountMayChangeBetweenBlocks) {
    Events stream;
    for (int i = 0; i < 60; ++i) {
        const int64_t at = 23 + 197 * i;
        stream.push_back({at, msg(0x90, static_cast<uint8_t>(36 + (i * 7) % 48), static_cast<uint8_t>(60 + i % 60))});
        stream.push_back({at + 2900, msg(0x80, static_cast<uint8_t>(36 + (i * 7) % 48), 0)});
    }
    auto reference = makeInstrument(1), changing = makeInstrument(4);
    ASSERT_TRUE(reference && changing);
    // The legacy engine and the legacy filter model step some of their state by the block: their slices stay
    // whole on every thread count, where others go in parts.
    const struct {
        const char* name;
        bool legacy, legacyFilter;
    } sounds[] = {{"Cloud Atlas", false, false}, {"INIT", true, false}, {"Cloud Atlas", false, true}};
    for (const auto& [name, legacy, legacyFilter] : sounds) {
        const FactoryPresetRecord* record = &bank()[0];
        for (const auto& r : bank())
            if (r.preset.name == name) record = &r;
        SCOPED_TRACE(testing::Message() << record->preset.name << (legacy ? ", legacy" : "") << (legacyFilter ? ", legacy filter" : ""));
        kvinst::EngineValues values = kvinst::engineValuesOf(record->preset);
        values[static_cast<size_t>(catalogueIndexOfNumber(587))] = 24.0f;  // the largest pool
        if (legacy) values[static_cast<size_t>(catalogueIndexOfNumber(500))] = 0.0f;
        if (legacyFilter) values[static_cast<size_t>(catalogueIndexOfNumber(507))] = 0.0f;  // FILTER MODEL
        const kvinst::Sound sound = kvinst::soundOf(values);
        reference->applyPreset(sound);
        changing->applyPreset(sound);
        constexpr int64_t kFrames = 16000;
        const Render want = play(*reference, kFrames, stream);
        static constexpr int kCounts[] = {4, 1, 2, 4, 3, 1, 4, 2};
        const Render got = play(*changing, kFrames, stream, [](int block) { return kCounts[block % 8]; });
        EXPECT_EQ(firstDifference(got, want), -1);
        EXPECT_EQ(changing->voiceThreads(), kCounts[(kFrames / kBlock) % 8]);
    }
    EXPECT_EQ(changing->preparedVoiceThreads(), 4);
    changing->setVoiceThreads(9);
    EXPECT_EQ(changing->voiceThreads(), 4);
    changing->setVoiceThreads(0);
    EXPECT_EQ(changing->voiceThreads(), 1);
}

// Slices in parts of every shape sound as one thread's whole slices: lengths just at and past the shortest that
// goes in parts, one whose parts but the last end on a part boundary, odd ones and the longest, on thread counts and
// voice counts where the audio thread keeps its share out of the job and where the job would have but one group
// without it, with every effect section on (long tails, feedback).
TEST(VoiceThreadsInstrument, SlicesInPartsSoundAsWholeSlicesAtEveryLengthAndShare) {
    constexpr int kEffectMixRows[] = {559, 563, 567, 571, 575, 579};
    const FactoryPresetRecord* record = &bank()[0];
    for (const auto& r : bank())
        if (r.preset.name == "Cloud Atlas") record = &r;
    kvinst::EngineValues values = kvinst::engineValuesOf(record->preset);
    values[static_cast<size_t>(catalogueIndexOfNumber(587))] = 24.0f;
    for (int row : kEffectMixRows) values[static_cast<size_t>(catalogueIndexOfNumber(row))] = 50.0f;
    const kvinst::Sound sound = kvinst::soundOf(values);
    // Slice lengths, played in turn (the instrument's block is 256 frames).
    static constexpr int kLengths[] = {128, 256, 129, 144, 127, 200, 255, 64, 256, 143};
    const struct {
        int threads, voices;
    } cases[] = {{2, 2}, {3, 3}, {4, 5}, {2, 24}, {4, 24}, {3, 17}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.voices << " voices");
        auto one = makeInstrument(1), many = makeInstrument(c.threads);
        ASSERT_TRUE(one && many);
        std::vector<kvinst::MidiMessage> chord;
        for (int v = 0; v < c.voices; ++v) chord.push_back(msg(0x90, static_cast<uint8_t>(36 + 2 * v), static_cast<uint8_t>(60 + v)));
        std::vector<float> want(2 * kBlock), got(2 * kBlock);
        bool same = true, sounding = false;
        for (auto* inst : {one.get(), many.get()}) {
            inst->applyPreset(sound);
            inst->process(want.data(), want.data() + kBlock, 1, nullptr, 0);  // the preset's own frame
            inst->process(want.data(), want.data() + kBlock, kBlock, chord.data(), static_cast<int>(chord.size()));
        }
        for (int i = 0; i < 40 && same; ++i) {
            const int n = kLengths[i % std::size(kLengths)];
            if (i == 30) {  // a release inside the run: voices end while others go on
                const kvinst::MidiMessage off = msg(0x80, 36, 0);
                one->process(want.data(), want.data() + kBlock, n, &off, 1);
                many->process(got.data(), got.data() + kBlock, n, &off, 1);
            } else {
                one->process(want.data(), want.data() + kBlock, n, nullptr, 0);
                many->process(got.data(), got.data() + kBlock, n, nullptr, 0);
            }
            same = std::memcmp(want.data(), got.data(), sizeof(float) * static_cast<size_t>(n)) == 0 &&
                   std::memcmp(want.data() + kBlock, got.data() + kBlock, sizeof(float) * static_cast<size_t>(n)) == 0;
            EXPECT_TRUE(same) << "slice " << i << " of " << n << " frames";
            for (int k = 0; k < n; ++k) sounding = sounding || std::fabs(want[static_cast<size_t>(k)]) > 1e-4f;
        }
        EXPECT_TRUE(sounding) << "a silent run proves nothing";
        EXPECT_EQ(many->activeVoices(), one->activeVoices());
        EXPECT_EQ(one->activeVoices(), c.voices);
    }
}

TEST(VoiceThreadsInstrument, OneThreadIsAlwaysValidAndTheCountStaysWithinItsLimits) {
    const struct {
        int asked, voices, prepared;
    } cases[] = {{1, 24, 1}, {4, 24, 4}, {99, 24, kvinst::kMaxVoiceThreads}, {0, 24, kvinst::defaultVoiceThreads()},
                 {4, 2, 2}, {-1, 24, kvinst::defaultVoiceThreads()}};
    // Each plays nine notes as one thread does, the most threads too (a thread each and more).
    Events nine;
    for (int i = 0; i < 9; ++i) nine.push_back({37 * i * i, msg(0x90, static_cast<uint8_t>(48 + 3 * i), 100)});
    nine.push_back({2500, msg(0x80, 51, 0)});
    constexpr int64_t kFrames = 4000;
    auto one = makeInstrument(1, 24), fewVoices = makeInstrument(1, 2);
    ASSERT_TRUE(one && fewVoices);
    const kvinst::Sound sound = kvinst::soundOf(bank()[13].preset);
    for (auto* reference : {one.get(), fewVoices.get()}) reference->applyPreset(sound);
    const Render want = play(*one, kFrames, nine), wantFew = play(*fewVoices, kFrames, nine);
    EXPECT_GE(one->activeVoices(), 8);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.asked << " threads, " << c.voices << " voices");
        auto inst = makeInstrument(c.asked, c.voices);
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(inst->preparedVoiceThreads(), c.prepared);
        EXPECT_EQ(inst->voiceThreads(), c.prepared);
        inst->applyPreset(sound);
        EXPECT_EQ(firstDifference(play(*inst, kFrames, nine), c.voices == 2 ? wantFew : want), -1);
    }
    auto single = makeInstrument(1);
    ASSERT_NE(single, nullptr);
    single->setVoiceThreads(4);
    EXPECT_EQ(single->voiceThreads(), 1);
}

// The measuring clocks sum the time of every group, on any thread count.
// The clocks measure and change nothing: the output is that of an instrument without them. Each thread's busy time
// and lanes count only the threads that take part, and the lanes are those of the groups' passes, frame by frame.
TEST(VoiceThreadsInstrument, TheModuleAndHostClocksCountEveryGroup) {
    for (const int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        auto inst = makeInstrument(threads, 8), plain = makeInstrument(threads, 8);
        ASSERT_TRUE(inst && plain);
        inst->setModuleClock(true);
        const kvinst::MidiMessage chord[4] = {msg(0x90, 48, 100), msg(0x90, 55, 100), msg(0x90, 60, 100), msg(0x90, 64, 100)};
        std::vector<float> l(kBlock), r(kBlock), pl(kBlock), pr(kBlock);
        inst->process(l.data(), r.data(), kBlock, chord, 4);
        plain->process(pl.data(), pr.data(), kBlock, chord, 4);
        const int64_t modules = inst->moduleNanoseconds(), host = inst->hostSourceNanoseconds();
        const kvinst::Instrument::PhaseNanoseconds before = inst->phaseNanoseconds();
        constexpr int kBlocks = 4;
        for (int block = 0; block < kBlocks; ++block) {
            inst->process(l.data(), r.data(), kBlock, nullptr, 0);
            plain->process(pl.data(), pr.data(), kBlock, nullptr, 0);
            EXPECT_EQ(std::memcmp(l.data(), pl.data(), sizeof(float) * kBlock), 0) << block;
            EXPECT_EQ(std::memcmp(r.data(), pr.data(), sizeof(float) * kBlock), 0) << block;
        }
        EXPECT_GT(inst->moduleNanoseconds(), modules);
        EXPECT_GT(inst->hostSourceNanoseconds(), host);
        const kvinst::Instrument::PhaseNanoseconds& after = inst->phaseNanoseconds();
        int64_t busy = 0, lanes = 0;
        for (int t = 0; t < kvinst::kMaxVoiceThreads; ++t) {
            const int64_t threadBusy = after.threadBusy[t] - before.threadBusy[t];
            const int64_t threadLanes = after.threadLaneFrames[t] - before.threadLaneFrames[t];
            if (t >= threads) EXPECT_EQ(threadBusy + threadLanes, 0) << "thread " << t << " takes no part";
            busy += threadBusy;
            lanes += threadLanes;
        }
        EXPECT_GT(busy, 0);
        // Four voices: one vector on one thread, else a voice or more on each thread that takes any (as fast as
        // they have been, and the audio thread with the chain beside), each in a vector of its own.
        if (threads == 1) EXPECT_EQ(lanes, int64_t{4} * kBlock * kBlocks);
        EXPECT_EQ(lanes % (int64_t{4} * kBlock), 0);
        EXPECT_GE(lanes, int64_t{4} * kBlock * kBlocks);
        EXPECT_LE(lanes, int64_t{4} * threads * kBlock * kBlocks);
    }
}

TEST(VoiceThreadsInstrument, NothingAllocatesOnAnyThreadWhilePlaying) {
    auto inst = makeInstrument(4, 24);
    ASSERT_NE(inst, nullptr);
    const kvinst::Sound second = kvinst::soundOf(bank()[70].preset);
    inst->applyPreset(kvinst::soundOf(bank()[3].preset));
    std::vector<float> l(kBlock), r(kBlock);
    inst->process(l.data(), r.data(), kBlock, nullptr, 0);
    const size_t before = kv25test::allocationCount();
    for (int block = 0; block < 300; ++block) {
        kvinst::MidiMessage m[2] = {msg(0x90, static_cast<uint8_t>(48 + block % 24), 100),
                                    msg(0x80, static_cast<uint8_t>(48 + (block + 12) % 24), 0)};
        m[0].frame = 5;
        m[1].frame = 131;
        inst->setVoiceThreads(1 + block % 4);
        if (block == 150) inst->applyPreset(second);
        inst->process(l.data(), r.data(), kBlock, m, 2);
    }
    EXPECT_EQ(kv25test::allocationCount(), before);
}

// A voice module's event outputs reach a shared module after the voices, in voice order, whatever the thread
// count. Here each voice passes its own notes back to the voice allocator, which then starts a voice more per
// slice: which voice plays which note follows the order the notes came back in.
TEST(VoiceThreadsInstrument, VoiceEventsReachSharedModulesInVoiceOrder) {
    kv25test::ScratchFolder dir;
    const auto path = dir / "echo.patch";
    // The voice module first: module 0 of the patch is a voice step like any other.
    std::ofstream(path) << "module echo voice \"BKW Korvel2Plus Preset Transition\"\n"
                           "host notes\n"
                           "module back shared \"BKW Korvel2Plus Preset Transition\"\n"
                           "wire host.midi -> back.\"MIDI\"\n"
                           "wire back.\"MIDI out\" -> host.voices\n"
                           "wire host.notes -> echo.\"MIDI\"\n"
                           "wire echo.\"MIDI out\" -> back.\"MIDI\"\n";
    auto one = makeInstrument(1, 8, path.string()), four = makeInstrument(4, 8, path.string());
    ASSERT_TRUE(one && four);
    for (auto* inst : {one.get(), four.get()}) inst->setParameter(kvinst::kVoiceCountHandle, 8.0f);
    const kvinst::MidiMessage chord[3] = {msg(0x90, 60, 100), msg(0x90, 64, 100), msg(0x90, 67, 100)};
    std::vector<float> l(kBlock), r(kBlock);
    std::set<int> notes;
    int most = 0;
    for (int block = 0; block < 12; ++block) {
        for (auto* inst : {one.get(), four.get()})
            inst->process(l.data(), r.data(), 16, chord, block == 0 ? 3 : 0);
        for (int v = 0; v < 8; ++v) {
            EXPECT_EQ(four->voiceNote(v), one->voiceNote(v)) << "block " << block << ", voice " << v;
            if (one->voiceNote(v) >= 0) notes.insert(one->voiceNote(v));
        }
        most = std::max(most, one->activeVoices());
    }
    EXPECT_EQ(most, 8);  // the echoes filled the pool
    EXPECT_EQ(notes, (std::set<int>{60, 64, 67}));
}

}  // namespace
