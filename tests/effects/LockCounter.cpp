// Lock counting by interposition: each counted call goes on to the C library's own function.
#include "LockCounter.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

namespace {
// One total for all five wrappers and every thread; nothing resets it, so a measurement is the
// difference between two reads.
std::atomic<std::size_t> gLocks{0};

template <typename F>
F next(const char* name) {
    // RTLD_NEXT starts the search after the object holding this code; a default lookup could find
    // the wrapper itself and recurse without end.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

namespace kv25test {
std::size_t lockCount() noexcept { return gLocks.load(); }
}  // namespace kv25test

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m) {
    // Resolved on the first call only; later calls reuse the pointer.
    static auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    // Relaxed is enough: the addition is atomic and the count orders no other memory.
    gLocks.fetch_add(1, std::memory_order_relaxed);
    return real(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    static auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
    // Counted before the outcome is known, so a try that returns EBUSY adds one too.
    gLocks.fetch_add(1, std::memory_order_relaxed);
    return real(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    static auto real = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
    gLocks.fetch_add(1, std::memory_order_relaxed);
    return real(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    static auto real = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
    gLocks.fetch_add(1, std::memory_order_relaxed);
    return real(l);
}
int pthread_spin_lock(pthread_spinlock_t* l) {
    static auto real = next<int (*)(pthread_spinlock_t*)>("pthread_spin_lock");
    // Adds one per call, however long the lock spins.
    gLocks.fetch_add(1, std::memory_order_relaxed);
    return real(l);
}
}
