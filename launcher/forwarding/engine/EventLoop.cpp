#include "forwarding/engine/EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <liburing.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{
    std::string systemError (const char* call, int error) { return std::string (call) + ": " + std::strerror (error); }

    /** Whether the environment asks for the wait in an io_uring (VARDEN_IO_URING=1, "on", "yes").
        Not by default: measured against epoll at one datagram in flight, it saves the system
        call but not the processor time (a wake-up costs the same either way). */
    bool ringAskedFor()
    {
        const char* setting = std::getenv ("VARDEN_IO_URING");
        if (setting == nullptr)
            return false;
        const std::string text (setting);
        return text == "1" || text == "on" || text == "yes" || text == "true";
    }
}

//==============================================================================
/** The io_uring the loop waits in: a one-shot poll of the epoll instance, re-armed once what it
    reported has been handled, and a multishot receive for each Receiver's socket, every one of
    them taking its buffers from one ring of provided buffers. A buffer goes back to the kernel
    once the receiver it went to has flushed.

    A request names its receiver's slot and the slot's generation, so that what a receiver that
    has gone still had on its way is recognised and only gives its buffer back. */
struct EventLoop::Ring
{
    static constexpr unsigned bufferCount = 128;  // a power of two
    static constexpr unsigned short bufferGroup = 1;
    static constexpr unsigned submissionRoom = 64;
    static constexpr unsigned completionRoom = 4096;
    static constexpr std::uint64_t pollTag = ~std::uint64_t (0) - 1;
    // What the kernel writes ahead of each datagram: the receive's header, its sender, and the
    // control data that holds its receive time.
    static constexpr std::size_t nameRoom = sizeof (sockaddr_in6);
    static constexpr std::size_t controlRoom = CMSG_SPACE (sizeof (timeval));
    static constexpr std::size_t bufferRoom = (sizeof (io_uring_recvmsg_out) + nameRoom + controlRoom
                                               + static_cast<std::size_t> (longestDatagram) + 63) & ~std::size_t (63);

    struct Slot
    {
        Receiver* receiver = nullptr;  // null: free
        int handle = -1;
        std::uint32_t generation = 0;
        bool armed = false;     // its multishot receive is with the kernel, or about to be
        bool flushing = false;  // took something this round
    };

    io_uring uring {};
    bool made = false;
    io_uring_buf_ring* bufferRing = nullptr;
    std::size_t bufferRingBytes = 0;
    char* buffers = nullptr;  // bufferCount of bufferRoom; only the pages datagrams reach are touched
    std::size_t buffersBytes = 0;
    msghdr receiveHeader {};  // what each multishot receive asks for: the sender and control room

    std::vector<Slot> slots;
    std::vector<int> freeSlots;
    std::vector<int> toFlush;                  // slots that took something this round
    std::vector<std::pair<int, int>> toRenew;  // slots whose receive ended, and the error that ended it (0: none)
    std::vector<unsigned short> held;  // buffers with receivers until they have flushed
    bool pollArmed = false;
    bool epollReady = false;

    ~Ring()
    {
        if (made)
            io_uring_queue_exit (&uring);
        if (bufferRing != nullptr)
            munmap (bufferRing, bufferRingBytes);
        if (buffers != nullptr)
            munmap (buffers, buffersBytes);
    }

