#include "reading/modelreader.h"

#include "platform/osglog.h"
#include "reading/pathconfinement.h"
#include "reading/readguard.h"
#include "reading/scenepictures.h"

#include <osg/Group>
#include <osg/Notify>

#include <cxxabi.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

// One read, shared by the thread that waits for it and the reader thread.
struct Job {
    std::function<osg::ref_ptr<osg::Node>()> read;
    QString confinedTo;  // the folder the reads stay in (PathConfinement), if any
    ScenePictures::Handle pictures;  // the pictures of the scene the read is for, if any

    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;  // under `mutex`, with `result`
    ModelReader::Result result;
    // Set with `finished`, for a waiting thread that spins before it sleeps.
    std::atomic<bool> handedOver{false};

    // Set by the waiting thread when it stops waiting; the reader thread then
    // ends at its next call back into the library and keeps nothing.
    std::atomic<bool> abandoned{false};
    std::atomic<int> messages{0};
    bool ended = false;  // reader thread only: ended through pthread_exit
    QString endedBecause;
};

// Per thread: the reader's callbacks (its messages, the read checks) come on
// the reader thread and find the read it runs here.
thread_local Job* currentJob = nullptr;
thread_local bool readerThread = false;

// Ends the reader thread that runs `job`; its stack unwinds up to readerMain.
[[noreturn]] void endRead(Job* job, const QString& why)
{
    job->ended = true;
    job->endedBecause = why;
    pthread_exit(nullptr);
}

// Passes the messages of other threads to the handler that was there before;
// counts and mostly drops those of reader threads (see ModelReader).
class ReadNotifyHandler : public OsgLog::Chained {
public:
    explicit ReadNotifyHandler(osg::NotifyHandler* next) : Chained(next) {}

    void notify(osg::NotifySeverity severity, const char* message) override
    {
        Job* job = currentJob;
        if (!job) {
            if (next)
                next->notify(severity, message);
            return;
        }
        if (job->ended)
            return;  // the thread is on its way out
        ModelReader::checkpoint();
        // OpenSceneGraph sends an empty message whenever the level changes.
        // Informational and debugging messages come only when the host asked
        // for them; they pass. Notices (the default level) and worse count:
        // a reader spinning past the end of its file writes both.
        if (!message || !*message || severity > osg::NOTICE) {
            if (next && (severity > osg::NOTICE || job->messages <= ModelReader::shownMessages))
                next->notify(severity, message);
            return;
        }
        const int count = ++job->messages;
        if (count > ModelReader::maxMessages)
            endRead(job, QStringLiteral("its reader wrote more than %1 messages").arg(ModelReader::maxMessages));
        if (!next)
            return;
        if (count <= ModelReader::shownMessages)
            next->notify(severity, message);
        else if (count == ModelReader::shownMessages + 1)
            next->notify(osg::WARN, "(further messages of this model read are not shown)\n");
    }

};

// OpenSceneGraph's one notify stream for the whole process (what osg::notify
// returns for a level that is on; ALWAYS always is). Not owned.
std::ostream* notifyStream = nullptr;

// Puts the reader's handler in front of the one in place, unless it is there
// already: once, and again after the host has set a handler of its own.
void installNotifyHandler()
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (!notifyStream)
        notifyStream = &osg::notify(osg::ALWAYS);
    osg::NotifyHandler* current = osg::getNotifyHandler();
    if (!dynamic_cast<ReadNotifyHandler*>(current)) {
        // Kept: a reader thread may still be inside a handler that someone
        // replaced meanwhile (a new one is made only when the host or a load
        // set a handler of their own, so these stay few).
        static std::vector<osg::ref_ptr<ReadNotifyHandler>>* made = new std::vector<osg::ref_ptr<ReadNotifyHandler>>;
        made->emplace_back(new ReadNotifyHandler(current));
        osg::setNotifyHandler(made->back().get());
    }
}

// A read ended from within the handler leaves the notify stream failed, with
// the message being sent still in its buffer: both would silence every later
// message of every thread. Repaired directly: osg::notify() would first send
// what the buffer holds.
void repairNotifyStream()
{
    if (!notifyStream)
        return;
    notifyStream->clear();
    if (auto* buffer = dynamic_cast<std::stringbuf*>(notifyStream->rdbuf()))
        buffer->str(std::string());
}

// Why the graph below `node` may not be handed out, or empty. Iterative, so that
// it can look at a graph of any depth; stops at the first bound passed.
QString checkGraph(osg::Node* node)
{
    struct Frame {
        osg::Node* node;
        unsigned int next;
    };
    std::vector<Frame> path{{node, 0}};
    long long visits = 1;
    while (!path.empty()) {
        Frame& top = path.back();
        osg::Group* group = top.node->asGroup();
        if (!group || top.next >= group->getNumChildren()) {
            path.pop_back();
            continue;
        }
        osg::Node* child = group->getChild(top.next++);
        if (!child)
            continue;
        if (int(path.size()) >= ModelReader::maxDepth)
            return QStringLiteral("its graph is nested deeper than %1 levels (or is a cycle)").arg(ModelReader::maxDepth);
        if (++visits > ModelReader::maxVisits)
            return QStringLiteral("a traversal of its graph would visit more than %1 nodes").arg(ModelReader::maxVisits);
        path.push_back({child, 0});
    }
    return QString();
}

