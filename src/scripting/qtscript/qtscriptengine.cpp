/*
 * Implements ScriptEngine on the scene's QScriptEngine. ScriptEngine::of() finds or makes the
 * instance, and install() fills the global object, replaces a few native functions and makes the
 * guard through which programs and timer callbacks run. The native functions are free functions
 * without a this of their own: what they need, be it the owner, the timers and guard or a replaced
 * function, travels in the callee's data. Objects reach scripts through wrap(), which puts a
 * ChildAccess proxy into their prototype chain, and results return to the host through toVariant()
 * or as text.
 */
#include "scripting/qtscript/qtscriptengine.h"

#include "osgelement.h"
#include "osgscene.h"
#include "scripting/engine/scriptbounds.h"
#include "scripting/engine/scriptreach.h"
#include "scripting/qtscript/scriptglobals.h"
#include "scripting/qtscript/scriptguard.h"
#include "scripting/qtscript/scriptpublisher.h"
#include "scripting/scriptcall.h"
#include "scripting/scriptconsole.h"
#include "scripting/scripttimers.h"

#include <QRegExp>
#include <QScriptClass>
#include <QScriptContext>
#include <QScriptEngine>
#include <QScriptValueIterator>

#include <algorithm>

namespace {

// The prototype between a wrapper and the QObject prototype that gives the
// wrapped object's children as properties, as ScriptReach vouches for them;
// its data is the wrapper. The wrapper's own properties (the object's
// properties, slots and signals, and what scripts set on it) come first.
class ChildAccess : public QScriptClass {
public:
    ChildAccess(QScriptEngine* engine, QtScriptEngine& owner) : QScriptClass(engine), owner(owner) {}

