#include "scripting/qtscript/scriptpublisher.h"

#include "elementkind.h"
#include "osgscene.h"
#include "scripting/qtscript/scriptglobals.h"

namespace {

// Wrapping an object, the script engine looks up the meta-type "Class*" of each
// class in its hierarchy, most derived first, for a default prototype. A name
// that was never registered is normalized and searched for again, which made
// this lookup most of the cost of publishing a large scene. Registered, the
// names of the element classes (the vocabulary's) are found at once, and the
// globals name one default prototype for them all.
const QVector<int>& elementTypes()
{
    static const QVector<int> types = [] {
        QVector<int> registered;
        for (const ElementKind& kind : ElementKind::all()) {
            if (kind.metaType)
                registered.append(kind.metaType());
        }
        return registered;
    }();
    return types;
}

}  // namespace

ScriptPublisher::ScriptPublisher(OSGScene& scene) : globals(ScriptGlobals::install(scene))
{
    globals->setElementTypes(elementTypes());
}

void ScriptPublisher::publishElements()
{
    globals->publishElements();
}
