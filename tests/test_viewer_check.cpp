// veltrane-view --check: a report for scene authors of everything the loader
// left out, one line per finding, and an exit status that says whether there
// was any.

#include "gltffixtures.h"
#include "scenesamples.h"
#include "testsupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QStringList>

#include <iterator>

#include <gtest/gtest.h>

using testsupport::SceneMistake;
using testsupport::writeFile;

namespace {

struct CheckRun {
    int status = -1;
    QStringList lines;
    QString err;
};

CheckRun check(const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELTRANE_TEST_VIEWER),
                  QStringList{QStringLiteral("--check")} + arguments);
    CheckRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

TEST(ViewerCheck, CleanExampleReportsNothing)
{
    const CheckRun run = check({QStringLiteral(VELTRANE_TEST_SOURCE_DIR "/examples/rooms/scene.xml")});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.lines.isEmpty()) << run.lines.join(QLatin1Char('\n')).toStdString();
}

// A glTF model's meshes are named as the file names them: a TargetMesh that
// misses is reported with the names the model has, meshes first, then nodes.
TEST(ViewerCheck, AGltfMeshNameThatNoMeshBearsIsListedWithTheModelsNames)
{
    for (const char* file : {"model.gltf", "model.glb"}) {
        SCOPED_TRACE(file);
        QTemporaryDir dir;
        ASSERT_TRUE(gltffixtures::sample().write(
            dir.filePath(file).toStdString(),
            QString(file).endsWith("glb") ? GltfBuilder::Form::Binary : GltfBuilder::Form::Embedded));
        writeFile(dir, QStringLiteral("skin.png"), QByteArray());
        const QString scene =
            writeFile(dir, QStringLiteral("scene.xml"),
                      QByteArray("<OSGStructure>\n<Model Name=\"m\" Path=\"") + file +
                          "\">\n<Model.Textures>\n<Texture2D Name=\"t\" TargetMesh=\"scren\"/>\n"
                          "<Texture2D Name=\"u\" "
                          "TargetMesh=\"panel\"/>\n</Model.Textures>\n</Model>\n</OSGStructure>\n");
        const CheckRun run = check({scene});
        EXPECT_EQ(run.status, 1);
        ASSERT_EQ(run.lines.size(), 1)
            << run.lines.join(QLatin1Char('\n')).toStdString() << run.err.toStdString();
        EXPECT_TRUE(
            run.lines.front().startsWith(scene +
                                         ":4: \"TargetMesh\" is \"scren\", which no mesh of the model "
                                         "bears (its meshes: \"screen\", \"base\", \"panel\")"))
            << run.lines.front().toStdString();
    }
}

TEST(ViewerCheck, EachPlantedFaultOnceWithItsLine)
{
    QTemporaryDir dir;
    writeFile(dir, QStringLiteral("s.js"), "var x = 1;\nx.missing();\n");
    const QString scene = writeFile(dir, QStringLiteral("scene.xml"),
                                    "<OSGStructure>\n"
                                    "<Grop Name=\"typo\"/>\n"
                                    "<Switch><Group Visible=\"off\"/></Switch>\n"
                                    "<Group Name=\"a\"/>\n"
                                    "<Group Name=\"a\"/>\n"
                                    "<OSGStructure.Scripts><Script Path=\"s.js\"/></OSGStructure.Scripts>\n"
                                    "</OSGStructure>\n");
    const CheckRun run = check({scene});
    EXPECT_EQ(run.status, 1);
    const QStringList expected = {scene + QStringLiteral(":2:"), scene + QStringLiteral(":3:"),
                                  scene + QStringLiteral(":5:"), dir.filePath(QStringLiteral("s.js")) + ":2:"};
    ASSERT_EQ(run.lines.size(), expected.size()) << run.lines.join(QLatin1Char('\n')).toStdString();
    for (const QString& where : expected) {
        int count = 0;
        for (const QString& line : run.lines)
            count += line.startsWith(where) ? 1 : 0;
        EXPECT_EQ(count, 1) << where.toStdString() << "\n" << run.lines.join(QLatin1Char('\n')).toStdString();
    }
}

// A scene key that the viewer also uses is a note: the scene works, and the
// check passes unless --strict asks notes to fail it.
TEST(ViewerCheck, SceneKeysThatTheViewerAlsoUsesAreNotes)
{
    QTemporaryDir dir;
    const QString scene = writeFile(dir, QStringLiteral("scene.xml"),
                                    "<OSGStructure>\n"
                                    "<Group Name=\"keys\">\n"
                                    "<Group.SetTriggers>\n"
                                    "<KeyTrigger Name=\"stats\" Key=\"KEY_S\"/>\n"
                                    "<KeyTrigger Name=\"lamp\" Key=\"KEY_L\"/>\n"
                                    "<KeyTrigger Name=\"home\" Key=\"KEY_Space\"/>\n"
                                    "<KeyTrigger Name=\"digit\" Key=\"KEY_7\"/>\n"
                                    "<KeyTrigger Name=\"full\" Key=\"KEY_F\"/>\n"
                                    "</Group.SetTriggers>\n"
                                    "</Group>\n"
                                    "</OSGStructure>\n");
    const struct {
        int line;
        const char* text;
    } expected[] = {
        {4, "note: KEY_S is also veltrane-view's key s (cycle the on-screen statistics)"},
        {6, "note: KEY_Space is also veltrane-view's key Space (camera back to the start view)"},
        {8, "note: KEY_F is also veltrane-view's key f (full screen on or off)"},
    };
    const struct {
        const char* name;
        QStringList options;
        int status;
    } modes[] = {
        {"notes pass", {}, 0},
        {"strict: notes fail", {QStringLiteral("--strict")}, 1},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        const CheckRun run = check(QStringList(mode.options) << scene);
        EXPECT_EQ(run.status, mode.status) << run.err.toStdString();
        ASSERT_EQ(run.lines.size(), int(std::size(expected)))
            << run.lines.join(QLatin1Char('\n')).toStdString();
        for (int i = 0; i < run.lines.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(run.lines.at(i).startsWith(QStringLiteral("%1:%2: %3")
                                                       .arg(scene)
                                                       .arg(expected[i].line)
                                                       .arg(QLatin1String(expected[i].text))))
                << run.lines.at(i).toStdString();
        }
    }
    // A note beside a mistake: the mistake fails the check.
    writeFile(dir, QStringLiteral("scene.xml"),
              "<OSGStructure>\n<Group Name=\"keys\">\n<Group.SetTriggers>\n"
              "<KeyTrigger Name=\"stats\" Key=\"KEY_S\"/>\n</Group.SetTriggers>\n"
              "<Grop/>\n</Group>\n</OSGStructure>\n");
    EXPECT_EQ(check({scene}).status, 1);
}

