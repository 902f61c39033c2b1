// What scene authors get from the script engine, row by row, on whichever
// engine the library is built with (ScriptEngine::kind()): the published
// names, "qs" and its timers, children as properties, findChild() and
// findChildren(), connections, print() and console, UTF-8 scripts, errors
// with file and line, the bounds, and what scripts may not delete. Every row
// ends with the host alive and the scene still running its scripts. Where the
// engines cannot give the same, a row says what each gives.

#include "interactionsupport.h"
#include "messagecapture.h"
#include "osgelement.h"
#include "osgscene.h"
#include "scripting/engine/scriptengine.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// What a row expects; `engine` names the one engine it is expected on (a
// difference that cannot be avoided), or is null for every engine.
struct Expected {
    const char* engine;
    // Matched as a part of the message, so a row can leave out whatever varies around it.
    QString text;
    // Counted over all captured messages, not only over those after the previous match.
    bool once = false;  // said exactly once
};

// The expressions of a row run in the scene's own engine, one after the other, so they see the
// globals its scripts left behind.
struct Value {
    const char* engine;
    const char* expression;  // evaluated after the row's action
    const char* text;        // as the language's String() writes its value
};

// One row is one test. Its environment is set, the document is loaded with its scripts, the action
// runs, then the values are evaluated and the messages compared.
struct Row {
    const char* name;
    QByteArray body;                          // the document's elements
    QList<QPair<QString, QByteArray>> files;  // the scripts, listed in this order
    // Set only while the scene loads. Rows whose limit is reached later, in a key handler,
    // therefore rely on the value having been taken up by the end of the load.
    QList<QPair<const char*, const char*>> environment;
    // Left null where loading alone brings about everything the row checks.
    std::function<void(OSGScene*)> act;  // after the load
    QVector<Expected> messages;          // "veltrane.script" messages that contain these, in order
    QVector<Value> values;
};

// Puts the script list behind the row's elements. A file "a.js" becomes <Script Path="a.js"/>;
// names are inserted without escaping, so they must be free of characters that are special in XML.
QByteArray document(const Row& row)
{
    QByteArray scripts = "<OSGStructure.Scripts>";
    for (const auto& file : row.files)
        scripts += "<Script Path=\"" + file.first.toUtf8() + "\"/>";
    return row.body + scripts + "</OSGStructure.Scripts>";
}

bool applies(const char* engine)
{
    // The null test comes first, so a row for every engine passes without a comparison; otherwise
    // the name must equal kind() exactly, including case.
    return !engine || ScriptEngine::kind() == QLatin1String(engine);
}

// Two triggers under one group, so that scripts reach them as g.t and g.u. Only t listens to the
// key that press() sends; u fires just when a script connects something to it.
const QByteArray trigger =
    "<Group Name=\"g\"><Group.SetTriggers><KeyTrigger Name=\"t\" Key=\"KEY_A\"/>"
    "<KeyTrigger Name=\"u\" Key=\"KEY_B\"/></Group.SetTriggers></Group>";

// One call gives t both its keyDown and its keyUp. Rows count on the second signal to show that
// handlers still run after a chain or a script was stopped in the first.
void press(OSGScene* scene)
{
    pressKey(scene->getRootGroup(), 'a');
}

// 41 groups, each with a trigger whose two signals are connected to both
// signals of the next one's: one key press on the first would make 2^41 calls.
QByteArray fanOutBody()
{
    QByteArray body;
    // The upper bound is included, giving g0 to g40. The script needs the last one as a target,
    // since it links i to i + 1 for i up to 39.
    for (int i = 0; i <= 40; ++i) {
        const QByteArray n = QByteArray::number(i);
        // Only t0 hears the pressed key. The others wait for a key that is not sent, so they can
        // be reached through connections alone.
        body += "<Group Name=\"g" + n + "\"><Group.SetTriggers><KeyTrigger Name=\"t" + n + "\" Key=\"" +
                (i == 0 ? "KEY_A" : "KEY_Z") + "\"/></Group.SetTriggers></Group>";
    }
    return body;
}

