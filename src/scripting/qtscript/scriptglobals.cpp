#include "scripting/qtscript/scriptglobals.h"

#include "osgelement.h"
#include "osgscene.h"
#include "scripting/qtscript/qtscriptengine.h"

#include <QObject>
#include <QScriptClassPropertyIterator>
#include <QScriptEngine>
#include <QScriptValueIterator>

namespace {

// The id queryProperty() hands out for a global that does not exist yet.
constexpr uint newGlobal = ~0u;

// Deletes the globals when the engine's QObject part goes: after the engine
// itself, so that nothing of the engine still uses them.
class GlobalsOwner : public QObject {
public:
    GlobalsOwner(ScriptGlobals* globals, QScriptEngine* engine) : QObject(engine), globals(globals) {}
    ~GlobalsOwner() override { delete globals; }
    ScriptGlobals* const globals;  // owned
};

}  // namespace

/// Lists the live globals in the order they were made.
class ScriptGlobalsIterator : public QScriptClassPropertyIterator {
public:
    ScriptGlobalsIterator(const QScriptValue& object, ScriptGlobals& globals)
        : QScriptClassPropertyIterator(object), globals(globals)
    {
    }

    bool hasNext() const override { return following(at) >= 0; }
    void next() override { at = following(at); }
    bool hasPrevious() const override { return preceding(at) >= 0; }
    void previous() override { at = preceding(at); }
    void toFront() override { at = -1; }
    void toBack() override { at = globals.entries.size(); }
    QScriptString name() const override { return object().engine()->toStringHandle(globals.entries.at(at).name); }
    uint id() const override { return uint(at); }
    QScriptValue::PropertyFlags flags() const override { return QScriptValue::PropertyFlags(); }

private:
    int following(int from) const
    {
        for (int i = from + 1; i < globals.entries.size(); ++i) {
            if (globals.entries.at(i).live)
                return i;
        }
        return -1;
    }
    int preceding(int from) const
    {
        for (int i = std::min(from, int(globals.entries.size())) - 1; i >= 0; --i) {
            if (globals.entries.at(i).live)
                return i;
        }
        return -1;
    }

    ScriptGlobals& globals;
    int at = -1;
};

ScriptGlobals::ScriptGlobals(OSGScene& scene) : QScriptClass(&scene.engine), scene(scene) {}

ScriptGlobals* ScriptGlobals::of(QScriptEngine& engine)
{
    return dynamic_cast<ScriptGlobals*>(engine.globalObject().scriptClass());
}

// The engine's globals move over into the new object's own storage, in their
// order and with their flags: the engine lists its own storage first, so they
// stay ahead of everything published and made later, as they are now.
ScriptGlobals* ScriptGlobals::install(OSGScene& scene)
{
    QScriptEngine& engine = scene.engine;
    if (ScriptGlobals* installed = of(engine))
        return installed;
    auto* globals = new ScriptGlobals(scene);
    auto* owner = new GlobalsOwner(globals, &engine);
    // Connected to the owner, so that the globals hear nothing once they go.
    QObject::connect(&scene, &OSGScene::elementLeaving, owner,
                     [globals](int index, OSGElement* element) { globals->elementLeaving(index, element); });
    QScriptValue object = engine.newObject(globals);
    QScriptValueIterator it(engine.globalObject());
    while (it.hasNext()) {
        it.next();
        globals->ownStorage.insert(it.name());
        object.setProperty(it.scriptName(), it.value(), it.flags());
    }
    engine.setGlobalObject(object);
    return globals;
}

void ScriptGlobals::setElementTypes(const QVector<int>& types)
{
    elementTypes = types;
}

void ScriptGlobals::publishElements()
{
    const QVector<OSGElement*>& registry = scene.elements;
    entryOfElement.fill(-1, registry.size());
    entries.reserve(entries.size() + registry.size());
    byName.reserve(byName.size() + registry.size());
    QScriptValue global;
    for (int i = 0; i < registry.size(); ++i) {
        const OSGElement* element = registry.at(i);
        if (!element)
            continue;
        const QString name = element->objectName();
        // A built-in (Math, print) keeps its place and flags and takes the
        // wrapper as its value; __proto__ is no plain property at all. Both
        // are the engine's business, now.
        if (ownStorage.contains(name) || name == QLatin1String("__proto__")) {
            if (!global.isValid())
                global = engine()->globalObject();
            global.setProperty(name, wrapper(i));
        } else {
            add(name, QScriptValue(), i);
        }
    }
}

void ScriptGlobals::elementLeaving(int index, OSGElement* element)
{
    const int at = entryOfElement.value(index, -1);
    if (at < 0)
        return;
    entryOfElement[index] = -1;
    entries[at].element = -1;
    entries[at].value = QtScriptEngine::of(*engine())->wrap(element);
}

int ScriptGlobals::find(const QScriptString& name)
{
    const auto known = resolved.constFind(name);
    if (known != resolved.constEnd())
        return known.value();
    const auto at = byName.constFind(name.toString());
    if (at == byName.constEnd())
        return -1;
    resolved.insert(name, at.value());
    return at.value();
}

