#include "soundmediaobject.h"

#include "scripting/scriptobject.h"

#include <QChildEvent>

// The backend's objects made by Phonon's constructor came before this class's
// own childEvent() could see them.
SoundMediaObject::SoundMediaObject(QObject* parent) : Phonon::MediaObject(parent)
{
    for (QObject* child : children())
        child->setParent(nullptr);
}

SoundMediaObject::~SoundMediaObject() = default;

int SoundMediaObject::qt_metacall(QMetaObject::Call call, int id, void** arguments)
{
    if (ScriptObject::metacall(this, call, id, arguments))
        return -1;
    return Phonon::MediaObject::qt_metacall(call, id, arguments);
}

bool SoundMediaObject::event(QEvent* event)
{
    if (ScriptObject::refuseDeletion(this, event))
        return true;
    return Phonon::MediaObject::event(event);
}

// Qt adds the child to the list before telling, and is done with the list when
// the event returns: the child may leave it here, even while it is still being
// constructed (only its QObject part is touched).
void SoundMediaObject::childEvent(QChildEvent* event)
{
    if (event->added() && event->child()->parent() == this)
        event->child()->setParent(nullptr);
    Phonon::MediaObject::childEvent(event);
}