    /** Sets it all up; empty text when it works, else why not. */
    std::string make()
    {
        // Completions are run when the loop asks for them, on its thread alone: nothing
        // interrupts a burst being sent. Room for a completion of every buffer and the end of
        // many receives at once.
        io_uring_params params {};
        params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_CQSIZE;
        params.cq_entries = completionRoom;
        int result = io_uring_queue_init_params (submissionRoom, &uring, &params);
        if (result == -EINVAL)
        {
            params = {};
            params.flags = IORING_SETUP_CQSIZE;
            params.cq_entries = completionRoom;
            result = io_uring_queue_init_params (submissionRoom, &uring, &params);
        }
        if (result < 0)
            return systemError ("io_uring_queue_init", -result);
        made = true;
        if ((params.features & IORING_FEAT_EXT_ARG) == 0)
            return "io_uring: the kernel cannot wait with a time-out of its own";
        if (auto* probe = io_uring_get_probe_ring (&uring))
        {
            const bool able = io_uring_opcode_supported (probe, IORING_OP_RECVMSG) && io_uring_opcode_supported (probe, IORING_OP_POLL_ADD);
            io_uring_free_probe (probe);
            if (! able)
                return "io_uring: the kernel cannot receive datagrams through it";
        }
        // A receiver that goes is cancelled at once, so that its port can be bound again.
        io_uring_sync_cancel_reg nothing {};
        nothing.addr = pollTag - 1;
        nothing.timeout.tv_sec = -1;
        nothing.timeout.tv_nsec = -1;
        result = io_uring_register_sync_cancel (&uring, &nothing);
        if (result != -ENOENT)
            return result < 0 ? systemError ("io_uring cancel", -result) : std::string ("io_uring cancel: unexpected answer");

        bufferRingBytes = bufferCount * sizeof (io_uring_buf);
        void* ringMemory = mmap (nullptr, bufferRingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (ringMemory == MAP_FAILED)
            return systemError ("mmap", errno);
        bufferRing = static_cast<io_uring_buf_ring*> (ringMemory);
        buffersBytes = bufferCount * bufferRoom;
        void* bufferMemory = mmap (nullptr, buffersBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (bufferMemory == MAP_FAILED)
            return systemError ("mmap", errno);
        buffers = static_cast<char*> (bufferMemory);
        io_uring_buf_ring_init (bufferRing);
        io_uring_buf_reg registration {};
        registration.ring_addr = reinterpret_cast<std::uintptr_t> (bufferRing);
        registration.ring_entries = bufferCount;
        registration.bgid = bufferGroup;
        result = io_uring_register_buf_ring (&uring, &registration, 0);
        if (result < 0)
            return systemError ("io_uring_register_buf_ring", -result);
        for (unsigned short id = 0; id < bufferCount; ++id)
            io_uring_buf_ring_add (bufferRing, buffers + id * bufferRoom, static_cast<unsigned> (bufferRoom), id,
                                   io_uring_buf_ring_mask (bufferCount), id);
        io_uring_buf_ring_advance (bufferRing, static_cast<int> (bufferCount));

        receiveHeader.msg_namelen = static_cast<socklen_t> (nameRoom);
        receiveHeader.msg_controllen = controlRoom;
        held.reserve (bufferCount);
        return {};
    }

    io_uring_sqe* nextEntry()
    {
        auto* entry = io_uring_get_sqe (&uring);
        if (entry == nullptr)
        {
            // The queue is full: what it holds goes to the kernel now.
            io_uring_submit (&uring);
            entry = io_uring_get_sqe (&uring);
        }
        return entry;
    }

    static std::uint64_t tagOf (int index, std::uint32_t generation)
    {
        return (static_cast<std::uint64_t> (generation) << 32) | static_cast<std::uint32_t> (index);
    }

    bool arm (int index)
    {
        auto& slot = slots[static_cast<std::size_t> (index)];
        auto* entry = nextEntry();
        if (entry == nullptr)
            return false;
        io_uring_prep_recvmsg_multishot (entry, slot.handle, &receiveHeader, 0);
        entry->flags |= IOSQE_BUFFER_SELECT;
        entry->buf_group = bufferGroup;
        io_uring_sqe_set_data64 (entry, tagOf (index, slot.generation));
        slot.armed = true;
        return true;
    }

    void armPoll (int epollHandle)
    {
        if (pollArmed)
            return;
        if (auto* entry = nextEntry())
        {
            io_uring_prep_poll_add (entry, epollHandle, POLLIN);
            io_uring_sqe_set_data64 (entry, pollTag);
            pollArmed = true;
        }
    }

    void giveBack (unsigned short id)
    {
        io_uring_buf_ring_add (bufferRing, buffers + id * bufferRoom, static_cast<unsigned> (bufferRoom), id,
                               io_uring_buf_ring_mask (bufferCount), 0);
        io_uring_buf_ring_advance (bufferRing, 1);
    }

    /** The datagram a receive put into its buffer, or false when what is there is no datagram. */
    bool read (char* buffer, int used, Datagram& datagram)
    {
        auto* out = io_uring_recvmsg_validate (buffer, used, &receiveHeader);
        if (out == nullptr)
            return false;
        datagram.data = static_cast<char*> (io_uring_recvmsg_payload (out, &receiveHeader));
        datagram.length = static_cast<int> (io_uring_recvmsg_payload_length (out, used, &receiveHeader));
        datagram.truncated = (out->flags & MSG_TRUNC) != 0;
        if (datagram.length > longestDatagram)
        {
            // The buffer has room to spare past the longest datagram, which is all that is read.
            datagram.length = longestDatagram;
            datagram.truncated = true;
        }
        datagram.sender = static_cast<const sockaddr*> (io_uring_recvmsg_name (out));
        datagram.senderLength = std::min<socklen_t> (out->namelen, static_cast<socklen_t> (nameRoom));
        datagram.receivedMicroseconds = 0;
        for (auto* control = io_uring_recvmsg_cmsg_firsthdr (out, &receiveHeader); control != nullptr;
             control = io_uring_recvmsg_cmsg_nexthdr (out, &receiveHeader, control))
        {
            if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SCM_TIMESTAMP)
            {
                timeval time {};
                std::memcpy (&time, CMSG_DATA (control), sizeof (time));
                datagram.receivedMicroseconds = static_cast<std::int64_t> (time.tv_sec) * 1000000 + time.tv_usec;
            }
        }
        return true;
    }

    bool add (int handle, Receiver& receiver)
    {
        int index;
        if (! freeSlots.empty())
        {
            index = freeSlots.back();
            freeSlots.pop_back();
        }
        else
        {
            index = static_cast<int> (slots.size());
            slots.emplace_back();
        }
        auto& slot = slots[static_cast<std::size_t> (index)];
        slot.receiver = &receiver;
        slot.handle = handle;
        ++slot.generation;
        slot.armed = false;
        slot.flushing = false;
        // Room for every receiver in a round's lists, made here rather than on a datagram's way.
        toFlush.reserve (slots.size());
        toRenew.reserve (slots.size());
        if (arm (index))
            return true;
        release (index);
        return false;
    }

    void remove (Receiver& receiver)
    {
        for (std::size_t index = 0; index < slots.size(); ++index)
        {
            auto& slot = slots[index];
            if (slot.receiver != &receiver)
                continue;
            if (slot.armed)
            {
                // A receive still in the queue goes to the kernel first, so that it is there to
                // be cancelled; the cancel ends it before this returns, and with it the ring's
                // hold on the socket.
                io_uring_submit (&uring);
                io_uring_sync_cancel_reg cancel {};
                cancel.addr = tagOf (static_cast<int> (index), slot.generation);
                cancel.flags = IORING_ASYNC_CANCEL_ALL;
                cancel.timeout.tv_sec = -1;
                cancel.timeout.tv_nsec = -1;
                io_uring_register_sync_cancel (&uring, &cancel);
            }
            release (static_cast<int> (index));
            return;
        }
    }

    void release (int index)
    {
        auto& slot = slots[static_cast<std::size_t> (index)];
        slot.receiver = nullptr;
        slot.handle = -1;
        slot.armed = false;
        ++slot.generation;  // what is still on its way is known for its receiver's
        freeSlots.push_back (index);
    }

    /** One completion: a datagram to its receiver (its buffer held until the receiver flushes),
        the end of a receive, or the epoll instance ready. */
    void take (const io_uring_cqe& completion)
    {
        const auto tag = io_uring_cqe_get_data64 (&completion);
        if (tag == pollTag)
        {
            pollArmed = false;
            epollReady = true;
            return;
        }
        const bool withBuffer = (completion.flags & IORING_CQE_F_BUFFER) != 0;
        const auto id = static_cast<unsigned short> (completion.flags >> IORING_CQE_BUFFER_SHIFT);
        const auto index = static_cast<std::uint32_t> (tag);
        const auto generation = static_cast<std::uint32_t> (tag >> 32);
        Slot* slot = index < slots.size() ? &slots[index] : nullptr;
        if (slot != nullptr && (slot->receiver == nullptr || slot->generation != generation))
            slot = nullptr;  // its receiver has gone
        if (slot != nullptr && (completion.flags & IORING_CQE_F_MORE) == 0)
        {
            slot->armed = false;
            // Out of buffers, or ended by the kernel for a reason of its own: renewed once the
            // buffers are back. An error of the socket's, or an end with nothing read (a socket
            // shut for reading), ends the loop's reading of it rather than renewing it forever.
            const bool renewed = completion.res == -ENOBUFS || completion.res == -ECANCELED || (completion.res >= 0 && withBuffer);
            toRenew.push_back ({ static_cast<int> (index), renewed ? 0 : (completion.res < 0 ? -completion.res : EIO) });
        }
        if (! withBuffer)
            return;
        Datagram datagram;
        if (slot == nullptr || completion.res < 0 || ! read (buffers + id * bufferRoom, completion.res, datagram))
        {
            giveBack (id);
            return;
        }
        held.push_back (id);
        if (! slot->flushing)
        {
            slot->flushing = true;
            toFlush.push_back (static_cast<int> (index));
        }
        if (! slot->receiver->take (datagram))
            slot->receiver->flush();
    }

    /** Every receiver that took something hands it on; then the buffers go back. */
    void flush()
    {
        for (const int index : toFlush)
        {
            auto& slot = slots[static_cast<std::size_t> (index)];
            slot.flushing = false;
            if (slot.receiver != nullptr)
                slot.receiver->flush();
        }
        toFlush.clear();
        for (const auto id : held)
            giveBack (id);
        held.clear();
    }

    /** Receives that ended start again; a receiver whose socket failed is told, and let go of. */
    void renew()
    {
        for (const auto& [index, error] : toRenew)
        {
            auto& slot = slots[static_cast<std::size_t> (index)];
            // Gone meanwhile, or armed again by a receiver that took its place.
            if (slot.receiver == nullptr || slot.armed)
                continue;
            if (error == 0)
            {
                arm (index);
                continue;
            }
            auto* receiver = slot.receiver;
            release (index);
            receiver->receiveFailed (error);
        }
        toRenew.clear();
    }
};

EventLoop::EventLoop (const char* threadName_)
    : threadName (threadName_)
{
    epollHandle = epoll_create1 (EPOLL_CLOEXEC);
    if (epollHandle < 0)
    {
        startErrorNumber = errno;
        startError = std::string ("epoll_create1: ") + std::strerror (startErrorNumber);
        return;
    }
    wakeHandle = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeHandle < 0)
    {
        startErrorNumber = errno;
        startError = std::string ("eventfd: ") + std::strerror (startErrorNumber);
        return;
    }
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;  // every other entry is a handler
    if (epoll_ctl (epollHandle, EPOLL_CTL_ADD, wakeHandle, &event) != 0)
    {
        startErrorNumber = errno;
        startError = std::string ("epoll_ctl: ") + std::strerror (startErrorNumber);
        return;
    }
    thread = std::thread ([this] { runLoop(); });
    // Whether the loop reads sockets itself is known before anyone asks it to.
    std::unique_lock<std::mutex> guard (lock);
    done.wait (guard, [this] { return ringDecided; });
}

