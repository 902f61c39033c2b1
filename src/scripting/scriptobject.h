#pragma once

#include <QObject>

class QEvent;

/// The base of the library's objects that scripts reach: the elements, their
/// triggers, sound players, textures and animation managers. A script reaches
/// every public slot and signal of such an object and of every object below it
/// (through findChildren()), and two of QObject's own would let it break what
/// the library holds:
///
/// - QObject's destroyed() signal, which a script can call like a function.
///   The script engine takes it for the end of the object it names and frees
///   what it keeps for it, which then crashes the engine (at once for the null
///   object a call without arguments names, or when the object really goes).
///   Emitted through the meta-object, it is refused for every ScriptObject.
/// - deleteLater(). A whole element may go (the scene forgets it, and it takes
///   what it made along), but what an element made is held by plain pointers
///   and by OpenSceneGraph callback chains. Those classes refuse their deferred
///   deletion in event() through refuseDeletion(); they go only with their owner.
///
/// Besides, a script may connect a signal to itself, or signals in a ring: the
/// first emission then recurses until the stack overflows. The calls scripts
/// make on these objects come through qt_metacall(), which bounds their nesting.
///
/// Declared without Q_OBJECT on purpose: the subclasses' meta-objects stay those
/// of QObject's direct descendants, and their moc code calls the qt_metacall()
/// of this class on its way to QObject's.
class ScriptObject : public QObject {
public:
    explicit ScriptObject(QObject* parent = nullptr);
    ~ScriptObject() override;

    /// Runs meta-calls as QObject and the subclasses' moc code do, except an
    /// invocation of destroyed(), and except an invocation nested deeper than
    /// ScriptBounds::maxCallDepth others on this thread (a signal connected to
    /// itself, directly or through other signals, comes back here once per
    /// round), or past the calls one chain may make (connections that fan
    /// out): refused, the chain stopped and reported (ScriptBounds::Call).
    int qt_metacall(QMetaObject::Call call, int id, void** arguments) override;

    /// The meta-call rules above for `object`, which may be of a class that
    /// cannot derive from this one (the sound backend's objects of a player):
    /// true when the call was refused or made here, false when the caller is to
    /// pass it on to its base class's qt_metacall().
    static bool metacall(QObject* object, QMetaObject::Call call, int id, void** arguments);

    /// True when `event` is the deferred deletion of `object`, which the caller
    /// then refuses by returning true from its event() without passing the event
    /// on. A refusal is a finding for scene authors.
    static bool refuseDeletion(QObject* object, QEvent* event);
};
