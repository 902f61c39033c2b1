/*
 * Walks QObject trees for scripts and stops at objects marked Sealed. The recursive searches test
 * the object they start from, so a Sealed object can itself be found while nothing below it is.
 * vouchedFor() answers the same question from the other end, by climbing the parents.
 */
#include "scripting/engine/scriptreach.h"

#include <QObject>

ScriptReach::Sealed::~Sealed() = default;

namespace {

bool sealed(const QObject* object)
{
    // A cross-cast: Sealed is no QObject, so the mark is found through the object's dynamic type.
    return dynamic_cast<const ScriptReach::Sealed*>(object) != nullptr;
}

void collect(const QObject* parent, const std::function<bool(const QString&)>& matches,
             QList<QObject*>* found)
{
    if (sealed(parent))
        return;
    for (QObject* child : parent->children()) {
        if (matches(child->objectName()))
            found->append(child);
        collect(child, matches, found);
    }
}

}  // namespace

bool ScriptReach::vouchedFor(const QObject* object)
{
    if (!object)
        return true;
    // The climb starts at the parent, so a Sealed object is itself vouched for.
    for (const QObject* above = object->parent(); above; above = above->parent()) {
        if (sealed(above))
            return false;
    }
    return true;
}

QObject* ScriptReach::child(const QObject* parent, const QString& name)
{
    if (!parent || name.isEmpty() || sealed(parent))
        return nullptr;
    for (QObject* child : parent->children()) {
        if (child->objectName() == name)
            return child;
    }
    return nullptr;
}

QObject* ScriptReach::findChild(const QObject* parent, const QString& name)
{
    if (!parent || sealed(parent))
        return nullptr;
    const QObjectList& children = parent->children();
    for (QObject* child : children) {
        if (name.isEmpty() || child->objectName() == name)
            return child;
    }
    // Runs after the direct children were compared, so a direct child wins over an earlier
    // sibling's descendant.
    for (QObject* child : children) {
        if (QObject* found = findChild(child, name))
            return found;
    }
    return nullptr;
}

QList<QObject*> ScriptReach::findChildren(const QObject* parent,
                                          const std::function<bool(const QString&)>& matches)
{
    QList<QObject*> found;
    if (parent)
        collect(parent, matches, &found);
    return found;
}
