#include "network/UDPSocket.h"

#include "network/SocketSetup.h"
#include "network/SocketWakeUp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

struct UDPSocket::BurstHeaders
{
#if defined(__linux__)
    mmsghdr messages[maxBurst];
    iovec pieces[maxBurst];
    sockaddr_in senders[maxBurst];
    // Room for each datagram's receive time, given to the system only while times are read.
    alignas(cmsghdr) char times[maxBurst][CMSG_SPACE(sizeof(timeval))];
    bool withTimes = false;
#endif
    const BurstSlot* slots = nullptr;
    int count = 0;
};

namespace
{
const char emptyPacketText[] = "Received an empty packet?";

// Close-on-exec, so that programs the launcher starts do not inherit its bound ports.
int createDatagramSocket()
{
#if defined(SOCK_CLOEXEC)
    return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
#else
    const int handle = socket(AF_INET, SOCK_DGRAM, 0);
    if (handle >= 0)
        fcntl(handle, F_SETFD, FD_CLOEXEC);
    return handle;
#endif
}

// Waits for any of the descriptors with a time-out in microseconds; returns poll's result.
int waitForDescriptors(pollfd* descriptors, nfds_t count, long timeoutMicroseconds)
{
#if defined(__linux__)
    timespec timeout{timeoutMicroseconds / 1000000, (timeoutMicroseconds % 1000000) * 1000};
    return ppoll(descriptors, count, &timeout, nullptr);
#else
    // poll counts in milliseconds: round up so a short wait still waits.
    return poll(descriptors, count, static_cast<int>((timeoutMicroseconds + 999) / 1000));
#endif
}
} // namespace

UDPSocket::UDPSocket()
{
    SocketSetup::getInstance();
    socketHandle = createDatagramSocket();
    if (socketHandle < 0)
        createError = errno;
}

UDPSocket::UDPSocket(const std::string& address_, std::uint16_t port_) : UDPSocket()
{
    address = address_;
    port = port_;
}

UDPSocket::~UDPSocket()
{
    if (socketHandle >= 0)
        close(socketHandle);
}

bool UDPSocket::resolveAddress(const std::string& host, std::uint32_t& address)
{
    if (parseDottedAddress(host, address))
        return true;
    if (host.empty())
        return false;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

bool UDPSocket::parseDottedAddress(const std::string& host, std::uint32_t& address)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, host.c_str(), &parsed) != 1)
        return false;
    address = parsed.s_addr;
    return true;
}

void UDPSocket::setReceiveLimit(int bytes)
{
    // Room for the empty-packet text, and never beyond what UDP can carry.
    receiveLimit = std::clamp(bytes, static_cast<int>(sizeof(emptyPacketText)), maxUdpPayload);
    if (!receiveBuffer.empty())
        receiveBuffer.assign(static_cast<size_t>(receiveLimit) + 1, '\0');
}

char* UDPSocket::ensureReceiveBuffer()
{
    if (receiveBuffer.empty())
        receiveBuffer.assign(static_cast<size_t>(receiveLimit) + 1, '\0');
    return receiveBuffer.data();
}

int UDPSocket::getReceiveQueueBytes() const
{
    int bytes = 0;
    socklen_t size = sizeof(bytes);
    if (socketHandle < 0 || getsockopt(socketHandle, SOL_SOCKET, SO_RCVBUF, &bytes, &size) != 0)
        return 0;
    return bytes;
}

void UDPSocket::applyReceiveOptions(int handle) const
{
    if (handle < 0)
        return;
    // The system caps the request at its own maximum; what it grants is still worth having.
    if (receiveQueueBytes > 0)
        setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &receiveQueueBytes, sizeof(receiveQueueBytes));
    if (receiveTimeoutMilliseconds > 0)
    {
        const timeval timeout{receiveTimeoutMilliseconds / 1000, (receiveTimeoutMilliseconds % 1000) * 1000};
        setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
#if defined(SO_TIMESTAMP)
    if (keepReceiveTimes)
    {
        const int on = 1;
        setsockopt(handle, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof(on));
    }
#endif
}