TEST(ViewerCheck, FindingsComeSortedByFileAndLine)
{
    QTemporaryDir dir;
    writeFile(dir, QStringLiteral("a.js"), "var x = 1;\nx.missing();\n");
    const QString scene = writeFile(dir, QStringLiteral("scene.xml"),
                                    "<OSGStructure>\n"
                                    "<Group Name=\"k\"><Group.SetTriggers><KeyTrigger Name=\"s\" Key=\"KEY_S\"/></Group.SetTriggers></Group>\n"
                                    "<Grop Name=\"typo\"/>\n"
                                    "<Group Name=\"a\"/>\n"
                                    "<Group Name=\"a\"/>\n"
                                    "<OSGStructure.Scripts><Script Path=\"a.js\"/></OSGStructure.Scripts>\n"
                                    "</OSGStructure>\n");
    const CheckRun run = check({scene});
    EXPECT_EQ(run.status, 1);
    QStringList places;
    for (const QString& line : run.lines)
        places.append(line.section(QLatin1Char(':'), 0, 1));
    const QString js = dir.filePath(QStringLiteral("a.js"));
    const QStringList expected = {js + QStringLiteral(":2"), scene + QStringLiteral(":2"), scene + QStringLiteral(":3"),
                                  scene + QStringLiteral(":5")};
    EXPECT_EQ(places, expected) << run.lines.join(QLatin1Char('\n')).toStdString();
}

// A script outside the scene's folder is read, and its error quotes its first
// word; with the library confined to the folder (VELTRANE_CONFINE, or the
// viewer's --confine), the file is not even opened, and the finding says why.
TEST(ViewerCheck, ConfinedCheckQuotesNothingOfAFileOutside)
{
    QTemporaryDir dir;
    writeFile(dir, QStringLiteral("outside/secret.txt"), "SECRETWORD4b1d\n");
    const QString scene = writeFile(dir, QStringLiteral("scene/scene.xml"),
                                    "<OSGStructure>\n"
                                    "<OSGStructure.Scripts><Script Path=\"../outside/secret.txt\"/></OSGStructure.Scripts>\n"
                                    "</OSGStructure>\n");
    const struct {
        const char* name;
        const char* confine;  // VELTRANE_CONFINE; null: not set
        bool option;          // --confine
        bool quoted;
    } cases[] = {
        {"not confined", nullptr, false, true},
        {"confined", "1", false, false},
        {"confinement turned off", "0", false, true},
        {"confined by the viewer's option", nullptr, true, false},
        {"the option over a setting turned off", "0", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("VELTRANE_CONFINE"));
        if (c.confine)
            environment.insert(QStringLiteral("VELTRANE_CONFINE"), QLatin1String(c.confine));
        const CheckRun run = check(c.option ? QStringList{QStringLiteral("--confine"), scene} : QStringList{scene},
                                   environment);
        EXPECT_EQ(run.status, 1);
        const QString all = run.lines.join(QLatin1Char('\n')) + run.err;
        EXPECT_EQ(all.contains(QLatin1String("SECRETWORD4b1d")), c.quoted) << all.toStdString();
        if (!c.quoted) {
            EXPECT_EQ(run.lines, QStringList{scene + QStringLiteral(":2: script file \"../outside/secret.txt\" is not read: "
                                                                  "it lies outside the document's folder")});
        }
    }
}

// Every kind of mistake fails the check, each finding on its line of its file.
TEST(ViewerCheck, EveryKindOfMistakeFailsTheCheck)
{
    for (const SceneMistake& mistake : testsupport::sceneMistakes()) {
        SCOPED_TRACE(mistake.name);
        QTemporaryDir dir;
        ASSERT_TRUE(testsupport::writeMistakeFiles(dir));
        const QString scene = testsupport::writeMistake(dir, mistake);
        const CheckRun run = check({scene});
        EXPECT_EQ(run.status, 1) << run.err.toStdString();
        for (const QString& finding : mistake.findings) {
            int found = 0;
            for (const QString& line : run.lines)
                found += testsupport::sameFinding(finding, testsupport::tableForm(line, dir)) ? 1 : 0;
            EXPECT_EQ(found, 1) << finding.toStdString() << "\n"
                                << run.lines.join(QLatin1Char('\n')).toStdString();
        }
        // Each problem is told once: on standard output, as its finding.
        EXPECT_EQ(run.err, QString()) << run.err.toStdString();
    }
}

TEST(ViewerCheck, UnusableDocumentIsAFinding)
{
    const CheckRun run = check({QStringLiteral("/nonexistent/scene.xml")});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.lines.size(), 1);
    EXPECT_TRUE(run.lines.first().contains(QLatin1String("does not exist")));
}

}  // namespace
