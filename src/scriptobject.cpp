#include "scriptobject.h"

#include "scenelog.h"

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
    if (call == QMetaObject::InvokeMetaMethod && isDestroyedSignal(id)) {
        if (veltraneScene().isWarningEnabled())
            qCWarning(veltraneScene).noquote()
                << QStringLiteral("\"%1\" (%2): a script emitted destroyed(); refused")
                       .arg(objectName(), QLatin1String(metaObject()->className()));
        return -1;
    }
    return QObject::qt_metacall(call, id, arguments);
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