EventLoop::~EventLoop()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    if (wakeHandle >= 0)
        wake();
    if (thread.joinable())
        thread.join();
    // The loop is gone: what it still had scheduled is let go of, so the timers can go too.
    for (auto* timer : timers)
        timer->heapIndex = -1;
    for (auto* timer : firing)
        timer->heapIndex = -1;
    // The ring goes before the descriptors it waits for.
    ring.reset();
    if (wakeHandle >= 0)
        close (wakeHandle);
    if (epollHandle >= 0)
        close (epollHandle);
}

void EventLoop::run (std::function<void()> work)
{
    if (! thread.joinable() || isLoopThread())
    {
        work();
        return;
    }
    std::unique_lock<std::mutex> guard (lock);
    posted.push_back (std::move (work));
    const auto ticket = ++submitted;
    guard.unlock();
    wake();
    guard.lock();
    done.wait (guard, [&] { return completed >= ticket; });
}

void EventLoop::post (std::function<void()> work)
{
    if (! thread.joinable())
    {
        work();
        return;
    }
    {
        const std::lock_guard<std::mutex> guard (lock);
        posted.push_back (std::move (work));
        ++submitted;
    }
    wake();
}

void EventLoop::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write (wakeHandle, &one, sizeof (one));
}

//==============================================================================
bool EventLoop::watch (int handle, Handler& handler, std::uint32_t events)
{
    epoll_event event {};
    event.events = events;
    event.data.ptr = &handler;
    return handle >= 0 && epollHandle >= 0 && epoll_ctl (epollHandle, EPOLL_CTL_ADD, handle, &event) == 0;
}

