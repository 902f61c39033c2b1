/*
 * Tests how a scene's scripts are collected, decoded, run and reported. A test loads a scene with
 * its script files, and since the scripts run during the load, what they did is checked afterwards
 * by evaluating an expression in the same engine and comparing its text. Tests of messages need a
 * MessageCapture that lives before the load and until the comparison; those about keys also press
 * a key once the scene stands. RelativeScene serves the tests that compare file names in messages,
 * and where the two script engines word an error differently, onQJSEngine() or notDefined() picks
 * the text to expect.
 */
#include "interactionsupport.h"
#include "messagecapture.h"
#include "osgelement.h"
#include "osgscene.h"
#include "testsupport.h"

#include <QDir>
#include <QLoggingCategory>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <osgGA/EventQueue>
#include <osgGA/EventVisitor>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// The result comes back as text whatever its type in the script, so a number is compared with "42"
// and a boolean with "true". The expression runs in the scene's own engine and sees the globals
// its scripts left.
QString evaluate(LoadedScene& scene, const QString& expression)
{
    return scriptText(scene.get(), expression);
}

// Spares the tests a QStringLiteral for plain literals. The bytes are taken as Latin-1, so an
// expression with characters outside ASCII written in UTF-8 must go through the QString overload.
QString evaluate(LoadedScene& scene, const char* expression)
{
    return evaluate(scene, QString::fromLatin1(expression));
}

// Builds one script block with an entry for each path, in the order given. The paths go in without
// XML escaping, so they must not hold quotes, ampersands or less-than signs.
const QByteArray scriptsBlock(std::initializer_list<const char*> paths)
{
    QByteArray block = "<OSGStructure.Scripts>";
    for (const char* path : paths)
        block += QByteArray("<Script Path=\"") + path + "\"/>";
    return block + "</OSGStructure.Scripts>";
}

// The second block stands after a group and its file in a subfolder, yet b.js pushes onto the
// array a.js made. Run in the other order, or in an engine of its own, b.js would find no trail
// and the join could not give "a,b".
TEST(Scripts, RunInDocumentOrderAcrossBlocksAndShareOneEngine)
{
    auto loaded = loadBody(scriptsBlock({"a.js"}) + "<Group Name=\"g\"/>" + scriptsBlock({"sub/b.js"}),
                           {{"a.js", "var trail = ['a'];"}, {"sub/b.js", "trail.push('b');"}});
    ASSERT_EQ((*loaded)->scripts.size(), 2);
    // The list holds the texts of the scripts, not their paths.
    EXPECT_EQ((*loaded)->scripts.at(0), QStringLiteral("var trail = ['a'];"));
    EXPECT_EQ(evaluate(*loaded, "trail.join()"), QStringLiteral("a,b"));
}

// Of four entries one counts: missing.js has no file, the bare Script has no path, and Other is
// not a Script element although its path is good. Had Other been read, the list would hold two.
TEST(Scripts, MissingOrPathlessScriptsAreLeftOut)
{
    auto loaded = loadBody(scriptsBlock({"missing.js", "ok.js"}) +
                               "<OSGStructure.Scripts><Script/><Other Path=\"ok.js\"/></OSGStructure.Scripts>",
                           {{"ok.js", "var ran = 1;"}});
    EXPECT_EQ((*loaded)->scripts.size(), 1);
    EXPECT_EQ(evaluate(*loaded, "ran"), QStringLiteral("1"));
}

// Five near misses, each naming a file that exists: a block inside a group, a block named after
// the group, a Script directly under the root, a block name in the wrong case, and one with a
// further part. The name must match as a whole, and only under the root.
TEST(Scripts, OnlyScriptsBlocksUnderTheRootAreRead)
{
    auto loaded = loadBody(
        "<Group Name=\"g\"><OSGStructure.Scripts><Script Path=\"a.js\"/></OSGStructure.Scripts>"
        "<Group.Scripts><Script Path=\"a.js\"/></Group.Scripts></Group>"
        "<Script Path=\"a.js\"/>"
        "<OSGStructure.scripts><Script Path=\"a.js\"/></OSGStructure.scripts>"
        "<OSGStructure.Scripts.More><Script Path=\"a.js\"/></OSGStructure.Scripts.More>",
        {{"a.js", "var ran = 1;"}});
    EXPECT_TRUE((*loaded)->scripts.isEmpty());
}

