// What a host sees of a loaded scene through the public header alone: the
// scene's Qt object, its base path, the script files it read and how long each
// phase of the load took.

#include "testsupport.h"

#include "veltrane.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using testsupport::sceneDocument;
using testsupport::writeFile;

TEST(HostInterface, AcceptedAndRefusedDocumentsAsAHostSeesThem)
{
    QTemporaryDir dir;
    writeFile(dir, QStringLiteral("scripts/first.js"), "var first = 1;\n");
    writeFile(dir, QStringLiteral("second.js"), "var second = 2;\n");
    const struct {
        const char* name;
        const char* file;     // below the folder; null: a file that does not exist
        QByteArray contents;
        bool accepted;
        QStringList scripts;  // relative to the folder, in the order they ran
    } cases[] = {
        {"missing", nullptr, {}, false, {}},
        {"not well-formed", "broken.xml", "<OSGStructure><Group>", false, {}},
        {"another root", "other.xml", "<Scene/>", false, {}},
        {"no scripts", "plain.xml", sceneDocument("<Group Name=\"a\"/>"), true, {}},
        {"scripts, one of them missing", "scripted.xml",
         sceneDocument("<Group Name=\"a\"/><OSGStructure.Scripts><Script Path=\"scripts/first.js\"/>"
                       "<Script Path=\"absent.js\"/><Script Path=\"second.js\"/></OSGStructure.Scripts>"),
         true, {QStringLiteral("scripts/first.js"), QStringLiteral("second.js")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.file ? writeFile(dir, QLatin1String(c.file), c.contents)
                                    : dir.filePath(QStringLiteral("absent.xml"));
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<IOSGScene> scene(Veltrane::Create(path));
        const double took = clock.nsecsElapsed() * 1e-9;

        QObject* object = scene->getSceneObject();
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->objectName(), QLatin1String(c.accepted ? "OSGStructure" : "OSGScene"));
        // The same object a Qt parent sees among its children.
        QObject parent;
        scene->setParentObject(&parent);
        EXPECT_EQ(parent.children().value(0), object);
        scene->setParentObject(nullptr);
        EXPECT_EQ(object->parent(), nullptr);

        EXPECT_EQ(scene->getBasePath(), c.file ? QFileInfo(path).absolutePath() : QString());
        QStringList expectedScripts;
        for (const QString& script : c.scripts)
            expectedScripts.append(dir.filePath(script));
        EXPECT_EQ(scene->getScriptFiles(), expectedScripts);

        const QList<QPair<QString, double>> phases = scene->getLoadTimes();
        if (!c.accepted) {
            EXPECT_TRUE(phases.isEmpty());
            continue;
        }
        QStringList names;
        double sum = 0.0;
        for (const auto& phase : phases) {
            names.append(phase.first);
            EXPECT_GE(phase.second, 0.0) << phase.first.toStdString();
            sum += phase.second;
        }
        EXPECT_EQ(names, (QStringList{QStringLiteral("document"), QStringLiteral("elements"), QStringLiteral("graph"),
                                      QStringLiteral("scripts")}));
        EXPECT_LE(sum, took);
    }
}

TEST(HostInterface, TheSceneObjectIsTheSceneAndItsChildrenAreTheElements)
{
    auto loaded = testsupport::loadBody("<Group Name=\"hall\"><Switch Name=\"lights\"/></Group><MatrixTransform/>");
    QObject* object = loaded->scene->getSceneObject();
    QStringList named;
    for (QObject* child : object->children()) {
        if (!child->objectName().isEmpty())
            named.append(child->objectName());
    }
    EXPECT_EQ(named, (QStringList{QStringLiteral("hall"), QStringLiteral("lights")}));
    // Three elements, the anonymous transform too, each answering getType().
    int elements = 0;
    for (QObject* child : object->children()) {
        QString type;
        if (QMetaObject::invokeMethod(child, "getType", Q_RETURN_ARG(QString, type)))
            ++elements;
    }
    EXPECT_EQ(elements, 3);
    // Deleting the object deletes the scene: the host's pointer goes with it.
    IOSGScene* scene = loaded->scene.release();
    QObject watcher;
    bool gone = false;
    QObject::connect(object, &QObject::destroyed, &watcher, [&gone] { gone = true; });
    delete object;
    EXPECT_TRUE(gone);
    Q_UNUSED(scene);
}
