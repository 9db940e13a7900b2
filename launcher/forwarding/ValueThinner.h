#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

/** Thins the messages of each address to at most a rate, always ending with the last value: a
    message offered less than an interval after the last one sent for its address is held (a
    newer one taking its place), and goes out once that interval is over, so when a stream stops
    its newest value goes out at most one interval later.

    Driven by explicit times, so that an event loop can drive it from its timers: offer each
    message as it passes, take what is due when nextDue comes. Its tables are made once; offering
    and taking allocate nothing. One thread only (the forwarding thread). */
class ValueThinner
{
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    /** Addresses it keeps apart, and the longest message it holds; past either a message is not
        thinned (Offer::untracked) but goes at once. */
    static constexpr int maxAddresses = 1024;
    static constexpr int maxMessageBytes = 256;

    ValueThinner();
    ~ValueThinner();
    ValueThinner (const ValueThinner&) = delete;
    ValueThinner& operator= (const ValueThinner&) = delete;

    enum class Offer
    {
        sendNow,   // the message goes now
        held,      // it is kept, to go when its address's interval is over
        untracked  // it goes now: the table is full, or the message too long to keep
    };

    /** Offers one message (address is its address, message its whole bytes) at now, for at most
        one message per interval on its address. */
    Offer offer (std::string_view address, const char* message, int length, std::chrono::nanoseconds interval,
                 TimePoint now);

    /** Hands every held message whose time has come by now to send (const char* bytes, int length),
        earliest first, and counts it as sent when it was due (at now, when that was more than an
        interval ago). */
    template <typename Send>
    void takeDue (TimePoint now, Send&& send)
    {
        while (const auto index = popDue (now))
            sendHeld (*index, now, send);
    }

    /** When the next held message is due, or nothing when none is held. */
    std::optional<TimePoint> nextDue();

    /** Held values given up for a newer one of the same address before they went out. Any
        thread may read it. */
    std::uint64_t getReplaced() const { return replaced.load (std::memory_order_relaxed); }
    int getHeldCount() const { return heldCount; }

private:
    struct Slot;

    std::optional<int> popDue (TimePoint now);
    const char* heldBytes (int index, int& length) const;
    void markSent (int index, TimePoint now);

    template <typename Send>
    void sendHeld (int index, TimePoint now, Send& send)
    {
        int length = 0;
        const char* bytes = heldBytes (index, length);
        send (bytes, length);
        markSent (index, now);
    }

    void push (int index, TimePoint due);
    void fixTop();

    std::unique_ptr<Slot[]> slots;
    int used = 0;
    // A heap of held slots by due time; a slot is in it at most once.
    struct Entry
    {
        TimePoint due;
        int slot;
    };
    std::unique_ptr<Entry[]> heap;
    int heapSize = 0;
    int heldCount = 0;
    std::atomic<std::uint64_t> replaced { 0 };  // one writer: relaxed is enough
    void countReplaced() { replaced.store (replaced.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
};