bool UDPSocket::bindSocket(bool localOnly)
{
    bindError = 0;
    if (firstBind)
    {
        firstBind = false;
        applyReceiveOptions(socketHandle);
    }
    else if (socketHandle >= 0)
    {
        // A fresh socket behind the same descriptor, so a thread waiting on it never sees the
        // descriptor change or get reused by something else.
        const int fresh = createDatagramSocket();
        if (fresh < 0)
        {
            bindError = errno;
            std::cout << "UDPSocket bind error: " << bindError << std::endl;
            return false;
        }
        // Before it goes behind the descriptor: a thread that starts waiting on it at once reads
        // its time-out then, and without one it would wait for good on a socket nobody binds.
        applyReceiveOptions(fresh);
#if defined(__linux__)
        const int replaced = dup3(fresh, socketHandle, O_CLOEXEC);
#else
        const int replaced = dup2(fresh, socketHandle);
        if (replaced >= 0)
            fcntl(socketHandle, F_SETFD, FD_CLOEXEC);
#endif
        const int error = errno;
        close(fresh);
        if (replaced < 0)
        {
            bindError = error;
            std::cout << "UDPSocket bind error: " << error << std::endl;
            return false;
        }
    }

    if (socketHandle < 0)
    {
        // Why the system gave no socket (too many open files, say), not that there is none.
        bindError = createError != 0 ? createError : EBADF;
        std::cout << "UDPSocket bind error: " << bindError << std::endl;
        return false;
    }

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(localOnly ? INADDR_LOOPBACK : INADDR_ANY);
    if (bind(socketHandle, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
    {
        bindError = errno;
        std::cout << "UDPSocket bind error: " << bindError << std::endl;
        return false;
    }

    if (!multicastGroup.empty())
    {
        ip_mreq request{};
        if (inet_pton(AF_INET, multicastGroup.c_str(), &request.imr_multiaddr) != 1)
            return false;
        request.imr_interface.s_addr = htonl(INADDR_ANY);
        if (setsockopt(socketHandle, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) != 0)
            return false;
    }
    return true;
}

std::uint16_t UDPSocket::getBoundPort() const
{
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    if (socketHandle < 0
        || getsockname(socketHandle, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return 0;
    return ntohs(local.sin_port);
}

const char* UDPSocket::getData(int& length)
{
    length = -1;
    char* buffer = ensureReceiveBuffer();
    if (socketHandle < 0)
        return buffer;

    pollfd descriptor{socketHandle, POLLIN, 0};
    int ready;
    do
        ready = waitForDescriptors(&descriptor, 1, 25);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return buffer;
    if (ready == 0 || (descriptor.revents & (POLLIN | POLLERR)) == 0)
        return nullptr;

    // Without MSG_TRUNC a longer datagram is cut to what fits; the rest of it is discarded.
    ssize_t received;
    do
        received = recv(socketHandle, buffer, static_cast<size_t>(getReceiveLimit()), MSG_DONTWAIT);
    while (received < 0 && errno == EINTR);
    if (received <= 0)
    {
        std::memcpy(buffer, emptyPacketText, sizeof(emptyPacketText));
        return buffer;
    }
    length = static_cast<int>(received);
    return buffer;
}

int UDPSocket::receiveWaiting(const char*& data)
{
    data = ensureReceiveBuffer();
    if (socketHandle < 0)
        return -1;
    ssize_t received;
    do
        received = recv(socketHandle, receiveBuffer.data(), static_cast<size_t>(getReceiveLimit()), MSG_DONTWAIT);
    while (received < 0 && errno == EINTR);
    return received < 0 ? -1 : static_cast<int>(received);
}

void UDPSocket::interruptReceive()
{
    // Marks the socket closed for reading and wakes whoever waits on it (an unconnected socket
    // reports ENOTCONN, but is marked and woken all the same).
    if (socketHandle >= 0)
        shutdown(socketHandle, SHUT_RD);
}

namespace
{
#if defined(SO_TIMESTAMP)
// The receive time the system put in a message's control data, or 0 when there is none.
std::int64_t receiveTimeOf(const msghdr& message)
{
    for (const cmsghdr* control = CMSG_FIRSTHDR(&message); control != nullptr;
         control = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(control)))
    {
        if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SCM_TIMESTAMP)
        {
            timeval time{};
            std::memcpy(&time, CMSG_DATA(control), sizeof(time));
            return static_cast<std::int64_t>(time.tv_sec) * 1000000 + time.tv_usec;
        }
    }
    return 0;
}

// One datagram into a burst slot with its sender and receive time; what recvmsg returns.
ssize_t receiveTimedInto(int handle, UDPSocket::BurstSlot& slot, int flags)
{
    sockaddr_in sender{};
    iovec piece{slot.data, static_cast<size_t>(slot.capacity)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval))];
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof(sender);
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t got;
    do
        got = recvmsg(handle, &message, flags);
    while (got < 0 && errno == EINTR);
    if (got >= 0)
    {
        slot.length = static_cast<int>(std::min<ssize_t>(got, slot.capacity));
        slot.senderAddress = sender.sin_addr.s_addr;
        slot.senderPort = ntohs(sender.sin_port);
        slot.receivedMicroseconds = receiveTimeOf(message);
    }
    return got;
}
#endif

// One datagram into a burst slot with its sender; what recvfrom returns, errno kept.
ssize_t receiveInto(int handle, UDPSocket::BurstSlot& slot, int flags)
{
    sockaddr_in sender{};
    socklen_t senderSize = sizeof(sender);
    ssize_t got;
    do
        got = recvfrom(handle, slot.data, static_cast<size_t>(slot.capacity), flags,
                       reinterpret_cast<sockaddr*>(&sender), &senderSize);
    while (got < 0 && errno == EINTR);
    if (got >= 0)
    {
        slot.length = static_cast<int>(got);
        slot.senderAddress = sender.sin_addr.s_addr;
        slot.senderPort = ntohs(sender.sin_port);
    }
    return got;
}
} // namespace

