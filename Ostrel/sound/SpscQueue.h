#ifndef OSTREL_SOUND_SPSCQUEUE_H
#define OSTREL_SOUND_SPSCQUEUE_H

#include <array>
#include <atomic>
#include <cstddef>

// Hands items from one producer thread to one consumer thread without a lock either side could
// wait on: each index is written by one side only and published with release/acquire, so an item
// is complete before the consumer can see it. Capacity must be a power of two.
template <typename T, std::size_t Capacity>
class SpscQueue
{
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "Capacity must be a power of two");

  public:
    // Producer side. Returns false (and drops the item) when the queue is full.
    bool push(const T& item)
    {
        const std::size_t tail = writeIndex.load(std::memory_order_relaxed);
        if (tail - readIndex.load(std::memory_order_acquire) == Capacity)
            return false;
        items[tail & (Capacity - 1)] = item;
        writeIndex.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Producer side: all count items or none. They are published with one store, so the consumer
    // never sees some of them without the rest. Returns false (and drops them all) when they do
    // not fit.
    bool pushAll(const T* newItems, std::size_t count)
    {
        const std::size_t tail = writeIndex.load(std::memory_order_relaxed);
        if (count > Capacity - (tail - readIndex.load(std::memory_order_acquire)))
            return false;
        for (std::size_t i = 0; i < count; ++i)
            items[(tail + i) & (Capacity - 1)] = newItems[i];
        writeIndex.store(tail + count, std::memory_order_release);
        return true;
    }

    // Consumer side. Returns false when there is nothing to take.
    bool pop(T& item)
    {
        const std::size_t head = readIndex.load(std::memory_order_relaxed);
        if (head == writeIndex.load(std::memory_order_acquire))
            return false;
        item = items[head & (Capacity - 1)];
        readIndex.store(head + 1, std::memory_order_release);
        return true;
    }

  private:
    std::array<T, Capacity> items{};
    alignas(64) std::atomic<std::size_t> writeIndex{0};
    alignas(64) std::atomic<std::size_t> readIndex{0};
};

#endif
