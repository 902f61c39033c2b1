// Loading a scene description of N elements, against what a user would pick
// instead (an osgDB read of the same graph as a native .osgt file, and
// OpenSceneGraph's own XML presentation reader), and against the floor: parsing
// the document with QDomDocument plus one plain osgDB read per model.
//
// Two documents: the one with models (half of its elements name one model
// file), and the structure alone (the same blocks with empty groups where the
// models were: named groups, matrix transforms with steps, switches, triggers
// and a script, no file read but the document's), which shows what the
// library itself costs. The structure is also deleted, against the release of
// the native graph.
//
// A third pair of documents holds sound players: N groups with one player each,
// naming one sound file, against the same document whose players are silent
// (an empty Path). A player with a sound opens its file and makes its Phonon
// media object, output and path when the scene loads; the first one in the
// process also loads the sound backend, which is timed once, before anything
// else plays.
//
// The floor of any load that keeps a DOM and a named QObject per element: a
// document of groups each holding a translated matrix transform (10,000 and
// 100,000 groups, twice as many elements), parsed into a QDomDocument, one
// named QObject (a child of one scene object) and one OpenSceneGraph node per
// element made from it, the nodes linked as the document nests, the DOM
// dropped; and the floor's release, deleting those objects and nodes. The
// library's load and deletion of the same document, and the native read of
// the same graph, run beside it.
//
// Prints the benchmark results, then the graph check, the ratio tables and the
// memory table. `--no_memory` skips the memory probes.

#include "benchsupport.h"

#include "veltrane.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <osg/Geode>
#include <osg/Matrixf>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osg/ProxyNode>
#include <osg/Switch>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <QObject>

#include <cmath>
#include <set>

#include <malloc.h>

using namespace benchsupport;

namespace {

const int sizes[] = {1000, 10000, 100000};
const int soundSizes[] = {1, 10, 100};

// One block of the document holds ten elements, five of them models:
//   Group g    [a KeyTrigger on every tenth block: one trigger per 100 elements]
//     MatrixTransform m (translate, rotate)
//       Group h
//         Model a, Model b
//     Switch s
//       Model c, Model d (Visible=false), Group e (Visible=false)
//                                           Model f
constexpr int elementsPerBlock = 10;
constexpr int modelsPerBlock = 5;
constexpr int blocksPerTrigger = 10;

const char* const keyNames[] = {"KEY_A", "KEY_B", "KEY_C", "KEY_D", "KEY_E", "KEY_F", "KEY_G",
                                "KEY_H", "KEY_I", "KEY_J", "KEY_K", "KEY_L", "KEY_M"};

osg::Vec3f blockOffset(int block)
{
    return osg::Vec3f(float(block % 100), 0.0f, float(block / 100));
}

// The transform the document's steps describe: translate, then rotate 30
// degrees about Z, in the order the steps are multiplied.
osg::Matrixf blockMatrix(int block)
{
    osg::Matrixf m;
    m *= osg::Matrixf::translate(blockOffset(block));
    m *= osg::Matrixf::rotate(30.0f * float(osg::PI) / 180.0f, osg::Vec3f(0, 0, 1));
    return m;
}

// The benchmark document, n / 10 blocks of ten elements and a script that
// connects the triggers:
//   Group g    [a KeyTrigger on every tenth block]
//     MatrixTransform m (translate, rotate)
//       Group h
//         a, b
//     Switch s
//       c, d (Visible=false), Group e (Visible=false)
//                                        f
// where a to f are Models of one file, or, with `models` false (the structure
// document), empty named Groups.
QByteArray sceneDocument(int n, const QString& scriptName, bool models = true)
{
    // A Model of the shared file, or in the structure document an empty Group
    // of the same name.
    auto leaf = [models](const char* name, const QByteArray& i, const char* more = "") {
        return models ? QByteArray("<Model Name=\"") + name + i + "\" Path=\"model.osgt\"" + more + "/>\n"
                      : QByteArray("<Group Name=\"") + name + i + "\"" + more + "/>\n";
    };
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<OSGStructure>\n";
    const int blocks = n / elementsPerBlock;
    for (int b = 0; b < blocks; ++b) {
        const QByteArray i = QByteArray::number(b);
        const osg::Vec3f t = blockOffset(b);
        xml += " <Group Name=\"g" + i + "\">\n";
        if (b % blocksPerTrigger == 0) {
            const int k = (b / blocksPerTrigger) % int(std::size(keyNames));
            xml += "  <Group.SetTriggers><KeyTrigger Name=\"t" + i + "\" Key=\"" + keyNames[k] +
                   "\"/></Group.SetTriggers>\n";
        }
        xml += "  <MatrixTransform Name=\"m" + i + "\">\n"
               "   <MatrixTransform.SetMatrix>\n"
               "    <Translate X=\"" + QByteArray::number(t.x()) + "\" Y=\"0\" Z=\"" +
               QByteArray::number(t.z()) + "\"/>\n"
               "    <Rotate Parametr=\"{Angle=30, Axis=Z}\"/>\n"
               "   </MatrixTransform.SetMatrix>\n"
               "   <Group Name=\"h" + i + "\">\n"
               "    " + leaf("a", i) +
               "    " + leaf("b", i) +
               "   </Group>\n"
               "  </MatrixTransform>\n"
               "  <Switch Name=\"s" + i + "\">\n"
               "   " + leaf("c", i) +
               "   " + leaf("d", i, " Visible=\"false\"") +
               "   <Group Name=\"e" + i + "\" Visible=\"false\">\n"
               "    " + leaf("f", i) +
               "   </Group>\n"
               "  </Switch>\n"
               " </Group>\n";
    }
    xml += " <OSGStructure.Scripts><Script Path=\"" + scriptName.toUtf8() +
           "\"/></OSGStructure.Scripts>\n</OSGStructure>\n";
    return xml;
}

QByteArray sceneScript(int n)
{
    QByteArray js = "var hits = 0;\nfunction onKey() { ++hits; }\n";
    const int blocks = n / elementsPerBlock;
    for (int b = 0; b < blocks; b += blocksPerTrigger) {
        const QByteArray i = QByteArray::number(b);
        js += "g" + i + ".t" + i + ".keyDown.connect(onKey);\n";
    }
    return js;
}

// The floor's document: `groups` named groups at top level, each holding a
// named matrix transform with one translate step.
//   Group g
//     MatrixTransform m (translate)
const int groupCounts[] = {10000, 100000};
constexpr int elementsPerGroup = 2;

osg::Vec3f groupOffset(int group)
{
    return osg::Vec3f(float(group % 100), float(group / 100 % 100), float(group / 10000));
}

QByteArray groupsDocument(int groups)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<OSGStructure>\n";
    for (int g = 0; g < groups; ++g) {
        const QByteArray i = QByteArray::number(g);
        const osg::Vec3f t = groupOffset(g);
        xml += " <Group Name=\"g" + i + "\">\n"
               "  <MatrixTransform Name=\"m" + i + "\">\n"
               "   <MatrixTransform.SetMatrix>\n"
               "    <Translate X=\"" + QByteArray::number(t.x()) + "\" Y=\"" + QByteArray::number(t.y()) +
               "\" Z=\"" + QByteArray::number(t.z()) + "\"/>\n"
               "   </MatrixTransform.SetMatrix>\n"
               "  </MatrixTransform>\n"
               " </Group>\n";
    }
    xml += "</OSGStructure>\n";
    return xml;
}

