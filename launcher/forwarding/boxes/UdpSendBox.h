#pragma once

#include "forwarding/boxes/SendBox.h"

#include <atomic>

/** A send box that sends each packet as one UDP datagram, to a unicast, multicast or broadcast
    address. Each wire has a socket of its own, so its sends and refusals are its own. */
class UdpSendBox : public SendBox
{
public:
    std::unique_ptr<WireIn> makeWireIn (const Target& target, int& error) override;
    void retargetWire (WireIn& wire, const Target& target) override;
    Result send (WireIn& wire, const Packet* packets, int count) override;
    juce::String describeProblem (const juce::String& quotedAddress) const override;

private:
    // Why a socket could not be set up for its destination (the system's error number), or 0.
    std::atomic<int> setupError { 0 };
};