// Two of the three scripts fail, one while running and one on parsing, hence two "Error" messages
// at debug level. What throws.js did before its exception stays: before is 41, so after.js gets
// 42. The assignment to never is not reached, and typeof gives "undefined" whether or not the name
// was declared.
TEST(Scripts, AFailingScriptSaysErrorOnceAndTheNextRuns)
{
    MessageCapture recorder;
    auto loaded = loadBody(scriptsBlock({"throws.js", "syntax.js", "after.js"}),
                           {{"throws.js", "var before = 41; throw new Error('boom'); var never = 1;"},
                            {"syntax.js", "this is not a script"},
                            {"after.js", "var seen = before + 1;"}});
    EXPECT_EQ(recorder.texts(QtDebugMsg), (QStringList{"Error", "Error"}));
    EXPECT_EQ(evaluate(*loaded, "seen"), QStringLiteral("42"));
    EXPECT_EQ(evaluate(*loaded, "typeof never"), QStringLiteral("undefined"));
}

TEST(Scripts, QsAndElementGlobals)
{
    // The transform holds two groups, one without a name, and getTypeDescendants() is expected to
    // give "Group" once, not twice.
    auto loaded = loadBody("<MatrixTransform Name=\"t\"><Group Name=\"inner\"/><Group/></MatrixTransform>"
                           "<Group Name=\"original\"/>"
                           "<Group Name=\"copy\" Copy=\"{Name=original,Option=SHALLOW_COPY}\"/>");
    struct Case {
        const char* expression;
        const char* expected;
    } cases[] = {
        {"typeof qs", "object"},
        {"typeof qs.script", "object"},
        {"qs.system.os", "windows"},
        {"Object.keys(qs).join()", "script,system"},
        {"t.getType()", "MatrixTransform"},
        {"t.getTypeDescendants()", "Group"},
        {"inner.objectName", "inner"},
        {"typeof copy", "undefined"},  // copies are made in the second pass, not published
        {"typeof original.getType", "function"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(evaluate(*loaded, c.expression), QString::fromLatin1(c.expected));
    }
}

// Every element's wrapper, published or made later, has what a plain QObject's
// wrapper has: the methods every object shares (one function for all of them),
// and its class in its text.
TEST(Scripts, ElementWrappersShareTheObjectMethods)
{
    auto loaded = loadBody("<Group Name=\"g\"/><Switch Name=\"s\"/><MatrixTransform Name=\"t\"/>"
                           "<Model Name=\"m\"/><ImageSurface Name=\"i\"/><Particles Name=\"p\"/>");
    const struct {
        const char* name;
        const char* className;
    } elements[] = {{"g", "Group"},       {"s", "Switch"},       {"t", "MatrixTransform"},
                    {"m", "Model"},       {"i", "ImageSurface"}, {"p", "Particles"}};
    for (const auto& e : elements) {
        SCOPED_TRACE(e.name);
        const QString name = QString::fromLatin1(e.name);
        // The global must wrap the very object the registry finds under that name, not merely one
        // of the same type.
        EXPECT_EQ(qvariant_cast<QObject*>(scriptGlobal(loaded->get(), name)),
                  OSGElement::findElement(loaded->get(), name));
        for (const char* method : {"findChild", "findChildren", "toString"}) {
            SCOPED_TRACE(method);
            EXPECT_EQ(evaluate(*loaded, QStringLiteral("typeof %1.%2").arg(name, QLatin1String(method))),                      QStringLiteral("function"));
            // QJSEngine makes an object's toString() afresh at every access.
            if (onQJSEngine() && QLatin1String(method) == QLatin1String("toString"))
                continue;
            // Compares the method with that of g, so equality across the rows means one function
            // serves them all. For g itself the check holds trivially.
            EXPECT_EQ(evaluate(*loaded, QStringLiteral("%1.%2 === g.%2").arg(name, QLatin1String(method))),                      QStringLiteral("true"));
        }
        // A prototype other than the plain Object.prototype is where the shared methods can come
        // from.
        EXPECT_EQ(evaluate(*loaded, QStringLiteral("Object.getPrototypeOf(%1) === Object.prototype").arg(name)),                  QStringLiteral("false"));
        EXPECT_TRUE(evaluate(*loaded, QStringLiteral("%1.toString()").arg(name))
                        .startsWith(QLatin1String(e.className) + QLatin1Char('(')));
    }
}

// Element globals win over the built-in object. The wrapper has no system member, so typeof gives
// "undefined", which shows that the two objects are not merged.
TEST(Scripts, AnElementNamedQsHidesTheQsObject)
{
    auto loaded = loadBody("<Group Name=\"qs\"/>");
    EXPECT_EQ(evaluate(*loaded, "qs.getType()"), QStringLiteral("Group"));
    EXPECT_EQ(evaluate(*loaded, "typeof qs.system"), QStringLiteral("undefined"));
}

TEST(Scripts, LaterNamesakeReplacesEarlierGlobal)
{
    auto loaded = loadBody("<Group Name=\"x\"/><Switch Name=\"x\"/>");
    EXPECT_EQ(evaluate(*loaded, "x.getType()"), QStringLiteral("Switch"));
}

TEST(Scripts, TextIsLatin1AndEndsAtTheFirstZeroByte)
{
    // The length is given because the text has a zero byte inside: 13 bytes of statement, the
    // zero, and 9 bytes after it make 23. Without it QByteArray would stop at the zero by itself
    // and the test would prove nothing about the reader.
    auto loaded = loadBody(scriptsBlock({"a.js"}),
                           {{"a.js", QByteArray("var s = '\xe9\xfc';\0 throw 1;", 23)}});
    ASSERT_EQ((*loaded)->scripts.size(), 1);
    EXPECT_EQ((*loaded)->scripts.at(0), QString::fromUtf8("var s = '\xc3\xa9\xc3\xbc';"));
    EXPECT_EQ(evaluate(*loaded, "s.length"), QStringLiteral("2"));
}

// A script is read as UTF-8 when it starts with UTF-8's byte order mark or is
// valid UTF-8 as a whole, as Latin-1 otherwise; the text ends at the first zero
// byte either way.
TEST(Scripts, ScriptFilesAreUtf8WhenTheySayOrAreSoAndLatin1Otherwise)
{
    // Lengths tell the readings apart: the two bytes of one accented letter count as 1 when read
    // as UTF-8 and as 2 when read as Latin-1. In the row that only starts like UTF-8, one bad byte
    // turns the whole text to Latin-1, giving 4. After a byte order mark there is no such way
    // back, and the bad byte becomes the replacement character, 65533. Beyond the basic plane
    // charCodeAt(0) gives the first half of a surrogate pair.
    const struct {
        const char* name;
        QByteArray script;
        const char* expression;
        QString expected;
    } cases[] = {
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBFvar s = 'caf\xC3\xA9';", "s", QString::fromUtf8("caf\xC3\xA9")},
        {"a byte order mark before plain ASCII", "\xEF\xBB\xBFvar n = 1;", "n", QStringLiteral("1")},
        {"UTF-8 naming an element", "var t = Caf\xC3\xA9.getType();", "t", QStringLiteral("Group")},
        {"UTF-8 without a mark", "var s = '\xC3\xA9';", "s.length", QStringLiteral("1")},
        {"UTF-8 beyond the basic plane", "var s = '\xF0\x9F\x98\x80';", "s.charCodeAt(0)", QStringLiteral("55357")},
        {"Latin-1", "var s = '\xE9\xFC';", "s", QString::fromUtf8("\xC3\xA9\xC3\xBC")},
        {"Latin-1 that starts like UTF-8", "var s = '\xC3\xA9 \xFF';", "s.length", QStringLiteral("4")},
        {"a UTF-8 sequence cut short is Latin-1", "var s = '\xE2\x82';", "s.length", QStringLiteral("2")},
        {"a mark before bytes that are no UTF-8", "\xEF\xBB\xBFvar s = '\xFF';", "s.charCodeAt(0)",
         QStringLiteral("65533")},
        {"a zero byte ends a UTF-8 text", QByteArray("var s = '\xC3\xA9';\0 throw 1;", 21), "s.length",
         QStringLiteral("1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageCapture recorder;
        // The accented group is in every scene, though one row uses it: there the script's
        // identifier must decode to the same name the XML gave the element.
        auto loaded = loadBody("<Group Name=\"Caf\xC3\xA9\"/>" + scriptsBlock({"a.js"}), {{"a.js", c.script}});
        ASSERT_EQ((*loaded)->scripts.size(), 1);
        // A script that fails says "Error" at debug level, so an empty list means that the decoded
        // text parsed and ran to its end.
        EXPECT_TRUE(recorder.texts(QtDebugMsg).isEmpty()) << recorder.texts(QtDebugMsg).join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(evaluate(*loaded, c.expression), c.expected);
    }
}

TEST(Scripts, ScriptsSeeElementsWhereverTheyStand)
{
    // The script block comes first, the element last; all elements exist
    // before any script runs.
    auto loaded = loadBody(scriptsBlock({"a.js"}) + "<Group><Group Name=\"late\"/></Group>",
                           {{"a.js", "var type = late.getType();"}});
    EXPECT_EQ(evaluate(*loaded, "type"), QStringLiteral("Group"));
}

// ---------------------------------------------------------------------------
// What scripts say, and their errors: category "veltrane.script".

struct ScriptMessage {
    QtMsgType type;
    QString text;
    // Needed for comparing whole vectors with EXPECT_EQ.
    bool operator==(const ScriptMessage& other) const { return type == other.type && text == other.text; }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScriptMessage. It makes a failed comparison show readable messages.
void PrintTo(const ScriptMessage& m, std::ostream* os)
{
    *os << (m.type == QtWarningMsg ? "warning " : m.type == QtInfoMsg ? "info " : "other ") << '"'
        << m.text.toStdString() << '"';
}

// The messages of "veltrane.script" among those `capture` took.
QVector<ScriptMessage> scriptMessages(const MessageCapture& capture)
{
    // Keeps the order of capture and every level, so comparing the result with an expected list
    // also catches messages that are repeated, surplus or out of order.
    QVector<ScriptMessage> list;
    for (const CapturedMessage& m : capture.messages()) {
        if (m.category == QLatin1String("veltrane.script"))
            list.append({m.type, m.text});
    }
    return list;
}

// The scene of `body` and `files` in a folder of its own, loaded as a host in
// that folder loads it, by the relative path "scene.xml", so that its files
// are named as the host would name them.
struct RelativeScene {
    // Declared before the scene so that it is destroyed after it: the folder outlives the scene
    // loaded from it.
    QTemporaryDir dir;
    ScenePtr scene;
    RelativeScene(const QByteArray& body, const QList<QPair<QString, QByteArray>>& files)
    {
        for (const auto& file : files)
            writeFile(dir, file.first, file.second);
        writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(body));
        // The current folder belongs to the whole process, so it is changed for the load alone and
        // then put back for the tests that follow. Errors raised by later key presses must still
        // carry the relative file name.
        const QString before = QDir::currentPath();
        QDir::setCurrent(dir.path());
        scene = load(QStringLiteral("scene.xml"));
        QDir::setCurrent(before);
    }
    OSGScene* operator->() const { return impl(scene.get()); }
};

// Scripts reach the trigger as G.T: the group is a global, and the trigger is a member of it under
// its own name.
const QByteArray keyGroup =
    "<Group Name=\"G\"><Group.SetTriggers><KeyTrigger Name=\"T\" Key=\"KEY_A\"/></Group.SetTriggers></Group>";

// An exception is told where it is thrown, with the frames that led there,
// whether the script runs at load or a key runs a function it connected; the
// next function connected to the key still runs.
TEST(ScriptMessages, ErrorsAreToldWithFileLineAndBacktrace)
{
    // Where qjs is left empty, both engines are held to expected. Rows that fail at load press no
    // key. The key-up row relies on pressKey() sending the release as well as the press.
    const struct {
        const char* name;
        QByteArray script;  // scripts/lamp.js; its last connection counts the presses in "hits"
        int presses;
        QStringList expected;  // warnings, in order
        // QJSEngine's, where its words differ: its own messages, no argument
        // values in the frames, and no line for a thrown value without a stack.
        QStringList qjs = {};
    } cases[] = {
        {"a type error two calls deep in a key's function",
         "function lamp(n) {\n"
         "    var x;\n"
         "    x.on();\n"
         "}\n"
         "function outer(a) { lamp(a); }\n"
         "G.T.keyDown.connect(function onKey() {\n"
         "    outer(1);\n"
         "});\n",
         2,
         {"scripts/lamp.js:3: TypeError: Result of expression 'x' [undefined] is not an object.\n"
          "    lamp(n = 1) at scripts/lamp.js:3\n"
          "    outer(a = 1) at scripts/lamp.js:5\n"
          "    onKey() at scripts/lamp.js:7",
          "scripts/lamp.js:3: TypeError: Result of expression 'x' [undefined] is not an object.\n"
          "    lamp(n = 1) at scripts/lamp.js:3\n"
          "    outer(a = 1) at scripts/lamp.js:5\n"
          "    onKey() at scripts/lamp.js:7"},
         {"scripts/lamp.js:3: TypeError: Cannot call method 'on' of undefined\n"
          "    lamp() at scripts/lamp.js:3\n"
          "    outer() at scripts/lamp.js:5\n"
          "    onKey() at scripts/lamp.js:7",
          "scripts/lamp.js:3: TypeError: Cannot call method 'on' of undefined\n"
          "    lamp() at scripts/lamp.js:3\n"
          "    outer() at scripts/lamp.js:5\n"
          "    onKey() at scripts/lamp.js:7"}},
        {"a name that does not exist, on key up",
         "G.T.keyUp.connect(function() {\n"
         "    switchLamp();\n"
         "});\n",
         1,
         {"scripts/lamp.js:2: ReferenceError: Can't find variable: switchLamp\n"
          "    <anonymous>() at scripts/lamp.js:2"},
         {"scripts/lamp.js:2: ReferenceError: switchLamp is not defined\n"
          "    <anonymous>() at scripts/lamp.js:2"}},
        {"an error thrown on purpose",
         "G.T.keyDown.connect(function() {\n"
         "    var lamp = 'broken';\n"
         "    throw new Error('the lamp is ' + lamp);\n"
         "});\n",
         1,
         {"scripts/lamp.js:3: Error: the lamp is broken\n"
          "    <anonymous>() at scripts/lamp.js:3"}},
        {"a plain string thrown",
         "G.T.keyDown.connect(function() {\n"
         "    throw 'no lamp';\n"
         "});\n",
         1,
         {"scripts/lamp.js:2: no lamp\n"
          "    <anonymous>() at scripts/lamp.js:2"},
         {"scripts/lamp.js: no lamp"}},
        {"an exception at load",
         "var hits = 0;\n"
         "lamp.on();\n",
         0,
         {"scripts/lamp.js:2: ReferenceError: Can't find variable: lamp\n"
          "    <global>() at scripts/lamp.js:2"},
         {"scripts/lamp.js:2: ReferenceError: lamp is not defined\n"
          "    <global>() at scripts/lamp.js:2"}},
        {"a syntax error at load", "var hits = 0;\nvar x = (;\n", 0,
         {"scripts/lamp.js:2: SyntaxError: Parse error"},
         {"scripts/lamp.js:2: SyntaxError: Expected token `)'"}},
        {"an exception caught by the script itself",
         "G.T.keyDown.connect(function() {\n"
         "    try { null.on(); } catch (e) {}\n"
         "});\n",
         1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the scene, because errors at load are reported while RelativeScene is being
        // constructed.
        MessageCapture recorder;
        // count.js comes second, so its function is connected after the one under test and runs
        // after it on each press.
        RelativeScene scene(keyGroup + scriptsBlock({"scripts/lamp.js", "scripts/count.js"}),
                            {{"scripts/lamp.js", c.script},
                             {"scripts/count.js", "var hits = 0; G.T.keyDown.connect(function() { hits++; });"}});
        for (int i = 0; i < c.presses; ++i)
            pressKey(scene->getRootGroup(), 'a');
        QVector<ScriptMessage> expected;
        for (const QString& text : onQJSEngine() && !c.qjs.isEmpty() ? c.qjs : c.expected)
            expected.append({QtWarningMsg, text});
        EXPECT_EQ(scriptMessages(recorder), expected);
        // With two presses the first row expects the same warning twice and hits at 2: the
        // exception neither stops the next function nor disconnects the one that threw.
        EXPECT_EQ(scriptValue(impl(scene.scene.get()), QStringLiteral("hits")).toInt(), c.presses);
    }
}

// print(), console.log() and console.warn() join their arguments with spaces;
// a host chooses what it sees with the category's rules, as for any category.
TEST(ScriptMessages, PrintAndConsoleSpeakThroughTheScriptCategory)
{
    // The undefined name stands last because its exception ends the script; being on the fourth
    // line, it is reported as a.js:4. An array is joined by commas and an object printed as
    // "[object Object]", as JavaScript's own conversion to text does.
    const QByteArray script = "print('print', 1, true, null);\n"
                              "console.log('log', [1, 2]);\n"
                              "console.warn('warn', {});\n"
                              "undefinedName;\n";
    const ScriptMessage error{QtWarningMsg, QStringLiteral("a.js:4: ReferenceError: ") +
                                                notDefined(QStringLiteral("undefinedName")) +
                                                QStringLiteral("\n    <global>() at a.js:4")};
    // Silencing the info level leaves the console.warn() line and the error; the wildcard silences
    // the error too. Turning debug off changes nothing, which shows that print() and console.log()
    // speak at info level.
    const struct {
        const char* rules;
        QVector<ScriptMessage> expected;
    } cases[] = {
        {"",
         {{QtInfoMsg, "print 1 true null"}, {QtInfoMsg, "log 1,2"}, {QtWarningMsg, "warn [object Object]"}, error}},
        {"veltrane.script.info=false", {{QtWarningMsg, "warn [object Object]"}, error}},
        {"veltrane.script*=false", {}},
        {"*.debug=false", {{QtInfoMsg, "print 1 true null"}, {QtInfoMsg, "log 1,2"}, {QtWarningMsg, "warn [object Object]"}, error}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules);
        // The rules must be in force before the load, since that is when the script speaks.
        MessageCapture recorder(QString::fromLatin1(c.rules));
        RelativeScene scene(scriptsBlock({"a.js"}), {{"a.js", script}});
        EXPECT_EQ(scriptMessages(recorder), c.expected);
    }
}

// The script file exists and its block is well named, so the empty list comes from the document,
// which is written as it stands, with Scene as its root element, and not through sceneDocument().
// A scene object is still returned, and its engine can be asked for ran.
TEST(Scripts, RejectedDocumentRunsNothing)
{
    QTemporaryDir dir;
    writeFile(dir, QStringLiteral("a.js"), "var ran = 1;");
    ScenePtr scene = load(writeFile(dir, QStringLiteral("scene.xml"),
                                    "<Scene><OSGStructure.Scripts><Script Path=\"a.js\"/></OSGStructure.Scripts></Scene>"));
    EXPECT_TRUE(impl(scene.get())->scripts.isEmpty());
    EXPECT_EQ(scriptText(impl(scene.get()), QStringLiteral("typeof ran")),
              QStringLiteral("undefined"));
}

}  // namespace
