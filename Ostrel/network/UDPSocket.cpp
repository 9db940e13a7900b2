#include "network/UDPSocket.h"

#include "network/SocketSetup.h"
#include "network/SocketWakeUp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <net/if.h>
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
    // Room for a sender of either family.
    sockaddr_in6 senders[maxBurst];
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
int createDatagramSocket(int family = AF_INET)
{
#if defined(SOCK_CLOEXEC)
    return socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
#else
    const int handle = socket(family, SOCK_DGRAM, 0);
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

// Notes who sent a datagram: IPv4 (also when mapped into IPv6) in senderAddress, else IPv6.
void noteSender(UDPSocket::BurstSlot& slot, const sockaddr_in6& sender)
{
    if (sender.sin6_family == AF_INET6 && !IN6_IS_ADDR_V4MAPPED(&sender.sin6_addr))
    {
        slot.senderIsIPv6 = true;
        std::memcpy(slot.senderAddress6, sender.sin6_addr.s6_addr, sizeof(slot.senderAddress6));
        slot.senderScope = sender.sin6_scope_id;
        slot.senderAddress = 0;
        slot.senderPort = ntohs(sender.sin6_port);
        return;
    }
    slot.senderIsIPv6 = false;
    if (sender.sin6_family == AF_INET6)
        std::memcpy(&slot.senderAddress, sender.sin6_addr.s6_addr + 12, sizeof(slot.senderAddress));
    else
        slot.senderAddress = reinterpret_cast<const sockaddr_in&>(sender).sin_addr.s_addr;
    slot.senderPort = ntohs(sender.sin6_port);  // at the same place in both families
}

std::string systemText(int error)
{
    return std::strerror(error);
}
} // namespace

void UDPSocket::setSender(BurstSlot& slot, const sockaddr* sender, socklen_t length)
{
    sockaddr_in6 copied{};
    if (sender != nullptr)
        std::memcpy(&copied, sender, std::min<std::size_t>(length, sizeof(copied)));
    ::noteSender(slot, copied);
}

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

void UDPSocket::setNotingReceiveTimes(bool note)
{
#if defined(SO_TIMESTAMP)
    if (keepReceiveTimes && socketHandle >= 0)
    {
        const int on = note ? 1 : 0;
        setsockopt(socketHandle, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof(on));
    }
#else
    (void) note;
#endif
}

void UDPSocket::failBind(int error, const std::string& text)
{
    bindError = error;
    bindErrorText = text;
    std::cout << "UDPSocket bind error: " << error << std::endl;
}

bool UDPSocket::replaceSocket(int family)
{
    const int fresh = createDatagramSocket(family);
    if (fresh < 0)
        return false;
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
        errno = error;
        return false;
    }
    socketFamily = family;
    // Whatever the old socket was set up or connected for, the new one is not.
    preparedFor = SocketAddress();
    connectTried = false;
    connected = false;
    if (refusalsReported)
        reportRefusals();
    return true;
}

