/*
 * Keeps one process-wide recursive mutex, made on first use, for Lock.
 */
#include "platform/mediabackend.h"

QRecursiveMutex& MediaBackend::mutex()
{
    static QRecursiveMutex lock;
    return lock;
}

MediaBackend::Lock::Lock()
{
    mutex().lock();
}

MediaBackend::Lock::~Lock()
{
    mutex().unlock();
}
