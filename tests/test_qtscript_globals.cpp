#include "osgelement.h"
#include "osgscene.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QScriptEngine>
#include <QScriptValue>
#include <QScriptValueIterator>
#include <QStringList>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// The QtScript engine's own global object (src/scripting/qtscript/scriptglobals.h)
// against the engine's plain one: a test of that implementation alone, built
// with it. The scene's globals are made as scripts read them. Scripts must not be able
// to tell: each case runs the same steps in a loaded scene's engine and in a
// plain engine of its own, where "qs" and every registered element of a second
// load of the same document are published the plain way, one wrapper per
// element up front, and compares what every step gives.

// The engine's plain global object with what the load publishes, as it was set
// before the globals were made lazily.
void publishPlainly(QScriptEngine& engine, OSGScene& scene)
{
    QScriptValue global = engine.globalObject();
    global.setProperty(QStringLiteral("qs"), engine.newObject());
    global.property(QStringLiteral("qs")).setProperty(QStringLiteral("script"), engine.newObject());
    QScriptValue system = engine.newObject();
    global.property(QStringLiteral("qs")).setProperty(QStringLiteral("system"), system);
    system.setProperty(QStringLiteral("os"), QScriptValue(&engine, QStringLiteral("windows")));
    // print() and console as the library publishes them: native functions.
    const auto nothing = [](QScriptContext*, QScriptEngine* e) { return e->undefinedValue(); };
    global.setProperty(QStringLiteral("print"), engine.newFunction(nothing));
    QScriptValue console = engine.newObject();
    console.setProperty(QStringLiteral("log"), engine.newFunction(nothing));
    console.setProperty(QStringLiteral("warn"), engine.newFunction(nothing));
    global.setProperty(QStringLiteral("console"), console);
    for (OSGElement* element : qAsConst(scene.elements)) {
        if (element)
            global.setProperty(element->objectName(), engine.newQObject(element, QScriptEngine::QtOwnership));
    }
}

// What a step gave, with the objects' addresses left out (the two loads made
// their elements at different addresses).
QString outcome(const QScriptValue& value)
{
    QString text = value.toString();
    text.replace(QRegularExpression(QStringLiteral("0x[0-9a-f]+")), QStringLiteral("0x"));
    return value.isError() ? QStringLiteral("error: ") + text : text;
}

const char* const plainScene =
    "<Group Name=\"g\"><Group.SetTriggers><KeyTrigger Name=\"t\" Key=\"KEY_A\"/></Group.SetTriggers>"
    "  <MatrixTransform Name=\"m\"><Group Name=\"inner\"/></MatrixTransform></Group>"
    "<Group Name=\"dup\"/><Switch Name=\"s\"><Group Name=\"on\"/></Switch><Switch Name=\"dup\"/>"
    "<Unknown Name=\"nothing\"/><Group/><Group Name=\"copy\" Copy=\"{Name=g,Option=SHALLOW_COPY}\"/>";

// Elements named after the engine's built-ins, "qs", numbers and odd names.
const char* const collidingScene =
    "<Group Name=\"Math\"/><Group Name=\"print\"/><Group Name=\"undefined\"/><Group Name=\"NaN\"/>"
    "<Group Name=\"0\"/><Group Name=\"a b\"/><Group Name=\"valueOf\"/><Group Name=\"qs\"/>"
    "<Group Name=\"version\"/><Group Name=\"arguments\"/><Group Name=\"Object\"/><Group Name=\"x\"/>";

const char* const forIn = "var r = []; for (var k in this) r.push(k); r.join()";

struct Case {
    const char* name;
    const char* scene;
    QStringList steps;
    const char* deleteFirst = nullptr;  // an element the host deletes before the first step
};

