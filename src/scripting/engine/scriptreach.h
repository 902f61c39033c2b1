#pragma once

#include <QList>
#include <QString>

#include <functional>

class QObject;

/// What scripts reach below an object they hold: its children as its
/// properties by name, and findChild() / findChildren(). The library gives
/// these to scripts itself, on every engine, rather than the engine's own,
/// so that they hand out only what the library vouches for: nothing below an
/// object that is Sealed (the sound backend's media object and output, below
/// which Phonon keeps its own objects: they neither refuse deletion nor a
/// scripted destroyed(), and what they are is Phonon's business).
///
/// The objects stay where their owners put them; scripts just do not get them.
///
/// Never instantiated: all operations are static, and work on the thread the
/// objects live on.
class ScriptReach {
public:
    /// The mark of a QObject below which scripts get nothing. Stated by a class
    /// deriving from it besides QObject.
    class Sealed {
    public:
        virtual ~Sealed();
    };

    /// Whether scripts may get `object` at all: not when an ancestor is Sealed.
    static bool vouchedFor(const QObject* object);

    /// The direct child of `parent` named `name` that scripts reach as
    /// `parent[name]`: the first of that name in child order; null when there
    /// is none, `name` is empty, or `parent` is Sealed.
    static QObject* child(const QObject* parent, const QString& name);

    /// As QObject::findChild(name) (every descendant, direct children first,
    /// then below each in turn; an empty name matches every object), without
    /// what lies below a Sealed object.
    static QObject* findChild(const QObject* parent, const QString& name);
    /// As QObject::findChildren() (every descendant, depth first, in child
    /// order) of those whose name `matches` says, without what lies below a
    /// Sealed object.
    static QList<QObject*> findChildren(const QObject* parent,
                                        const std::function<bool(const QString&)>& matches);

private:
    ScriptReach() = delete;
};