namespace
{
#if defined(__linux__)
// One datagram costs less through recvfrom: recvmmsg copies in its headers, and once it has
// one datagram it looks at the queue again for the next.
int receiveOne(int handle, UDPSocket::BurstSlot& slot, bool withTime, bool waitForOne)
{
    const ssize_t got = withTime ? receiveTimedInto(handle, slot, waitForOne ? 0 : MSG_DONTWAIT)
                                 : receiveInto(handle, slot, waitForOne ? 0 : MSG_DONTWAIT);
    if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    return 1;
}
#else
// Without recvmmsg: a wait on the descriptor, then one read per datagram.
int receivePolled(int handle, UDPSocket::BurstSlot* slots, int count, bool waitForOne, int timeoutMilliseconds)
{
    if (waitForOne)
    {
        pollfd descriptor{handle, POLLIN, 0};
        int ready;
        do
            ready = poll(&descriptor, 1, timeoutMilliseconds > 0 ? timeoutMilliseconds : -1);
        while (ready < 0 && errno == EINTR);
        if (ready <= 0)
            return ready < 0 ? -1 : 0;
    }
    int received = 0;
    for (; received < count; ++received)
        if (receiveInto(handle, slots[received], MSG_DONTWAIT) < 0)
            return received > 0 || errno == EAGAIN || errno == EWOULDBLOCK ? received : -1;
    return received;
}
#endif

// Sends the slots in order, each to name (none on a connected socket), going past datagrams the
// system refuses.
UDPSocket::BurstResult sendInOrder(int handle, const UDPSocket::BurstSlot* slots, int count, const sockaddr* name,
                                   socklen_t nameSize)
{
    UDPSocket::BurstResult result;
    int next = 0;
    // Each refusal reported stands for one earlier datagram; it cannot recur more often than
    // datagrams were sent, which bounds the retries.
    int retriesLeft = count + 1;
#if defined(__linux__)
    mmsghdr messages[UDPSocket::maxBurst];
    iovec pieces[UDPSocket::maxBurst];
    if (count > 1)
        for (int i = 0; i < count; ++i)
        {
            pieces[i] = {slots[i].data, static_cast<size_t>(slots[i].length)};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = const_cast<sockaddr*>(name);
            messages[i].msg_hdr.msg_namelen = nameSize;
        }
#endif
    while (next < count)
    {
        int sent;
#if defined(__linux__)
        // The last datagram alone goes through sendto, which copies in no message headers.
        const bool several = count - next > 1;
        if (several)
            sent = sendmmsg(handle, messages + next, static_cast<unsigned>(count - next), 0);
        else
#endif
            sent = sendto(handle, slots[next].data, static_cast<size_t>(slots[next].length), 0, name, nameSize) >= 0
                       ? 1
                       : -1;
        if (sent > 0)
        {
            result.sent += sent;
            next += sent;
#if defined(__linux__)
            // A burst cut short hides its error: take it to be a refusal, and send the rest.
            if (several && next < count && retriesLeft-- > 0)
                ++result.failed;
#endif
            continue;
        }
        if (errno == EINTR)
            continue;
        ++result.failed;
        // A refusal belongs to an earlier datagram: this one has not been tried yet.
        if (errno == ECONNREFUSED && retriesLeft-- > 0)
            continue;
        ++next;
    }
    return result;
}
} // namespace

