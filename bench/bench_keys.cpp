// Key dispatch: one key-down event through an event traversal
// (osgGA::EventVisitor) of a loaded scene with 1,000 keyboard triggers, each on
// a group of its own and each connected by the scene's script to a script
// function. The keys cycle through the 36 letter and digit names, so a letter
// press fires about one trigger in 36; a key that no trigger names shows the
// cost of the dispatch alone. The floor is the same graph built directly, with
// a do-nothing osg::NodeCallback as event callback on each group.

#include "benchsupport.h"

#include "osgscene.h"
#include "scripting/engine/scriptengine.h"
#include "veltrane.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <osg/Group>
#include <osg/NodeCallback>
#include <osgGA/EventVisitor>
#include <osgGA/GUIEventAdapter>

using namespace benchsupport;

namespace {

constexpr int triggerCount = 1000;

QString keyName(int i)
{
    const int k = i % 36;
    return k < 26 ? QStringLiteral("KEY_%1").arg(QChar('A' + k)) : QStringLiteral("KEY_%1").arg(k - 26);
}

bool writeScene(const QTemporaryDir& dir)
{
    QByteArray xml = "<OSGStructure>\n";
    QByteArray js = "var hits = 0;\nfunction onKey() { ++hits; }\n";
    for (int i = 0; i < triggerCount; ++i) {
        const QByteArray n = QByteArray::number(i);
        xml += " <Group Name=\"g" + n + "\"><Group.SetTriggers><KeyTrigger Name=\"t" + n + "\" Key=\"" +
               keyName(i).toUtf8() + "\"/></Group.SetTriggers></Group>\n";
        js += "g" + n + ".t" + n + ".keyDown.connect(onKey);\n";
    }
    xml += " <OSGStructure.Scripts><Script Path=\"keys.js\"/></OSGStructure.Scripts>\n</OSGStructure>\n";
    QFile scene(dir.filePath("keys.xml"));
    QFile script(dir.filePath("keys.js"));
    return scene.open(QIODevice::WriteOnly) && scene.write(xml) == xml.size() &&
           script.open(QIODevice::WriteOnly) && script.write(js) == js.size();
}

osg::ref_ptr<osg::Group> floorGraph()
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    for (int i = 0; i < triggerCount; ++i) {
        osg::ref_ptr<osg::Group> group = new osg::Group;
        group->addEventCallback(new osg::NodeCallback);
        root->addChild(group);
    }
    return root;
}

// An event visitor carrying one key-down event, as a viewer's event traversal
// hands it over.
struct KeyVisitor {
    explicit KeyVisitor(int key)
    {
        osg::ref_ptr<osgGA::GUIEventAdapter> event = new osgGA::GUIEventAdapter;
        event->setEventType(osgGA::GUIEventAdapter::KEYDOWN);
        event->setKey(key);
        visitor.addEvent(event.get());
    }
    osgGA::EventVisitor visitor;
};

int scriptHits(IOSGScene* scene)
{
    OSGScene* impl = dynamic_cast<OSGScene*>(scene);
    return impl ? ScriptEngine::of(*impl).global(QStringLiteral("hits")).toInt() : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    printMachine();

    QTemporaryDir dir;
    if (!dir.isValid() || !writeScene(dir))
        return 1;
    std::unique_ptr<IOSGScene> scene(Veltrane::Create(dir.filePath("keys.xml")));
    osg::ref_ptr<osg::Group> root = scene->getRootGroup();
    const osg::ref_ptr<osg::Group> floor = floorGraph();

    // Hits per event, counted by the script, to show that the triggers fired.
    std::map<std::string, double> hitsPerEvent;
    auto keyBenchmark = [&](const char* label, int key) {
        benchmark::RegisterBenchmark(label, [&, label, key](benchmark::State& state) {
            KeyVisitor key_(key);
            const int before = scriptHits(scene.get());
            long events = 0;
            for (auto _ : state) {
                root->accept(key_.visitor);
                ++events;
            }
            hitsPerEvent[label] = events ? double(scriptHits(scene.get()) - before) / double(events) : 0;
        })->Unit(benchmark::kMicrosecond)->MinTime(0.3);
    };
    ScriptEngine& engine = ScriptEngine::of(*dynamic_cast<OSGScene*>(scene.get()));
    keyBenchmark("keys/veltrane/letter", 'a');
    keyBenchmark("keys/veltrane/unbound", osgGA::GUIEventAdapter::KEY_Return);
    // The same presses with and without the script guard's watch over the
    // connected functions, side by side with repetitions for the spread.
    auto guardBenchmark = [&](const char* label, bool watched) {
        withSpread(benchmark::RegisterBenchmark(label, [&, watched](benchmark::State& state) {
                       engine.setWatched(watched);
                       KeyVisitor key_('a');
                       for (auto _ : state)
                           root->accept(key_.visitor);
                       engine.setWatched(true);
                   }))
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.2)
            ->Repetitions(7);
    };
    guardBenchmark("keys/guard/with", true);
    guardBenchmark("keys/guard/without", false);
    benchmark::RegisterBenchmark("keys/floor", [&](benchmark::State& state) {
        KeyVisitor key_('a');
        for (auto _ : state)
            floor->accept(key_.visitor);
    })->Unit(benchmark::kMicrosecond)->MinTime(0.3);

    const Results r = runAll();
    Table table("one key-down event through 1,000 triggers", {"case", "per event", "per trigger", "vs floor",
                                                                "signals per event"});
    const double floorTime = r["keys/floor"];
    for (const char* label : {"keys/veltrane/letter", "keys/veltrane/unbound"}) {
        table.row({label, duration(r[label]), duration(r[label] / triggerCount), ratio(r[label], floorTime),
                   fmt("%.1f", hitsPerEvent[label])});
    }
    table.row({"keys/floor", duration(floorTime), duration(floorTime / triggerCount), "1.00x", "-"});
    table.note("letter: key 'a', which the triggers named KEY_A (one in 36) answer with a script call;");
    table.note("unbound: the Return key, which no trigger names; floor: plain event callbacks.");
    table.print();

    const double with = r["keys/guard/with"];
    const double without = r["keys/guard/without"];
    Table guard("key press -> script handler, with the script guard / without",
                {"case", "median per event", "fastest", "slowest", "with / without"});
    guard.row({"with the guard", duration(with), duration(r.min("keys/guard/with")),
               duration(r.max("keys/guard/with")), ratio(with, without)});
    guard.row({"without", duration(without), duration(r.min("keys/guard/without")),
               duration(r.max("keys/guard/without")), "1.00x"});
    guard.note("with / without of the medians; the spread of the ratio is fastest with / slowest without " +
               ratio(r.min("keys/guard/with"), r.max("keys/guard/without")) + " to slowest with / fastest without " +
               ratio(r.max("keys/guard/with"), r.min("keys/guard/without")) + ".");
    guard.print();
    root = nullptr;
    scene.reset();
    return 0;
}
