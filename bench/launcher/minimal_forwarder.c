/* The least a forwarder can do: take what has come in with one recvmmsg (waiting for the first
   datagram only), send it on with one sendmmsg, repeat. bench_launcher runs it as a process beside
   the headless launcher, as the floor for its latency and processor time per datagram.

   minimal_forwarder LISTEN_PORT DESTINATION_PORT: listens on every interface, as the launcher
   does, and sends to 127.0.0.1:DESTINATION_PORT until it is killed. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

enum
{
    batch = 32,          /* as many as the launcher takes in one burst */
    bufferBytes = 65536  /* any whole datagram */
};

static char buffers[batch][bufferBytes];

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf (stderr, "usage: minimal_forwarder LISTEN_PORT DESTINATION_PORT\n");
        return 2;
    }
    const int listenPort = atoi (argv[1]);
    const int destinationPort = atoi (argv[2]);

    const int in = socket (AF_INET, SOCK_DGRAM, 0);
    /* The queue the launcher asks for on its listen ports, so both meet a burst alike. */
    const int queueBytes = 4 << 20;
    setsockopt (in, SOL_SOCKET, SO_RCVBUF, &queueBytes, sizeof (queueBytes));
    struct sockaddr_in local;
    memset (&local, 0, sizeof (local));
    local.sin_family = AF_INET;
    local.sin_port = htons ((unsigned short) listenPort);
    local.sin_addr.s_addr = htonl (INADDR_ANY);
    if (bind (in, (const struct sockaddr*) &local, sizeof (local)) != 0)
    {
        fprintf (stderr, "minimal_forwarder: cannot listen on port %d: %s\n", listenPort, strerror (errno));
        return 1;
    }

    const int out = socket (AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in destination;
    memset (&destination, 0, sizeof (destination));
    destination.sin_family = AF_INET;
    destination.sin_port = htons ((unsigned short) destinationPort);
    destination.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    connect (out, (const struct sockaddr*) &destination, sizeof (destination));

    struct iovec inPieces[batch], outPieces[batch];
    struct mmsghdr incoming[batch], outgoing[batch];
    memset (incoming, 0, sizeof (incoming));
    memset (outgoing, 0, sizeof (outgoing));
    for (int i = 0; i < batch; ++i)
    {
        inPieces[i].iov_base = buffers[i];
        inPieces[i].iov_len = bufferBytes;
        incoming[i].msg_hdr.msg_iov = &inPieces[i];
        incoming[i].msg_hdr.msg_iovlen = 1;
        outPieces[i].iov_base = buffers[i];
        outgoing[i].msg_hdr.msg_iov = &outPieces[i];
        outgoing[i].msg_hdr.msg_iovlen = 1;
    }

    for (;;)
    {
        const int received = recvmmsg (in, incoming, batch, MSG_WAITFORONE, NULL);
        if (received < 0)
        {
            if (errno == EINTR)
                continue;
            return 1;
        }
        for (int i = 0; i < received; ++i)
            outPieces[i].iov_len = incoming[i].msg_len;
        /* A datagram the system refuses is skipped; the rest still go. */
        for (int next = 0; next < received;)
        {
            const int sent = sendmmsg (out, outgoing + next, (unsigned) (received - next), 0);
            next += sent > 0 ? sent : 1;
        }
    }
}
