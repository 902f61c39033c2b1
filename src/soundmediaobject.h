#pragma once

#include "scripting/engine/scriptreach.h"

#include <phonon/MediaObject>

class QEvent;

/// The Phonon media object of an AudioPlayer: a Phonon::MediaObject in every
/// respect that hosts and scripts see (its meta-object is Phonon's: the class
/// declares no Q_OBJECT), guarded as the library's own objects are against
/// what scripts reach (ScriptObject): a scripted destroyed() and deleteLater()
/// are refused, and the meta-calls scripts make on it nest only so deep.
///
/// Phonon makes the sound backend's own objects as Qt children of the media object,
/// and deletes them itself with it. They stay where Phonon puts them; scripts
/// do not get them: the class is ScriptReach::Sealed, and the library's ways
/// to what is below an object (children as properties, findChild(),
/// findChildren()) hand out nothing below it. Those objects neither refuse
/// deletion nor a scripted destroyed(), which frees what the script engine
/// keeps for any object it names.
///
/// Ownership: a Qt child of its player, which deletes it.
class SoundMediaObject : public Phonon::MediaObject, public ScriptReach::Sealed {
public:
    explicit SoundMediaObject(QObject* parent);
    ~SoundMediaObject() override;

    int qt_metacall(QMetaObject::Call call, int id, void** arguments) override;

protected:
    bool event(QEvent* event) override;
};
