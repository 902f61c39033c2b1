#include "scriptpublisher.h"

#include "elementkind.h"
#include "osgelement.h"

#include <QScriptEngine>

namespace {

// Wrapping an object, the script engine looks up the meta-type "Class*" of each
// class in its hierarchy, most derived first, for a default prototype. A name
// that was never registered is normalized and searched for again, which made
// this lookup most of the cost of publishing a large scene. Registered, the
// names of the element classes are found at once.
void registerElementTypes()
{
    static const bool registered = [] {
        for (const ElementKind& kind : ElementKind::all()) {
            if (kind.metaType)
                kind.metaType();
        }
        return true;
    }();
    Q_UNUSED(registered);
}

}  // namespace

ScriptPublisher::ScriptPublisher(QScriptEngine& engine) : engine(engine), global(engine.globalObject())
{
    registerElementTypes();
}

void ScriptPublisher::publish(OSGElement* element)
{
    const QScriptValue wrapper = engine.newQObject(element, QScriptEngine::QtOwnership);
    global.setProperty(element->objectName(), wrapper);
    if (prototypesSet)
        return;
    // The search still ends at a class without a prototype of its own: four or
    // five lookups per element, most of a wrapper's cost. Naming the prototype
    // the first wrapper got (the engine's own QObject prototype: no element
    // class has another) as the default of every element class ends it at the
    // first class, with the same result.
    prototypesSet = true;
    const QScriptValue prototype = wrapper.prototype();
    for (const ElementKind& kind : ElementKind::all()) {
        if (kind.metaType)
            engine.setDefaultPrototype(kind.metaType(), prototype);
    }
}
