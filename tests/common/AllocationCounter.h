// Counts heap allocations in this test program, so tests can prove a code path allocates nothing.
#pragma once

#include <cstddef>

namespace kv25test {

// Number of global operator new calls since the program started.
std::size_t allocationCount() noexcept;

// Calls made by module code while the host runs it (host callbacks excluded).
std::size_t moduleAllocationCount() noexcept;

}  // namespace kv25test