// Every call of a signal causes two calls on the next trigger: 2 on t1, 4 on t2, 8 on t3 and so
// on. The chain is about 41 signals deep, below the depth of 64 at which the ring row is stopped,
// so here it is the number of calls that ends it. "reached" shows that the far end was called
// before that happened.
const char* const fanOutScript =
    "for (var i = 0; i < 40; ++i) {\n"
    "  var from = this['g' + i]['t' + i], to = this['g' + (i + 1)]['t' + (i + 1)];\n"
    "  from.keyDown.connect(to.keyDown); from.keyDown.connect(to.keyUp);\n"
    "  from.keyUp.connect(to.keyDown); from.keyUp.connect(to.keyUp);\n"
    "}\n"
    "var reached = 0; g40.t40.keyDown.connect(function() { reached++; });\n";

// Built during static initialization, so trigger and fanOutScript must stay above it. In the UTF-8
// row the literal is split before "e", which would otherwise be read as part of the hexadecimal
// escape; the word has 7 characters and the last is U+20AC, 8364. In the row of twelve scripts, s0
// to s2 use 0.3 s each, 0.9 s in all, so s3 meets the total of 1 s before its own limit, and s4
// and those after it are not run.
const Row rows[] = {
    {"the published names and qs",
     "<Group Name=\"g\"/>",
     {{"a.js", "var seen = [typeof g, typeof qs, typeof qs.script, qs.system.os, g.objectName].join();"}},
     {},
     nullptr,
     {},
     {{nullptr, "seen", "object,object,object,windows,g"}, {nullptr, "g.getType()", "Group"}}},
    {"qs timers, once and repeated, with arguments",
     "",
     {{"a.js",
       "var fired = 0, ticks = 0;\n"
       "qs.setTimeout(function(x) { fired = x; }, 0, 7);\n"
       "var id = qs.setInterval(function() { if (++ticks == 2) qs.clearInterval(id); }, 5);\n"}},
     {},
     [](OSGScene* s) {
         // Timers fire only while events are processed, hence the wait. The timeout passes 7 as
         // its argument, and the interval clears itself on its second tick, so the text settles at
         // "7,2" and cannot run past it between two polls.
         EXPECT_TRUE(
             spinUntil([s] { return scriptText(s, QStringLiteral("fired + ',' + ticks")) == "7,2"; }, 60000));
     },
     {},
     {{nullptr, "fired + ',' + ticks", "7,2"}, {nullptr, "typeof id", "number"}}},
    {"children reached as properties by name",
     trigger,
     {{"a.js", "var name = g.t.objectName;"}},
     {},
     nullptr,
     {},
     {{nullptr, "name", "t"},
      {nullptr, "g.t === g.t", "true"},
      {nullptr, "typeof g.nobody", "undefined"},
      {nullptr, "typeof g.t.keyDown", "function"}}},
    {"findChild and findChildren",
     trigger,
     {{"a.js", "var one = g.findChild('u').objectName;"}},
     {},
     nullptr,
     {},
     {{nullptr, "one", "u"},
      {nullptr, "g.findChild('t') === g.t", "true"},
      {nullptr, "g.findChild('nobody')", "null"},
      {nullptr, "g.findChildren('t').length", "1"},
      {nullptr, "g.findChildren(/^[tu]$/).map(function(o) { return o.objectName; }).join()", "t,u"},
      {nullptr, "g.findChildren().indexOf(g.u) >= 0", "true"}}},
    {"connections to a function and to an object with a function",
     trigger,
     {{"a.js",
       "var hits = 0, self = null;\n"
       "g.t.keyDown.connect(function() { hits++; });\n"
       "g.t.keyDown.connect(g, function() { self = this; });\n"}},
     {},
     press,
     {},
     {{nullptr, "hits", "1"}, {nullptr, "self === g", "true"}}},
    {"print and console",
     "",
     {{"a.js", "print('hello', 1);\nconsole.log('to the log');\nconsole.warn('warned', true);\n"}},
     {},
     nullptr,
     {{nullptr, "hello 1"}, {nullptr, "to the log"}, {nullptr, "warned true"}},
     {}},
    {"a script in UTF-8",
     "",
     {{"a.js",
       "var word = 'gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac';"}},
     {},
     nullptr,
     {},
     {{nullptr, "word.length", "7"}, {nullptr, "word.charCodeAt(6)", "8364"}}},
    {"an error at load, with file and line, and the next script runs",
     "",
     {{"a.js", "var a = 1;\nnope();\n"}, {"b.js", "var b = 2;"}},
     {},
     nullptr,
     {{nullptr, "a.js:2: ReferenceError"}},
     {{nullptr, "a + b", "3"}}},
    {"an error in a handler, with file and line, and the next handler runs",
     trigger,
     {{"a.js",
       "var second = 0;\n"
       "g.t.keyDown.connect(function() {\n"
       "  throw new Error('boom');\n"
       "});\n"
       "g.t.keyDown.connect(function() { second++; });\n"}},
     {},
     press,
     {{nullptr, "a.js:3: Error: boom"}},
     {{nullptr, "second", "1"}}},
    {"an endless loop with statements at load",
     "",
     {{"a.js", "var i = 0;\nwhile (true) { i++; }\n"}, {"b.js", "var after = 1;"}},
     {{"VELTRANE_SCRIPT_SECONDS", "0.3"}},
     nullptr,
     // A stopped run's line: QJSEngine tells none for an interrupted run.
     {{"QtScript", "a.js:2: the script ran for more than 0.3 s (VELTRANE_SCRIPT_SECONDS) and was stopped"},
      {"QJSEngine", "a.js: the script ran for more than 0.3 s (VELTRANE_SCRIPT_SECONDS) and was stopped"}},
     {{nullptr, "after", "1"}, {nullptr, "i > 0", "true"}}},
    {"an endless loop without statements in a handler",
     trigger,
     {{"a.js",
       "g.t.keyDown.connect(function() {\n"
       "  while (true) {}\n"
       "});\n"
       "var later = 0; g.t.keyUp.connect(function() { later++; });\n"}},
     {{"VELTRANE_SCRIPT_SECONDS", "0.3"}},
     press,
     // A stopped run's line: QJSEngine tells none for an interrupted run.
     {{"QtScript", "a.js:2: the script ran for more than 0.3 s (VELTRANE_SCRIPT_SECONDS) and was stopped"},
      {"QJSEngine", "a.js: the script ran for more than 0.3 s (VELTRANE_SCRIPT_SECONDS) and was stopped"}},
     {{nullptr, "later", "1"}}},
    {"endless allocation",
     "",
     {{"a.js", "var keep = [];\nwhile (true) { keep.push(new Array(1000).join('x') + keep.length); }\n"},
      {"b.js", "var after = 1;"}},
     {{"VELTRANE_SCRIPT_MEGABYTES", "24"}},
     nullptr,
     {{"QtScript", "a.js:2: the scene's scripts made the process grow by more than 24 MB (VELTRANE_SCRIPT_MEGABYTES); "
                   "the script was stopped"},
      {"QJSEngine", "a.js: the scene's scripts made the process grow by more than 24 MB (VELTRANE_SCRIPT_MEGABYTES); "
                    "the script was stopped"}},
     {{nullptr, "after", "1"}, {nullptr, "keep.length > 0", "true"}}},
    {"signals connected in a ring",
     trigger,
     {{"a.js",
       "g.t.keyDown.connect(g.u.keyDown);\ng.u.keyDown.connect(g.t.keyDown);\n"
       "var hits = 0; g.t.keyUp.connect(function() { hits++; });\n"}},
     {},
     press,
     {{nullptr,
       "was called 64 deep through connections (a signal connected to itself, or a ring of signals); "
       "the chain is stopped"}},
     {{nullptr, "hits", "1"}}},
    {"signals that fan out",
     fanOutBody(),
     {{"a.js", fanOutScript}},
     {{"VELTRANE_SCRIPT_CALLS", "5000"}},
     press,
     {{nullptr,
       "would be call 5001 of one chain through connections (VELTRANE_SCRIPT_CALLS; connections that fan "
       "out); the chain is stopped"}},
     {{nullptr, "reached > 0 && reached < 5000", "true"}}},
    {"deleting what the library owns",
     trigger,
     {{"a.js", "g.t.deleteLater(); g.findChild('u').deleteLater();"}},
     {},
     [](OSGScene*) { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); },
     {},
     {{nullptr, "g.t.objectName + g.u.objectName", "tu"}}},
    {"two endless handlers on one key",
     trigger,
     {{"a.js",
       "var i = 0, j = 0;\n"
       "g.t.keyDown.connect(function() {\n"
       "  while (true) { i++; }\n"
       "});\n"
       "g.t.keyDown.connect(function() {\n"
       "  while (true) { j++; }\n"
       "});\n"
       "var later = 0; g.t.keyUp.connect(function() { later++; });\n"}},
     {{"VELTRANE_SCRIPT_SECONDS", "0.3"}},
     press,
     {{"QtScript", "a.js:3: the script ran for more than 0.3 s (VELTRANE_SCRIPT_SECONDS) and was stopped"},
      {"QtScript", "a.js:6: the script ran for more than 0.3 s (VELTRANE_SCRIPT_SECONDS) and was stopped"},
      {"QJSEngine", "a.js: the script ran for more than 0.3 s (VELTRANE_SCRIPT_SECONDS) and was stopped"},
      {"QJSEngine", "a.js: the script ran for more than 0.3 s (VELTRANE_SCRIPT_SECONDS) and was stopped"}},
     {{nullptr, "later", "1"}, {nullptr, "i > 0 && j > 0", "true"}}},
    {"many short runs that keep what they allocate",
     trigger,
     {{"a.js",
       "var keep = [];\n"
       "g.t.keyDown.connect(function() {\n"
       "  keep.push(new Array(262145).join('xy') + keep.length);\n"
       "});\n"}},
     {{"VELTRANE_SCRIPT_MEGABYTES", "24"}},
     [](OSGScene* s) {
         // Each press keeps 262144 separators of two characters, 524288 characters in all. No
         // single run comes near 24 MB, but 120 of them would keep over 62 million characters, so
         // growth has to be added up across runs. The row then expects fewer than 120 entries and
         // a single message.
         for (int i = 0; i < 120; ++i)
             press(s);
     },
     {{nullptr, "the scene's scripts made the process grow by more than 24 MB (VELTRANE_SCRIPT_MEGABYTES)",
       true}},
     {{nullptr, "keep.length > 0 && keep.length < 120", "true"}}},
    {"one native call that would allocate gigabytes",
     "",
     {{"a.js", "var before = 1;\nvar s = new Array(200000000).join('x');\n"}, {"b.js", "var after = 1;"}},
     {},
     nullptr,
     {{nullptr,
       "a.js:2: RangeError: join() of 200000000 elements would make a text of more than 256 MB "
       "(VELTRANE_SCRIPT_MEGABYTES)"}},
     {{nullptr, "before + after", "2"},
      {nullptr, "typeof s", "undefined"},
      {nullptr, "[1, 2].join('-')", "1-2"}}},
    {"twelve endless scripts at load",
     "",
     {{"s0.js", "var x = 0; while (true) { x++; }"},
      {"s1.js", "var x = 0; while (true) { x++; }"},
      {"s2.js", "var x = 0; while (true) { x++; }"},
      {"s3.js", "var x = 0; while (true) { x++; }"},
      {"s4.js", "var x = 0; while (true) { x++; }"},
      {"s5.js", "var x = 0; while (true) { x++; }"},
      {"s6.js", "var x = 0; while (true) { x++; }"},
      {"s7.js", "var x = 0; while (true) { x++; }"},
      {"s8.js", "var x = 0; while (true) { x++; }"},
      {"s9.js", "var x = 0; while (true) { x++; }"},
      {"s10.js", "var x = 0; while (true) { x++; }"},
      {"s11.js", "var x = 0; while (true) { x++; }"},
      {"last.js", "var after = 1;"}},
     {{"VELTRANE_SCRIPT_SECONDS", "0.3"}, {"VELTRANE_SCRIPT_LOAD_SECONDS", "1"}},
     nullptr,
     {{"QtScript", "s0.js:1: the script ran for more than 0.3 s (VELTRANE_SCRIPT_SECONDS) and was stopped"},
      {"QJSEngine", "s0.js: the script ran for more than 0.3 s (VELTRANE_SCRIPT_SECONDS) and was stopped"},
      {"QtScript", "s3.js:1: the scene's scripts ran for more than 1 s at load in all (VELTRANE_SCRIPT_LOAD_SECONDS); "
                   "the script was stopped"},
      {"QJSEngine", "s3.js: the scene's scripts ran for more than 1 s at load in all (VELTRANE_SCRIPT_LOAD_SECONDS); "
                    "the script was stopped"},
      {nullptr, "s4.js: not run: the scene's scripts ran for more than 1 s at load in all"},
      {nullptr, "last.js: not run"}},
     {{nullptr, "typeof after", "undefined"}}},
    // Newer syntax runs on the Qt 6 engine only (docs/scene-format.md).
    {"let and arrow functions",
     "",
     {{"a.js", "let x = 1;\nvar f = () => x;\nvar ok = f();\n"}, {"b.js", "var after = 1;"}},
     {},
     nullptr,
     {{"QtScript", "a.js:1: SyntaxError"}},
     {{nullptr, "after", "1"}, {"QtScript", "typeof ok", "undefined"}, {"QJSEngine", "ok", "1"}}},
};

