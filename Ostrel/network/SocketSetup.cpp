#include "network/SocketSetup.h"

#include <atomic>

namespace
{
std::atomic<int> startCount{0};
}

SocketSetup& SocketSetup::getInstance()
{
    // A function-local static is created exactly once, even when two threads race to it.
    static SocketSetup instance;
    return instance;
}

int SocketSetup::getStartCount()
{
    return startCount.load();
}

SocketSetup::SocketSetup()
{
    ++startCount;
}