osg::ref_ptr<osg::Group> groupsGraph(int groups)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    for (int g = 0; g < groups; ++g) {
        const std::string i = std::to_string(g);
        osg::ref_ptr<osg::Group> group = new osg::Group;
        group->setName("g" + i);
        osg::ref_ptr<osg::MatrixTransform> m =
            new osg::MatrixTransform(osg::Matrix::translate(groupOffset(g)));
        m->setName("m" + i);
        group->addChild(m);
        root->addChild(group);
    }
    return root;
}

// What the floor builds and keeps: the scene object, whose Qt children are the
// elements' objects, and the root of the graph.
struct FloorScene {
    osg::ref_ptr<osg::Group> root;
    std::unique_ptr<QObject> scene;
};

// One element's node: a group, or a matrix transform with the matrix its steps
// give (the floor's document has translate steps only).
osg::ref_ptr<osg::Group> floorNode(const QDomElement& element)
{
    if (element.tagName() != QLatin1String("MatrixTransform"))
        return new osg::Group;
    osg::Matrixd matrix;
    const QDomElement steps = element.firstChildElement(QStringLiteral("MatrixTransform.SetMatrix"));
    for (QDomElement step = steps.firstChildElement(QStringLiteral("Translate")); !step.isNull();
         step = step.nextSiblingElement(QStringLiteral("Translate"))) {
        matrix *= osg::Matrixd::translate(step.attribute(QStringLiteral("X")).toDouble(),
                                          step.attribute(QStringLiteral("Y")).toDouble(),
                                          step.attribute(QStringLiteral("Z")).toDouble());
    }
    return new osg::MatrixTransform(matrix);
}

// Pre-order over the elements below `parent` (property elements, whose tags
// hold a ".", are their owners' business): a named QObject and a node each,
// the node under the enclosing element's.
void floorElements(const QDomElement& parent, QObject* scene, osg::Group* parentNode)
{
    for (QDomElement element = parent.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        if (element.tagName().contains(QLatin1Char('.')))
            continue;
        auto* object = new QObject(scene);
        object->setObjectName(element.attribute(QStringLiteral("Name")));
        osg::ref_ptr<osg::Group> node = floorNode(element);
        parentNode->addChild(node);
        floorElements(element, scene, node.get());
    }
}

std::shared_ptr<void> floorLoad(const QString& path)
{
    auto built = std::make_shared<FloorScene>();
    built->scene = std::make_unique<QObject>();
    built->root = new osg::Group;
    {
        QDomDocument document;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || !document.setContent(file.readAll(), false))
            return built;
        floorElements(document.documentElement(), built->scene.get(), built->root.get());
    }  // the DOM goes here
    return built;
}

osg::ref_ptr<osg::Group> namedGroup(const std::string& name)
{
    osg::ref_ptr<osg::Group> g = new osg::Group;
    g->setName(name);
    return g;
}

osg::ref_ptr<osg::ProxyNode> proxy(const std::string& name)
{
    osg::ref_ptr<osg::ProxyNode> p = new osg::ProxyNode;
    p->setName(name);
    p->setFileName(0, "model.osgt");
    return p;
}

// The same graph as the document, in OpenSceneGraph's own terms: named groups,
// transforms with the same matrices, switches with the same values, and every
// model as an osg::ProxyNode that loads model.osgt while the file is read (so
// that each reference costs one read, as each Model element does). Triggers and
// scripts have no counterpart.
// With `models` false, the structure document's graph: a named empty group
// for each model.
osg::ref_ptr<osg::Group> nativeGraph(int n, bool models = true)
{
    auto leaf = [models](const std::string& name) -> osg::ref_ptr<osg::Node> {
        if (models)
            return proxy(name);
        return namedGroup(name);
    };
    osg::ref_ptr<osg::Group> root = new osg::Group;
    const int blocks = n / elementsPerBlock;
    for (int b = 0; b < blocks; ++b) {
        const std::string i = std::to_string(b);
        osg::ref_ptr<osg::Group> g = new osg::Group;
        g->setName("g" + i);
        osg::ref_ptr<osg::MatrixTransform> m = new osg::MatrixTransform(blockMatrix(b));
        m->setName("m" + i);
        osg::ref_ptr<osg::Group> h = new osg::Group;
        h->setName("h" + i);
        h->addChild(leaf("a" + i));
        h->addChild(leaf("b" + i));
        m->addChild(h);
        g->addChild(m);
        osg::ref_ptr<osg::Switch> s = new osg::Switch;
        s->setName("s" + i);
        s->addChild(leaf("c" + i), true);
        s->addChild(leaf("d" + i), false);
        osg::ref_ptr<osg::Group> e = new osg::Group;
        e->setName("e" + i);
        e->addChild(leaf("f" + i));
        s->addChild(e, false);
        g->addChild(s);
        root->addChild(g);
    }
    return root;
}

