/*
 * Puts ScriptObject's static checks before Phonon's own handling of meta-calls and events.
 */
#include "soundmediaobject.h"

#include "scripting/scriptobject.h"

#include <QEvent>

SoundMediaObject::SoundMediaObject(QObject* parent) : Phonon::MediaObject(parent) {}

SoundMediaObject::~SoundMediaObject() = default;

int SoundMediaObject::qt_metacall(QMetaObject::Call call, int id, void** arguments)
{
    // After true the call is done with, and -1 tells subclasses that no index is left.
    if (ScriptObject::metacall(this, call, id, arguments))
        return -1;
    return Phonon::MediaObject::qt_metacall(call, id, arguments);
}

bool SoundMediaObject::event(QEvent* event)
{
    // Returning true here keeps the deferred deletion from reaching QObject, which would delete
    // the object.
    if (ScriptObject::refuseDeletion(this, event))
        return true;
    return Phonon::MediaObject::event(event);
}