const Case cases[] = {
    {"for in over the global object", plainScene, {forIn}},
    {"Object.keys", plainScene, {"Object.keys(this).join()"}},
    {"Object.getOwnPropertyNames", plainScene, {"Object.getOwnPropertyNames(this).join()"}},
    {"=== between two reads", plainScene,
     {"[g === g, g === this.g, (function() { return g; })() === this['g'], g === m, eval('g') === g].join()"}},
    {"typeof", plainScene, {"typeof g + typeof s + typeof nobody + typeof qs + typeof nothing + typeof copy"}},
    {"a later element replaces an earlier namesake", plainScene, {"dup.getType()", forIn}},
    {"children of a published element", plainScene, {"g.t.objectName + typeof g.t.keyDown + (g.t === g.t)"}},
    {"deleting a global", plainScene,
     {"delete g", "typeof g + ' ' + ('g' in this) + ' ' + Object.keys(this).join()", "g = 1; Object.keys(this).join()"}},
    {"deleting a global never read, then reading it", plainScene, {"delete s; delete s", "typeof s"}},
    {"hasOwnProperty, propertyIsEnumerable and in", plainScene,
     {"[this.hasOwnProperty('g'), this.hasOwnProperty('Math'), this.hasOwnProperty('nobody'), "
      "this.propertyIsEnumerable('g'), this.propertyIsEnumerable('Math'), 'qs' in this, 'nobody' in this].join()"}},
    {"property descriptors", plainScene,
     {"JSON.stringify([Object.getOwnPropertyDescriptor(this, 'qs'), Object.getOwnPropertyDescriptor(this, 'print'), "
      "Object.getOwnPropertyDescriptor(this, 'Math').enumerable, Object.getOwnPropertyDescriptor(this, 'g').writable, "
      "Object.getOwnPropertyDescriptor(this, 'nobody')])"}},
    {"var and function declarations", plainScene,
     {"var g; var z = 2; function f() {} typeof g + ' ' + Object.keys(this).join()", "var y; delete y",
      "delete f", forIn}},
    {"assignments keep a global's place", plainScene, {"g = 5; s = g; qs = 'q'; Object.keys(this).join() + s"}},
    {"the qs object", plainScene, {"qs.system.os + ' ' + Object.keys(qs).join() + ' ' + typeof qs.script"}},
    {"a global deleted during for in", plainScene,
     {"var r = []; for (var k in this) { r.push(k); if (k == 'g') delete s; } r.join()", forIn}},
    {"names on Object.prototype", plainScene, {"Object.prototype.extra = 1; " + QString(forIn)}},
    {"many globals made and deleted", plainScene,
     {"for (var i = 0; i < 200; ++i) this['v' + i] = i; for (i = 0; i < 200; i += 3) delete this['v' + i]; "
      "Object.keys(this).length + ' ' + Object.keys(this).slice(-4).join()",
      "v1 + v199 + typeof v0"}},
    {"with, eval and functions", plainScene,
     {"with (this) { typeof g + typeof m }", "eval('var late = g'); late === g",
      "(function() { return Object.keys(this).join() })()"}},
    {"the global object itself", plainScene,
     {"Object.getPrototypeOf(this) === Object.prototype", "Object.prototype.toString.call(this)", "String(this)",
      "this === (function() { return this; })()"}},
    {"JSON of the global object", plainScene, {"JSON.stringify(this)"}},
    {"scripts across evaluations", plainScene,
     {"var a = 1; delete m; g = 2", "[a, g, typeof m, Object.keys(this).join()].join()"}},
    {"a connection from a global", plainScene, {"g.t.keyDown.connect(function() {}); 'connected'"}},
    {"reading members of a deleted element", plainScene,
     {"m.deleteLater(); typeof m", "typeof m + ' ' + (m === this.m)", "m.objectName"}},
    {"an element deleted before its global is read", plainScene,
     {"typeof s + ' ' + (s === this.s) + ' ' + ('s' in this)", "s.objectName", "s.getType()"},
     "s"},
    {"names of built-ins and odd names", collidingScene,
     {forIn, "Object.keys(this).join()", "Object.getOwnPropertyNames(this).join()"}},
    {"elements that replace built-ins", collidingScene,
     {"typeof Math + Math.objectName + typeof print + typeof undefined + typeof NaN + typeof version",
      "this[0] === this['0'] && this['a b'] === this['a b']", "typeof qs.system + qs.getType()",
      "[delete Math, delete print, delete x, typeof Object].join()", forIn}},
    {"JSON with colliding names", collidingScene, {"JSON.stringify(this)"}},
};

