// Heap memory that can be refused, with the test hook that refuses it.
#include "platform/memory.h"

#include <atomic>
#include <cstdlib>

namespace vortlin {
namespace {

std::atomic<long> fail_countdown{0};
std::atomic<long> allocations{0};

}  // namespace

bool alloc_refused() noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    long n = fail_countdown.load(std::memory_order_relaxed);
    if (n > 0) {
        fail_countdown.store(n - 1, std::memory_order_relaxed);
        if (n == 1) return true;
    }
    return false;
}

void* try_alloc(std::size_t size) noexcept {
    if (alloc_refused()) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

void release(void* p) noexcept { std::free(p); }

void set_alloc_failure(long n) noexcept { fail_countdown.store(n < 0 ? 0 : n); }

long alloc_count() noexcept { return allocations.load(); }

}  // namespace vortlin