void EventLoop::changeWatch (int handle, Handler& handler, std::uint32_t events)
{
    epoll_event event {};
    event.events = events;
    event.data.ptr = &handler;
    epoll_ctl (epollHandle, EPOLL_CTL_MOD, handle, &event);
}

void EventLoop::unwatch (int handle)
{
    if (handle >= 0 && epollHandle >= 0)
        epoll_ctl (epollHandle, EPOLL_CTL_DEL, handle, nullptr);
}

//==============================================================================
void EventLoop::runLoop()
{
    pthread_setname_np (pthread_self(), threadName.substr (0, 15).c_str());
    startRing();
    epoll_event events[maxEvents];
    if (ringReady)
        runRingLoop (events);
    else
        runEpollLoop (events);
}

void EventLoop::startRing()
{
    // Made on the loop thread, which is the only one that submits to it.
    if (! ringAskedFor())
    {
        ringProblem = "io_uring not asked for (VARDEN_IO_URING=1)";
    }
    else
    {
        ring = std::make_unique<Ring>();
        ringProblem = ring->make();
        if (! ringProblem.empty())
            ring.reset();
    }
    ringReady = ring != nullptr;
    {
        const std::lock_guard<std::mutex> guard (lock);
        ringDecided = true;
    }
    done.notify_all();
}

