// Fuzzes the whole load. The input is the scene document; it is written into a
// temporary folder that also holds a few companion files it may name (scripts,
// a small model, an image, a sound), loaded through Veltrane::Create, given an
// update and an event traversal, and deleted.

#include "veltrane.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <osg/Geode>
#include <osg/Group>
#include <osg/Image>
#include <osg/Notify>
#include <osg/ShapeDrawable>
#include <osgDB/WriteFile>
#include <osgGA/EventQueue>
#include <osgGA/EventVisitor>
#include <osgUtil/UpdateVisitor>

#include <cstddef>
#include <cstdint>

namespace {

QTemporaryDir* folder = nullptr;  // lives for the whole run
// Rewritten for every input but always the same path, so the companion files beside it can be
// reached by relative names.
QString scenePath;

// Needs folder to be set. An existing file is replaced, and a file that cannot be opened is
// skipped without a report.
void writeText(const QString& name, const QByteArray& text)
{
    QFile file(folder->filePath(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
}

// A second of silence as 8 kHz mono 16-bit WAV.
QByteArray silentWav()
{
    const quint32 samples = 8000;
    QByteArray wav;
    // RIFF numbers are little-endian. Shifting the low byte out first gives that order on any
    // host: 16000 (0x3E80) becomes 80 3E 00 00.
    auto u32 = [&wav](quint32 v) {
        for (int i = 0; i < 4; ++i)
            wav.append(char((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&wav](quint16 v) {
        wav.append(char(v & 0xff));
        wav.append(char(v >> 8));
    };
    wav += "RIFF";
    // Counts the bytes after this field: 4 for "WAVE", 24 for the format chunk, 8 for the data
    // header and 16000 of samples, 16036 in all.
    u32(36 + samples * 2);
    wav += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    // Byte rate: 8000 frames a second of one channel with 2 bytes each. It has to agree with the
    // rate, frame size and bit depth around it.
    u32(16000);
    u16(2);
    u16(16);
    wav += "data";
    u32(samples * 2);
    wav.append(QByteArray(int(samples * 2), '\0'));
    return wav;
}

void writeCompanions()
{
    // Finds its targets by probing members, so it works with whatever elements the input makes. It
    // connects signals to a script function, to a slot chosen by signature and to play();
    // pressKeys then gives them a chance to fire.
    writeText(QStringLiteral("connect.js"),
              "var hits = 0;\n"
              "for (var n in this) {\n"
              "  var e = this[n];\n"
              "  if (!e || typeof e.getType != 'function') continue;\n"
              "  for (var c in e) {\n"
              "    var t = e[c];\n"
              "    if (t && t.keyDown) { t.keyDown.connect(function() { hits++; }); }\n"
              "    if (t && t.keyUp && e.setStateNode) { t.keyUp.connect(e, 'setStateNode(QString,bool)'); }\n"
              "    if (t && t.keyDown && t.play) { t.keyDown.connect(t, 'play()'); }\n"
              "  }\n"
              "}\n");
    // Passes a name, an object and null to the same slot, to reach its different argument
    // conversions.
    writeText(QStringLiteral("calls.js"),
              "for (var n in this) {\n"
              "  var e = this[n];\n"
              "  if (!e || typeof e.getType != 'function') continue;\n"
              "  e.getType(); e.getTypeDescendants();\n"
              "  if (e.setStateNode) { e.setStateNode(n, false); e.setStateNode(e, true); e.setStateNode(null, true); }\n"
              "  if (e.setStretch) { e.setStretch('{Horizontal=2}'); }\n"
              "}\n");
    // Asks for the children's deletion before their element's. Nothing dies while the script runs;
    // the deletions wait for the DeferredDelete pass after the first traversals.
    writeText(QStringLiteral("delete.js"),
              "for (var n in this) {\n"
              "  var e = this[n];\n"
              "  if (e && typeof e.getType == 'function') {\n"
              "    for (var c in e) { if (e[c] && e[c].deleteLater) e[c].deleteLater(); }\n"
              "    e.deleteLater();\n"
              "  }\n"
              "}\n");
    // Fails only after it has defined a variable, so the script has already left its mark when the
    // error arrives.
    writeText(QStringLiteral("throw.js"), "var before = 1; throw new Error('thrown');");
    writeText(QStringLiteral("sound.wav"), silentWav());

    osg::ref_ptr<osg::Geode> model = new osg::Geode;
    model->setName("box");
    osg::ref_ptr<osg::ShapeDrawable> box = new osg::ShapeDrawable(new osg::Box(osg::Vec3(), 1.0f));
    box->setName("side");
    model->addDrawable(box.get());
    osgDB::writeNodeFile(*model, folder->filePath(QStringLiteral("model.osgt")).toStdString());

    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(4, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    // The 4 by 2 RGBA image has 32 bytes. The product wraps at 256, so byte 7 gets 259 - 256 = 3.
    for (unsigned i = 0; i < image->getTotalSizeInBytes(); ++i)
        image->data()[i] = static_cast<unsigned char>(i * 37);
    osgDB::writeImageFile(*image, folder->filePath(QStringLiteral("image.png")).toStdString());
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Sends press and release of four keys through the graph in a single event traversal, without a
// viewer or window.
void pressKeys(osg::Node* root)
{
    osg::ref_ptr<osgGA::EventQueue> queue = new osgGA::EventQueue;
    for (int key : {int('a'), int('1'), int(osgGA::GUIEventAdapter::KEY_Space),
                    int(osgGA::GUIEventAdapter::KEY_BackSpace)}) {
        queue->keyPress(key);
        queue->keyRelease(key);
    }
    osgGA::EventQueue::Events events;
    queue->takeEvents(events);
    osgGA::EventVisitor visitor;
    // Children that a switch or similar node has turned off get no key events.
    visitor.setTraversalMode(osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN);
    for (const osg::ref_ptr<osgGA::Event>& event : events)
        visitor.addEvent(event.get());
    root->accept(visitor);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    (void)argc;
    new QCoreApplication(qtArgc, qtArgv);  // lives for the whole run
    // The loader reports failing scripts and the readers unknown files; neither
    // is news here.
    qInstallMessageHandler(quiet);
    osg::setNotifyLevel(osg::FATAL);
    folder = new QTemporaryDir;
    scenePath = folder->filePath(QStringLiteral("scene.xml"));
    // The companion model is the harness's own: read in this process, not in
    // a helper started for every input (the loader is fuzzed here, not the
    // readers).
    qputenv("VELTRANE_TRUSTED_MODELS", QFile::encodeName(folder->path()));
    writeCompanions();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        // The block closes the file, and so flushes it, before Create reads it. Truncating keeps
        // the tail of a longer earlier input out of this one.
        QFile file(scenePath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }

    IOSGScene* scene = Veltrane::Create(scenePath);
    // This reference keeps the graph alive past the deletion of the scene, for the second round of
    // traversals.
    osg::ref_ptr<osg::Group> root = scene->getRootGroup();
    osgUtil::UpdateVisitor update;
    root->accept(update);
    pressKeys(root.get());
    // Queued slot calls, watchdog requests and deletions that scripts asked for.
    QCoreApplication::processEvents();
    // processEvents leaves deferred deletions alone when no event loop is running, so they are
    // sent explicitly, for all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete scene;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The graph outlives the scene while someone holds it.
    root->accept(update);
    // The elements are gone by now, so a callback left in the graph that still used one would be
    // caught here.
    pressKeys(root.get());
    return 0;
}