// The presentation reader's vocabulary has no nested named groups, no general
// switches and no signal wiring. A block becomes a slide (a switch of layers):
// one layer with the two transformed models, and one clean layer for each of
// the three switch children, each model under the transform that the reader
// makes from its position and rotation.
QByteArray presentation(int n)
{
    QByteArray p3d = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<presentation>\n";
    const int blocks = n / elementsPerBlock;
    for (int b = 0; b < blocks; ++b) {
        const osg::Vec3f t = blockOffset(b);
        const QByteArray place = "position=\"" + QByteArray::number(t.x() / 100.0) + " 0 " +
                                 QByteArray::number(t.z() / 1000.0) + "\" rotate=\"30 0 0 1\"";
        p3d += " <slide>\n"
               "  <layer><model " + place + ">model.osgt</model><model " + place +
               ">model.osgt</model></layer>\n"
               "  <clean_layer><model>model.osgt</model></clean_layer>\n"
               "  <clean_layer><model>model.osgt</model></clean_layer>\n"
               "  <clean_layer><model>model.osgt</model></clean_layer>\n"
               " </slide>\n";
    }
    p3d += "</presentation>\n";
    return p3d;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// N groups, each with one player; `path` is the players' sound file ("" for
// silent players).
QByteArray soundDocument(int n, const QByteArray& path)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<OSGStructure>\n";
    for (int i = 0; i < n; ++i) {
        const QByteArray k = QByteArray::number(i);
        xml += " <Group Name=\"room" + k + "\"><Group.SetResources><AudioPlayer Name=\"bell" + k +
               "\" Path=\"" + path + "\"/></Group.SetResources></Group>\n";
    }
    return xml + "</OSGStructure>\n";
}

