// veltrane-view --check: a report for scene authors of everything the loader
// left out, one line per finding, and an exit status that says whether there
// was any.

#include "gltffixtures.h"
#include "mediafixtures.h"
#include "moviesupport.h"
#include "scenesamples.h"
#include "testsupport.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QStringList>

#include <functional>
#include <iterator>

#include <gtest/gtest.h>

using testsupport::SceneMistake;
using testsupport::writeFile;

namespace {

// What one run of the viewer leaves for a test to judge. The status stays -1 for a run that did
// not start, timed out or crashed, so it can't be mistaken for the 0 or 1 that the tests expect.
struct CheckRun {
    int status = -1;
    QStringList lines;
    QString err;
};

// Puts --check before the given arguments, waits for the process to end and returns both of its
// output streams as text. A test that needs a setting passes a changed copy of the environment;
// the default is read anew at each call.
CheckRun check(const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELTRANE_TEST_VIEWER),
                  QStringList{QStringLiteral("--check")} + arguments);
    CheckRun run;
    // waitForFinished is false both for a run that is still going after 60 seconds and for one
    // that could not start. Either way the caller gets status -1, no lines and no error text.
    if (!process.waitForFinished(60000)) {
        process.kill();
        return run;
    }
    // An exit code has a meaning only after a normal exit, so a crash is turned into -1.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // The output ends with a line break, which would otherwise leave an empty last entry. Without
    // empty parts, the size of the list is the number of findings, and a clean scene gives an
    // empty list.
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
    // The same model goes through both forms of the format: the file's ending picks embedded JSON
    // for .gltf and the binary container for .glb. The finding has to read the same for both.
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
        // This has to stop the test when it fails, as front() below needs at least one line.
        ASSERT_EQ(run.lines.size(), 1)
            << run.lines.join(QLatin1Char('\n')).toStdString() << run.err.toStdString();
        // Only the start of the line is compared, up to the bracket that closes the list of
        // meshes. What the viewer prints after it may change without failing this test.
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
    // x holds the number 1, so x.missing is undefined and calling it throws. The call is on the
    // second line, so that the finding has to carry the line of the error and not just the start
    // of the file.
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
    // The total together with the single match for each place below leaves no room for an extra
    // finding or for one told twice.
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
    // The notes are compared by position below, so these rows have to stay in the order of their
    // lines.
    const struct {
        int line;
        const char* text;
    } expected[] = {
        {4, "note: KEY_S is also veltrane-view's key s (cycle the on-screen statistics)"},
        {6, "note: KEY_Space is also veltrane-view's key Space (camera back to the start view)"},
        {8, "note: KEY_F is also veltrane-view's key f (full screen on or off)"},
    };
    // Both modes must print the same three notes; --strict changes nothing but the exit status.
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
        // The loop below uses the index of a line for the table as well, so a different number of
        // lines has to end the test here.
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
    // This run has no --strict, so the note on KEY_S alone would give 0. The status of 1 comes
    // from the unknown element <Grop/>.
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
    // Keeps the file and line of each finding: the fields 0 to 1 between colons, so that
    // "/tmp/x/a.js:2: some text" becomes "/tmp/x/a.js:2".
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
    // Run as a script, the lone word is a name that was never declared, and the error quotes it.
    // That makes the word in the output the sign that the file was read.
    writeFile(dir, QStringLiteral("outside/secret.txt"), "SECRETWORD4b1d\n");
    const QString scene = writeFile(dir, QStringLiteral("scene/scene.xml"),
                                    "<OSGStructure>\n"
                                    "<OSGStructure.Scripts><Script Path=\"../outside/secret.txt\"/></OSGStructure.Scripts>\n"
                                    "</OSGStructure>\n");
    // The last row sets the variable to "0" and gives the option too: the option has to win.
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
        // The variable may be set where the tests run. It is removed first, so that the rows with
        // null really run without it.
        environment.remove(QStringLiteral("VELTRANE_CONFINE"));
        if (c.confine)
            environment.insert(QStringLiteral("VELTRANE_CONFINE"), QLatin1String(c.confine));
        const CheckRun run = check(c.option ? QStringList{QStringLiteral("--confine"), scene} : QStringList{scene},
                                   environment);
        // The status is 1 in all five cases: the finding is either the script's error or the
        // refusal to read the file.
        EXPECT_EQ(run.status, 1);
        // Both streams are searched, since the word must not get out through the error output
        // either.
        const QString all = run.lines.join(QLatin1Char('\n')) + run.err;
        EXPECT_EQ(all.contains(QLatin1String("SECRETWORD4b1d")), c.quoted) << all.toStdString();
        if (!c.quoted) {
            // The whole list is compared, so the refusal must be the only finding. It quotes the
            // path as the scene writes it, not the resolved one.
            EXPECT_EQ(run.lines, QStringList{scene + QStringLiteral(":2: script file \"../outside/secret.txt\" is not read: "
                                                                  "it lies outside the document's folder")});
        }
    }
}

