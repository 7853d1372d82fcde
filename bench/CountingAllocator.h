// Replaces the global operator new and delete of the one program that includes
// this header with versions that count allocations, so that a benchmark can
// prove a steady state allocates nothing. Include it in exactly one file.
#pragma once
#include <atomic>
#include <cstdlib>
#include <new>

namespace qxbench {
inline std::atomic<long> gAllocations{0};

inline void* countedAllocate(std::size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    std::abort(); // no exceptions in this code base
}

inline void* countedAllocateAligned(std::size_t size, std::size_t alignment)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    void* p = nullptr;
    if (posix_memalign(&p, alignment < sizeof(void*) ? sizeof(void*) : alignment, size != 0 ? size : 1) != 0)
        std::abort();
    return p;
}
} // namespace qxbench

void* operator new(std::size_t size) { return qxbench::countedAllocate(size); }
void* operator new[](std::size_t size) { return qxbench::countedAllocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return qxbench::countedAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return qxbench::countedAllocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return qxbench::countedAllocateAligned(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return qxbench::countedAllocateAligned(size, std::size_t(a)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