// Half a second of a 440 Hz tone, 16-bit mono PCM at 44.1 kHz, as a WAV file.
QByteArray toneWav()
{
    const int rate = 44100, samples = rate / 2;
    QByteArray pcm;
    pcm.reserve(samples * 2);
    for (int i = 0; i < samples; ++i) {
        const auto v = qint16(8000.0 * std::sin(2.0 * osg::PI * 440.0 * i / rate));
        pcm.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
    }
    auto u32 = [](quint32 v) {
        return QByteArray(1, char(v & 0xff)) + char((v >> 8) & 0xff) + char((v >> 16) & 0xff) + char(v >> 24);
    };
    auto u16 = [](quint16 v) { return QByteArray(1, char(v & 0xff)) + char(v >> 8); };
    return "RIFF" + u32(quint32(36 + pcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(rate) +
           u32(rate * 2) + u16(2) + u16(16) + "data" + u32(quint32(pcm.size())) + pcm;
}

// The files live in a temporary folder, or in the folder given with
// --fixtures=DIR, where they stay for profiling.
struct Fixtures {
    QTemporaryDir temporary;
    QDir dir;
    QString model;
    QString scene(int n) const { return dir.filePath(QStringLiteral("scene_%1.xml").arg(n)); }
    QString native(int n) const { return dir.filePath(QStringLiteral("native_%1.osgt").arg(n)); }
    QString p3d(int n) const { return dir.filePath(QStringLiteral("presentation_%1.p3d").arg(n)); }
    QString structure(int n) const { return dir.filePath(QStringLiteral("structure_%1.xml").arg(n)); }
    QString structureNative(int n) const
    {
        return dir.filePath(QStringLiteral("structure_native_%1.osgt").arg(n));
    }
    QString sounds(int n) const { return dir.filePath(QStringLiteral("sounds_%1.xml").arg(n)); }
    QString silent(int n) const { return dir.filePath(QStringLiteral("silent_%1.xml").arg(n)); }

    bool writeSounds()
    {
        if (!writeBytes(dir.filePath(QStringLiteral("tone.wav")), toneWav()))
            return false;
        for (int n : soundSizes) {
            if (!writeBytes(sounds(n), soundDocument(n, "tone.wav")) ||
                !writeBytes(silent(n), soundDocument(n, "")))
                return false;
        }
        return true;
    }

    QString groups(int g) const { return dir.filePath(QStringLiteral("groups_%1.xml").arg(g)); }
    QString groupsNative(int g) const { return dir.filePath(QStringLiteral("groups_native_%1.osgt").arg(g)); }

    bool writeGroups(int g)
    {
        return writeBytes(groups(g), groupsDocument(g)) &&
               osgDB::writeNodeFile(*groupsGraph(g), groupsNative(g).toStdString());
    }

    QString distinct(int k) const { return dir.filePath(QStringLiteral("distinct_%1.xml").arg(k)); }

    // K Models, the i-th of model_i.osgt, a copy of the model.
    bool writeDistinct(int k)
    {
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<OSGStructure>\n";
        for (int i = 0; i < k; ++i) {
            const QString file = QStringLiteral("model_%1.osgt").arg(i);
            if (!QFile::exists(dir.filePath(file)) && !QFile::copy(model, dir.filePath(file)))
                return false;
            xml += " <Model Name=\"m" + QByteArray::number(i) + "\" Path=\"" + file.toUtf8() + "\"/>\n";
        }
        return writeBytes(distinct(k), xml + "</OSGStructure>\n");
    }

    bool write(int n)
    {
        const QString script = QStringLiteral("script_%1.js").arg(n);
        return writeBytes(scene(n), sceneDocument(n, script)) &&
               writeBytes(structure(n), sceneDocument(n, script, false)) &&
               writeBytes(dir.filePath(script), sceneScript(n)) &&
               osgDB::writeNodeFile(*nativeGraph(n), native(n).toStdString()) &&
               osgDB::writeNodeFile(*nativeGraph(n, false), structureNative(n).toStdString()) &&
               writeBytes(p3d(n), presentation(n));
    }
};

Fixtures* fixtures = nullptr;
bool modelsRead = true;  // false when the loaded scene had fewer model nodes than models

std::string name(const char* variant, int n)
{
    return std::string("load/") + variant + "/" + std::to_string(n);
}

// The loaders under test. Each returns what it built; the caller releases it
// outside the timed region.
std::shared_ptr<void> loadVeltrane(int n)
{
    return std::shared_ptr<IOSGScene>(Veltrane::Create(fixtures->scene(n)));
}

// The same with the fixtures' folder trusted: model files are read in this
// process, not in the helper process that reads the others.
template <class Load>
std::shared_ptr<void> trusting(const Load& load)
{
    qputenv("VELTRANE_TRUSTED_MODELS", QFile::encodeName(fixtures->dir.absolutePath()));
    std::shared_ptr<void> built = load();
    qunsetenv("VELTRANE_TRUSTED_MODELS");
    return built;
}

std::shared_ptr<void> loadVeltraneTrusted(int n)
{
    return trusting([n] { return loadVeltrane(n); });
}

// K Models, each of a file of its own (K copies of the model): every file is
// read, none shared, so the helper process is started for each.
std::shared_ptr<void> loadDistinct(int k)
{
    return std::shared_ptr<IOSGScene>(Veltrane::Create(fixtures->distinct(k)));
}

std::shared_ptr<void> loadDistinctTrusted(int k)
{
    return trusting([k] { return loadDistinct(k); });
}

// A read file callback in the registry tells the library that the host watches
// reads: every Model then reads its file itself instead of sharing one read.
std::shared_ptr<void> loadVeltraneReadingEach(int n)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    registry->setReadFileCallback(new osgDB::ReadFileCallback);
    std::shared_ptr<void> scene = loadVeltrane(n);
    registry->setReadFileCallback(nullptr);
    return scene;
}

std::shared_ptr<void> readNative(int n)
{
    return std::make_shared<osg::ref_ptr<osg::Node>>(
        osgDB::readNodeFile(fixtures->native(n).toStdString()));
}

std::shared_ptr<void> readPresentation(int n)
{
    return std::make_shared<osg::ref_ptr<osg::Node>>(
        osgDB::readNodeFile(fixtures->p3d(n).toStdString()));
}

std::shared_ptr<void> parseDocument(int n)
{
    auto document = std::make_shared<QDomDocument>();
    QFile file(fixtures->scene(n));
    if (file.open(QIODevice::ReadOnly))
        document->setContent(file.readAll(), false);
    return document;
}

std::shared_ptr<void> loadStructure(int n)
{
    return std::shared_ptr<IOSGScene>(Veltrane::Create(fixtures->structure(n)));
}

std::shared_ptr<void> readStructureNative(int n)
{
    return std::make_shared<osg::ref_ptr<osg::Node>>(
        osgDB::readNodeFile(fixtures->structureNative(n).toStdString()));
}

std::shared_ptr<void> parseStructure(int n)
{
    auto document = std::make_shared<QDomDocument>();
    QFile file(fixtures->structure(n));
    if (file.open(QIODevice::ReadOnly))
        document->setContent(file.readAll(), false);
    return document;
}

std::shared_ptr<void> loadSounds(int n)
{
    return std::shared_ptr<IOSGScene>(Veltrane::Create(fixtures->sounds(n)));
}

std::shared_ptr<void> loadSilent(int n)
{
    return std::shared_ptr<IOSGScene>(Veltrane::Create(fixtures->silent(n)));
}

std::shared_ptr<void> readModels(int n)
{
    const int models = n / elementsPerBlock * modelsPerBlock;
    auto nodes = std::make_shared<std::vector<osg::ref_ptr<osg::Node>>>();
    nodes->reserve(size_t(models));
    const std::string path = fixtures->model.toStdString();
    for (int i = 0; i < models; ++i)
        nodes->push_back(osgDB::readNodeFile(path, osgDB::Registry::instance()->getOptions()));
    return nodes;
}

std::shared_ptr<void> loadGroups(int groups)
{
    return std::shared_ptr<IOSGScene>(Veltrane::Create(fixtures->groups(groups)));
}

std::shared_ptr<void> readGroupsNative(int groups)
{
    return std::make_shared<osg::ref_ptr<osg::Node>>(
        osgDB::readNodeFile(fixtures->groupsNative(groups).toStdString()));
}

std::shared_ptr<void> loadGroupsFloor(int groups)
{
    return floorLoad(fixtures->groups(groups));
}

using Loader = std::shared_ptr<void> (*)(int);

struct Variant {
    const char* name;
    Loader load;
};

const Variant variants[] = {
    {"veltrane", loadVeltrane},   {"veltrane_each_read", loadVeltraneReadingEach},
    {"native_osgt", readNative},  {"p3d", readPresentation},
    {"floor_dom", parseDocument}, {"floor_reads", readModels},
    {"veltrane_trusted", loadVeltraneTrusted},
};

// Documents of K distinct model files, read in the helper and in this process.
const int distinctCounts[] = {10, 100};
const Variant distinctVariants[] = {
    {"distinct/veltrane", loadDistinct},
    {"distinct/veltrane_trusted", loadDistinctTrusted},
};

// The structure document, loaded by the library, read as the native file of
// the same graph, and parsed by QDomDocument alone.
const Variant structureVariants[] = {
    {"structure/veltrane", loadStructure},
    {"structure/native_osgt", readStructureNative},
    {"structure/dom", parseStructure},
};

// Scenes of sound players, with a sound each and silent.
const Variant soundVariants[] = {
    {"sounds/veltrane", loadSounds},
    {"sounds/silent", loadSilent},
};

// The first scene with a sound in the process loads the sound backend: its load
// against the next load of the same scene, in seconds.
double firstSoundLoad = 0.0;
double secondSoundLoad = 0.0;

void timeFirstSound()
{
    QElapsedTimer clock;
    for (double* seconds : {&firstSoundLoad, &secondSoundLoad}) {
        clock.start();
        loadSounds(1).reset();
        *seconds = double(clock.nsecsElapsed()) * 1e-9;
        QCoreApplication::processEvents();
    }
}

// Releasing what a loader built: the library's scene deleted, the native graph
// let go of.
const Variant releaseVariants[] = {
    {"veltrane", loadStructure},
    {"native_osgt", readStructureNative},
};

std::string releaseName(const char* variant, int n)
{
    return std::string("release/structure/") + variant + "/" + std::to_string(n);
}

// The floor's document (the argument is the number of groups): loaded by the
// library, by the floor, and read as the native file of the same graph; each
// then released.
const Variant groupVariants[] = {
    {"veltrane", loadGroups},
    {"floor", loadGroupsFloor},
    {"native_osgt", readGroupsNative},
};

std::string groupsName(const char* what, const char* variant, int groups)
{
    return std::string(what) + "/groups/" + variant + "/" + std::to_string(groups);
}

// A load timed, or (`release`) the release of what it built timed; the
// events a deletion posts (deferred deletes) belong to the release.
void registerTimed(const std::string& title, Loader load, int n, bool release, int repetitions)
{
    auto* b = benchmark::RegisterBenchmark(title.c_str(), [load, n, release](benchmark::State& state) {
        // One untimed load first, so that every size is measured with a warm
        // heap and warm caches.
        load(n).reset();
        QCoreApplication::processEvents();
        for (auto _ : state) {
            if (release)
                state.PauseTiming();
            std::shared_ptr<void> built = load(n);
            benchmark::DoNotOptimize(built.get());
            if (release) {
                QCoreApplication::processEvents();
                state.ResumeTiming();
            } else {
                state.PauseTiming();
            }
            built.reset();
            QCoreApplication::processEvents();
            if (!release)
                state.ResumeTiming();
        }
        state.counters["count"] = n;
    });
    b->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(repetitions)->ReportAggregatesOnly(true);
    withSpread(b);
}

void registerBenchmarks()
{
    for (const Variant& v : groupVariants) {
        for (int g : groupCounts) {
            registerTimed(groupsName("load", v.name, g), v.load, g, false, 5);
            registerTimed(groupsName("release", v.name, g), v.load, g, true, 5);
        }
    }
    std::vector<Variant> timed(std::begin(variants), std::end(variants));
    timed.insert(timed.end(), std::begin(structureVariants), std::end(structureVariants));
    timed.insert(timed.end(), std::begin(distinctVariants), std::end(distinctVariants));
    for (const Variant& v : timed) {
        const bool distinct = std::string(v.name).compare(0, 9, "distinct/") == 0;
        const std::vector<int> counts = distinct ? std::vector<int>(std::begin(distinctCounts), std::end(distinctCounts))
                                                 : std::vector<int>(std::begin(sizes), std::end(sizes));
        for (int n : counts) {
            benchmark::RegisterBenchmark(name(v.name, n).c_str(),
                                         [load = v.load, n](benchmark::State& state) {
                                             // One untimed load first, so that every size is
                                             // measured with a warm heap and warm caches.
                                             load(n).reset();
                                             QCoreApplication::processEvents();
                                             for (auto _ : state) {
                                                 std::shared_ptr<void> built = load(n);
                                                 benchmark::DoNotOptimize(built.get());
                                                 state.PauseTiming();
                                                 built.reset();
                                                 QCoreApplication::processEvents();
                                                 state.ResumeTiming();
                                             }
                                             state.counters["elements"] = n;
                                         })
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.3)
                ->Repetitions(3)
                ->ReportAggregatesOnly(true);
        }
    }
    for (const Variant& v : soundVariants) {
        for (int n : soundSizes) {
            benchmark::RegisterBenchmark(name(v.name, n).c_str(),
                                         [load = v.load, n](benchmark::State& state) {
                                             load(n).reset();
                                             QCoreApplication::processEvents();
                                             for (auto _ : state) {
                                                 std::shared_ptr<void> built = load(n);
                                                 benchmark::DoNotOptimize(built.get());
                                                 state.PauseTiming();
                                                 built.reset();
                                                 QCoreApplication::processEvents();
                                                 state.ResumeTiming();
                                             }
                                             state.counters["players"] = n;
                                         })
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.3)
                ->Repetitions(3)
                ->ReportAggregatesOnly(true);
        }
    }
    for (const Variant& v : releaseVariants) {
        for (int n : sizes) {
            benchmark::RegisterBenchmark(releaseName(v.name, n).c_str(),
                                         [load = v.load, n](benchmark::State& state) {
                                             load(n).reset();
                                             QCoreApplication::processEvents();
                                             for (auto _ : state) {
                                                 state.PauseTiming();
                                                 std::shared_ptr<void> built = load(n);
                                                 QCoreApplication::processEvents();
                                                 state.ResumeTiming();
                                                 built.reset();
                                                 // What the deletion posted (deferred deletes)
                                                 // is part of it.
                                                 QCoreApplication::processEvents();
                                             }
                                             state.counters["elements"] = n;
                                         })
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.3)
                ->Repetitions(3)
                ->ReportAggregatesOnly(true);
        }
    }
}

