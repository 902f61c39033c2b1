// Per-frame cost of the watchdogs: update and cull traversals of a scene with N
// watched group nodes, against the floor, the same graph with a do-nothing
// osg::NodeCallback of the same kind on each of those nodes.
//
// Watched nodes carry AutoStop watchdogs as the layouts hang them: update
// callbacks watching audio players, cull callbacks watching video textures.
// Every group holds the same small model geode, so that the cull visitor does
// its usual work (bounds, frustum test, render leaves) below each watched node.
//
// The cull traversal is OpenSceneGraph's own: osgUtil::SceneView::cull() runs an
// osgUtil::CullVisitor into a render stage. It needs no graphics context (only
// drawing does), so no window or pbuffer is involved.
//
// Each traversal runs either on the main thread (which owns the watchdogs'
// timers and runs the Qt event loop between frames), or on a std::thread while
// the main thread spins QCoreApplication::processEvents(), as a viewer with its
// own thread does.

#include "benchsupport.h"

#include "audioplayer.h"
#include "autostop.h"
#include "videotexture.h"

#include <QCoreApplication>
#include <QDomDocument>

#include <osg/FrameStamp>
#include <osg/Group>
#include <osg/NodeCallback>
#include <osg/Notify>
#include <osgUtil/SceneView>
#include <osgUtil/Statistics>
#include <osgUtil/UpdateVisitor>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace benchsupport;

namespace {

const int sizes[] = {100, 1000, 10000};

enum class Traversal { Update, Cull };
enum class Watch { Watchdog, Plain };
enum class Thread { Main, Worker };

const char* traversalName(Traversal t)
{
    return t == Traversal::Update ? "update" : "cull";
}
const char* watchName(Watch w)
{
    return w == Watch::Watchdog ? "watchdog" : "plain";
}
const char* threadName(Thread t)
{
    return t == Thread::Main ? "main" : "thread";
}

std::string name(Traversal t, Watch w, int n, Thread th)
{
    return std::string("frame/") + traversalName(t) + "/" + watchName(w) + "/" + std::to_string(n) + "/" +
           threadName(th);
}

// Frames per benchmark iteration, so that one iteration lasts about as long
// whatever N is; the thread hand-over happens once per iteration.
int framesPerIteration(int n)
{
    return std::max(1, 20000 / n);
}

// N groups under one root, each holding the shared model and one callback of
// the traversal's kind. The timed targets of the watchdogs are real resource
// elements without media (a silent player, a texture without a movie).
//
// Both variants make the same objects in the same order (target, watchdog,
// plain callback) and keep the one they do not attach, so that the nodes lie
// in memory alike and the comparison shows what the callbacks do, not where the
// allocator put the groups.
class WatchedScene {
public:
    WatchedScene(int n, Traversal traversal, Watch watch) : root(new osg::Group)
    {
        const osg::ref_ptr<osg::Geode> model = makeModel();
        QDomDocument document;
        // Each texture without a movie makes osgDB report a failed read: tens of
        // thousands of lines that would bury the results.
        const osg::NotifySeverity severity = osg::getNotifyLevel();
        osg::setNotifyLevel(osg::FATAL);
        spare.reserve(size_t(n));
        for (int i = 0; i < n; ++i) {
            osg::ref_ptr<osg::Group> group = new osg::Group;
            group->addChild(model);
            QDomElement element =
                document.createElement(traversal == Traversal::Update ? "AudioPlayer" : "VideoTexture");
            element.setAttribute("Name", QStringLiteral("r%1").arg(i));
            element.setAttribute("Path", QString());
            TimerControl* target = traversal == Traversal::Update
                                       ? static_cast<TimerControl*>(new AudioPlayer(&owner, QString(), element))
                                       : new VideoTexture(&owner, QString(), element);
            osg::ref_ptr<osg::NodeCallback> watchdog = new AutoStop(nullptr, target);
            osg::ref_ptr<osg::NodeCallback> plain = new osg::NodeCallback;
            const bool watched = watch == Watch::Watchdog;
            osg::NodeCallback* callback = watched ? watchdog.get() : plain.get();
            spare.push_back(watched ? plain : watchdog);
            if (traversal == Traversal::Update)
                group->addUpdateCallback(callback);
            else
                group->addCullCallback(callback);
            root->addChild(group);
        }
        osg::setNotifyLevel(severity);
    }

    // The graph and the spare callbacks go first: the watchdogs' timers point at
    // the targets.
    ~WatchedScene()
    {
        root = nullptr;
        spare.clear();
    }

    osg::Group* node() { return root.get(); }

private:
    QObject owner;  // Qt parent of the targets
    osg::ref_ptr<osg::Group> root;
    std::vector<osg::ref_ptr<osg::NodeCallback>> spare;
};

// One frame's traversal of the given kind over a scene.
class Traverser {
public:
    Traverser(Traversal traversal, osg::Node* root) : traversal(traversal), stamp(new osg::FrameStamp)
    {
        if (traversal == Traversal::Cull) {
            view = new osgUtil::SceneView;
            view->setDefaults();
            view->setViewport(0, 0, 640, 480);
            view->setProjectionMatrixAsPerspective(30.0, 640.0 / 480.0, 0.1, 100.0);
            view->setViewMatrixAsLookAt(osg::Vec3(0.5, -6, 0.5), osg::Vec3(0.5, 0, 0.5), osg::Vec3(0, 0, 1));
            view->setSceneData(root);
            view->setFrameStamp(stamp.get());
        } else {
            visitor.setFrameStamp(stamp.get());
            this->root = root;
        }
    }

