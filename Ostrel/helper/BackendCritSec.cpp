/*
 * Forwards each request for a critical section to one registered creator, held in a plain
 * unsynchronised pointer.
 */
#include "helper/BackendCritSec.h"

namespace
{
BackendCritSec::Creator* critSecCreator = nullptr;
}

void BackendCritSec::addCreator(Creator* creator)
{
    critSecCreator = creator;
}

std::shared_ptr<BackendCritSec> BackendCritSec::create()
{
    return critSecCreator ? critSecCreator->createCriticalSection() : std::shared_ptr<BackendCritSec>();
}