// Distinct nodes by kind, so that the graphs can be compared.
struct NodeCount : osg::NodeVisitor {
    NodeCount() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    std::set<const osg::Node*> seen;
    std::map<std::string, int> kinds;
    void apply(osg::Node& node) override
    {
        if (seen.insert(&node).second)
            ++kinds[node.className()];
        traverse(node);
    }
};

void printGraphCheck()
{
    const int n = sizes[0];
    Table table("graph check: distinct nodes by kind, N = " + std::to_string(n) +
                    " (" + std::to_string(n / elementsPerBlock * modelsPerBlock) + " models)",
                {"loader", "Group", "MatrixTransform", "Switch", "ProxyNode", "Geode", "other"});
    auto count = [&table](const char* loader, osg::Node* root) {
        NodeCount c;
        if (root)
            root->accept(c);
        int other = 0;
        for (const auto& [kind, number] : c.kinds) {
            if (kind != "Group" && kind != "MatrixTransform" && kind != "Switch" && kind != "ProxyNode" &&
                kind != "Geode")
                other += number;
        }
        table.row({loader, std::to_string(c.kinds["Group"]), std::to_string(c.kinds["MatrixTransform"]),
                   std::to_string(c.kinds["Switch"]), std::to_string(c.kinds["ProxyNode"]),
                   std::to_string(c.kinds["Geode"]), std::to_string(other)});
        return c.kinds["Geode"];
    };
    IOSGScene* scene = Veltrane::Create(fixtures->scene(n));
    const int veltraneModels = count("veltrane", scene->getRootGroup());
    delete scene;
    count("native_osgt", osgDB::readNodeFile(fixtures->native(n).toStdString()));
    count("p3d", osgDB::readNodeFile(fixtures->p3d(n).toStdString()));
    scene = Veltrane::Create(fixtures->structure(n));
    count("structure/veltrane", scene->getRootGroup());
    delete scene;
    count("structure/native_osgt", osgDB::readNodeFile(fixtures->structureNative(n).toStdString()));
    scene = Veltrane::Create(fixtures->groups(groupCounts[0]));
    count("groups/veltrane", scene->getRootGroup());
    delete scene;
    const std::shared_ptr<void> floor = loadGroupsFloor(groupCounts[0]);
    count("groups/floor", static_cast<FloorScene*>(floor.get())->root.get());
    table.note("groups/floor made " +
               std::to_string(static_cast<FloorScene*>(floor.get())->scene->children().size()) +
               " named objects for " + std::to_string(groupCounts[0] * elementsPerGroup) + " elements.");
    count("groups/native_osgt", osgDB::readNodeFile(fixtures->groupsNative(groupCounts[0]).toStdString()));
    table.note("Group counts include each loader's root; p3d adds a ClearNode per slide (\"other\").");
    table.note("The structure document has an empty Group wherever the other one has a Model.");
    modelsRead = veltraneModels >= n / elementsPerBlock * modelsPerBlock;
    if (!modelsRead)
        table.note("veltrane built " + std::to_string(veltraneModels) +
                   " model nodes: this build's Model reads no files, so the veltrane rows leave out "
                   "the model reads that the other loaders and the floor do.");
    table.print();
}