bool UDPSocket::bindSocket(bool localOnly)
{
    bindError = 0;
    bindErrorText.clear();
    // Bound to listen from now on, even if this bind fails: sends from it go by name, never connected.
    const bool first = firstBind;
    firstBind = false;
    if (socketHandle < 0)
    {
        // Why the system gave no socket (too many open files, say), not that there is none.
        const int error = createError != 0 ? createError : EBADF;
        failBind(error, "No socket: " + systemText(error));
        return false;
    }

    SocketAddress group;
    if (!multicastGroup.empty() && (!SocketAddress::parse(multicastGroup, group) || !group.isMulticast()))
    {
        failBind(EINVAL, "\"" + multicastGroup + "\" is no multicast group");
        return false;
    }
    // IPv6 when asked for, or when the group to join is one; a bind to 127.0.0.1 only stays IPv4.
    const bool wantIPv6 = group.isIPv6() || (dualStack && !localOnly);

    // A fresh socket behind the same descriptor for every bind but a first one of the right
    // family, so a thread waiting on it never sees the descriptor change or get reused by
    // something else.
    bool ready = false;
    if (wantIPv6)
    {
        ready = (first && socketFamily == AF_INET6) || replaceSocket(AF_INET6);
        if (ready && !group.isIPv6())
        {
            // IPv6 alone would shut IPv4 senders out: IPv4 then, as before.
            const int off = 0;
            if (setsockopt(socketHandle, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) != 0)
                ready = false;
        }
        else if (ready)
        {
            const int off = 0;
            setsockopt(socketHandle, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
        }
        if (!ready && group.isIPv6())
        {
            const int error = errno;
            failBind(error, "No IPv6 socket for the group " + multicastGroup + ": " + systemText(error));
            return false;
        }
    }
    if (!ready)
    {
        ready = (first && socketFamily == AF_INET) || replaceSocket(AF_INET);
        if (!ready)
        {
            const int error = errno;
            failBind(error, "No socket: " + systemText(error));
            return false;
        }
    }
    // The constructor's socket has none yet (a replaced one has them already; twice does no harm).
    if (first)
        applyReceiveOptions(socketHandle);
    connectTried = false;
    connected = false;
    preparedFor = SocketAddress();

    if (group.isValid())
    {
        // Other programs on this machine may listen to the same group on the same port.
        const int on = 1;
        setsockopt(socketHandle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }

    int bound;
    if (socketFamily == AF_INET6)
    {
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        local.sin6_port = htons(port);
        local.sin6_addr = in6addr_any;
        bound = bind(socketHandle, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
    }
    else
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        local.sin_addr.s_addr = htonl(localOnly ? INADDR_LOOPBACK : INADDR_ANY);
        bound = bind(socketHandle, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
    }
    if (bound != 0)
    {
        const int error = errno;
        failBind(error, "Port " + std::to_string(port) + ": " + systemText(error));
        return false;
    }
    return !group.isValid() || joinGroup(group);
}

bool UDPSocket::joinGroup(const SocketAddress& group)
{
    const std::string where = multicastInterface.empty() ? std::string() : " on " + multicastInterface;
    unsigned interfaceIndex = 0;
    if (!multicastInterface.empty())
    {
        interfaceIndex = if_nametoindex(multicastInterface.c_str());
        if (interfaceIndex == 0)
        {
            failBind(ENODEV, "Cannot join " + multicastGroup + ": this machine has no interface \""
                                 + multicastInterface + "\"");
            return false;
        }
    }
    int joined;
    std::uint32_t v4 = 0;
    if (group.getIPv4(v4))
    {
        // Also on a dual-stack socket, which takes IPv4 options for its IPv4 side.
        ip_mreqn request{};
        request.imr_multiaddr.s_addr = v4;
        request.imr_address.s_addr = htonl(INADDR_ANY);
        request.imr_ifindex = static_cast<int>(interfaceIndex);
        joined = setsockopt(socketHandle, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request));
    }
    else
    {
        ipv6_mreq request{};
        std::memcpy(&request.ipv6mr_multiaddr, &reinterpret_cast<const sockaddr_in6*>(group.get())->sin6_addr,
                    sizeof(in6_addr));
        request.ipv6mr_interface = interfaceIndex != 0 ? interfaceIndex : group.getScope();
        joined = setsockopt(socketHandle, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof(request));
    }
    if (joined != 0)
    {
        const int error = errno;
        failBind(error, "Cannot join " + multicastGroup + where + ": " + systemText(error));
        return false;
    }
    return true;
}

std::uint16_t UDPSocket::getBoundPort() const
{
    sockaddr_in6 local{};
    socklen_t size = sizeof(local);
    if (socketHandle < 0
        || getsockname(socketHandle, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return 0;
    // The port is at the same place for both families.
    return ntohs(local.sin6_port);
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
    sockaddr_in6 sender{};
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
        noteSender(slot, sender);
        slot.receivedMicroseconds = receiveTimeOf(message);
    }
    return got;
}
#endif

// One datagram into a burst slot with its sender; what recvfrom returns, errno kept.
ssize_t receiveInto(int handle, UDPSocket::BurstSlot& slot, int flags)
{
    sockaddr_in6 sender{};
    socklen_t senderSize = sizeof(sender);
    ssize_t got;
    do
        got = recvfrom(handle, slot.data, static_cast<size_t>(slot.capacity), flags,
                       reinterpret_cast<sockaddr*>(&sender), &senderSize);
    while (got < 0 && errno == EINTR);
    if (got >= 0)
    {
        slot.length = static_cast<int>(got);
        noteSender(slot, sender);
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
    const sockaddr_in6* const senders = headers.senders;
    for (int i = 0; i < received; ++i)
    {
        slots[i].length = static_cast<int>(std::min<unsigned>(messages[i].msg_len, static_cast<unsigned>(slots[i].capacity)));
        noteSender(slots[i], senders[i]);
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
    return sendBurstTo(slots, count, SocketAddress::fromIPv4(resolvedAddress), false);
}

UDPSocket::BurstResult UDPSocket::sendBurst(const BurstSlot* slots, int count, const SocketAddress& destination)
{
    return sendBurstTo(slots, count, destination, true);
}

UDPSocket::BurstResult UDPSocket::sendBurstTo(const BurstSlot* slots, int count, const SocketAddress& destination,
                                              bool allowBroadcast)
{
    BurstResult result;
    if (slots == nullptr || count <= 0)
        return result;
    if (socketHandle < 0 || !prepareDestination(destination.withPort(port), allowBroadcast))
    {
        result.failed = count;
        return result;
    }
    const bool named = !connectForSending();
    return sendInOrder(socketHandle, slots, std::min(count, maxBurst), named ? &sendName.any : nullptr,
                       named ? sendNameSize : 0);
}

bool UDPSocket::prepareDestination(const SocketAddress& destination, bool allowBroadcast)
{
    // The same destination as last time: all is set already.
    if (preparedFor.isValid() && destination == preparedFor && allowBroadcast == preparedWithBroadcast)
        return preparedUsable;

    sendSetupError = 0;
    preparedUsable = false;
    if (!destination.isValid())
    {
        sendSetupError = EDESTADDRREQ;
        return false;
    }
    // A socket that only sends takes the destination's family; one bound on IPv4 cannot reach IPv6.
    const int family = destination.family();
    if (family != socketFamily && (family == AF_INET6 || firstBind))
    {
        if (!firstBind)
        {
            sendSetupError = EAFNOSUPPORT;
            preparedFor = destination;
            preparedWithBroadcast = allowBroadcast;
            return false;
        }
        if (!replaceSocket(family))
        {
            sendSetupError = errno;
            return false;
        }
    }
    preparedFor = destination;
    preparedWithBroadcast = allowBroadcast;
    connectTried = false;

    std::uint32_t v4 = 0;
    if (destination.getIPv4(v4))
    {
        // Broadcast only where asked for: the system refuses it otherwise, as it always did here.
        const int broadcast = allowBroadcast && destination.isBroadcast() ? 1 : 0;
        if (setsockopt(socketHandle, SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof(broadcast)) != 0 && broadcast != 0)
            sendSetupError = errno;
    }
    if (destination.isMulticast())
    {
        const int loop = 1;
        bool set;
        if (destination.isIPv4())
        {
            ip_mreqn outgoing{};
            outgoing.imr_ifindex = static_cast<int>(multicastInterfaceIndex);
            set = setsockopt(socketHandle, IPPROTO_IP, IP_MULTICAST_TTL, &multicastHops, sizeof(multicastHops)) == 0
                  && setsockopt(socketHandle, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop)) == 0
                  && setsockopt(socketHandle, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof(outgoing)) == 0;
        }
        else
        {
            const unsigned outgoing = multicastInterfaceIndex != 0 ? multicastInterfaceIndex : destination.getScope();
            set = setsockopt(socketHandle, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &multicastHops, sizeof(multicastHops)) == 0
                  && setsockopt(socketHandle, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof(loop)) == 0
                  && setsockopt(socketHandle, IPPROTO_IPV6, IPV6_MULTICAST_IF, &outgoing, sizeof(outgoing)) == 0;
        }
        if (!set)
            sendSetupError = errno;
    }
    fillSendName(destination);
    preparedUsable = true;
    return true;
}

void UDPSocket::fillSendName(const SocketAddress& destination)
{
    std::uint32_t v4 = 0;
    if (socketFamily == AF_INET6 && destination.getIPv4(v4))
    {
        // An IPv4 destination from a dual-stack socket, as ::ffff:a.b.c.d.
        sendName.v6 = {};
        sendName.v6.sin6_family = AF_INET6;
        sendName.v6.sin6_port = htons(destination.getPort());
        sendName.v6.sin6_addr.s6_addr[10] = 0xff;
        sendName.v6.sin6_addr.s6_addr[11] = 0xff;
        std::memcpy(sendName.v6.sin6_addr.s6_addr + 12, &v4, sizeof(v4));
        sendNameSize = sizeof(sendName.v6);
        return;
    }
    std::memcpy(&sendName, destination.get(), destination.getSize());
    sendNameSize = destination.getSize();
}

bool UDPSocket::connectForSending()
{
    // A socket that only sends is connected to where it sends, so the system keeps the route
    // instead of looking it up for every datagram. One bound to listen is not: connected, it
    // would take datagrams from that peer only.
    // A refused connect is not tried again for the same destination.
    if (firstBind && !connectTried)
    {
        connected = connect(socketHandle, &sendName.any, sendNameSize) == 0;
        if (!connected)
        {
            // Still tied to the last destination otherwise; named sends must not meet that tie.
            sockaddr unspecified{};
            unspecified.sa_family = AF_UNSPEC;
            connect(socketHandle, &unspecified, sizeof(unspecified));
        }
        connectTried = true;
    }
    return firstBind && connected;
}

bool UDPSocket::setMulticastSending(int hops, const std::string& interfaceName)
{
    if (hops < 0 || hops > 255)
        return false;
    unsigned index = 0;
    if (!interfaceName.empty() && (index = if_nametoindex(interfaceName.c_str())) == 0)
        return false;
    multicastHops = hops;
    multicastInterfaceIndex = index;
    // Set up again at the next send.
    preparedFor = SocketAddress();
    return true;
}

void UDPSocket::reportRefusals()
{
    refusalsReported = true;
    if (socketHandle < 0)
        return;
    const int on = 1;
#if defined(IP_RECVERR)
    // Also on an IPv6 socket, for the IPv4 destinations it reaches mapped.
    setsockopt(socketHandle, IPPROTO_IP, IP_RECVERR, &on, sizeof(on));
#endif
#if defined(IPV6_RECVERR)
    if (socketFamily == AF_INET6)
        setsockopt(socketHandle, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof(on));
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

    return sendDataTo(data, length, SocketAddress::fromIPv4(resolvedAddress), false);
}

int UDPSocket::sendData(const char* data, int length, const SocketAddress& destination)
{
    return sendDataTo(data, length, destination, true);
}

int UDPSocket::sendDataTo(const char* data, int length, const SocketAddress& destination, bool allowBroadcast)
{
    if (socketHandle < 0 || length < 0 || (data == nullptr && length > 0))
        return -1;
    if (!prepareDestination(destination.withPort(port), allowBroadcast))
        return -1;
    ssize_t sent;
    do
        sent = sendto(socketHandle, data, static_cast<size_t>(length), 0, &sendName.any, sendNameSize);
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
