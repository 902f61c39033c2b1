#pragma once

// One create-render-delete cycle of a scene, as a long-running host goes
// through them: the scene is loaded with Veltrane::Create, drawn by the host's
// pbuffer viewer for a few frames with keys pressed (the showroom's M plays the
// movie, P turns the windmill, B rings the bell), and deleted. Shared by the
// lifetime test and the lifetime benchmark.

#include "moviesupport.h"
#include "veltrane.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QString>

#include <osg/Group>
#include <osg/observer_ptr>

#include <memory>

namespace showroomcycles {

/// A host for the cycles: a pbuffer viewer whose orthographic window takes in
/// the whole showroom from the front.
inline std::unique_ptr<moviesupport::Host> makeHost()
{
    return std::make_unique<moviesupport::Host>(nullptr, 160, 120, -7.0, 7.0, -1.0, 9.5);
}

struct Cycle {
    bool loaded = false;      // the scene had a root with children
    bool movie = false;       // its movie opened (the reader was found)
    int frames = 0;           // frames drawn while the scene was shown
    bool graphFreed = false;  // nothing held the root once the scene was deleted
};

/// Loads `path` (a scene whose movie texture is named "clip"), shows it in
/// `host` for `showMs` (and at least `minFrames` frames) with `keys` pressed in
/// the first frame, and deletes it.
inline Cycle run(moviesupport::Host& host, const QString& path, const char* keys = "mpb", int minFrames = 3,
                 int showMs = 150)
{
    Cycle cycle;
    IOSGScene* scene = Veltrane::Create(path);
    if (!scene)
        return cycle;
    osg::observer_ptr<osg::Group> root = scene->getRootGroup();
    cycle.loaded = root.valid() && root->getNumChildren() > 0;
    if (auto* object = dynamic_cast<QObject*>(scene))
        cycle.movie = moviesupport::streamOf(object->findChild<Texture*>(QStringLiteral("clip"))) != nullptr;
    host.setScene(root.get());
    for (const char* key = keys; *key; ++key) {
        host.events()->keyPress(*key);
        host.events()->keyRelease(*key);
    }
    const int first = host.frameCount;
    host.startDrawing();
    QElapsedTimer shown;
    shown.start();
    moviesupport::spinUntil([&] { return host.frameCount - first >= minFrames && shown.elapsed() >= showMs; },
                            showMs + 5000);
    cycle.frames = host.frameCount - first;
    // One frame without the scene, so that the viewer lets go of what it drew
    // last (its render graph holds the drawables and their state until the next
    // cull).
    host.setScene(nullptr);
    host.waitFrames(1);
    host.stopDrawing();
    delete scene;
    // What the scene handed to the event loop to delete goes now, as it would
    // in a host's next turn of its loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    cycle.graphFreed = !root.valid();
    return cycle;
}

}  // namespace showroomcycles
