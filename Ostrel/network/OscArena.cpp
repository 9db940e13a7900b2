#include "network/OscArena.h"

#include <new>

namespace OSC
{

void* Arena::allocateOverflow(std::size_t bytes, std::size_t alignment)
{
    // Strings and lists of plain numbers never ask for more than the heap's own alignment.
    if (alignment > alignof(Overflow))
        throw std::bad_alloc();
    auto* block = static_cast<Overflow*>(::operator new(sizeof(Overflow) + bytes));
    block->previous = overflow;
    overflow = block;
    return block + 1;
}

void Arena::releaseOverflow()
{
    while (overflow != nullptr)
    {
        Overflow* const block = overflow;
        overflow = block->previous;
        ::operator delete(block);
    }
}

} // namespace OSC