// Has no state of its own; it only carries the row to the test body.
class ScriptEngineRow : public ::testing::TestWithParam<Row> {};

TEST_P(ScriptEngineRow, GivesWhatAuthorsAreTold)
{
    const Row& row = GetParam();
    for (const auto& setting : row.environment)
        qputenv(setting.first, setting.second);
    // Starts before the load, because many rows expect messages from scripts that run during it.
    MessageCapture capture;
    auto loaded = loadBody(document(row), row.files);
    // Cleared ahead of the first assertion, so a row that fails early does not pass its limits on
    // to the next one.
    for (const auto& setting : row.environment)
        qunsetenv(setting.first);
    ASSERT_NE(loaded->get(), nullptr);
    OSGScene* scene = loaded->get();
    if (row.act)
        row.act(scene);
    // Evaluated while messages are still captured, and after the action, so the values show what
    // the handlers did.
    for (const Value& value : row.values) {
        if (!applies(value.engine))
            continue;
        SCOPED_TRACE(value.expression);
        EXPECT_EQ(scriptText(scene, QString::fromUtf8(value.expression)), QString::fromUtf8(value.text));
    }
    capture.end();
    // Other categories are dropped here, so unrelated output can neither satisfy nor disturb a
    // row.
    const QStringList said = capture.texts("veltrane.script");
    // Index of the first message not yet used up by an expectation.
    int from = 0;
    for (const Expected& expected : row.messages) {
        if (!applies(expected.engine))
            continue;
        SCOPED_TRACE(expected.text.toStdString());
        int at = from;
        // Messages in between are passed over. With A, x, B said and A, B expected, A matches at
        // 0, the search goes on from 1, skips x and finds B at 2.
        while (at < said.size() && !said.at(at).contains(expected.text))
            ++at;
        // On a miss the index equals the size, and everything that was said is printed to show
        // what came instead.
        EXPECT_LT(at, said.size()) << said.join(QLatin1Char('\n')).toStdString();
        if (expected.once) {
            const int times = int(std::count_if(
                said.begin(), said.end(), [&](const QString& text) { return text.contains(expected.text); }));
            EXPECT_EQ(times, 1);
        }
        // Moving past the match makes two equal expectations need two messages, as in the row with
        // two endless handlers. After a miss among 3 messages, at + 1 would be 4 and is cut back
        // to 3; the remaining expectations then fail too, having nothing left to search.
        from = std::min<int>(at + 1, said.size());
    }
    // The host and the scene's scripts go on.
    bool failed = true;
    // A fresh evaluation shows that a stopped script did not leave the engine stopped. The flag
    // starts as true, so the check after this one passes only if the call really reports success.
    EXPECT_EQ(scriptText(scene, QStringLiteral("var alive = 40; alive + 2"), &failed), QStringLiteral("42"));
    EXPECT_FALSE(failed);
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique.
// "print and console" becomes "print_and_console"; two rows whose names differ in punctuation
// alone would clash.
std::string rowName(const ::testing::TestParamInfo<Row>& info)
{
    std::string name = info.param.name;
    for (char& c : name) {
        // The cast is needed because isalnum() is undefined for negative values, which a plain
        // char can hold.
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

// Each row shows up as its own test, such as
// Scripts/ScriptEngineRow.GivesWhatAuthorsAreTold/print_and_console, and can be picked by that
// name in a filter.
INSTANTIATE_TEST_SUITE_P(Scripts, ScriptEngineRow, ::testing::ValuesIn(rows), rowName);

// The engine's own headers are included in its implementation's folder alone
// (and in the tests of that implementation), so that another engine can take
// its place behind the seam.
TEST(ScriptEngineSeam, OnlyTheImplementationIncludesTheEngine)
{
    // The multiline option lets ^ match at the start of each line; without it only the very start
    // of a file would count. As the directive has to open the line, a mere mention of an engine
    // class in code or in a string does not match.
    const QRegularExpression include(
        QStringLiteral("^\\s*#\\s*include\\s*[<\"](QtScript/|QScript|QtQml/|QJS|QQml)"),
        QRegularExpression::MultilineOption);
    // The macro has to be a string literal naming the source root, since the folders below and the
    // relative paths are all resolved against it.
    const QDir root(QStringLiteral(VELTRANE_TEST_SOURCE_DIR));
    QStringList offending;
    int seen = 0;
    // A folder that does not exist simply yields no files and no error, which is one reason for
    // the count at the end.
    for (const char* folder : {"src", "include", "tests", "bench", "tools", "plugins", "fuzz", "examples"}) {
        QDirIterator it(root.filePath(QLatin1String(folder)),
                        {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = root.relativeFilePath(it.next());
            // Three slashes mean a file directly inside a subfolder: src/scripting/a/b.cpp is
            // skipped, while src/scripting/b.cpp with two and src/scripting/a/c/b.cpp with four
            // are searched. The engine folder is the seam itself, so it gets no exemption.
            if (path.startsWith(QLatin1String("src/scripting/")) && path.count(QLatin1Char('/')) == 3 &&
                !path.startsWith(QLatin1String("src/scripting/engine/")))
                continue;  // an engine's implementation folder
            // Only files directly in tests/ whose names go on in lower-case letters and
            // underscores are exempt. This very file does not fit the pattern and is searched like
            // the rest.
            if (QRegularExpression(QStringLiteral("^tests/test_(qtscript|qjsengine)_[a-z_]+\\.cpp$"))
                    .match(path)
                    .hasMatch())
                continue;  // a test of one implementation
            QFile file(it.filePath());
            // A file that cannot be read ends the test, as it would otherwise pass without having
            // been searched.
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            // Comes after both exemptions, so it counts the files actually searched.
            ++seen;
            if (include.match(QString::fromUtf8(file.readAll())).hasMatch())
                offending << path;
        }
    }
    // With a wrong root nothing would be found and the list below would be empty as well; this
    // lower bound keeps that from passing.
    EXPECT_GT(seen, 100);
    // Comparing with an empty list, not just testing for emptiness, makes a failure print the
    // offending paths.
    EXPECT_EQ(offending, QStringList());
}

}  // namespace