TEST(ScriptGlobals, ScriptsCannotTellTheGlobalsFromPlainOnes)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lazy = loadBody(c.scene);
        auto plain = loadBody(c.scene);
        QScriptEngine reference;
        publishPlainly(reference, *plain->get());
        if (c.deleteFirst) {
            for (LoadedScene* loaded : {lazy.get(), plain.get()}) {
                OSGElement* element = OSGElement::findElement(loaded->get(), QString::fromLatin1(c.deleteFirst));
                ASSERT_NE(element, nullptr);
                delete element;
            }
        }
        for (const QString& step : c.steps) {
            SCOPED_TRACE(step.toStdString());
            const QString expected = outcome(reference.evaluate(step));
            const QString got = outcome((*lazy)->engine.evaluate(step));
            EXPECT_EQ(got, expected);
            // Deferred deletions a step asked for happen between steps.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

// What the host's side sees through the engine: the global object from C++,
// the same object as scripts' "this", listing the same properties.
TEST(ScriptGlobals, TheEngineGivesTheSameGlobalObjectToScriptsAndToTheLibrary)
{
    auto lazy = loadBody(plainScene);
    auto plain = loadBody(plainScene);
    QScriptEngine reference;
    publishPlainly(reference, *plain->get());
    QScriptEngine& engine = (*lazy)->engine;
    EXPECT_TRUE(engine.evaluate(QStringLiteral("this")).strictlyEquals(engine.globalObject()));
    auto names = [](const QScriptValue& object) {
        QStringList list;
        QScriptValueIterator it(object);
        while (it.hasNext()) {
            it.next();
            list << it.name() + QLatin1Char(':') + QString::number(int(it.flags()));
        }
        return list;
    };
    EXPECT_EQ(names(engine.globalObject()), names(reference.globalObject()));
    const QScriptValue g = engine.globalObject().property(QStringLiteral("g"));
    ASSERT_TRUE(g.isQObject());
    EXPECT_EQ(g.toQObject(), OSGElement::findElement(lazy->get(), QStringLiteral("g")));
    EXPECT_TRUE(g.strictlyEquals(engine.evaluate(QStringLiteral("g"))));
}

// An element that leaves the scene alive (given another parent by the host)
// keeps its global, as the engine's wrapper kept its object.
TEST(ScriptGlobals, AnElementGivenAnotherParentKeepsItsGlobal)
{
    auto loaded = loadBody(plainScene);
    QObject elsewhere;
    OSGElement* m = OSGElement::findElement(loaded->get(), QStringLiteral("m"));
    ASSERT_NE(m, nullptr);
    m->setParent(&elsewhere);
    QScriptEngine& engine = (*loaded)->engine;
    EXPECT_EQ(engine.evaluate(QStringLiteral("m.getType()")).toString(), QStringLiteral("MatrixTransform"));
    EXPECT_EQ(engine.evaluate(QStringLiteral("m")).toQObject(), m);
}

// A scene's own script sees the globals as a later evaluation does.
TEST(ScriptGlobals, TheScenesScriptsSeeThemAtLoad)
{
    const QByteArray script = "var seen = Object.keys(this).join(); var same = g === this.g;";
    auto loaded = loadBody(QByteArray(plainScene) + "<OSGStructure.Scripts><Script Path=\"a.js\"/></OSGStructure.Scripts>",
                           {{"a.js", script}});
    auto plain = loadBody(plainScene);
    QScriptEngine reference;
    publishPlainly(reference, *plain->get());
    reference.evaluate(QString::fromLatin1(script));
    for (const char* expression : {"seen", "same", "Object.keys(this).join()"}) {
        SCOPED_TRACE(expression);
        EXPECT_EQ(outcome((*loaded)->engine.evaluate(QString::fromLatin1(expression))),
                  outcome(reference.evaluate(QString::fromLatin1(expression))));
    }
}

}  // namespace
