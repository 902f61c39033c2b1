// Timers for scripts (qs.setTimeout, qs.setInterval, qs.clearTimeout,
// qs.clearInterval), and the warnings of slots given values they do not take
// when a script calls them after the load.

#include "osgelement.h"
#include "osgscene.h"
#include "scenesamples.h"
#include "scripting/scripttimers.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

QStringList scriptWarnings;
QStringList scriptInfos;

void record(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (!context.category || QByteArray(context.category) != "veltrane.script")
        return;
    (type == QtWarningMsg ? scriptWarnings : scriptInfos) << text;
}

// Collects what the scripts say (category "veltrane.script") while it lives.
struct ScriptMessages {
    QtMessageHandler previous;
    ScriptMessages() : previous(qInstallMessageHandler(record))
    {
        scriptWarnings.clear();
        scriptInfos.clear();
    }
    ~ScriptMessages() { qInstallMessageHandler(previous); }
};

QString evaluate(LoadedScene& scene, const QString& expression)
{
    return scriptText(scene.get(), expression);
}

// Generous: a loaded machine delivers timers late, never early.
constexpr int waitMs = 20000;

TEST(ScriptTimers, CallbacksRunInTheOrderOfTheirTimesWithTheirArguments)
{
    auto loaded = loadBody("<OSGStructure.Scripts><Script Path=\"a.js\"/></OSGStructure.Scripts>",
                           {{"a.js",
                             "var trail = [];\n"
                             "qs.setTimeout(function (what) { trail.push(what); }, 60, 'late');\n"
                             "qs.setTimeout(function (what, n) { trail.push(what + n); }, 0, 'soon', 1);\n"
                             "var cancelled = qs.setTimeout(function () { trail.push('cancelled'); }, 30);\n"
                             "qs.clearTimeout(cancelled);\n"
                             "trail.push('load');\n"}});
    EXPECT_EQ(evaluate(*loaded, QStringLiteral("trail.join()")), QStringLiteral("load"));
    ASSERT_TRUE(spinUntil(
        [&] { return evaluate(*loaded, QStringLiteral("trail.length")) == QLatin1String("3"); }, waitMs));
    // What a cancelled timer would have done is not done later either.
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(evaluate(*loaded, QStringLiteral("trail.join()")), QStringLiteral("load,soon1,late"));
}

// A slot taken from its object is a callback as a script function is, and is
// called on that object.
TEST(ScriptTimers, ASlotIsACallbackToo)
{
    auto loaded = loadBody(
        "<Switch Name=\"lights\"><Group Name=\"night\" Visible=\"false\"/></Switch>"
        "<OSGStructure.Scripts><Script Path=\"a.js\"/></OSGStructure.Scripts>",
        {{"a.js", "qs.setTimeout(lights.setStateNode, 0, 'night', true);\n"}});
    osg::Switch* lights = (*loaded)->findElement(QStringLiteral("lights"))->getNode()->asSwitch();
    ASSERT_NE(lights, nullptr);
    EXPECT_FALSE(lights->getValue(0));
    EXPECT_TRUE(spinUntil([&] { return lights->getValue(0); }, waitMs));
}

TEST(ScriptTimers, AnIntervalRepeatsUntilItIsCleared)
{
    auto loaded = loadBody(
        "<OSGStructure.Scripts><Script Path=\"a.js\"/></OSGStructure.Scripts>",
        {{"a.js",
          "var ticks = 0;\n"
          "var blink = qs.setInterval(function () { if (++ticks == 3) qs.clearInterval(blink); }, 0);\n"}});
    EXPECT_GT(evaluate(*loaded, QStringLiteral("blink")).toInt(), 0);
    ASSERT_TRUE(
        spinUntil([&] { return evaluate(*loaded, QStringLiteral("ticks")) == QLatin1String("3"); }, waitMs));
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(evaluate(*loaded, QStringLiteral("ticks")), QStringLiteral("3"));
    const ScriptTimers* timers = (*loaded)->engine.findChild<ScriptTimers*>();
    ASSERT_NE(timers, nullptr);
    EXPECT_EQ(timers->pending(), 0);
}

// A callback that throws is told with its file and line, and the others run;
// one that does not end is stopped by the scripts' time bound.
TEST(ScriptTimers, CallbacksAreBoundedAndReportedAsHandlers)
{
    qputenv("VELTRANE_SCRIPT_SECONDS", "0.3");
    ScriptMessages messages;
    auto loaded = loadBody("<OSGStructure.Scripts><Script Path=\"a.js\"/></OSGStructure.Scripts>",
                           {{"a.js",
                             "var after = 0;\n"
                             "qs.setTimeout(function () { noSuchFunction(); }, 0);\n"
                             "qs.setTimeout(function () { while (true) { after = after; } }, 10);\n"
                             "qs.setTimeout(function () { ++after; print('after'); }, 20);\n"}});
    qunsetenv("VELTRANE_SCRIPT_SECONDS");
    ASSERT_TRUE(spinUntil([] { return scriptInfos.contains(QStringLiteral("after")); }, waitMs))
        << scriptWarnings.join(QLatin1Char('\n')).toStdString();
    const QString file = loaded->dir.filePath(QStringLiteral("a.js"));
    ASSERT_EQ(scriptWarnings.size(), 2) << scriptWarnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(
        scriptWarnings.at(0).startsWith(file + QStringLiteral(":2: ReferenceError: ") +
                                        notDefined(QStringLiteral("noSuchFunction"))))
        << scriptWarnings.at(0).toStdString();
    EXPECT_TRUE(
        scriptWarnings.at(1).startsWith(stoppedAt(file, 3) + QStringLiteral(": the script ran for more than 0.3 s")))
        << scriptWarnings.at(1).toStdString();
    EXPECT_EQ(evaluate(*loaded, QStringLiteral("after")), QStringLiteral("1"));
}