void EventLoop::runEpollLoop (epoll_event* events)
{
    for (;;)
    {
        const int ready = epoll_wait (epollHandle, events, maxEvents, millisecondsToNextTimer());
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (! handleReady (events, ready))
            return;
        if (! timers.empty())
            runTimers();
    }
}

bool EventLoop::handleReady (const epoll_event* events, int ready)
{
    bool woken = false;
    for (int i = 0; i < ready; ++i)
    {
        if (auto* handler = static_cast<Handler*> (events[i].data.ptr))
            handler->handleEvents (events[i].events);
        else
            woken = true;
    }
    return ! woken || runPosted();
}

/** A round: one call that submits what the last round asked for and waits for the next thing
    (a datagram, the epoll instance, or the next timer); then every datagram goes to its receiver,
    each receiver flushes and gives its buffers back, the epoll instance is read if it became
    ready, the receives that ended are renewed, and the timers that are due fire. */
void EventLoop::runRingLoop (epoll_event* events)
{
    auto& r = *ring;
    r.armPoll (epollHandle);
    for (;;)
    {
        const int wait = millisecondsToNextTimer();
        __kernel_timespec timeout {};
        timeout.tv_sec = wait / 1000;
        timeout.tv_nsec = (wait % 1000) * 1000000LL;
        io_uring_cqe* first = nullptr;
        const int result = io_uring_submit_and_wait_timeout (&r.uring, &first, 1, wait >= 0 ? &timeout : nullptr, nullptr);
        if (result < 0 && result != -ETIME && result != -EINTR && result != -EBUSY && result != -EAGAIN)
            return;

        unsigned head = 0;
        unsigned seen = 0;
        io_uring_cqe* completion = nullptr;
        io_uring_for_each_cqe (&r.uring, head, completion)
        {
            r.take (*completion);
            ++seen;
        }
        io_uring_cq_advance (&r.uring, seen);
        r.flush();

        if (r.epollReady)
        {
            r.epollReady = false;
            int ready;
            // A full answer may leave more behind: it is asked again before the poll is renewed.
            do
            {
                ready = epoll_wait (epollHandle, events, maxEvents, 0);
                if (ready > 0 && ! handleReady (events, ready))
                    return;
            } while (ready == maxEvents);
            r.armPoll (epollHandle);
        }
        r.renew();
        if (! timers.empty())
            runTimers();
    }
}

bool EventLoop::receive (int handle, Receiver& receiver)
{
    return ringReady && handle >= 0 && ring->add (handle, receiver);
}

void EventLoop::stopReceiving (Receiver& receiver)
{
    if (ringReady)
        ring->remove (receiver);
}

