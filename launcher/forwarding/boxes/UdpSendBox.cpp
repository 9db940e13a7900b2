/*
 * Sends bursts of packets as UDP datagrams, one socket per wire. makeWireIn opens the socket and
 * points it through retargetWire, which can also move an existing wire without reopening it. send
 * asks for the resolved address at each burst and leaves a setup error in an atomic the box's
 * wires share, which describeProblem turns into text.
 */
#include "forwarding/boxes/UdpSendBox.h"

#include <cerrno>
#include <cstring>

namespace
{
    struct UdpWire : SendBox::WireIn
    {
        UDPSocket socket;
        std::shared_ptr<const HostResolver::Answer> address;
    };
}

std::unique_ptr<SendBox::WireIn> UdpSendBox::makeWireIn (const Target& target, int& error)
{
    auto wire = std::make_unique<UdpWire>();
    if (wire->socket.getHandle() < 0)
    {
        error = errno;
        return nullptr;
    }
    // So that datagrams nobody takes at the destination count as failed sends.
    wire->socket.reportRefusals();
    // Must come before the wire is handed out: send reads the address set here.
    retargetWire (*wire, target);
    return wire;
}

void UdpSendBox::retargetWire (WireIn& in, const Target& target)
{
    // The cast is unchecked, so the wire must come from this class's makeWireIn.
    auto& wire = static_cast<UdpWire&> (in);
    wire.socket.setAddress (target.addressText);
    wire.socket.setPort (target.port);
    wire.socket.setMulticastSending (target.ttl, target.interfaceName);
    wire.address = target.address;
}

SendBox::Result UdpSendBox::send (WireIn& in, const Packet* packets, int count)
{
    auto& wire = static_cast<UdpWire&> (in);
    SocketAddress address;
    if (! wire.address->get (address))
    {
        // Not resolved (yet): nothing goes there.
        Result nothing;
        nothing.failed = count;
        return nothing;
    }
    const auto result = wire.socket.sendBurst (packets, count, address);
    // Only a burst with failures replaces the stored error, even with 0; a burst without any
    // leaves it standing.
    if (result.failed > 0)
        setupError.store (wire.socket.getSendSetupError(), std::memory_order_relaxed);
    return result;
}

juce::String UdpSendBox::describeProblem (const juce::String& quotedAddress) const
{
    if (const int error = setupError.load (std::memory_order_relaxed); error != 0)
        return quotedAddress + " cannot be sent to: " + juce::String (std::strerror (error)) + ".";
    return {};
}