    QueryFlags queryProperty(const QScriptValue& object, const QScriptString& name, QueryFlags flags,
                             uint*) override
    {
        // Only reads are claimed, so the proxy never takes part in an assignment.
        if (!(flags & HandlesReadAccess))
            return QueryFlags();
        // Claiming nothing lets the lookup go on to the prototype behind the proxy, so QObject's
        // own methods stay reachable. The object given here is the proxy, whose data leads to the
        // wrapper and from there to the QObject.
        return ScriptReach::child(object.data().toQObject(), name.toString()) ? HandlesReadAccess
                                                                              : QueryFlags();
    }
    QScriptValue property(const QScriptValue& object, const QScriptString& name, uint) override
    {
        // The child is looked up again because queryProperty() leaves no id behind. Passing it
        // through wrap() gives it a proxy too, so in a.b.c the name c is resolved in the same way
        // as b.
        return owner.wrap(ScriptReach::child(object.data().toQObject(), name.toString()));
    }
    QScriptValue::PropertyFlags propertyFlags(const QScriptValue&, const QScriptString&, uint) override
    {
        return QScriptValue::ReadOnly | QScriptValue::Undeletable;
    }
    QString name() const override { return QString(); }

private:
    QtScriptEngine& owner;  // owns this
};

QtScriptEngine* ownerOf(QScriptContext* context)
{
    // Null when the data is no QtScriptEngine wrapper; installChildAccess() sets it on both
    // functions that call this, and they check the result before using it.
    return qobject_cast<QtScriptEngine*>(context->callee().data().toQObject());
}

QScriptValue findChild(QScriptContext* context, QScriptEngine* engine)
{
    QtScriptEngine* owner = ownerOf(context);
    // thisObject() is whatever the script called the function on, so borrowing it for a plain
    // object, as in findChild.call({}), gives null here and ends in the TypeError.
    QObject* self = context->thisObject().toQObject();
    if (!owner || !self)
        return context->throwError(QScriptContext::TypeError,
                                   QStringLiteral("QObject.prototype.findChild: this is not a QObject"));
    const QString name = context->argumentCount() > 0 ? context->argument(0).toString() : QString();
    QObject* found = ScriptReach::findChild(self, name);
    return found ? owner->wrap(found) : engine->nullValue();
}

QScriptValue findChildren(QScriptContext* context, QScriptEngine* engine)
{
    QtScriptEngine* owner = ownerOf(context);
    QObject* self = context->thisObject().toQObject();
    if (!owner || !self)
        return context->throwError(QScriptContext::TypeError,
                                   QStringLiteral("QObject.prototype.findChildren: this is not a QObject"));
    // argument(0) is undefined when the script passed nothing, which is no RegExp, so a call
    // without arguments takes the branch for names with an empty name and accepts all that
    // ScriptReach offers.
    const QScriptValue given = context->argument(0);
    QList<QObject*> found;
    if (given.isRegExp()) {
        // indexIn() searches anywhere in the name, so the pattern is not anchored: /ab/ accepts
        // "cab1" as well as "ab", whereas a string has to equal the whole name.
        const QRegExp pattern = given.toRegExp();
        found = ScriptReach::findChildren(
            self, [&pattern](const QString& name) { return pattern.indexIn(name) != -1; });
    } else {
        const QString name = context->argumentCount() > 0 ? given.toString() : QString();
        found = ScriptReach::findChildren(
            self, [&name](const QString& child) { return name.isEmpty() || child == name; });
    }
    QScriptValue list = engine->newArray(uint(found.size()));
    for (int i = 0; i < found.size(); ++i)
        list.setProperty(quint32(i), owner->wrap(found.at(i)));
    return list;
}

// print(), console.log() and console.warn(): their arguments as strings,
// joined with spaces.
QString joined(QScriptContext* context)
{
    QStringList parts;
    for (int i = 0; i < context->argumentCount(); ++i)
        parts << context->argument(i).toString();
    return parts.join(QLatin1Char(' '));
}

QScriptValue info(QScriptContext* context, QScriptEngine* engine)
{
    ScriptConsole::print(joined(context));
    return engine->undefinedValue();
}

QScriptValue warning(QScriptContext* context, QScriptEngine* engine)
{
    ScriptConsole::warn(joined(context));
    return engine->undefinedValue();
}

// The timers and the guard that the functions published on "qs" use, kept in
// the functions' data.
struct TimerBinding {
    ScriptTimers* timers;
    ScriptGuard* guard;
};

TimerBinding timerBinding(QScriptContext* context)
{
    // The data is the object that installTimers() shares among the four timer functions. A missing
    // or destroyed object makes its cast null, which the callers test before use.
    const QScriptValue data = context->callee().data();
    return {qobject_cast<ScriptTimers*>(data.property(QStringLiteral("timers")).toQObject()),
            qobject_cast<ScriptGuard*>(data.property(QStringLiteral("guard")).toQObject())};
}

QScriptValue startTimer(QScriptContext* context, QScriptEngine* engine, bool repeat)
{
    const char* name = repeat ? "qs.setInterval" : "qs.setTimeout";
    const TimerBinding b = timerBinding(context);
    const QScriptValue function = context->argument(0);
    if (!function.isFunction())
        return context->throwError(
            QScriptContext::TypeError,
            QStringLiteral("%1(f, ms) needs a function as f").arg(QLatin1String(name)));
    if (!b.timers || !b.guard)
        return engine->undefinedValue();
    // Arguments past the delay are handed to the function when the timer fires: setTimeout(f, 100,
    // "a", 7) leads to f("a", 7).
    QScriptValueList arguments;
    for (int i = 2; i < context->argumentCount(); ++i)
        arguments << context->argument(i);
    // The callback holds copies of the function and its arguments, which keeps them from being
    // collected while the timer is pending. It calls through the guard and not directly, so that a
    // timer's call is bounded and reported as other runs are. The guard is held as a plain pointer
    // and has to outlive the pending timers.
    ScriptGuard* guard = b.guard;
    const int id = b.timers->start([guard, function, arguments] { guard->call(function, arguments); },
                                   context->argument(1).toNumber(), repeat);
    // start() gives 0 in place of an id when no more timers may be pending; throwing tells the
    // script, which would otherwise keep an id that cancels nothing.
    if (id == 0)
        return context->throwError(QStringLiteral("%1: %2 timers are pending already; clear some first")
                                       .arg(QLatin1String(name))
                                       .arg(ScriptTimers::maxTimers));
    return QScriptValue(engine, id);
}

QScriptValue setTimeout(QScriptContext* context, QScriptEngine* engine)
{
    return startTimer(context, engine, false);
}

QScriptValue setInterval(QScriptContext* context, QScriptEngine* engine)
{
    return startTimer(context, engine, true);
}

QScriptValue clearTimer(QScriptContext* context, QScriptEngine* engine)
{
    const TimerBinding b = timerBinding(context);
    const QScriptValue id = context->argument(0);
    // Anything but a number is passed over without an error, so clearing a variable that was never
    // set does no harm. Ids come from one ScriptTimers, so clearTimeout() and clearInterval() can
    // share this function.
    if (b.timers && id.isNumber())
        b.timers->cancel(id.toInt32());
    return engine->undefinedValue();
}

// Array.prototype.join() in one native call makes a text as long as its
// separators and elements together, before the watchdog can see a statement:
// joining 200 million holes takes gigabytes. A join whose separators alone
// would pass the scene's memory bound is refused before it begins.
QScriptValue boundedJoin(QScriptContext* context, QScriptEngine*)
{
    const QScriptValue self = context->thisObject();
    // Kept as a double so that neither the subtraction nor the product below can wrap around: an
    // empty array gives -1, which max() turns into 0, where an unsigned length would give four
    // billion.
    const double length = self.property(QStringLiteral("length")).toUInt32();
    const QScriptValue given = context->argument(0);
    // An undefined separator means a comma, one character. Five elements joined with ", " give 4 *
    // 2 * 2 = 16 bytes, as a QChar takes two; the elements' own texts are not counted.
    const double separator = given.isUndefined() ? 1.0 : double(given.toString().size());
    const double bytes = std::max(0.0, length - 1) * separator * double(sizeof(QChar));
    if (bytes > double(ScriptBounds::memoryLimitBytes()))
        return context->throwError(
            QScriptContext::RangeError,
            QStringLiteral(
                "join() of %1 elements would make a text of more than %2 MB (VELTRANE_SCRIPT_MEGABYTES)")
                .arg(length, 0, 'f', 0)
                .arg(QString::number(ScriptBounds::memoryLimitBytes() / double(1 << 20), 'g', 6)));
    // The callee's data is the engine's own join(), kept by installBoundedNatives(). Looking join
    // up on the prototype here would find this function again and recurse without end.
    return context->callee().data().call(self, context->argumentsObject());
}

}  // namespace

