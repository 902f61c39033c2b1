#include "scriptpublisher.h"

#include "elementkind.h"
#include "osgscene.h"
#include "scriptglobals.h"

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

ScriptPublisher::ScriptPublisher(OSGScene& scene) : globals(ScriptGlobals::install(scene))
{
    registerElementTypes();
}

void ScriptPublisher::publishElements()
{
    globals->publishElements();
}