void printTimes(const Results& r)
{
    Table table("loading time (ratios: veltrane over the other)",
                {"N", "veltrane", "per element", "native_osgt", "p3d", "floor", "vs native", "vs p3d",
                 "vs floor"});
    for (int n : sizes) {
        const double v = r[name("veltrane", n)];
        const double native = r[name("native_osgt", n)];
        const double p3d = r[name("p3d", n)];
        const double floor = r.has(name("floor_dom", n)) && r.has(name("floor_reads", n))
                                 ? r[name("floor_dom", n)] + r[name("floor_reads", n)]
                                 : 0.0;
        table.row({std::to_string(n), duration(v), duration(v / n), duration(native), duration(p3d),
                   duration(floor), ratio(v, native), ratio(v, p3d), ratio(v, floor)});
    }
    table.note("floor = QDomDocument::setContent of the document + one osgDB::readNodeFile per model.");
    if (!modelsRead) {
        table.note("This build's Model reads no files. With model reads the veltrane time would be about");
        std::string projected = "veltrane + floor_reads:";
        for (int n : sizes) {
            const double v = r[name("veltrane", n)] + r[name("floor_reads", n)];
            projected += " " + std::to_string(n) + ": " + duration(v) + " (" +
                         ratio(v, r[name("native_osgt", n)]) + " native, " + ratio(v, r[name("p3d", n)]) +
                         " p3d, " +
                         ratio(v, r[name("floor_dom", n)] + r[name("floor_reads", n)]) + " floor);";
        }
        table.note(projected);
    }
    table.print();

    Table each("loading time with one read per model (a read file callback in the registry)",
               {"N", "veltrane_each_read", "per element", "vs native", "vs p3d", "vs floor", "shared reads gain"});
    for (int n : sizes) {
        const double e = r[name("veltrane_each_read", n)];
        const double floor = r[name("floor_dom", n)] + r[name("floor_reads", n)];
        each.row({std::to_string(n), duration(e), duration(e / n), ratio(e, r[name("native_osgt", n)]),
                  ratio(e, r[name("p3d", n)]), ratio(e, floor), ratio(e, r[name("veltrane", n)])});
    }
    each.note("The targets are checked for the default load (above), where models of one file share a read.");
    each.print();

    Table helper("model files read in the helper process (the default) and in this process (trusted)",
                 {"document", "helper", "trusted", "helper vs trusted", "per helper read"});
    for (int n : sizes) {
        const double isolated = r[name("veltrane", n)];
        const double trusted = r[name("veltrane_trusted", n)];
        // The models of one file share two reads.
        helper.row({"N = " + std::to_string(n) + ", one file", duration(isolated), duration(trusted),
                    ratio(isolated, trusted), duration((isolated - trusted) / 2)});
    }
    for (int k : distinctCounts) {
        const double isolated = r[name("distinct/veltrane", k)];
        const double trusted = r[name("distinct/veltrane_trusted", k)];
        helper.row({std::to_string(k) + " models, a file each", duration(isolated), duration(trusted),
                    ratio(isolated, trusted), duration((isolated - trusted) / k)});
    }
    helper.note("trusted = the fixtures' folder in VELTRANE_TRUSTED_MODELS; per helper read = the difference");
    helper.note("over the reads that went to the helper (two per file: the other models of a file get copies).");
    helper.print();

    Table growth("growth from 10,000 to 100,000 elements (linear: 10x)",
                 {"loader", "100k / 10k", "target", "check"});
    for (const Variant& v : variants) {
        const double a = r[name(v.name, 100000)], b = r[name(v.name, 10000)];
        const bool isVeltrane = std::string(v.name) == "veltrane";
        growth.row({v.name, ratio(a, b), isVeltrane ? "<= 12x" : "",
                    isVeltrane ? verdict(a > 0 && b > 0, a <= 12 * b) : ""});
    }
    growth.print();

    Table targets("loading targets", {"N", "vs floor <= 2x", "vs native <= 1.5x", "faster than p3d"});
    for (int n : sizes) {
        const double v = r[name("veltrane", n)];
        const double native = r[name("native_osgt", n)];
        const double p3d = r[name("p3d", n)];
        const double dom = r[name("floor_dom", n)], reads = r[name("floor_reads", n)];
        targets.row({std::to_string(n), verdict(v > 0 && dom > 0 && reads > 0, v <= 2 * (dom + reads)),
                     verdict(v > 0 && native > 0, v <= 1.5 * native), verdict(v > 0 && p3d > 0, v < p3d)});
    }
    targets.print();

    Table structure("structure document: load and delete (ratios: veltrane over the other)",
                    {"N", "veltrane", "per element", "native_osgt", "dom", "vs native", "vs dom", "delete",
                     "native release", "delete vs load", "delete vs release"});
    for (int n : sizes) {
        const double v = r[name("structure/veltrane", n)];
        const double native = r[name("structure/native_osgt", n)];
        const double dom = r[name("structure/dom", n)];
        const double del = r[releaseName("veltrane", n)];
        const double release = r[releaseName("native_osgt", n)];
        structure.row({std::to_string(n), duration(v), duration(v / n), duration(native), duration(dom),
                       ratio(v, native), ratio(v, dom), duration(del), duration(release), ratio(del, v),
                       ratio(del, release)});
    }
    structure.note("dom = QDomDocument::setContent of the structure document alone (its teardown not timed).");
    structure.note("delete = deleting the loaded scene (and the events it posts); native release = the last");
    structure.note("reference to the native graph let go of.");
    structure.print();

    Table structureTargets("structure targets",
                           {"N", "vs native <= 1.0x", "vs dom <= 2.0x", "delete <= 0.1x load"});
    for (int n : sizes) {
        const double v = r[name("structure/veltrane", n)];
        const double native = r[name("structure/native_osgt", n)];
        const double dom = r[name("structure/dom", n)];
        const double del = r[releaseName("veltrane", n)];
        const bool checked = n >= 10000;
        structureTargets.row({std::to_string(n), checked ? verdict(v > 0 && native > 0, v <= native) : "",
                              checked ? verdict(v > 0 && dom > 0, v <= 2 * dom) : "",
                              verdict(v > 0 && del > 0, del <= 0.1 * v)});
    }
    const double a = r[name("structure/veltrane", 100000)], b = r[name("structure/veltrane", 10000)];
    structureTargets.note("growth 10k -> 100k: " + ratio(a, b) + " (target <= 11x: " +
                          verdict(a > 0 && b > 0, a <= 11 * b) + "); native " +
                          ratio(r[name("structure/native_osgt", 100000)], r[name("structure/native_osgt", 10000)]) +
                          ", dom " + ratio(r[name("structure/dom", 100000)], r[name("structure/dom", 10000)]) +
                          "; delete " + ratio(r[releaseName("veltrane", 100000)], r[releaseName("veltrane", 10000)]));
    structureTargets.note("The load targets hold at 10,000 and 100,000 elements; 1,000 is shown for the trend.");
    structureTargets.print();
}