ScriptEngine& ScriptEngine::of(OSGScene& scene)
{
    if (QtScriptEngine* made = QtScriptEngine::of(scene.engine))
        return *made;
    // Not lost, though nobody stores the pointer: the constructor makes the object a child of the
    // scene's engine, where the next call finds it.
    return *new QtScriptEngine(scene);
}

QString ScriptEngine::kind()
{
    return QStringLiteral("QtScript");
}

QtScriptEngine::QtScriptEngine(OSGScene& scene)
    : QObject(&scene.engine),
      scene(scene),
      engine(scene.engine),
      childAccess(new ChildAccess(&scene.engine, *this))
{
    // The name is what QtScriptEngine::of() searches for. If the two differed, ScriptEngine::of()
    // would make another instance at each call.
    setObjectName(QStringLiteral("veltrane-script-engine"));
}

QtScriptEngine::~QtScriptEngine()
{
    // The engine does not take ownership of a QScriptClass, so it is deleted here.
    delete childAccess;
}

QtScriptEngine* QtScriptEngine::of(QScriptEngine& engine)
{
    return engine.findChild<QtScriptEngine*>(QStringLiteral("veltrane-script-engine"),
                                             Qt::FindDirectChildrenOnly);
}

QScriptValue QtScriptEngine::wrap(QObject* object)
{
    if (!object)
        return engine.nullValue();
    // QtOwnership keeps garbage collection from deleting the object. ExcludeChildObjects turns off
    // QtScript's own children as properties, which would bypass ScriptReach. Preferring the
    // existing wrapper keeps the identity of an object in scripts, and with it the properties they
    // have set on the wrapper.
    QScriptValue wrapper =
        engine.newQObject(object, QScriptEngine::QtOwnership,
                          QScriptEngine::ExcludeChildObjects | QScriptEngine::PreferExistingWrapperObject);
    const QScriptValue prototype = wrapper.prototype();
    // A wrapper met before has its proxy already; without this test each further call would put
    // one more proxy into its chain.
    if (prototype.scriptClass() == childAccess)
        return wrapper;
    // The chain becomes wrapper, proxy, former prototype. The proxy gets the wrapper as its data,
    // which is where ChildAccess finds the object, and takes over the former prototype before it
    // is put in front of it.
    QScriptValue access = engine.newObject(childAccess, wrapper);
    access.setPrototype(prototype);
    wrapper.setPrototype(access);
    return wrapper;
}

