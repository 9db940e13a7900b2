#include "forwarding/boxes/TcpClientBox.h"

#include "forwarding/boxes/FramingText.h"

#include <algorithm>

#include <sys/epoll.h>

std::unique_ptr<SendBox::WireIn> TcpClientBox::makeWireIn (const Target&, int&)
{
    // Every wire sends on the box's one connection.
    return std::make_unique<WireIn>();
}

void TcpClientBox::start (EventLoop& loop_, const Target& target)
{
    loop = &loop_;
    address = target.address;
    port = target.port;
    backOff.reset();
    connect();
}

void TcpClientBox::stop (EventLoop&)
{
    close();
    loop->cancel (*this);
}

void TcpClientBox::retarget (EventLoop&, const Target& target)
{
    if (target.address == address && target.port == port)
        return;
    // Connects again at once, to the new address or port.
    address = target.address;
    port = target.port;
    close();
    loop->cancel (*this);
    backOff.reset();
    connect();
}

void TcpClientBox::connect()
{
    SocketAddress resolved;
    if (port == 0 || ! address->get (resolved) || resolved.isMulticast())
    {
        // Nothing to connect to yet (a name still being looked up) or at all: the box says
        // why, and the next attempt follows the usual wait.
        retryLater();
        return;
    }
    const auto peer = resolved.withPort (port);
    if (! connection.startConnect (peer.get(), peer.getSize()))
    {
        setReason (connection.getLastError());
        retryLater();
        return;
    }
    const bool atOnce = connection.getState() == TCPConnection::State::connected;
    if (! loop->watch (connection.getHandle(), *this, atOnce ? EPOLLIN : EPOLLIN | EPOLLOUT))
    {
        connection.close();
        retryLater();
        return;
    }
    watched = true;
    watchingWrites = ! atOnce;
    if (atOnce)
        connected();
}

void TcpClientBox::connected()
{
    backOff.connected (Clock::now());
    setReason ({});
    up.store (true, std::memory_order_release);
    // What goes first on a fresh connection (a current state) may find it gone again at once.
    if (onConnected)
        onConnected();
}

void TcpClientBox::handleEvents (std::uint32_t events)
{
    if (! watched)
        return;  // lost earlier in this round
    if (connection.getState() == TCPConnection::State::connecting)
    {
        if (! connection.finishConnect())
        {
            lost();
            return;
        }
        connected();
        if (! watched)
            return;  // lost while sending what goes first
    }
    // What the peer sends back is read only to learn when it goes.
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0 && ! connection.readAvailable ([] (const char*, int) {}, readBudget))
    {
        lost();
        return;
    }
    if (! connection.flush())
    {
        lost();
        return;
    }
    countWritten();
    updateWrites();
}

void TcpClientBox::timerFired (Clock::time_point) { connect(); }

void TcpClientBox::updateWrites()
{
    const bool wanted = connection.wantsWrite();
    if (wanted == watchingWrites)
        return;
    loop->changeWatch (connection.getHandle(), *this, wanted ? EPOLLIN | EPOLLOUT : EPOLLIN);
    watchingWrites = wanted;
}

void TcpClientBox::close()
{
    // A connection that closed itself on a failure has already left the wait set with its
    // descriptor.
    if (watched)
        loop->unwatch (connection.getHandle());
    watched = false;
    watchingWrites = false;
    countWritten();
    connection.close();
    countThrownAway();
    up.store (false, std::memory_order_release);
}

/** The peer went away, refused, or the connection failed: try again after the wait. */
void TcpClientBox::lost()
{
    const auto why = connection.getLastError();
    close();
    setReason (why.empty() ? std::string ("the connection was lost") : why);
    retryLater();
}

void TcpClientBox::retryLater()
{
    loop->schedule (*this, backOff.retryAfterFailure (Clock::now()));
}

SendBox::Result TcpClientBox::send (WireIn& wire, const Packet* packets, int count)
{
    // What the system takes now is counted as sent when it has taken it, like what was queued
    // before; only what is refused here is this call's to count.
    Result result;
    if (connection.getState() != TCPConnection::State::connected)
    {
        result.failed = count;
        return result;
    }
    const bool slip = connection.getFraming() == Framing::slip;
    for (int i = 0; i < count; ++i)
    {
        // SLIP has no way to carry an empty packet.
        if (! (slip && packets[i].length == 0) && canQueue (wire) && connection.enqueue (packets[i].data, packets[i].length))
            noteQueued (wire);
        else
            ++result.failed;
    }
    if (connection.flush())
    {
        countWritten();
        updateWrites();
    }
    else
    {
        lost();
    }
    return result;
}

void TcpClientBox::forgetWire (WireIn& wire)
{
    for (int i = 0; i < runCount; ++i)
        if (auto& run = runs[static_cast<size_t> ((firstRun + i) % maxQueuedRuns)]; run.wire == &wire)
            run.wire = nullptr;
}

bool TcpClientBox::canQueue (const WireIn& wire) const
{
    return runCount < maxQueuedRuns
        || runs[static_cast<size_t> ((firstRun + runCount - 1) % maxQueuedRuns)].wire == &wire;
}

void TcpClientBox::noteQueued (WireIn& wire)
{
    if (runCount > 0)
        if (auto& last = runs[static_cast<size_t> ((firstRun + runCount - 1) % maxQueuedRuns)]; last.wire == &wire)
        {
            ++last.frames;
            return;
        }
    runs[static_cast<size_t> ((firstRun + runCount) % maxQueuedRuns)] = { &wire, 1 };
    ++runCount;
}

void TcpClientBox::countWritten()
{
    auto written = connection.getFramesWritten() - framesCounted;
    framesCounted += written;
    while (written > 0 && runCount > 0)
    {
        auto& run = runs[static_cast<size_t> (firstRun)];
        const auto taken = static_cast<std::uint32_t> (std::min<std::uint64_t> (written, run.frames));
        if (run.wire != nullptr && run.wire->sentLater != nullptr)
            run.wire->sentLater->fetch_add (taken, std::memory_order_relaxed);
        run.frames -= taken;
        written -= taken;
        if (run.frames == 0)
        {
            firstRun = (firstRun + 1) % maxQueuedRuns;
            --runCount;
        }
    }
}

void TcpClientBox::countThrownAway()
{
    for (; runCount > 0; --runCount, firstRun = (firstRun + 1) % maxQueuedRuns)
    {
        const auto& run = runs[static_cast<size_t> (firstRun)];
        if (run.wire != nullptr && run.wire->failedLater != nullptr)
            run.wire->failedLater->fetch_add (run.frames, std::memory_order_relaxed);
    }
    framesCounted = connection.getFramesWritten();
}

juce::String TcpClientBox::describeWay() const { return "over TCP with " + describeFraming (framing); }

void TcpClientBox::setReason (const std::string& text)
{
    const std::lock_guard<std::mutex> guard (reasonLock);
    reason = text;
}

juce::String TcpClientBox::describeProblem (const juce::String&) const
{
    if (isConnected())
        return {};
    const std::lock_guard<std::mutex> guard (reasonLock);
    return reason.empty() ? juce::String ("connecting") : "connecting: " + juce::String (reason);
}
