#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>

namespace OSC
{

// Hands out memory from storage it is given, for the small strings and lists of a packet, and
// from the heap once that is used up. Nothing is given back before the arena is destroyed, which
// costs nothing when the storage sufficed. Memory wasted by a list that grows is bounded by the
// doubling of the list.
class Arena final : public std::pmr::memory_resource
{
public:
    Arena(void* storage, std::size_t size) : next(static_cast<std::byte*>(storage)), remaining(size) {}
    ~Arena() override
    {
        if (overflow != nullptr)
            releaseOverflow();
    }

    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

protected:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override
    {
        // Alignments are powers of two.
        const std::size_t skip = (alignment - reinterpret_cast<std::uintptr_t>(next)) & (alignment - 1);
        if (skip + bytes > remaining)
            return allocateOverflow(bytes, alignment);
        std::byte* const place = next + skip;
        next = place + bytes;
        remaining -= skip + bytes;
        return place;
    }
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

private:
    void* allocateOverflow(std::size_t bytes, std::size_t alignment);
    void releaseOverflow();

    // Each heap block starts with a link to the block before it.
    struct alignas(std::max_align_t) Overflow
    {
        Overflow* previous;
    };

    std::byte* next;
    std::size_t remaining;
    Overflow* overflow = nullptr;
};

} // namespace OSC
