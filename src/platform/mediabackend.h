#pragma once

#include <QRecursiveMutex>

/// The one lock around the library's use of Phonon.
///
/// Phonon keeps process-wide state that it does not guard: its factory files
/// every media object and output in one list as it is made, and takes it out
/// again when it goes, and the backend keeps lists of its own. Two scenes
/// loaded on two threads at once make and delete their players at the same
/// time, and the lists break (a crash in Phonon::Factory::registerFrontendObject
/// in about one run in three of eight threads). Every call by the library that
/// makes, deletes, starts or stops a Phonon object holds this lock.
///
/// Recursive: a call under the lock may emit a signal whose slot plays or
/// stops another player on the same thread. Never instantiated: use Lock.
class MediaBackend {
public:
    /// Holds the lock for its lifetime.
    class Lock {
    public:
        Lock();
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
    };

private:
    MediaBackend() = delete;
    static QRecursiveMutex& mutex();
};