// "qs" and its members are set through the global object that the publisher
// installs first, so that they come in the order the load makes them.
void QtScriptEngine::install()
{
    ScriptBounds::callLimit();
    publisher = std::make_unique<ScriptPublisher>(scene);
    QScriptValue global = engine.globalObject();
    global.setProperty(QStringLiteral("qs"), engine.newObject());
    QScriptValue qs = global.property(QStringLiteral("qs"));
    qs.setProperty(QStringLiteral("script"), engine.newObject());
    QScriptValue system = engine.newObject();
    qs.setProperty(QStringLiteral("system"), system);
    system.setProperty(QStringLiteral("os"), QScriptValue(&engine, QStringLiteral("windows")));
    installConsole();
    installChildAccess();
    installBoundedNatives();
    // From here on every run of the scene is bounded and its errors reported,
    // at load and in handlers; the guard goes with the engine.
    guard = new ScriptGuard(engine, *this);
    // Has to follow the making of the guard, since the timer functions keep a wrapper of it in
    // their data. A non-null guard is also what the other methods take as the sign that install()
    // has run.
    installTimers(qs);
}

void QtScriptEngine::installConsole()
{
    QScriptValue global = engine.globalObject();
    global.setProperty(QStringLiteral("print"), engine.newFunction(info));
    QScriptValue console = engine.newObject();
    console.setProperty(QStringLiteral("log"), engine.newFunction(info));
    console.setProperty(QStringLiteral("warn"), engine.newFunction(warning));
    global.setProperty(QStringLiteral("console"), console);
}

// The QObject prototype that every wrapper shares ends in the library's
// findChild() and findChildren(), in place of QtScript's, which would hand out
// every descendant. QtScript hands out objects in no other way: it gives a
// connected function no sender, no slot of the library returns an object, and
// the one signal with an object argument, destroyed(), reaches no connected
// function (the engine drops its connections first). A conversion of its own
// for QObject pointers would make overloads that take a name or an object
// ambiguous.
void QtScriptEngine::installChildAccess()
{
    // A throwaway object, there to get at the prototype that wrappers share. The prototype belongs
    // to the engine and stays when the probe goes out of scope.
    QObject probe;
    QScriptValue prototype = engine.newQObject(&probe).prototype();
    const QScriptValue self = engine.newQObject(this);
    const struct {
        const char* name;
        QScriptEngine::FunctionSignature function;
    } functions[] = {{"findChild", ::findChild}, {"findChildren", ::findChildren}};
    for (const auto& f : functions) {
        const QString name = QLatin1String(f.name);
        // Read before the property is removed, because the flags go with it; the replacement is
        // then as visible to enumeration as the original was.
        const QScriptValue::PropertyFlags flags = prototype.propertyFlags(name);
        QScriptValue function = engine.newFunction(f.function, 1);
        function.setData(self);
        // Setting an invalid value removes the property, so the next line creates it anew with the
        // given flags and does not assign to QtScript's function.
        prototype.setProperty(name, QScriptValue());
        prototype.setProperty(name, function, flags);
    }
}