    void frame()
    {
        ++number;
        stamp->setFrameNumber(number);
        if (traversal == Traversal::Cull) {
            view->cull();
        } else {
            visitor.setTraversalNumber(number);
            root->accept(visitor);
        }
    }

    // Drawables that the last cull put into render bins.
    unsigned drawn()
    {
        if (!view)
            return 0;
        osgUtil::Statistics stats;
        view->getRenderStage()->getStats(stats);
        return stats.numDrawables;
    }

private:
    Traversal traversal;
    osg::ref_ptr<osg::FrameStamp> stamp;
    osg::ref_ptr<osgUtil::SceneView> view;
    osgUtil::UpdateVisitor visitor;
    osg::ref_ptr<osg::Node> root;
    unsigned number = 0;
};

// Runs a job on a thread of its own when asked, while the asking (main)
// thread runs the Qt event loop.
class Worker {
public:
    explicit Worker(std::function<void()> job) : job(std::move(job)), thread([this] { loop(); }) {}
    ~Worker()
    {
        quit.store(true);
        thread.join();
    }

    // Seconds the job took on the worker.
    double run()
    {
        const int ticket = requested.fetch_add(1) + 1;
        while (done.load(std::memory_order_acquire) != ticket)
            QCoreApplication::processEvents();
        return seconds;
    }

private:
    void loop()
    {
        int seen = 0;
        while (!quit.load()) {
            const int ticket = requested.load(std::memory_order_acquire);
            if (ticket == seen) {
                std::this_thread::yield();
                continue;
            }
            const auto start = std::chrono::steady_clock::now();
            job();
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            seen = ticket;
            done.store(ticket, std::memory_order_release);
        }
    }

    std::function<void()> job;
    std::atomic<int> requested{0};
    std::atomic<int> done{0};
    std::atomic<bool> quit{false};
    double seconds = 0;
    std::thread thread;  // last: starts once everything above exists
};

void runFrames(benchmark::State& state, Traversal traversal, Watch watch, int n, Thread where)
{
    WatchedScene scene(n, traversal, watch);
    Traverser traverser(traversal, scene.node());
    const int frames = framesPerIteration(n);
    auto batch = [&traverser, frames] {
        for (int f = 0; f < frames; ++f)
            traverser.frame();
    };
    batch();  // first frames arm the watchdogs
    QCoreApplication::processEvents();
    if (where == Thread::Main) {
        int sinceEvents = 0;
        for (auto _ : state) {
            batch();
            // Between frames a host's event loop runs; keep it out of the timing.
            if (++sinceEvents * frames >= 256) {
                state.PauseTiming();
                QCoreApplication::processEvents();
                state.ResumeTiming();
                sinceEvents = 0;
            }
        }
    } else {
        Worker worker(batch);
        for (auto _ : state)
            state.SetIterationTime(worker.run());
    }
    state.counters["frames"] = frames;
    if (traversal == Traversal::Cull)
        state.counters["drawn"] = traverser.drawn();
}

void registerBenchmarks()
{
    for (Thread where : {Thread::Main, Thread::Worker}) {
        for (Traversal traversal : {Traversal::Update, Traversal::Cull}) {
            for (int n : sizes) {
                for (Watch watch : {Watch::Plain, Watch::Watchdog}) {
                    auto* b = benchmark::RegisterBenchmark(
                        name(traversal, watch, n, where).c_str(),
                        [=](benchmark::State& state) { runFrames(state, traversal, watch, n, where); });
                    b->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(3)->ReportAggregatesOnly(true);
                    if (where == Thread::Worker)
                        b->UseManualTime();
                }
            }
        }
    }
}

void printTables(const Results& r)
{
    for (Thread where : {Thread::Main, Thread::Worker}) {
        for (Traversal traversal : {Traversal::Update, Traversal::Cull}) {
            Table table(std::string(traversalName(traversal)) + " traversal per frame, on the " +
                            (where == Thread::Main ? "main thread" : "worker thread (main thread in the Qt loop)"),
                        {"N", "watchdogs", "plain callbacks", "ratio", "per watched node", "extra per node",
                         "ratio target", "per node vs 1k", "floor per node vs 1k"});
            double perNode1k = 0, floorPerNode1k = 0;
            for (int n : sizes) {
                const double frames = framesPerIteration(n);
                const double w = r[name(traversal, Watch::Watchdog, n, where)] / frames;
                const double p = r[name(traversal, Watch::Plain, n, where)] / frames;
                if (n == 1000) {
                    perNode1k = w / n;
                    floorPerNode1k = p / n;
                }
                std::string growth, floorGrowth;
                if (n == 10000 && perNode1k > 0 && w > 0) {
                    const double g = (w / n) / perNode1k;
                    growth = fmt("%.2fx", g) + " (<= 1.5x: " + verdict(true, g <= 1.5) + ")";
                }
                if (n == 10000 && floorPerNode1k > 0 && p > 0)
                    floorGrowth = fmt("%.2fx", (p / n) / floorPerNode1k);
                table.row({std::to_string(n), duration(w), duration(p), ratio(w, p), duration(w / n),
                           duration((w - p) / n),
                           n == 10000 ? "<= 2x: " + verdict(w > 0 && p > 0, w <= 2 * p) : "", growth,
                           floorGrowth});
            }
            table.note("extra per node: (watchdogs - plain) / N, the watchdog's own cost; the floor's");
            table.note("per-node growth from 1k to 10k is the graph's own (caches), watchdog or not.");
            table.print();
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    printMachine();
    registerBenchmarks();
    const Results results = runAll();
    printTables(results);
    return 0;
}