// Runs on the reader thread. Whatever way it leaves (a return, or pthread_exit
// from a callback), the result is handed over and the thread keeps nothing.
struct Handover {
    std::shared_ptr<Job> job;
    osg::ref_ptr<osg::Node> node;
    QString problem;

    ~Handover()
    {
        if (job->ended) {
            repairNotifyStream();
            problem = job->endedBecause;
        }
        QStringList refusals = ReadGuard::takeRefusals();
        if (job->abandoned.load() || !problem.isEmpty()) {
            ModelReader::dismantle(node.get());
            node = nullptr;
        }
        currentJob = nullptr;
        std::lock_guard<std::mutex> lock(job->mutex);
        job->result.node = node;
        job->result.problem = problem;
        job->result.refusals = refusals;
        job->finished = true;
        job->handedOver.store(true, std::memory_order_release);
        job->done.notify_all();
    }
};

// Runs one read on the calling reader thread. Returns, or ends the thread
// (pthread_exit from a callback); either way the result is handed over and
// the thread keeps nothing of the read.
void runJob(const std::shared_ptr<Job>& owned)
{
    // Declared first, so that it hands the result over last: after the scopes
    // below have put back what they changed, so that the waiting thread finds
    // the registry's options as they were.
    Handover handover{owned, nullptr, QString()};
    Job* job = handover.job.get();
    currentJob = job;
    // Every file this thread reads is checked, for as long as the read runs,
    // and confined as the load that asked for it is.
    const PathConfinement::Scope confined(job->confinedTo);
    const ScenePictures::Scope pictures(job->pictures);
    const ReadGuard::Scope scope;
    try {
        handover.node = job->read();
        if (handover.node)
            handover.problem = checkGraph(handover.node.get());
        if (handover.node && handover.problem.isEmpty())
            ReadGuard::guardPagedNodes(handover.node.get());
    } catch (abi::__forced_unwind&) {
        throw;  // pthread_exit unwinding the thread; must go on
    } catch (const ModelReader::Failure& failure) {
        handover.problem = failure.problem;
    } catch (const std::bad_alloc&) {
        handover.problem = QStringLiteral("reading it needs more memory than there is");
    } catch (const std::exception& e) {
        handover.problem = QStringLiteral("its reader failed (%1)").arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        handover.problem = QStringLiteral("its reader failed");
    }
}

// Starting a thread and waking a sleeping one each cost tens of microseconds,
// more than many model reads take. So reader threads wait a while for the next
// read after one (a scene with many models keeps one busy), and both sides of
// a hand-over spin briefly before they sleep.
//
// A pooled reader thread has the stack of a 1 MB file; a read that needs more
// gets a thread of its own, which ends after it. A reader thread ends when it
// has waited idleLifetime for a read, when its read was given up (the waiting
// thread left; its read may still be running), or when a read was ended
// (pthread_exit).
constexpr long long pooledStackBytes = (16LL << 20) + 64 * (1LL << 20);
constexpr std::chrono::seconds idleLifetime(5);
constexpr std::chrono::microseconds spinTime(2000);

// The one side of a hand-over spinning for the other: until `flag` is set or
// spinTime has passed since `start`, whichever comes first.
void spinFor(const std::atomic<bool>& flag, std::chrono::steady_clock::time_point start)
{
    while (!flag.load(std::memory_order_acquire) && std::chrono::steady_clock::now() - start < spinTime)
        std::this_thread::yield();
}

struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::shared_ptr<Job> job;  // under `mutex`: the next read
    std::atomic<bool> pending{false};  // set with `job`, for a worker that spins
    bool pooled = false;  // goes back to the pool after a read
};

// The reader threads waiting for a read. Never destroyed: idle threads wait on
// it until the process ends.
struct Pool {
    std::mutex mutex;
    std::vector<Worker*> idle;  // not owned: each is its thread's
};

std::atomic<Pool*> poolInstance{nullptr};

Pool& pool()
{
    static std::once_flag once;
    std::call_once(once, [] {
        poolInstance = new Pool;
        // A forked child has none of the parent's reader threads.
        pthread_atfork(nullptr, nullptr, [] { poolInstance = new Pool; });
    });
    return *poolInstance.load();
}

// The next read for `worker`, or null when the thread is to end.
std::shared_ptr<Job> nextJob(Worker* worker)
{
    spinFor(worker->pending, std::chrono::steady_clock::now());
    std::unique_lock<std::mutex> lock(worker->mutex);
    for (;;) {
        if (worker->job) {
            worker->pending = false;
            return std::move(worker->job);
        }
        if (worker->wake.wait_for(lock, idleLifetime, [worker] { return bool(worker->job); }))
            continue;
        // Idle for long: leave, unless a read is being handed over already.
        lock.unlock();
        {
            Pool& readers = pool();
            std::lock_guard<std::mutex> poolLock(readers.mutex);
            const auto it = std::find(readers.idle.begin(), readers.idle.end(), worker);
            if (it != readers.idle.end()) {
                readers.idle.erase(it);
                return nullptr;
            }
        }
        lock.lock();
    }
}