void QtScriptEngine::installBoundedNatives()
{
    QScriptValue prototype =
        engine.globalObject().property(QStringLiteral("Array")).property(QStringLiteral("prototype"));
    // Fetched before the replacement below, as it is the function that boundedJoin() calls in the
    // end.
    const QScriptValue original = prototype.property(QStringLiteral("join"));
    const QScriptValue::PropertyFlags flags = prototype.propertyFlags(QStringLiteral("join"));
    QScriptValue join = engine.newFunction(boundedJoin, 1);
    join.setData(original);
    prototype.setProperty(QStringLiteral("join"), join, flags);
}

void QtScriptEngine::installTimers(QScriptValue qs)
{
    // The engine is the parent and newQObject() leaves ownership with Qt by default, so collecting
    // the wrapper in the data does not delete the timers.
    auto* timers = new ScriptTimers(&engine);
    QScriptValue data = engine.newObject();
    data.setProperty(QStringLiteral("timers"), engine.newQObject(timers));
    data.setProperty(QStringLiteral("guard"), engine.newQObject(guard));
    const struct {
        const char* name;
        QScriptEngine::FunctionSignature function;
    } functions[] = {
        {"setTimeout", setTimeout},
        {"setInterval", setInterval},
        {"clearTimeout", clearTimer},
        {"clearInterval", clearTimer},
    };
    for (const auto& f : functions) {
        QScriptValue function = engine.newFunction(f.function);
        function.setData(data);
        // Not listed among qs's own members ("script" and "system"), as the
        // language's own functions are not listed among their objects'.
        qs.setProperty(QLatin1String(f.name), function, QScriptValue::SkipInEnumeration);
    }
}

void QtScriptEngine::publishElements()
{
    if (publisher)
        publisher->publishElements();
}

void QtScriptEngine::publish(const QString& name, QObject* object)
{
    // Installs on demand, so the host may publish before anything else has set up the scene. A
    // null object is published as the script value null, and an existing global of that name is
    // replaced.
    if (!guard)
        install();
    engine.globalObject().setProperty(name, wrap(object));
}

void QtScriptEngine::setWatched(bool on)
{
    if (!guard)
        install();
    guard->setWatching(on);
}

void QtScriptEngine::setExplainer(Explainer explainer)
{
    if (guard)
        guard->setExplainer(std::move(explainer));
}

ScriptEngine::Outcome QtScriptEngine::evaluate(const QString& program, const QString& file, int timeLeftMs)
{
    if (!guard)
        install();
    return guard->evaluate(program, file, nullptr, timeLeftMs);
}

QVariant QtScriptEngine::value(const QString& program, Outcome* outcome, const QString& file)
{
    if (!guard)
        install();
    QScriptValue result;
    const Outcome made = guard->evaluate(program, file, &result);
    if (outcome)
        *outcome = made;
    // A failed program gives its message as the value, which looks like a program that returned a
    // string; a caller who has to tell them apart must pass an outcome.
    return made.failed ? QVariant(made.message) : toVariant(result);
}

QString QtScriptEngine::text(const QString& program, Outcome* outcome, const QString& file)
{
    if (!guard)
        install();
    QScriptValue result;
    const Outcome made = guard->evaluate(program, file, &result);
    if (outcome)
        *outcome = made;
    return made.failed ? made.message : result.toString();
}

QVariant QtScriptEngine::global(const QString& name)
{
    return toVariant(engine.globalObject().property(name));
}

bool QtScriptEngine::hasGlobal(const QString& name)
{
    // A global that exists but holds undefined is still valid and counts as present, while
    // global() gives an empty QVariant for both cases.
    return engine.globalObject().property(name).isValid();
}

QStringList QtScriptEngine::globalNames()
{
    QStringList names;
    QScriptValueIterator it(engine.globalObject());
    while (it.hasNext()) {
        it.next();
        // Leaves out the language's own globals, such as Array or Math, which are marked as not
        // enumerable.
        if (!(it.flags() & QScriptValue::SkipInEnumeration))
            names << it.name();
    }
    return names;
}

