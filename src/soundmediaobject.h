#pragma once

#include <phonon/MediaObject>

class QChildEvent;
class QEvent;

/// The Phonon media object of an AudioPlayer: a Phonon::MediaObject in every
/// respect that hosts and scripts see (its meta-object is Phonon's: the class
/// declares no Q_OBJECT), guarded as the library's own objects are against
/// what scripts reach (ScriptObject): a scripted destroyed() and deleteLater()
/// are refused, and the meta-calls scripts make on it nest only so deep.
///
/// Phonon makes the sound backend's own objects as Qt children of the media
/// object, and deletes them itself with it. They are taken out of its children
/// as they come: scripts reach every Qt descendant of an element, and those
/// objects neither refuse deletion nor a scripted destroyed(), which frees
/// what the script engine keeps for any object it names. They stay on the
/// media object's thread. Children that anyone else gives it are not kept
/// either.
///
/// Ownership: a Qt child of its player, which deletes it.
class SoundMediaObject : public Phonon::MediaObject {
public:
    explicit SoundMediaObject(QObject* parent);
    ~SoundMediaObject() override;

    int qt_metacall(QMetaObject::Call call, int id, void** arguments) override;

protected:
    bool event(QEvent* event) override;
    void childEvent(QChildEvent* event) override;
};
