// Counts lock calls (pthread mutexes, read-write locks, spin locks) made in this test program.
#pragma once

#include <cstddef>

namespace kv25test {

// Calls of pthread_mutex_lock, pthread_mutex_trylock, pthread_rwlock_(rd|wr)lock and pthread_spin_lock.
std::size_t lockCount() noexcept;

}  // namespace kv25test