void QtScriptEngine::collectGarbage()
{
    engine.collectGarbage();
}

QVariant QtScriptEngine::toVariant(const QScriptValue& value)
{
    // The order of the tests below matters: QObject wrappers, arrays and functions are objects
    // too, so isObject() has to come after them, or they would all end up as maps.
    if (!value.isValid() || value.isUndefined() || value.isNull())
        return QVariant();
    if (value.isQObject())
        return QVariant::fromValue(value.toQObject());
    if (value.isArray()) {
        QVariantList list;
        // Going by length and not by an iterator keeps positions: in [1,,2] the hole is an invalid
        // value and becomes an empty QVariant, so the list still has three entries.
        const quint32 length = value.property(QStringLiteral("length")).toUInt32();
        for (quint32 i = 0; i < length; ++i)
            list << toVariant(value.property(i));
        return list;
    }
    if (value.isFunction())
        return value.toString();
    // Numbers arrive as double even when whole, so 3 becomes 3.0.
    if (value.isNumber())
        return value.toNumber();
    if (value.isBool())
        return value.toBool();
    if (value.isString())
        return value.toString();
    if (value.isObject()) {
        QVariantMap map;
        QScriptValueIterator it(value);
        while (it.hasNext()) {
            it.next();
            if (!(it.flags() & QScriptValue::SkipInEnumeration))
                map.insert(it.name(), toVariant(it.value()));
        }
        return map;
    }
    return value.toVariant();
}

void QtScriptEngine::location(QString* file, int* line) const
{
    if (guard) {
        guard->location(file, line);
        return;
    }
    *file = QString();
    *line = 0;
}

// The context of the call a running script makes now: the slot's own, which
// the engine pushes for every native call.
QScriptContext* QtScriptEngine::callContext() const
{
    return ScriptEngine::running() == this ? engine.currentContext() : nullptr;
}

int QtScriptEngine::argumentCount() const
{
    // Without a running script of this engine there is no call to look at, and the count is 0; the
    // two methods below then give an empty string, as they do for an index out of range.
    QScriptContext* context = callContext();
    return context ? context->argumentCount() : 0;
}

QString QtScriptEngine::argumentKind(int index) const
{
    QScriptContext* context = callContext();
    if (!context || index < 0 || index >= context->argumentCount())
        return QString();
    const QScriptValue value = context->argument(index);
    if (value.isString())
        return QStringLiteral("string");
    if (value.isNumber())
        return QStringLiteral("number");
    if (value.isBool())
        return QStringLiteral("boolean");
    if (value.isUndefined())
        return QStringLiteral("undefined");
    // A wrapper whose QObject has been destroyed still says isQObject() but gives a null pointer,
    // so it is reported as null.
    if (value.isNull() || (value.isQObject() && !value.toQObject()))
        return QStringLiteral("null");
    if (value.isFunction())
        return QStringLiteral("function");
    // An OSGElement is told apart from other objects; other QObjects, arrays and plain objects
    // fall through to "object".
    if (value.isQObject() && qobject_cast<OSGElement*>(value.toQObject()))
        return QStringLiteral("element");
    return QStringLiteral("object");
}

// An argument as the script could have written it.
QString QtScriptEngine::argumentText(int index) const
{
    QScriptContext* context = callContext();
    if (!context || index < 0 || index >= context->argumentCount())
        return QString();
    const QScriptValue value = context->argument(index);
    if (value.isString())
        return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    // Objects are tested from the special to the general, since functions and arrays also pass
    // isObject(). What remains for the last line is numbers, booleans, null and undefined, whose
    // toString() is how a script writes them.
    if (value.isQObject()) {
        const QObject* object = value.toQObject();
        return object ? ScriptCall::path(object) : QStringLiteral("null");
    }
    if (value.isFunction())
        return QStringLiteral("function");
    if (value.isArray())
        return QStringLiteral("[...]");
    if (value.isObject())
        return QStringLiteral("{...}");
    return value.toString();
}