// As the engine sets a global: one that exists keeps its place, a new one
// comes last. Globals here have no flags: what is made with flags stays in the
// object's own storage.
void ScriptGlobals::add(const QString& name, const QScriptValue& value, int element)
{
    const auto at = byName.constFind(name);
    if (at != byName.constEnd()) {
        Entry& entry = entries[at.value()];
        if (entry.element >= 0)
            entryOfElement[entry.element] = -1;
        entry.value = value;
        entry.element = element;
        if (element >= 0)
            entryOfElement[element] = at.value();
        return;
    }
    const int index = entries.size();
    byName.insert(name, index);
    Entry entry;
    entry.name = name;
    entry.value = value;
    entry.element = element;
    entries.append(entry);
    if (element >= 0)
        entryOfElement[element] = index;
}

// The wrapper the engine would have made when the element was published. One
// of an element that is gone since is the wrapper of a deleted object, which
// is what the engine's wrapper became when the element went.
QScriptValue ScriptGlobals::wrapper(int index)
{
    QScriptEngine& engine = *this->engine();
    OSGElement* element = scene.elements.value(index);
    if (!element) {
        QObject gone;
        return engine.newQObject(&gone, QScriptEngine::QtOwnership);
    }
    // Scripts can rename what they reach.
    scene.watchRenames(element);
    const QScriptValue wrapper = QtScriptEngine::of(engine)->wrap(element);
    if (!elementPrototypesSet) {
        // Wrapping an object, the engine looks for a default prototype by the
        // meta-type "Class*" of each class from the most derived one up, and
        // stops at a class that has one. No element class has one of its own,
        // so the search ends at QObject, four or five lookups per wrapper.
        // Naming that same prototype (the first wrapper's) as the default of
        // every element class ends it at the first class, with the same result.
        // The wrapper's own prototype is its child access; the one above it
        // is the engine's.
        elementPrototypesSet = true;
        const QScriptValue prototype = wrapper.prototype().prototype();
        for (int type : qAsConst(elementTypes))
            engine.setDefaultPrototype(type, prototype);
    }
    return wrapper;
}

QScriptClass::QueryFlags ScriptGlobals::queryProperty(const QScriptValue& object, const QScriptString& name,
                                                      QueryFlags flags, uint* id)
{
    const int at = find(name);
    if (at >= 0) {
        *id = uint(at);
        return flags & (HandlesReadAccess | HandlesWriteAccess);
    }
    if (!(flags & HandlesWriteAccess))
        return QueryFlags();
    // A global to be made (or deleted without existing). The engine's own
    // storage keeps what it holds, an accessor up the prototype chain takes an
    // assignment instead, and __proto__ is the engine's; everything else comes
    // here, last.
    if (name.toString() == QLatin1String("__proto__"))
        return QueryFlags();
    const QScriptValue::PropertyFlags own = object.propertyFlags(name, QScriptValue::ResolveLocal);
    if (own != 0 || object.property(name, QScriptValue::ResolveLocal).isValid())
        return QueryFlags();
    if (object.prototype().propertyFlags(name) & (QScriptValue::PropertyGetter | QScriptValue::PropertySetter))
        return QueryFlags();
    *id = newGlobal;
    return HandlesWriteAccess;
}

QScriptValue ScriptGlobals::property(const QScriptValue&, const QScriptString&, uint id)
{
    Entry& entry = entries[int(id)];
    if (entry.element >= 0) {
        const int element = entry.element;
        entryOfElement[element] = -1;
        entry.element = -1;
        const QScriptValue made = wrapper(element);
        entries[int(id)].value = made;
        return made;
    }
    return entry.value;
}

// The engine deletes a global by setting it to an invalid value.
void ScriptGlobals::setProperty(QScriptValue& object, const QScriptString& name, uint id, const QScriptValue& value)
{
    if (id == newGlobal) {
        if (!value.isValid())
            return;
        add(name.toString(), value, -1);
        return;
    }
    Entry& entry = entries[int(id)];
    if (!value.isValid()) {
        if (entry.element >= 0)
            entryOfElement[entry.element] = -1;
        entry.live = false;
        entry.value = QScriptValue();
        entry.element = -1;
        byName.remove(entry.name);
        resolved.remove(name);
        // An accessor or a flagged property of the same name in the object's
        // own storage replaced this global for scripts; it goes with it.
        const QScriptValue::PropertyFlags own = object.propertyFlags(name, QScriptValue::ResolveLocal);
        if (own != 0 || object.property(name, QScriptValue::ResolveLocal).isValid())
            object.setProperty(name, QScriptValue());
        return;
    }
    if (entry.element >= 0)
        entryOfElement[entry.element] = -1;
    entry.element = -1;
    entry.value = value;
}

QScriptValue::PropertyFlags ScriptGlobals::propertyFlags(const QScriptValue&, const QScriptString&, uint)
{
    return QScriptValue::PropertyFlags();
}

QScriptClassPropertyIterator* ScriptGlobals::newIterator(const QScriptValue& object)
{
    return new ScriptGlobalsIterator(object, *this);
}

QString ScriptGlobals::name() const
{
    return QString();
}
