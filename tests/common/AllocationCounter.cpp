// Replaces the global operator new and delete with counting versions over malloc and free.
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "kvhost/Host.h"

namespace {
// Atomic: the instrument's voice threads count here too.
std::atomic<std::size_t> g_allocations{0};
// Never exceeds g_allocations, because a module allocation raises both counters.
std::atomic<std::size_t> g_moduleAllocations{0};

// Counts before it asks malloc, so a request that ends in bad_alloc is counted too.
void* countedAlloc(std::size_t size) {
    ++g_allocations;
    if (kvhost::inModuleCode()) ++g_moduleAllocations;
    // malloc(0) may return null, which would look like a failure here, while operator new must
    // return a real pointer for size 0. Asking for 1 byte keeps the two cases apart.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
}  // namespace

namespace kv25test {
std::size_t allocationCount() noexcept { return g_allocations; }
std::size_t moduleAllocationCount() noexcept { return g_moduleAllocations; }
}  // namespace kv25test

void* operator new(std::size_t size) { return countedAlloc(size); }
void* operator new[](std::size_t size) { return countedAlloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// Every other form goes through the same counter, so no allocator pairs with another's free.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // An exception leaving a noexcept function would end the program, so bad_alloc becomes the
    // null that nothrow callers test for.
    try {
        return countedAlloc(size);
    } catch (...) {
        return nullptr;
    }
}
// Forwards to the single-object nothrow form, so one array request still counts once.
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {
void* countedAlignedAlloc(std::size_t size, std::align_val_t align) {
    ++g_allocations;
    if (kvhost::inModuleCode()) ++g_moduleAllocations;
    const auto a = static_cast<std::size_t>(align);
    // Rounds up to a multiple of the alignment, as aligned_alloc expects: size 100 with alignment
    // 64 gives 163 / 64 * 64 = 128. Size 0 rounds to 0 and is served with one whole alignment unit
    // instead.
    const std::size_t rounded = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size, std::align_val_t align) { return countedAlignedAlloc(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return countedAlignedAlloc(size, align); }
// Memory from aligned_alloc is released with plain free, so the aligned forms can ignore the
// alignment and size.
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
