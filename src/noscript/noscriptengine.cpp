// The Qt 6 build's stand-in for the script engine, until its own engine comes
// in: the Qt 6 build leaves out the files of src/scripting that use QtScript
// (src/CMakeLists.txt), and this file gives what the rest of the library calls
// of them. No script runs, so no call comes from a script: the objects that
// scripts would reach keep their rules against deletion and destroyed(), and
// the slots' reports to script authors have nothing to report.
#include "scenelog.h"
#include "scripting/scriptcall.h"
#include "scripting/scriptobject.h"

#include <QEvent>

ScriptObject::ScriptObject(QObject* parent) : QObject(parent) {}

ScriptObject::~ScriptObject() = default;

int ScriptObject::qt_metacall(QMetaObject::Call call, int id, void** arguments)
{
    if (metacall(this, call, id, arguments))
        return -1;
    return QObject::qt_metacall(call, id, arguments);
}

bool ScriptObject::metacall(QObject* object, QMetaObject::Call call, int id, void**)
{
    static const int withObject = QObject::staticMetaObject.indexOfSignal("destroyed(QObject*)");
    static const int withoutArguments = QObject::staticMetaObject.indexOfSignal("destroyed()");
    if (call != QMetaObject::InvokeMetaMethod || (id != withObject && id != withoutArguments))
        return false;
    qCWarning(veltraneScene).noquote() << QStringLiteral("\"%1\" (%2): destroyed() was emitted; refused")
                                              .arg(object->objectName(),
                                                   QLatin1String(object->metaObject()->className()));
    return true;
}

bool ScriptObject::refuseDeletion(QObject* object, QEvent* event)
{
    if (event->type() != QEvent::DeferredDelete)
        return false;
    const QObject* owner = object->parent();
    qCWarning(veltraneScene).noquote()
        << QStringLiteral("\"%1\" (%2) belongs to \"%3\" and goes only with it; deleteLater() is refused")
               .arg(object->objectName(), QLatin1String(object->metaObject()->className()),
                    owner ? owner->objectName() : QString());
    return true;
}

bool ScriptCall::fromScript()
{
    return false;
}

int ScriptCall::argumentCount()
{
    return 0;
}

QString ScriptCall::argumentKind(int)
{
    return QString();
}

void ScriptCall::refuse(const QObject*, const char*, const QString&) {}

QString ScriptCall::oneOf(const QString& given, const QStringList& words)
{
    return words.join(QStringLiteral(", ")) + SceneLog::didYouMean(given, words);
}

QString ScriptCall::path(const QObject* receiver)
{
    return receiver ? receiver->objectName() : QString();
}
