/*
 * Loads small scene documents with planted mistakes and checks the findings logged under the
 * category "veltrane.scene", which name a file, usually a line, and the fault. A test builds a
 * FindingsRecorder first, then writes files into a temporary folder, loads the document and reads
 * back what the recorder captured. The tables pair a fault with a fragment of the text expected
 * for it, while other tests compare whole findings, their order and their number. Two more cases
 * pin the quiet side: nothing is reported while the category is left off, and nothing for a
 * document without faults.
 */
#include "messagecapture.h"
#include "osgscene.h"
#include "scenesamples.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <osg/Geode>
#include <osg/Geometry>
#include <osgDB/WriteFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace testsupport;

namespace {

// Switches the findings on (or leaves them off) and collects them.
struct FindingsRecorder {
    // The logging rule goes to the capture at construction, so a recorder has to exist before the
    // scene is loaded; findings come out during load and could not be collected afterwards.
    explicit FindingsRecorder(bool enabled)
        : capture(enabled ? QStringLiteral("veltrane.scene.warning=true") : QString())
    {
    }
    // Selects by category alone, whatever the message type, so any message logged under this
    // category counts as a finding in the tests' totals.
    QStringList findings() const { return capture.texts("veltrane.scene"); }
    // The debug messages besides the findings.
    QStringList debugMessages() const
    {
        // Both conditions are needed: a message counts here only if it is of debug type and from
        // another category. This keeps the script's own output apart from the findings, so a test
        // can show that one does not change with the other.
        QStringList list;
        for (const CapturedMessage& m : capture.messages()) {
            if (m.category != QLatin1String("veltrane.scene") && m.type == QtDebugMsg)
                list << m.text;
        }
        return list;
    }
    // Holds messages of every category; the two methods above only filter it and can be called
    // repeatedly while a test runs.
    MessageCapture capture;
};

// One planted fault per line, so that each finding names its own line.
const char* const brokenScene =
    "<OSGStructure>\n"                                                           // 1
    "<Lamp Name=\"lamp\"/>\n"                                                    // 2
    "<Group Name=\"g\"><Model.SetTriggers/></Group>\n"                           // 3
    "<Switch Name=\"s\"><Group Name=\"kid\" Visible=\"yes\"/></Switch>\n"       // 4
    "<Group Name=\"g\"/>\n"                                                      // 5
    "<Model Name=\"m\"><Group Name=\"lost\"/></Model>\n"                         // 6
    "<Group Name=\"c\" Copy=\"{Name=nobody,Option=SHALLOW_COPY}\"/>\n"           // 7
    "<OSGStructure.Scripts><Script Path=\"missing.js\"/>\n"                      // 8
    "<Script Path=\"bad.js\"/></OSGStructure.Scripts>\n"                         // 9
    "<Group Name=\"ok\" Copy=\"{Name=g,Option=Shallow}\"/>\n"                    // 10
    "</OSGStructure>\n";

// Works in two steps: every expected entry must match exactly one finding, then the total must
// equal the size of the table. The first step catches missing and doubled findings, the second
// catches findings that nobody expected.
TEST(SceneFindings, EachPlantedFaultIsReportedOnceWithItsLine)
{
    FindingsRecorder recorder(true);
    QTemporaryDir dir;
    writeFile(dir, QStringLiteral("bad.js"), "var a = 1;\nnoSuchFunction();\n");
    const QString doc = writeFile(dir, QStringLiteral("scene.xml"), brokenScene);
    ScenePtr scene = load(doc);

    struct Expected {
        const char* where;   // file and line the finding must start with
        const char* words;   // a part of its text
    } expected[] = {
        {"scene.xml:2:", "unknown element \"Lamp\""},
        {"scene.xml:3:", "\"Model.SetTriggers\" belongs to no element"},
        {"scene.xml:4:", "\"Visible\" is \"yes\""},
        {"scene.xml:5:", "\"g\" is already used on line 3"},
        {"scene.xml:6:", "\"lost\" is never attached"},
        {"scene.xml:7:", "names \"nobody\""},
        {"scene.xml:8:", "\"missing.js\" does not exist"},
        {"bad.js:2:", "ReferenceError"},
        {"scene.xml:10:", "\"Shallow\" is not SHALLOW_COPY"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.where);
        int count = 0;
        for (const QString& f : recorder.findings()) {
            // Findings start with the folder's path, so the file name is searched for and the text
            // before it must end in a slash. For "/tmp/x/scene.xml:2: unknown..." the position is
            // 7 and the part before it is "/tmp/x/", which passes; a file called "myscene.xml"
            // would not. The colon closing the searched text keeps a line number from matching a
            // longer one that begins with the same digits.
            const int at = f.indexOf(QLatin1String(e.where));
            if (at >= 0 && QStringView(f).left(at).endsWith(QLatin1Char('/')) &&
                f.contains(QString::fromLatin1(e.words)))
                ++count;
        }
        EXPECT_EQ(count, 1) << recorder.findings().join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_EQ(recorder.findings().size(), int(std::size(expected))) << recorder.findings().join(QLatin1Char('\n')).toStdString();
    // The script's own message is unchanged.
    EXPECT_EQ(recorder.debugMessages(), QStringList{QStringLiteral("Error")});
}

// Faults inside elements: each row is a document of its own whose second line
// holds the fault.
TEST(SceneFindings, ElementContents)
{
    // A model that loads properly but holds no animation. The rows using quad.osgt need it, so
    // that the fault found is in the animation element and not in the model file.
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(osg::createTexturedQuadGeometry(osg::Vec3(), osg::X_AXIS, osg::Z_AXIS));
    QTemporaryDir modelDir;
    const QString model = modelDir.filePath(QStringLiteral("quad.osgt"));
    ASSERT_TRUE(osgDB::writeNodeFile(*geode, model.toStdString()));
    QFile modelFile(model);
    ASSERT_TRUE(modelFile.open(QIODevice::ReadOnly));
    // The model is written by OSG once and kept as bytes, because each row gets a new folder and
    // needs its own copy there.
    const QByteArray modelBytes = modelFile.readAll();

    struct Case {
        const char* name;
        const char* element;  // written on line 2
        const char* words;
    } cases[] = {
        {"unknown key name",
         "<Group><Group.SetTriggers><KeyTrigger Name=\"k\" Key=\"KEY_Enter\"/></Group.SetTriggers></Group>",
         "key \"KEY_Enter\" is not a key name"},
        {"key name in small letters",
         "<Group><Group.SetTriggers><KeyTrigger Name=\"k\" Key=\"key_a\"/></Group.SetTriggers></Group>",
         "key \"key_a\" is not a key name"},
        {"trigger without key",
         "<Group><Group.SetTriggers><KeyTrigger Name=\"k\"/></Group.SetTriggers></Group>",
         "needs both \"Name\" and \"Key\""},
        {"other trigger tag",
         "<Group><Group.SetTriggers><MouseTrigger Name=\"k\"/></Group.SetTriggers></Group>",
         "\"MouseTrigger\" is not a trigger"},
        {"player without path",
         "<Group><Group.SetResources><AudioPlayer Name=\"p\"/></Group.SetResources></Group>",
         "needs both \"Name\" and \"Path\""},
        {"sound missing",
         "<Group><Group.SetResources><AudioPlayer Name=\"p\" "
         "Path=\"bell.wav\"/></Group.SetResources></Group>",
         "sound file \"bell.wav\" does not exist"},
        {"other resource tag", "<Group><Group.SetResources><Sound Name=\"p\"/></Group.SetResources></Group>",
         "\"Sound\" is not a resource"},
        {"model missing", "<Model Name=\"m\" Path=\"missing.osgt\"/>",
         "model file \"missing.osgt\" does not exist"},
        {"model not a model", "<Model Name=\"m\" Path=\"notes.osgt\"/>",
         "model file \"notes.osgt\" does not load"},
        {"scaled model missing", "<Model Name=\"m\" Path=\"missing.osgt\" Scale=\"2\"/>",
         "model file \"missing.osgt\" does not exist"},
        {"image missing",
         "<ImageSurface><ImageSurface.Textures><Texture2D "
         "Path=\"i.png\"/></ImageSurface.Textures></ImageSurface>",
         "image file \"i.png\" does not exist"},
        {"image not an image",
         "<ImageSurface><ImageSurface.Textures><Texture2D "
         "Path=\"notes.png\"/></ImageSurface.Textures></ImageSurface>",
         "image file \"notes.png\" does not load"},
        {"movie missing",
         "<ImageSurface><ImageSurface.Textures><VideoTexture "
         "Path=\"m.avi\"/></ImageSurface.Textures></ImageSurface>",
         "movie file \"m.avi\" does not exist"},
        {"other texture tag",
         "<ImageSurface><ImageSurface.Textures><Texture3D "
         "Path=\"m.avi\"/></ImageSurface.Textures></ImageSurface>",
         "\"Texture3D\" is not a texture"},
        {"unknown play mode",
         "<Model Path=\"quad.osgt\"><Model.Animation><AnimationManager "
         "PlayMode=\"loop\"/></Model.Animation></Model>",
         "\"PlayMode\" is \"loop\""},
        {"no animation in the model",
         "<Model Path=\"quad.osgt\"><Model.Animation><AnimationManager/></Model.Animation></Model>",
         "finds no animation"},
        {"particle sprite missing", "<Particles/>", "\"Images/smoke.rgb\" does not exist"},
        // What is there but is not read is named as such, with the reason.
        {"image that is a pipe",
         "<ImageSurface><ImageSurface.Textures><Texture2D "
         "Path=\"pipe.png\"/></ImageSurface.Textures></ImageSurface>",
         "image file \"pipe.png\" is not read: it is not a regular file"},
        {"script that is a pipe", "<OSGStructure.Scripts><Script Path=\"pipe.png\"/></OSGStructure.Scripts>",
         "script file \"pipe.png\" is not read: it is not a regular file"},
        {"model for a reader that runs code", "<Model Name=\"m\" Path=\"notes.lua\"/>",
         "model file \"notes.lua\" is not read: its reader (\"lua\") is not used: it runs the file as a program"},
        {"model named for a pseudo-loader", "<Model Name=\"m\" Path=\"notes.osgt.normals\"/>",
         "model file \"notes.osgt.normals\" is not read: its reader (\"normals\") is not used"},
    };
    // A new recorder and folder per row keep findings and files of one case out of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FindingsRecorder recorder(true);
        QTemporaryDir dir;
        writeFile(dir, QStringLiteral("quad.osgt"), modelBytes);
        // The three notes files exist but hold plain text, so a row can tell "does not load" or
        // "is not read" from "does not exist".
        writeFile(dir, QStringLiteral("notes.osgt"), "shopping list");
        writeFile(dir, QStringLiteral("notes.png"), "shopping list");
        writeFile(dir, QStringLiteral("notes.lua"), "shopping list");
        // Opening a pipe for reading normally blocks until something writes to it, so a loader
        // that opened this one could hang the test. Creating it also needs a folder where the name
        // is still free, since mkfifo fails on an existing path.
        ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe.png"))).constData(), 0600), 0);
        ScenePtr scene = load(writeFile(dir, QStringLiteral("scene.xml"),
                                        QByteArray("<OSGStructure>\n") + c.element + "\n</OSGStructure>\n"));
        int matching = 0;
        for (const QString& f : recorder.findings()) {
            EXPECT_TRUE(f.contains(QLatin1String("scene.xml:2: "))) << f.toStdString();
            matching += f.contains(QString::fromLatin1(c.words)) ? 1 : 0;
        }
        EXPECT_EQ(matching, 1) << recorder.findings().join(QLatin1Char('\n')).toStdString();
    }
}

// One scene per kind of mistake, each with every finding it must give, exactly,
// and nothing else.
TEST(SceneFindings, EveryKindOfMistake)
{
    // The table comes from scenesamples.h, so adding a mistake there extends this test without a
    // change here.
    for (const SceneMistake& mistake : sceneMistakes()) {
        SCOPED_TRACE(mistake.name);
        FindingsRecorder recorder(true);
        QTemporaryDir dir;
        ASSERT_TRUE(writeMistakeFiles(dir));
        const QString scene = writeMistake(dir, mistake);
        {
            // The inner block destroys the scene before the findings are read, so anything
            // reported while it is torn down would be counted too.
            ScenePtr loaded = load(scene);
        }
        QStringList got;
        for (const QString& f : recorder.findings()) {
            // The folder's path differs on every run, so it is checked here, and tableForm then
            // gives the text that is compared with the table.
            EXPECT_TRUE(f.startsWith(dir.path() + QLatin1Char('/'))) << f.toStdString();
            got << tableForm(f, dir);
        }
        // Must stop the test on a mismatch, because the loop below reads both lists by the same
        // index. The comparison goes by position, so the order of the findings matters as well.
        ASSERT_EQ(got.size(), mistake.findings.size()) << got.join(QLatin1Char('\n')).toStdString();
        for (int i = 0; i < got.size(); ++i)
            EXPECT_TRUE(sameFinding(mistake.findings.at(i), got.at(i)))
                << mistake.findings.at(i).toStdString() << "\n"
                << got.at(i).toStdString();
    }
}

// Findings come sorted by file and then line, whenever the load made them (the
// model's during the first pass, the checker's after the last), and a file in
// the document's folder is written as the host wrote the document's path.
TEST(SceneFindings, SortedByFileAndLineWithPathsAsWritten)
{
    QTemporaryDir dir;
    writeFile(dir, QStringLiteral("sub/scripts/bad.js"), "var a = 1;\nnoSuchFunction();\n");
    writeFile(dir, QStringLiteral("sub/scene.xml"),
              "<OSGStructure>\n"
              "<Grop/>\n"
              "<Model Name=\"m\" Path=\"models/missing.osgt\"/>\n"
              "<OSGStructure.Scripts><Script Path=\"scripts/bad.js\"/></OSGStructure.Scripts>\n"
              "<Group Nmae=\"x\"/>\n"
              "</OSGStructure>\n");
    // The current folder belongs to the whole process, so the old one is noted before it changes.
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    {
        FindingsRecorder recorder(true);
        {
            // The relative path is the point of the test: findings must begin with "sub/scene.xml"
            // as passed here, not with the temporary folder's full path.
            ScenePtr scene = load(QStringLiteral("sub/scene.xml"));
        }
        ASSERT_EQ(recorder.findings().size(), 4) << recorder.findings().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(recorder.findings().at(0).startsWith(QLatin1String("sub/scene.xml:2: unknown element \"Grop\"")));
        // Compared whole: the prefix is the document's path as given to load, while the model's
        // path is quoted as the document has it, without "sub/" added.
        EXPECT_EQ(recorder.findings().at(1),
                  QStringLiteral("sub/scene.xml:3: model file \"models/missing.osgt\" does not exist"));
        EXPECT_TRUE(recorder.findings().at(2).startsWith(QLatin1String("sub/scene.xml:5: \"Nmae\"")));
        EXPECT_TRUE(recorder.findings().at(3).startsWith(QLatin1String("sub/scripts/bad.js:2: ReferenceError")));
    }
    ASSERT_TRUE(QDir::setCurrent(cwd));
}

// Loads the same broken scene as the first test but without the logging rule, so an empty list
// here means the faults were kept quiet, not that there were none.
TEST(SceneFindings, SilentByDefault)
{
    FindingsRecorder recorder(false);
    QTemporaryDir dir;
    writeFile(dir, QStringLiteral("bad.js"), "noSuchFunction();\n");
    ScenePtr scene = load(writeFile(dir, QStringLiteral("scene.xml"), brokenScene));
    EXPECT_TRUE(recorder.findings().isEmpty());
    // The same single message as with the findings switched on, which shows that the script's
    // error output does not depend on them.
    EXPECT_EQ(recorder.debugMessages(), QStringList{QStringLiteral("Error")});
}

// Documents refused as a whole must give one finding with the reason. Only the findings are
// examined, not what load returned.
TEST(SceneFindings, RejectedDocumentsSayWhy)
{
    struct Case {
        const char* name;
        const char* contents;  // null: no file
        const char* words;
    } cases[] = {
        {"missing", nullptr, "does not exist"},
        {"not well-formed", "<OSGStructure>\n<Group>\n</OSGStructure>", "scene.xml:3: not well-formed"},
        {"wrong root", "<Scene/>", "is not \"OSGStructure\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FindingsRecorder recorder(true);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("scene.xml"));
        if (c.contents)
            writeFile(dir, QStringLiteral("scene.xml"), c.contents);
        ScenePtr scene = load(path);
        // Stops the test when the count is wrong, since first() below needs a list that is not
        // empty.
        ASSERT_EQ(recorder.findings().size(), 1);
        EXPECT_TRUE(recorder.findings().first().contains(QString::fromLatin1(c.words))) << recorder.findings().first().toStdString();
    }
}

// Uses correct counterparts of faults planted above: "Visible" is "false" or "true" rather than
// "yes", the copied name exists, and the option is spelled SHALLOW_COPY. Elements without a name
// are included too, so a check that became too strict would show up here.
TEST(SceneFindings, CleanSceneReportsNothing)
{
    FindingsRecorder recorder(true);
    auto loaded = loadBody("<Group Name=\"a\"><Switch Name=\"s\"><Group Visible=\"false\"/><Group Visible=\"true\"/>"
                           "</Switch></Group><MatrixTransform><MatrixTransform.SetMatrix><Translate X=\"1\"/>"
                           "</MatrixTransform.SetMatrix></MatrixTransform>"
                           "<Particles><ParticleSystem/></Particles>"
                           "<Group Copy=\"{Name=a,Option=SHALLOW_COPY}\"/>");
    EXPECT_TRUE(recorder.findings().isEmpty()) << recorder.findings().join(QLatin1Char('\n')).toStdString();
}

}  // namespace