void printSounds(const Results& r)
{
    Table table("sound players: load with a sound each against silent players",
                {"players", "with sounds", "silent", "difference", "per player"});
    for (int n : soundSizes) {
        const double withSounds = r[name("sounds/veltrane", n)];
        const double silent = r[name("sounds/silent", n)];
        table.row({std::to_string(n), duration(withSounds), duration(silent), duration(withSounds - silent),
                   duration((withSounds - silent) / n)});
    }
    table.note(
        "A player with a sound opens its file and makes its Phonon media object, audio output and path");
    table.note("as the scene loads; a silent one makes none.");
    table.note("The first scene with a sound in this process (one player): " + duration(firstSoundLoad) +
               ", the same scene loaded next: " + duration(secondSoundLoad) +
               "; the sound backend's own start");
    table.note("is the difference, " + duration(firstSoundLoad - secondSoundLoad) +
               ", which the first such scene of a process pays.");
    table.print();
}

// The library against the floor on the floor's document, in one run: load,
// deletion, growth and the heap kept. Ratios are of the medians; each side's
// fastest and slowest repetition give the spread.
void printFloor(const Results& r, const std::map<std::string, std::map<int, Memory>>& memory)
{
    auto spread = [&r](const std::string& n) { return duration(r.min(n)) + " to " + duration(r.max(n)); };
    auto extremes = [&r](const std::string& a, const std::string& b) {
        return ratio(r.min(a), r.max(b)) + " to " + ratio(r.max(a), r.min(b));
    };
    Table table(
        "the floor's document: groups each holding a translated matrix transform "
        "(veltrane against the floor)",
        {"groups", "elements", "what", "veltrane", "spread", "floor", "spread", "native_osgt", "vs floor",
         "extremes", "floor vs native"});
    for (const char* what : {"load", "release"}) {
        for (int g : groupCounts) {
            const std::string v = groupsName(what, "veltrane", g), f = groupsName(what, "floor", g),
                              n = groupsName(what, "native_osgt", g);
            table.row({std::to_string(g), std::to_string(g * elementsPerGroup), what, duration(r[v]),
                       spread(v), duration(r[f]), spread(f), duration(r[n]), ratio(r[v], r[f]),
                       extremes(v, f), ratio(r[f], r[n])});
        }
    }
    for (const char* what : {"load", "release"}) {
        auto growth = [&r, what](const char* variant) {
            return ratio(r[groupsName(what, variant, groupCounts[1])],
                         r[groupsName(what, variant, groupCounts[0])]);
        };
        table.note(std::string(what) + " growth 10k -> 100k groups: veltrane " + growth("veltrane") +
                   ", floor " + growth("floor") + ", native " + growth("native_osgt") + " (linear: 10x)");
    }
    for (int g : groupCounts) {
        const auto find = [&memory, g](const char* variant) {
            const auto it = memory.find(variant);
            return it == memory.end() || !it->second.count(g) ? Memory{} : it->second.at(g);
        };
        const Memory v = find("veltrane"), f = find("floor"), n = find("native_osgt");
        const double elements = double(g) * elementsPerGroup;
        if (!v.ok || !f.ok)
            continue;
        table.note("heap kept per element, " + std::to_string(g) + " groups: veltrane " +
                   fmt("%.0f B", v.retained / elements) + ", floor " + fmt("%.0f B", f.retained / elements) +
                   (n.ok ? ", native " + fmt("%.0f B", n.retained / elements) : std::string()) + ": " +
                   ratio(v.retained, f.retained) + " the floor's; peak while loading " +
                   fmt("%.0f", v.peakRss / elements) + " / " + fmt("%.0f B", f.peakRss / elements));
    }
    table.note("floor = QDomDocument::setContent of the file, a named QObject (a child of one scene object)");
    table.note("and an OpenSceneGraph node per element, linked as the document nests, the DOM dropped;");
    table.note("its release deletes the scene object (and so the elements' objects) and lets the nodes go.");
    table.note("Goals: load <= 1.2x, deletion <= 1.5x, growth <= 11x, heap kept <= 1.2x the floor's.");
    table.print();
}

