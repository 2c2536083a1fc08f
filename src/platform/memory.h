// Heap memory that can be refused: every allocation whose failure the
// package must survive goes through here, so tests can refuse them in turn.
// Below the core, so that the file layer's buffers count in the same
// sequence as the core's allocations without the platform seam reaching
// up into src/core.
#pragma once

#include <cstddef>
#include <memory>

namespace vortlin {

// malloc that returns nullptr on refusal (never throws, never aborts).
// A size of 0 allocates one byte so that success is never a null pointer.
void* try_alloc(std::size_t size) noexcept;

// Counts one allocation and tells whether the refusal hook below refuses
// it. try_alloc consults it; so does any allocation made outside the heap
// (such as the REXX result memory) that must be refusable in the same
// sequence as try_alloc.
bool alloc_refused() noexcept;

// Releases memory from try_alloc; nullptr is accepted.
void release(void* p) noexcept;

struct Release {
    void operator()(void* p) const noexcept { release(p); }
};

// Owning pointer for try_alloc memory.
template <class T>
using HeapPtr = std::unique_ptr<T, Release>;

template <class T>
HeapPtr<T> try_alloc_array(std::size_t count) noexcept {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) return HeapPtr<T>();
    return HeapPtr<T>(static_cast<T*>(try_alloc(count * sizeof(T))));
}

// Test hook: refuse the allocation `n` steps from now (1 = the next one),
// once. 0 turns refusal off. Counts only allocations made through try_alloc.
void set_alloc_failure(long n) noexcept;

// Test hook: how many allocations try_alloc has been asked for so far.
long alloc_count() noexcept;

}  // namespace vortlin