TEST(ScriptTimers, TimersGoWithTheScene)
{
    ScriptMessages messages;
    {
        auto loaded = loadBody("<OSGStructure.Scripts><Script Path=\"a.js\"/></OSGStructure.Scripts>",
                               {{"a.js",
                                 "qs.setTimeout(function () { print('too late'); }, 50);\n"
                                 "qs.setInterval(function () { print('too late'); }, 50);\n"}});
    }
    spinUntil([] { return false; }, 300);
    EXPECT_TRUE(scriptInfos.isEmpty()) << scriptInfos.join(QLatin1Char('\n')).toStdString();
}

TEST(ScriptTimers, WhatTheyAreGivenIsChecked)
{
    ScriptMessages messages;
    auto loaded = loadBody("<Group Name=\"g\"/>");
    const struct {
        const char* name;
        const char* script;
        const char* result;
    } cases[] = {
        {"no function", "try { qs.setTimeout('print(1)', 0); } catch (e) { String(e) }",
         "TypeError: qs.setTimeout(f, ms) needs a function as f"},
        {"a delay that is not a number counts as none", "typeof qs.setTimeout(function () {}, 'soon')",
         "number"},
        {"too many pending",
         "var ids = []; try { for (var i = 0; i < 2000; ++i) ids.push(qs.setInterval(function () {}, "
         "100000)); } "
         "catch (e) { ids.length + ' ' + e }",
         "999 Error: qs.setInterval: 1000 timers are pending already; clear some first"},
        {"clearing frees them",
         "for (var i = 0; i < ids.length; ++i) qs.clearInterval(ids[i]); typeof qs.setInterval(function () "
         "{}, 1000)",
         "number"},
        {"the functions are not among qs's own members", "Object.keys(qs).join()", "script,system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(evaluate(*loaded, QString::fromLatin1(c.script)), QString::fromLatin1(c.result));
    }
}

// The table's calls that slots do not take, made after the load from a timer:
// each is one "veltrane.script" warning with the script's file and line, the
// call and what it takes; the slot still does what it does with such a value.
TEST(ScriptCalls, ValuesSlotsDoNotTakeAreToldWhereTheScriptMadeTheCall)
{
    int rows = 0;
    for (const SceneMistake& mistake : sceneMistakes()) {
        if (!mistake.runTime)
            continue;
        SCOPED_TRACE(mistake.name);
        ++rows;
        QTemporaryDir dir;
        ASSERT_TRUE(writeMistakeFiles(dir));
        SceneMistake later = mistake;
        QByteArray call = later.files.first().second.trimmed();
        later.files.first().second = "qs.setTimeout(function () { " + call + " }, 0);\n";
        const QString scene = writeMistake(dir, later);
        ScriptMessages messages;
        ScenePtr loaded = load(scene);
        EXPECT_TRUE(scriptWarnings.isEmpty()) << scriptWarnings.join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(spinUntil([] { return !scriptWarnings.isEmpty(); }, waitMs));
        QString expected;
        for (const QString& finding : mistake.findings) {
            if (finding.startsWith(QLatin1String("script.js:")))
                expected = finding;
        }
        // One warning, its first line the finding (an engine's error has its
        // backtrace below).
        ASSERT_EQ(scriptWarnings.size(), 1) << scriptWarnings.join(QLatin1Char('\n')).toStdString();
        const QString told = scriptWarnings.first().section(QLatin1Char('\n'), 0, 0);
        EXPECT_TRUE(sameFinding(dir.path() + QLatin1Char('/') + expected, told)) << told.toStdString();
    }
    EXPECT_GE(rows, 6);
}

// What the slots do with a value they do not take stays what it was: the
// mode, the switch's children and the quad are left as they were.
TEST(ScriptCalls, ValuesNotTakenChangeNothing)
{
    ScriptMessages messages;
    auto loaded = loadBody(
        "<Switch Name=\"lights\"><Group Name=\"day\"/><Group Name=\"night\" Visible=\"false\"/></Switch>"
        "<Group Name=\"kitchen\"/>"
        "<ImageSurface Name=\"screen\"><ImageSurface.Textures><Texture2D "
        "Name=\"clip\"/></ImageSurface.Textures>"
        "</ImageSurface>"
        "<OSGStructure.Scripts><Script Path=\"a.js\"/></OSGStructure.Scripts>",
        {{"a.js",
          "lights.setStateNode('kitchen', true);\n"
          "lights.setStateNode('nobody', true);\n"
          "lights.setStateNode(screen.clip, true);\n"
          "lights.setStateNode('night', true);\n"
          "screen.setStretch('{Type=Uniform, TargetName=none}');\n"}});
    auto* lights = (*loaded)->findElement(QStringLiteral("lights"))->getNode()->asSwitch();
    ASSERT_NE(lights, nullptr);
    EXPECT_TRUE(lights->getValue(0));
    EXPECT_TRUE(lights->getValue(1)) << "the call that names a child is taken";
    // Three calls not taken at load, each told once, and the good one not.
    EXPECT_EQ(scriptWarnings.size(), 4) << scriptWarnings.join(QLatin1Char('\n')).toStdString();
    for (const QString& warning : qAsConst(scriptWarnings))
        EXPECT_FALSE(warning.contains(QLatin1String(":4:"))) << warning.toStdString();
}

}  // namespace