int UDPSocket::receiveBurst(BurstSlot* slots, int count, bool waitForOne)
{
    if (socketHandle < 0 || slots == nullptr)
        return -1;
    count = std::min(count, maxBurst);
    if (count <= 0)
        return 0;
#if defined(__linux__)
    if (count == 1)
        return receiveOne(socketHandle, slots[0], readReceiveTimes, waitForOne);
    prepareBurstHeaders(slots, count);
    int received;
    do
        received = recvmmsg(socketHandle, burstHeaders->messages, static_cast<unsigned>(count),
                            waitForOne ? MSG_WAITFORONE : MSG_DONTWAIT, nullptr);
    while (received < 0 && errno == EINTR);
    if (received < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    collectBurst(slots, received);
    return received;
#else
    return receivePolled(socketHandle, slots, count, waitForOne, receiveTimeoutMilliseconds);
#endif
}

#if defined(__linux__)
void UDPSocket::prepareBurstHeaders(BurstSlot* slots, int count)
{
    // Built once for a reader's slots; a call then only renews what the last one changed.
    if (burstHeaders == nullptr)
        burstHeaders = std::make_unique<BurstHeaders>();
    auto& headers = *burstHeaders;
    if (headers.slots != slots || headers.count != count || headers.withTimes != readReceiveTimes)
    {
        for (int i = 0; i < count; ++i)
        {
            headers.pieces[i] = {slots[i].data, static_cast<size_t>(slots[i].capacity)};
            headers.messages[i] = {};
            headers.messages[i].msg_hdr.msg_iov = &headers.pieces[i];
            headers.messages[i].msg_hdr.msg_iovlen = 1;
            headers.messages[i].msg_hdr.msg_name = &headers.senders[i];
            headers.messages[i].msg_hdr.msg_namelen = sizeof(headers.senders[i]);
            if (readReceiveTimes)
            {
                headers.messages[i].msg_hdr.msg_control = headers.times[i];
                headers.messages[i].msg_hdr.msg_controllen = sizeof(headers.times[i]);
            }
        }
        headers.slots = slots;
        headers.count = count;
        headers.withTimes = readReceiveTimes;
    }
}

void UDPSocket::collectBurst(BurstSlot* slots, int received)
{
    auto& headers = *burstHeaders;
    mmsghdr* const messages = headers.messages;
    const sockaddr_in* const senders = headers.senders;
    for (int i = 0; i < received; ++i)
    {
        slots[i].length = static_cast<int>(std::min<unsigned>(messages[i].msg_len, static_cast<unsigned>(slots[i].capacity)));
        slots[i].senderAddress = senders[i].sin_addr.s_addr;
        slots[i].senderPort = ntohs(senders[i].sin_port);
        // The system wrote these; the next call needs them as they were.
        messages[i].msg_hdr.msg_namelen = sizeof(senders[i]);
        messages[i].msg_hdr.msg_flags = 0;
        if (headers.withTimes)
        {
            slots[i].receivedMicroseconds = receiveTimeOf(messages[i].msg_hdr);
            messages[i].msg_hdr.msg_controllen = sizeof(headers.times[i]);
        }
    }
}
#endif

UDPSocket::BurstResult UDPSocket::sendBurst(const BurstSlot* slots, int count, std::uint32_t resolvedAddress)
{
    BurstResult result;
    if (slots == nullptr || count <= 0)
        return result;
    if (socketHandle < 0)
    {
        result.failed = count;
        return result;
    }
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    destination.sin_addr.s_addr = resolvedAddress;
    const bool named = !connectForSending(destination);
    const auto* const name = named ? reinterpret_cast<const sockaddr*>(&destination) : nullptr;
    const socklen_t nameSize = named ? sizeof(destination) : 0;
    return sendInOrder(socketHandle, slots, std::min(count, maxBurst), name, nameSize);
}

bool UDPSocket::connectForSending(const sockaddr_in& destination)
{
    const std::uint32_t resolvedAddress = destination.sin_addr.s_addr;
    // A socket that only sends is connected to where it sends, so the system keeps the route
    // instead of looking it up for every datagram. One bound to listen is not: connected, it
    // would take datagrams from that peer only.
    // A refused connect (a broadcast address, say) is not tried again for the same destination.
    if (firstBind && (!connectTried || connectedAddress != resolvedAddress || connectedPort != port))
    {
        connected = connect(socketHandle, reinterpret_cast<const sockaddr*>(&destination), sizeof(destination)) == 0;
        if (!connected)
        {
            // Still tied to the last destination otherwise; named sends must not meet that tie.
            sockaddr unspecified{};
            unspecified.sa_family = AF_UNSPEC;
            connect(socketHandle, &unspecified, sizeof(unspecified));
        }
        connectTried = true;
        connectedAddress = resolvedAddress;
        connectedPort = port;
    }
    return firstBind && connected;
}

void UDPSocket::reportRefusals()
{
#if defined(IP_RECVERR)
    const int on = 1;
    if (socketHandle >= 0)
        setsockopt(socketHandle, IPPROTO_IP, IP_RECVERR, &on, sizeof(on));
#endif
}

int UDPSocket::sendData(const char* data, int length)
{
    if (socketHandle < 0 || length < 0 || (data == nullptr && length > 0))
        return -1;

    std::uint32_t resolved = 0;
    if (!resolveAddress(address, resolved))
        return -1;
    return sendData(data, length, resolved);
}

int UDPSocket::sendData(const char* data, int length, std::uint32_t resolvedAddress)
{
    if (socketHandle < 0 || length < 0 || (data == nullptr && length > 0))
        return -1;

    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    destination.sin_addr.s_addr = resolvedAddress;

    ssize_t sent;
    do
        sent = sendto(socketHandle, data, static_cast<size_t>(length), 0,
                      reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
    while (sent < 0 && errno == EINTR);
    return sent < 0 ? -1 : static_cast<int>(sent);
}

std::string UDPSocket::getIpAddress()
{
    SocketSetup::getInstance();
    char hostName[256] = {};
    if (gethostname(hostName, sizeof(hostName) - 1) != 0)
        return {};

    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(hostName, nullptr, &hints, &found) != 0 || found == nullptr)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    const bool converted = inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr,
                                     text, sizeof(text))
                           != nullptr;
    freeaddrinfo(found);
    return converted ? std::string(text) : std::string();
}

UDPSocket::WaitResult UDPSocket::waitForData(int timeoutMilliseconds, SocketWakeUp* wakeUp) const
{
    if (socketHandle < 0)
        return WaitResult::failed;

    pollfd descriptors[2] = {{socketHandle, POLLIN, 0}, {-1, POLLIN, 0}};
    nfds_t count = 1;
    if (wakeUp != nullptr && wakeUp->getDescriptor() >= 0)
    {
        descriptors[1].fd = wakeUp->getDescriptor();
        count = 2;
    }

    const int timeout = timeoutMilliseconds < 0 ? 0 : timeoutMilliseconds;
    int ready;
    do
        ready = poll(descriptors, count, timeout);
    while (ready < 0 && errno == EINTR);

    if (ready < 0)
        return WaitResult::failed;
    if (count == 2 && (descriptors[1].revents & POLLIN) != 0)
    {
        wakeUp->consume();
        return WaitResult::wokenUp;
    }
    if ((descriptors[0].revents & (POLLIN | POLLERR)) != 0)
        return WaitResult::readable;
    if ((descriptors[0].revents & POLLNVAL) != 0)
        return WaitResult::failed;
    return WaitResult::timedOut;
}
