// ctest-labels: audio threads
//
// Hostile hosts: scenes loaded on many threads at once, and graphs released on
// a thread other than the one that loaded them.

#include "osgscene.h"
#include "veltrane.h"

#include "moviesupport.h"
#include "pulsecapture.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>

#include <phonon/MediaObject>

#include <osg/Group>
#include <osgUtil/UpdateVisitor>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    static bool made = [] {
        writeTone(dir.filePath(QStringLiteral("tone.wav")), 440, 1.0);
        moviesupport::writeMovie(dir.filePath(QStringLiteral("clip.avi")),
                                 QStringLiteral("testsrc=size=160x120:rate=25"), 2.0, nullptr);
        writeFile(dir, QStringLiteral("sound.xml"),
                  sceneDocument("<Group Name=\"G\"><Group.SetResources><AudioPlayer Name=\"P\" Path=\"tone.wav\"/>"
                                "</Group.SetResources></Group>"));
        writeFile(dir, QStringLiteral("all.xml"),
                  sceneDocument("<Group Name=\"G\"><Group.SetTriggers><KeyTrigger Name=\"T\" Key=\"KEY_A\"/>"
                                "</Group.SetTriggers><Group.SetResources><AudioPlayer Name=\"P\" Path=\"tone.wav\"/>"
                                "</Group.SetResources></Group>"
                                "<ImageSurface Name=\"S\"><ImageSurface.SetResources><AudioPlayer Name=\"Q\" "
                                "Path=\"tone.wav\"/></ImageSurface.SetResources><ImageSurface.Textures>"
                                "<VideoTexture Name=\"V\" Path=\"clip.avi\"/></ImageSurface.Textures></ImageSurface>"));
        return true;
    }();
    Q_UNUSED(made);
    return dir;
}

TEST(HostileThreads, EightConcurrentLoadsWithSounds)
{
    const QString path = folder().filePath(QStringLiteral("sound.xml"));
    std::vector<QThread*> threads;
    std::atomic<int> loaded{0};
    for (int i = 0; i < 8; ++i) {
        QThread* t = QThread::create([&] {
            IOSGScene* scene = Veltrane::Create(path);
            OSGScene* s = impl(scene);
            if (s->findChild<Phonon::MediaObject*>())
                ++loaded;
            if (QObject* player = s->findChild<QObject*>(QStringLiteral("P")))
                QMetaObject::invokeMethod(player, "play");
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 300)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            delete scene;
        });
        threads.push_back(t);
    }
    for (QThread* t : threads)
        t->start();
    for (QThread* t : threads) {
        t->wait();
        delete t;
    }
    EXPECT_EQ(loaded.load(), 8);
}

TEST(HostileThreads, RootReleasedOnAnotherThread)
{
    ScenePtr scene = load(folder().filePath(QStringLiteral("all.xml")));
    osg::ref_ptr<osg::Group> root = scene->getRootGroup();
    OSGScene* s = impl(scene.get());
    for (const char* name : {"P", "Q", "V"})
        QMetaObject::invokeMethod(s->findChild<QObject*>(QString::fromLatin1(name)), "play");
    for (int i = 0; i < 20; ++i) {
        osgUtil::UpdateVisitor update;
        root->accept(update);
        spin(20);
    }
    scene.reset();
    spin(50);
    std::thread([&root] { root = nullptr; }).join();
    spin(1500);
}

}  // namespace
