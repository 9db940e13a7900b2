#pragma once

// A plain TCP client for the tests of TCP listen boxes, as a peer that misbehaves would write,
// and the two framings written by hand.
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace bay_test
{
    /** A plain blocking TCP client on 127.0.0.1, closed when it goes. */
    class RawClient
    {
    public:
        explicit RawClient (std::uint16_t port)
        {
            handle = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons (port);
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            connected = handle >= 0 && connect (handle, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
            socklen_t length = sizeof (address);
            if (connected && getsockname (handle, reinterpret_cast<sockaddr*> (&address), &length) == 0)
                ownPort = ntohs (address.sin_port);
        }
        ~RawClient() { if (handle >= 0) close (handle); }
        RawClient (const RawClient&) = delete;
        RawClient& operator= (const RawClient&) = delete;

        bool isConnected() const { return connected; }
        /** Its own port: what a listen box gives as the sender of its frames. */
        std::uint16_t port() const { return ownPort; }

        /** Ends a write under way in another thread. */
        void stopSending() const { shutdown (handle, SHUT_WR); }

        bool write (const std::string& bytes) const
        {
            size_t done = 0;
            while (done < bytes.size())
            {
                const auto n = ::send (handle, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    return false;
                done += static_cast<size_t> (n);
            }
            return true;
        }

        /** Whether everything written has been taken by the other end's system. */
        bool allTaken() const
        {
            int unacknowledged = -1;
            return ioctl (handle, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
        }

        /** Whether the other end closed the connection within timeoutMs. */
        bool seesClose (int timeoutMs) const
        {
            pollfd ready { handle, POLLIN, 0 };
            if (poll (&ready, 1, timeoutMs) <= 0)
                return false;
            char byte = 0;
            return recv (handle, &byte, 1, MSG_DONTWAIT) == 0;
        }

    private:
        int handle = -1;
        bool connected = false;
        std::uint16_t ownPort = 0;
    };

    inline std::string sizePrefixed (const std::string& packet)
    {
        const auto length = htonl (static_cast<std::uint32_t> (packet.size()));
        std::string framed (reinterpret_cast<const char*> (&length), 4);
        return framed + packet;
    }

    inline std::string slipFramed (const std::string& packet)
    {
        std::string framed = "\xC0";
        for (const char c : packet)
            framed += c == '\xC0' ? std::string ("\xDB\xDC") : c == '\xDB' ? std::string ("\xDB\xDD") : std::string (1, c);
        return framed + "\xC0";
    }
}
