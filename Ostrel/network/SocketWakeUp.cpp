/*
 * Wakes a polling thread through a non-blocking pipe: signal() writes one byte, which keeps the
 * read end readable until consume() drains it, so several signals before one consume() count as
 * one.
 */
#include "network/SocketWakeUp.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

SocketWakeUp::SocketWakeUp()
{
    int ends[2];
#if defined(__linux__)
    // On failure both ends stay -1, which makes signal() do nothing and consume() return false.
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
#else
    if (pipe(ends) != 0)
        return;
    for (int end : ends)
    {
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
        fcntl(end, F_SETFD, FD_CLOEXEC);
    }
#endif
    readEnd = ends[0];
    writeEnd = ends[1];
}

SocketWakeUp::~SocketWakeUp()
{
    if (readEnd >= 0)
        close(readEnd);
    if (writeEnd >= 0)
        close(writeEnd);
}

void SocketWakeUp::signal()
{
    if (writeEnd < 0)
        return;
    const char byte = 1;
    // A full pipe already means "signalled", so a failed write is fine.
    ssize_t written;
    do
        written = write(writeEnd, &byte, 1);
    while (written < 0 && errno == EINTR);
}

bool SocketWakeUp::consume()
{
    if (readEnd < 0)
        return false;
    bool signalled = false;
    char bytes[64];
    // Reads on until the empty pipe answers EAGAIN; a byte left behind would wake the next wait at
    // once.
    for (;;)
    {
        const ssize_t got = read(readEnd, bytes, sizeof(bytes));
        if (got > 0)
            signalled = true;
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return signalled;
}