// Heap kept and peak of each loader of the floor's document.
std::map<std::string, std::map<int, Memory>> measureFloorMemory()
{
    std::map<std::string, std::map<int, Memory>> all;
    const int tiny = 1;
    if (!fixtures->writeGroups(tiny))
        return all;
    for (int g : groupCounts) {
        for (const Variant& v : groupVariants)
            all[v.name][g] = measureInChild([&v] { v.load(tiny); }, [&v, g] { return v.load(g); });
    }
    return all;
}

void printMemory()
{
    // The warm-up loads a one-block document of the same kind in the child
    // first, so that code pages, plug-ins and one-time caches do not count.
    const int tiny = elementsPerBlock;
    if (!fixtures->write(tiny)) {
        std::printf("memory: could not write the warm-up fixture\n");
        return;
    }
    Table table("memory per element: peak RSS growth while loading / heap retained by the result",
                {"N", "veltrane", "veltrane_each_read", "native_osgt", "p3d", "floor_dom"});
    std::map<std::string, std::map<int, Memory>> all;
    for (int n : sizes) {
        std::vector<std::string> row{std::to_string(n)};
        for (const Variant& v : variants) {
            if (std::string(v.name) == "floor_reads" || std::string(v.name) == "veltrane_trusted")
                continue;
            const Memory m = measureInChild([&v] { v.load(tiny); }, [&v, n] { return v.load(n); });
            all[v.name][n] = m;
            row.push_back(m.ok ? fmt("%.0f", m.peakRss / n) + " / " + fmt("%.0f B", m.retained / n) : "-");
        }
        table.row(row);
    }
    std::vector<std::string> marginal{"10k->100k"};
    for (const char* v : {"veltrane", "veltrane_each_read", "native_osgt", "p3d", "floor_dom"}) {
        const Memory& a = all[v][100000];
        const Memory& b = all[v][10000];
        marginal.push_back(a.ok && b.ok ? fmt("%.0f", (a.peakRss - b.peakRss) / 90000) + " / " +
                                              fmt("%.0f B", (a.retained - b.retained) / 90000)
                                        : "-");
    }
    table.row(marginal);
    table.note("Each figure comes from a forked child: VmHWM reset through /proc/self/clear_refs, then");
    table.note("peak VmHWM minus VmRSS before the load, and mallinfo2 in-use bytes with the result alive");
    table.note("minus before. The last row is the growth per element between 10,000 and 100,000.");
    table.note("The script engine's own garbage-collected heap is outside malloc: it shows in the peak only.");
    table.print();

    Table structure("memory per element, structure document: peak RSS growth / heap retained / RSS retained",
                    {"N", "veltrane", "native_osgt", "dom", "retained vs native", "peak vs native"});
    for (int n : sizes) {
        std::vector<std::string> row{std::to_string(n)};
        Memory kept[2];
        int k = 0;
        for (const Variant& v : structureVariants) {
            const Memory m = measureInChild([&v] { v.load(tiny); }, [&v, n] { return v.load(n); });
            if (k < 2)
                kept[k++] = m;
            row.push_back(m.ok ? fmt("%.0f", m.peakRss / n) + " / " + fmt("%.0f", m.retained / n) + " / " +
                                     fmt("%.0f B", m.rssRetained / n)
                               : "-");
        }
        row.push_back(kept[0].ok && kept[1].ok ? ratio(kept[0].retained, kept[1].retained) : "-");
        row.push_back(kept[0].ok && kept[1].ok ? ratio(kept[0].peakRss, kept[1].peakRss) : "-");
        structure.row(row);
    }
    structure.note("Target: heap retained at most 1.5x the native graph's. The script engine's heap is in");
    structure.note("the RSS figures only.");
    structure.print();
}

}  // namespace

int main(int argc, char** argv)
{
    bool memory = true;
    QString keep;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no_memory")
            memory = false;
        else if (arg.compare(0, 11, "--fixtures=") == 0)
            keep = QString::fromStdString(arg.substr(11));
        else
            args.push_back(argv[i]);
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    QCoreApplication app(count, args.data());

    Fixtures files;
    files.dir.setPath(keep.isEmpty() ? files.temporary.path() : keep);
    if (!files.dir.mkpath(QStringLiteral(".")) || (keep.isEmpty() && !files.temporary.isValid()))
        return 1;
    files.model = files.dir.filePath(QStringLiteral("model.osgt"));
    if (!writeModel(files.model))
        return 1;
    for (int n : sizes) {
        if (!files.write(n))
            return 1;
    }
    if (!files.writeSounds())
        return 1;
    for (int g : groupCounts) {
        if (!files.writeGroups(g))
            return 1;
    }
    for (int k : distinctCounts) {
        if (!files.writeDistinct(k))
            return 1;
    }
    fixtures = &files;

    // Freed memory stays with the process between iterations, as it does in a
    // host that keeps running, instead of going back to the kernel and being
    // faulted in again by the next load.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // The sound rows measure players that all make their backend's objects:
    // the process's bound on them (64) would leave most of the largest
    // document's players silent.
    qputenv("VELTRANE_SOUNDS", "1000");

    printMachine();
    timeFirstSound();
    printGraphCheck();
    std::map<std::string, std::map<int, Memory>> floorMemory;
    if (memory) {
        printMemory();
        floorMemory = measureFloorMemory();
    }
    registerBenchmarks();
    const Results results = runAll();
    printTimes(results);
    printSounds(results);
    printFloor(results, floorMemory);
    return 0;
}
