#pragma once

// A descriptor that another thread can make readable, so that a thread blocked in
// UDPSocket::waitForData can be woken before its time-out (to stop, or because its work changed).
// signal() may be called from any thread at any time; the signal stays set until consumed.
class SocketWakeUp
{
public:
    SocketWakeUp();
    ~SocketWakeUp();

    SocketWakeUp(const SocketWakeUp&) = delete;
    SocketWakeUp& operator=(const SocketWakeUp&) = delete;

    void signal();

    // Clears a pending signal; returns true if there was one.
    bool consume();

    // The read end, readable while a signal is pending; -1 if the pipe could not be made.
    int getDescriptor() const { return readEnd; }

private:
    int readEnd = -1;
    int writeEnd = -1;
};
