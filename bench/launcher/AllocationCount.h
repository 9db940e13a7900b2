#pragma once

// Every allocation through operator new in the program, for the benchmarks that say how many a
// path makes. Replaces the global operator new, so it is included by one source file of a
// program only.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

static std::atomic<std::uint64_t> allocationCount { 0 };

// GCC takes the free() of a block from this malloc() for a mismatch once both are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new (std::size_t size)
{
    allocationCount.fetch_add (1, std::memory_order_relaxed);
    if (void* block = std::malloc (size > 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}
void operator delete (void* block) noexcept { std::free (block); }
void operator delete (void* block, std::size_t) noexcept { std::free (block); }
#pragma GCC diagnostic pop