bool EventLoop::runPosted()
{
    std::uint64_t signals = 0;
    [[maybe_unused]] const auto read = ::read (wakeHandle, &signals, sizeof (signals));
    std::vector<std::function<void()>> taken;
    bool stop;
    {
        const std::lock_guard<std::mutex> guard (lock);
        taken.swap (posted);
        stop = stopping;
    }
    for (auto& work : taken)
        work();
    if (! taken.empty())
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            completed += taken.size();
        }
        done.notify_all();
    }
    return ! stop;
}

int EventLoop::millisecondsToNextTimer() const
{
    if (timers.empty())
        return -1;  // nothing to wake for: an idle loop costs nothing
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (timers.front()->due - Clock::now()).count();
    // Rounded up, so the wait never ends just before the time.
    return static_cast<int> (std::clamp<std::int64_t> (left + 1, 0, 60000));
}

void EventLoop::runTimers()
{
    // Only what is due now fires in this round: a timer that makes itself due again at once (a
    // replay as fast as it goes) fires in the next, after the descriptors have had their turn.
    const auto now = Clock::now();
    firing.clear();
    while (! timers.empty() && timers.front()->due <= now)
    {
        auto* timer = timers.front();
        removeTimerAt (0);
        timer->heapIndex = firingIndex;
        firing.push_back (timer);
    }
    for (auto* timer : firing)
    {
        // Cancelled or scheduled again by one that fired before it.
        if (timer == nullptr || timer->heapIndex != firingIndex)
            continue;
        timer->heapIndex = -1;
        timer->timerFired (now);
    }
    firing.clear();
}

//==============================================================================
void EventLoop::schedule (Timer& timer, Clock::time_point when)
{
    if (when == Clock::time_point::max())
    {
        cancel (timer);
        return;
    }
    const auto before = timer.due;
    timer.due = when;
    if (timer.heapIndex < 0)  // not in the heap, or about to fire this round
    {
        timer.heapIndex = static_cast<int> (timers.size());
        timers.push_back (&timer);
        siftUp (timer.heapIndex);
    }
    else if (when < before)
    {
        siftUp (timer.heapIndex);
    }
    else
    {
        siftDown (timer.heapIndex);
    }
}

void EventLoop::cancel (Timer& timer)
{
    if (timer.heapIndex >= 0)
        removeTimerAt (timer.heapIndex);
    // Due in this round still: it is not looked at again, as its owner may go once cancelled.
    if (timer.heapIndex == firingIndex)
        std::replace (firing.begin(), firing.end(), &timer, static_cast<Timer*> (nullptr));
    timer.heapIndex = -1;
    timer.due = Clock::time_point::max();
}

void EventLoop::reserveTimers (std::size_t count)
{
    // All of them may come due in one round.
    timers.reserve (timers.size() + count);
    firing.reserve (timers.size() + count);
}

void EventLoop::swapTimers (int a, int b)
{
    std::swap (timers[static_cast<std::size_t> (a)], timers[static_cast<std::size_t> (b)]);
    timers[static_cast<std::size_t> (a)]->heapIndex = a;
    timers[static_cast<std::size_t> (b)]->heapIndex = b;
}

void EventLoop::siftUp (int index)
{
    while (index > 0)
    {
        const int parent = (index - 1) / 2;
        if (timers[static_cast<std::size_t> (parent)]->due <= timers[static_cast<std::size_t> (index)]->due)
            return;
        swapTimers (parent, index);
        index = parent;
    }
}

void EventLoop::siftDown (int index)
{
    const int size = static_cast<int> (timers.size());
    for (;;)
    {
        int earliest = index;
        for (const int child : { 2 * index + 1, 2 * index + 2 })
            if (child < size && timers[static_cast<std::size_t> (child)]->due < timers[static_cast<std::size_t> (earliest)]->due)
                earliest = child;
        if (earliest == index)
            return;
        swapTimers (index, earliest);
        index = earliest;
    }
}

void EventLoop::removeTimerAt (int index)
{
    auto* removed = timers[static_cast<std::size_t> (index)];
    const int last = static_cast<int> (timers.size()) - 1;
    if (index != last)
        swapTimers (index, last);
    timers.pop_back();
    removed->heapIndex = -1;
    if (index < last)
    {
        siftUp (index);
        siftDown (index);
    }
}