// Every kind of mistake fails the check, each finding on its line of its file.
TEST(ViewerCheck, EveryKindOfMistakeFailsTheCheck)
{
    // Each mistake gets a folder of its own, so that no file of one case can change the findings
    // of the next.
    for (const SceneMistake& mistake : testsupport::sceneMistakes()) {
        SCOPED_TRACE(mistake.name);
        QTemporaryDir dir;
        ASSERT_TRUE(testsupport::writeMistakeFiles(dir));
        const QString scene = testsupport::writeMistake(dir, mistake);
        const CheckRun run = check({scene});
        EXPECT_EQ(run.status, 1) << run.err.toStdString();
        // Each finding listed for the mistake has to match exactly one line: none means that it
        // was missed, two that it was told twice.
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

// A bound or budget that a scene meets is a finding that names the setting,
// on the line of the element it left out, and fails the check.
TEST(ViewerCheck, BudgetsThatWereMetAreFindings)
{
    // Each row's function writes the media files into the folder and returns the document that
    // uses them. The limits are set very low, so that small files are enough to meet them.
    const struct {
        const char* budget;
        const char* setting;
        const char* value;
        std::function<QByteArray(QTemporaryDir&)> scene;
        const char* element;  // a text of the element the finding is about
        const char* finding;
    } cases[] = {
        {"pictures", "VELTRANE_PICTURE_MEGABYTES", "1",
         [](QTemporaryDir& dir) {
             // Even at three bytes a pixel, two pictures of 512 by 512 take 1.5 MB together, over
             // the limit of 1 MB. The finding is expected for b.png, the second one.
             mediafixtures::writeSolidImage(dir.filePath(QStringLiteral("a.png")), 512, 512);
             mediafixtures::writeSolidImage(dir.filePath(QStringLiteral("b.png")), 512, 512);
             return testsupport::sceneDocument(
                 "<ImageSurface Name=\"S\"><ImageSurface.Textures>\n<Texture2D Path=\"a.png\"/>\n"
                 "<Texture2D Path=\"b.png\"/></ImageSurface.Textures></ImageSurface>");
         },
         "b.png", "image file \"b.png\" is not used: the scene's pictures would take more than 1 MB "
         "(VELTRANE_PICTURE_MEGABYTES)"},
        {"copies", "VELTRANE_COPY_MEGABYTES", "1",
         [](QTemporaryDir& dir) {
             osg::ref_ptr<osg::Geode> mesh = mediafixtures::meshes({"side"});
             // 100000 vertices of three 4-byte floats are 1.2 million bytes, so a single deep copy
             // goes over the limit of 1 MB.
             mesh->getDrawable(0)->asGeometry()->setVertexArray(new osg::Vec3Array(100000));
             mediafixtures::writeModel(dir.filePath(QStringLiteral("mesh.osgb")), *mesh);
             return testsupport::sceneDocument("<Model Name=\"m\" Path=\"mesh.osgb\"/>\n"
                                               "<Model Name=\"c\" Copy=\"{Name=m,Option=DEEP_COPY_ALL}\"/>");
         },
         "Name=\"c\"", "\"c\" copies \"m\", which would make the copies of the document copy more than 1 MB "
         "(VELTRANE_COPY_MEGABYTES); it is built as if it copied nothing"},
        {"memory of a model read", "VELTRANE_MODEL_READ_MEGABYTES", "64",
         [](QTemporaryDir& dir) {
             QFile sparse(dir.filePath(QStringLiteral("empty.osgt")));
             // Makes a file of 60 GiB by setting its length without writing data, which takes
             // hardly any room where the file system supports holes. The cast is needed because 60
             // << 30 does not fit in an int.
             EXPECT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64(60) << 30));
             return testsupport::sceneDocument("<Model Name=\"m\" Path=\"empty.osgt\"/>");
         },
         "empty.osgt", "model file \"empty.osgt\" is not used: reading it took more than 64 MB of memory "
         "(VELTRANE_MODEL_READ_MEGABYTES)"},
        {"open movies", "VELTRANE_MOVIES", "1",
         [](QTemporaryDir& dir) {
             // Half a second of a test pattern at ten pictures a second. The scene shows the same
             // clip twice, so with one movie allowed the second element has to be refused.
             EXPECT_TRUE(moviesupport::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                               QStringLiteral("testsrc=size=64x48:rate=10"), QStringLiteral("-t"),
                                               QStringLiteral("0.5"), dir.filePath(QStringLiteral("clip.avi"))}));
             return testsupport::sceneDocument(
                 "<ImageSurface Name=\"S\"><ImageSurface.Textures>\n<VideoTexture Path=\"clip.avi\"/>\n"
                 "<VideoTexture Path=\"clip.avi\"/></ImageSurface.Textures></ImageSurface>");
         },
         "<VideoTexture Path=\"clip.avi\"/></Image", "movie file \"clip.avi\" is not used: 1 movies are open already (VELTRANE_MOVIES)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        QTemporaryDir dir;
        // The document must be made before the viewer starts, as the same call writes the files
        // that it names.
        const QByteArray document = c.scene(dir);
        const QString scene = writeFile(dir, QStringLiteral("scene.xml"), document);
        // indexOf finds the first match, so each row's text must occur first in the element meant.
        // Both movie tags are alike, which is why that row's text runs on into the closing tag
        // that only the second one has next to it.
        const int at = document.indexOf(c.element);
        ASSERT_GE(at, 0);
        const int line = document.left(at).count('\n') + 1;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(c.setting), QString::fromLatin1(c.value));
        const CheckRun run = check({scene}, environment);
        EXPECT_EQ(run.status, 1) << run.err.toStdString();
        // A whole line has to be equal here, not just its start, so the text in the table must be
        // complete to its end.
        EXPECT_TRUE(run.lines.contains(QStringLiteral("%1:%2: %3").arg(scene).arg(line).arg(QString::fromUtf8(c.finding))))
            << run.lines.join(QLatin1Char('\n')).toStdString();
    }
}

TEST(ViewerCheck, UnusableDocumentIsAFinding)
{
    const CheckRun run = check({QStringLiteral("/nonexistent/scene.xml")});
    // A document that can't be opened counts as a finding on standard output with status 1, as a
    // mistake inside a document does.
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.lines.size(), 1);
    EXPECT_TRUE(run.lines.first().contains(QLatin1String("does not exist")));
}

}  // namespace
