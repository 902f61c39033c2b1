/*
 * A Phonon output in the music category that passes meta-calls and events through ScriptObject's
 * static checks before Phonon sees them.
 */
#include "soundaudiooutput.h"

#include "scripting/scriptobject.h"

#include <QEvent>

SoundAudioOutput::SoundAudioOutput(QObject* parent) : Phonon::AudioOutput(Phonon::MusicCategory, parent) {}

SoundAudioOutput::~SoundAudioOutput() = default;

int SoundAudioOutput::qt_metacall(QMetaObject::Call call, int id, void** arguments)
{
    // True means refused or already made; passing it on would run it twice.
    if (ScriptObject::metacall(this, call, id, arguments))
        return -1;
    return Phonon::AudioOutput::qt_metacall(call, id, arguments);
}

bool SoundAudioOutput::event(QEvent* event)
{
    if (ScriptObject::refuseDeletion(this, event))
        return true;
    return Phonon::AudioOutput::event(event);
}
