#include "scripting/scriptobject.h"

#include "scenelog.h"
#include "scripting/engine/scriptbounds.h"

#include <QEvent>

namespace {

bool isDestroyedSignal(int index)
{
    static const int withObject = QObject::staticMetaObject.indexOfSignal("destroyed(QObject*)");
    static const int withoutArguments = QObject::staticMetaObject.indexOfSignal("destroyed()");
    return index == withObject || index == withoutArguments;
}

}  // namespace

ScriptObject::ScriptObject(QObject* parent) : QObject(parent) {}

ScriptObject::~ScriptObject() = default;

// The index reaches this class unchanged from the most derived meta-object: each
// class below passes it on first and takes its own share afterwards, so QObject's
// own methods have their own indices here. Qt itself emits destroyed() from
// ~QObject directly, never through this call.
int ScriptObject::qt_metacall(QMetaObject::Call call, int id, void** arguments)
{
    if (metacall(this, call, id, arguments))
        return -1;
    return QObject::qt_metacall(call, id, arguments);
}

bool ScriptObject::metacall(QObject* object, QMetaObject::Call call, int id, void** arguments)
{
    if (call != QMetaObject::InvokeMetaMethod || id < 0)
        return false;
    if (isDestroyedSignal(id)) {
        if (veltraneScene().isWarningEnabled())
            qCWarning(veltraneScene).noquote()
                << QStringLiteral("\"%1\" (%2): a script emitted destroyed(); refused")
                       .arg(object->objectName(), QLatin1String(object->metaObject()->className()));
        return true;
    }
    // The call is made here rather than by the class that declares the method,
    // so that its nesting can be counted around it: scripts reach this way every
    // signal and slot, and a signal connected to itself through script
    // connections comes back here once per round. The class's static meta-call
    // is what its moc code would call with the same relative index.
    const QMetaObject* owner = object->metaObject();
    if (id >= owner->methodCount())
        return false;
    while (owner->methodOffset() > id)
        owner = owner->superClass();
    if (!owner->d.static_metacall)
        return false;
    const ScriptBounds::Call nested(object, id);
    if (nested.allowed())
        owner->d.static_metacall(object, call, id - owner->methodOffset(), arguments);
    return true;
}

bool ScriptObject::refuseDeletion(QObject* object, QEvent* event)
{
    if (event->type() != QEvent::DeferredDelete)
        return false;
    if (veltraneScene().isWarningEnabled()) {
        const QObject* owner = object->parent();
        qCWarning(veltraneScene).noquote()
            << QStringLiteral("\"%1\" (%2) belongs to \"%3\" and goes only with it; deleteLater() is refused")
                   .arg(object->objectName(), QLatin1String(object->metaObject()->className()),
                        owner ? owner->objectName() : QString());
    }
    return true;
}