void* workerMain(void* argument)
{
    // Goes with the thread, however it ends.
    const std::unique_ptr<Worker> worker(static_cast<Worker*>(argument));
    readerThread = true;
    while (std::shared_ptr<Job> job = nextJob(worker.get())) {
        runJob(job);
        // A read given up may have outlived its wait; the thread that ran it
        // is not trusted with another.
        if (!worker->pooled || job->abandoned.load())
            return nullptr;
        job.reset();
        Pool& readers = pool();
        std::lock_guard<std::mutex> lock(readers.mutex);
        readers.idle.push_back(worker.get());
    }
    return nullptr;
}

// Hands `job` to an idle reader thread, or to a new one. False when no thread
// could be started.
bool startJob(const std::shared_ptr<Job>& job, long long stack)
{
    const bool poolable = stack <= pooledStackBytes;
    Worker* worker = nullptr;
    if (poolable) {
        Pool& readers = pool();
        std::lock_guard<std::mutex> lock(readers.mutex);
        if (!readers.idle.empty()) {
            worker = readers.idle.back();
            readers.idle.pop_back();
        }
    }
    if (worker) {
        std::lock_guard<std::mutex> lock(worker->mutex);
        worker->job = job;
        worker->pending.store(true, std::memory_order_release);
        worker->wake.notify_one();
        return true;
    }
    worker = new Worker;
    worker->pooled = poolable;
    worker->job = job;
    worker->pending = true;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, size_t(poolable ? pooledStackBytes : stack));
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int started = pthread_create(&thread, &attributes, workerMain, worker);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        delete worker;
        return false;
    }
    return true;
}

}  // namespace

bool ModelReader::isReaderThread()
{
    return readerThread;
}

void ModelReader::checkpoint()
{
    Job* job = currentJob;
    if (job && job->abandoned.load())
        endRead(job, QStringLiteral("reading it took longer than %1 s").arg(timeLimitMs() / 1000.0));
}

long long ModelReader::stackBytes(long long fileBytes)
{
    constexpr long long base = 16LL << 20;
    constexpr long long most = 1LL << 30;
    return std::min(most, base + 64 * std::max(0LL, std::min(fileBytes, most)));
}

int ModelReader::timeLimitMs()
{
    bool ok = false;
    const double seconds = qEnvironmentVariable("VELTRANE_MODEL_READ_SECONDS").toDouble(&ok);
    if (ok && seconds > 0 && seconds < 24 * 3600)
        return std::max(1, int(seconds * 1000));
    return 30000;
}

ModelReader::Result ModelReader::read(const std::function<osg::ref_ptr<osg::Node>()>& read, long long fileBytes)
{
    static const ReadGuard::ReaderThreads readerThreads{&ModelReader::checkpoint,
                                                        &ModelReader::isReaderThread};
    ReadGuard::setReaderThreads(&readerThreads);
    installNotifyHandler();
    auto job = std::make_shared<Job>();
    job->read = read;
    job->confinedTo = PathConfinement::folder();
    job->pictures = ScenePictures::current();
    if (!startJob(job, stackBytes(fileBytes))) {
        Result failed;
        failed.problem = QStringLiteral("no thread could be started to read it");
        return failed;
    }

    const int limit = timeLimitMs();
    const auto start = std::chrono::steady_clock::now();
    spinFor(job->handedOver, start);
    std::unique_lock<std::mutex> lock(job->mutex);
    if (!job->done.wait_until(lock, start + std::chrono::milliseconds(limit), [&job] { return job->finished; })) {
        job->abandoned = true;
        Result late;
        late.problem = QStringLiteral("reading it took longer than %1 s").arg(limit / 1000.0);
        return late;
    }
    return job->result;
}

void ModelReader::dismantle(osg::Node* node)
{
    if (!node)
        return;
    std::vector<osg::ref_ptr<osg::Group>> groups;
    std::unordered_set<osg::Node*> seen{node};
    std::vector<osg::Node*> pending{node};
    while (!pending.empty()) {
        osg::Node* current = pending.back();
        pending.pop_back();
        osg::Group* group = current->asGroup();
        if (!group)
            continue;
        groups.emplace_back(group);
        for (unsigned int i = 0; i < group->getNumChildren(); ++i) {
            osg::Node* child = group->getChild(i);
            if (child && seen.insert(child).second)
                pending.push_back(child);
        }
    }
    // Holding every group, each loses its children; they go as `groups` does,
    // one at a time.
    for (const osg::ref_ptr<osg::Group>& group : groups)
        group->removeChildren(0, group->getNumChildren());
}
