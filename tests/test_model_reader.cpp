//
// The bounds of a model read (ModelReader) and the checks on every file a read
// asks for (ReadGuard), through their own interfaces and through the scene.

#include "osgelement.h"
#include "osgscene.h"
#include "reading/modelreader.h"
#include "reading/pathconfinement.h"
#include "reading/readguard.h"

#include "mediafixtures.h"
#include "messagecapture.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>

#include <osg/Group>
#include <osg/Notify>
#include <osg/PagedLOD>
#include <osg/observer_ptr>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>
#include <osg/Texture2D>
#include <osgDB/FileUtils>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

using namespace testsupport;

namespace {

// OpenSceneGraph's messages as the host's handler receives them.
struct NotifyLog {
    // Messages can arrive from reader threads while the test thread looks at the list, so the list
    // is touched only with this mutex held.
    std::mutex mutex;
    std::vector<std::string> messages;
};

// One log for the whole process, created on first use. It grows over all tests, so a test notes
// its length first and looks at what follows.
NotifyLog& notifyLog()
{
    static NotifyLog log;
    return log;
}

class RecordingNotifyHandler : public osg::NotifyHandler {
public:
    void notify(osg::NotifySeverity, const char* message) override
    {
        std::lock_guard<std::mutex> lock(notifyLog().mutex);
        notifyLog().messages.emplace_back(message);
    }
};

// The current length of the log, taken as a mark before a read: messages from that index on came
// later.
size_t notified()
{
    std::lock_guard<std::mutex> lock(notifyLog().mutex);
    return notifyLog().messages.size();
}

// Installed before the first read, so that the reader's handler passes the
// messages it lets through to this one.
class NotifyEnvironment : public ::testing::Environment {
public:
    void SetUp() override { osg::setNotifyHandler(new RecordingNotifyHandler); }
};

// The constant exists for its initializer, which registers the environment before main() runs.
// GoogleTest owns the object and deletes it.
const ::testing::Environment* const notifyEnvironment =
    ::testing::AddGlobalTestEnvironment(new NotifyEnvironment);

TEST(ModelReader, HandsOverWhatTheReadGives)
{
    ModelReader::Result result = ModelReader::read([] { return mediafixtures::groupChain(3); }, 100);
    ASSERT_TRUE(result.node.valid());
    EXPECT_TRUE(result.problem.isEmpty());
    EXPECT_EQ(result.node->asGroup()->getNumChildren(), 1u);
}

// The lambda notes the thread it runs on. A default id stands for no thread, so the first check
// shows that the lambda ran at all, and the second that it ran elsewhere.
TEST(ModelReader, ReadRunsOnAThreadOfItsOwn)
{
    std::thread::id reader;
    ModelReader::read([&reader] {
        reader = std::this_thread::get_id();
        return osg::ref_ptr<osg::Node>();
    }, 0);
    EXPECT_NE(reader, std::thread::id());
    EXPECT_NE(reader, std::this_thread::get_id());
}

// An exception that left the reader thread's function would end the process, so each kind has to
// be caught there and turned into a problem text. A standard exception adds its what() in
// brackets; other types have no text to add.
TEST(ModelReader, NothingThrownLeavesTheRead)
{
    const struct {
        const char* name;
        std::function<osg::ref_ptr<osg::Node>()> read;
        const char* problem;
    } cases[] = {
        {"out of memory", []() -> osg::ref_ptr<osg::Node> { throw std::bad_alloc(); },
         "reading it needs more memory than there is"},
        {"a standard exception", []() -> osg::ref_ptr<osg::Node> { throw std::runtime_error("broken"); },
         "its reader failed (broken)"},
        {"anything else", []() -> osg::ref_ptr<osg::Node> { throw 42; }, "its reader failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelReader::Result result = ModelReader::read(c.read, 0);
        EXPECT_FALSE(result.node.valid());
        EXPECT_EQ(result.problem, QString::fromLatin1(c.problem));
    }
}

TEST(ModelReader, GraphsPastTheBoundsAreRefusedAndFreed)
{
    const struct {
        const char* name;
        std::function<osg::ref_ptr<osg::Node>()> make;
        bool accepted;
        const char* problem;
    } cases[] = {
        {"at the depth bound", [] { return mediafixtures::groupChain(ModelReader::maxDepth); }, true, ""},
        {"one level deeper", [] { return mediafixtures::groupChain(ModelReader::maxDepth + 1); }, false, "nested deeper than 4096"},
        {"a cycle",
         [] {
             osg::ref_ptr<osg::Group> a = new osg::Group;
             osg::ref_ptr<osg::Group> b = new osg::Group;
             a->addChild(b.get());
             b->addChild(a.get());
             return osg::ref_ptr<osg::Node>(a);
         },
         false, "(or is a cycle)"},
        {"paths doubling at each of 30 levels",
         [] {
             osg::ref_ptr<osg::Group> top = new osg::Group;
             osg::Group* last = top.get();
             for (int i = 0; i < 30; ++i) {
                 osg::ref_ptr<osg::Group> next = new osg::Group;
                 last->addChild(next.get());
                 last->addChild(next.get());
                 last = next.get();
             }
             return osg::ref_ptr<osg::Node>(top);
         },
         false, "would visit more than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        osg::observer_ptr<osg::Node> made;
        ModelReader::Result result = ModelReader::read([&] {
            osg::ref_ptr<osg::Node> node = c.make();
            made = node.get();
            return node;
        }, 0);
        EXPECT_EQ(result.node.valid(), c.accepted);
        EXPECT_TRUE(result.problem.contains(QString::fromLatin1(c.problem))) << result.problem.toStdString();
        if (c.accepted) {
            ModelReader::dismantle(result.node.get());
        } else {
            // Taken apart on the reader thread: nothing of it is left, the
            // cycle included.
            EXPECT_FALSE(made.valid());
        }
    }
}

// The stack is 16 MB plus 64 bytes for each byte of the file, held at 1 GB. A 1000-byte file adds
// 64000 bytes, a 10 MB file adds 640 MB, and 100 MB would ask for 6400 MB and gets the 1 GB. A
// negative size counts as 0.
TEST(ModelReader, StackGrowsWithTheFile)
{
    const struct {
        long long fileBytes;
        long long stack;
    } cases[] = {
        {0, 16LL << 20},
        {1000, (16LL << 20) + 64000},
        {10LL << 20, (16LL << 20) + (640LL << 20)},
        {100LL << 20, 1LL << 30},
        {-5, 16LL << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileBytes);
        EXPECT_EQ(ModelReader::stackBytes(c.fileBytes), c.stack);
    }
    // A read of a 1 MB file may recurse through 40 MB of stack, five times
    // what a thread gets by default.
    std::atomic<int> deepest{0};
    // Each call uses a little over 1 KB of stack, so 40000 nested calls need about 40 MB. For a 1
    // MB file the formula gives 16 + 64 = 80 MB, which leaves room.
    std::function<int(int)> recurse = [&](int depth) -> int {
        // Volatile keeps the array from being optimized away, and adding frame[0] after the inner
        // call keeps that call from becoming a jump that reuses the frame. Without both, the
        // recursion might use hardly any stack.
        volatile char frame[1024];
        frame[0] = char(depth);
        deepest = std::max(deepest.load(), depth);
        return depth < 40000 ? recurse(depth + 1) + frame[0] : depth;
    };
    ModelReader::read([&] {
        recurse(0);
        return osg::ref_ptr<osg::Node>();
    }, 1LL << 20);
    EXPECT_EQ(deepest.load(), 40000);
}

// The variable gives seconds, fractions allowed, and the limit is in milliseconds. An unset, zero,
// negative or unreadable value falls back to 30 s, and a tiny positive one is raised to 1 ms:
// "0.0001" would be 0.1 ms.
TEST(ModelReader, TimeLimitFromTheEnvironment)
{
    const struct {
        const char* value;
        int ms;
    } cases[] = {
        {nullptr, 30000}, {"2", 2000}, {"0.25", 250}, {"0", 30000}, {"-3", 30000}, {"soon", 30000}, {"0.0001", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            qputenv("VELTRANE_MODEL_READ_SECONDS", c.value);
        else
            qunsetenv("VELTRANE_MODEL_READ_SECONDS");
        EXPECT_EQ(ModelReader::timeLimitMs(), c.ms);
    }
    // The environment belongs to the whole process, so later tests would otherwise run with the
    // last value set here.
    qunsetenv("VELTRANE_MODEL_READ_SECONDS");
}

// Reads that write messages without end (as OpenSceneGraph's native reader
// does past the end of a file that claims two billion children: a warning and
// a notice per child) are ended at the bound; the host's handler gets the first
// of them, and works afterwards.
TEST(ModelReader, MessagesAreBounded)
{
    const struct {
        const char* name;
        osg::NotifySeverity severity;
    } cases[] = {{"warnings", osg::WARN}, {"notices", osg::NOTICE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = notified();
        // Shared by the reader thread, which counts, and this one, which looks afterwards.
        std::atomic<long> written{0};
        QElapsedTimer clock;
        clock.start();
        const osg::NotifySeverity severity = c.severity;
        ModelReader::Result result = ModelReader::read([&written, severity] {
            // Nothing in this loop checks whether to stop, so it can end early only if a call to
            // write a message doesn't return.
            for (long i = 0; i < 2000000000L; ++i) {
                ++written;
                osg::notify(severity) << "message " << i << std::endl;
            }
            return osg::ref_ptr<osg::Node>(new osg::Group);
        }, 0);
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_FALSE(result.node.valid());
        EXPECT_EQ(result.problem, QStringLiteral("its reader wrote more than 10000 messages"));
        // The counter goes up before the message is written, so it includes the message that
        // crossed the bound: 10001.
        EXPECT_EQ(written.load(), ModelReader::maxMessages + 1);
        // OpenSceneGraph also sends an empty message when the level changes.
        std::vector<std::string> shown;
        {
            // The lock ends with this block. The handler takes the same mutex, so a message
            // written below while it was still held would deadlock.
            std::lock_guard<std::mutex> lock(notifyLog().mutex);
            for (size_t i = before; i < notifyLog().messages.size(); ++i)
                if (!notifyLog().messages[i].empty())
                    shown.push_back(notifyLog().messages[i]);
        }
        // The messages that are let through, plus the one line saying that the rest are left out.
        ASSERT_EQ(shown.size(), size_t(ModelReader::shownMessages + 1));
        EXPECT_EQ(shown.front(), "message 0\n");
        EXPECT_EQ(shown.back(), "(further messages of this model read are not shown)\n");

        // The stream is usable again, on this thread and on others.
        OSG_WARN << "after the read" << std::endl;
        // Joined at once, so its message is certain to be in the log, and to come after the one
        // above, when the log is read.
        std::thread([] { OSG_WARN << "from another thread" << std::endl; }).join();
        std::vector<std::string> last;
        std::lock_guard<std::mutex> lock(notifyLog().mutex);
        for (const std::string& message : notifyLog().messages)
            if (!message.empty())
                last.push_back(message);
        ASSERT_GE(last.size(), 2u);
        EXPECT_EQ(last.at(last.size() - 2), "after the read\n");
        EXPECT_EQ(last.back(), "from another thread\n");
    }
}

// Informational messages come only when the host asks for them: they pass and
// do not count.
TEST(ModelReader, InformationPassesUncounted)
{
    // The notify level is global, so it is kept here and put back right after the read, before
    // anything is checked.
    const osg::NotifySeverity level = osg::getNotifyLevel();
    osg::setNotifyLevel(osg::INFO);
    const size_t before = notified();
    ModelReader::Result result = ModelReader::read([] {
        // Twice the number that would end the read if these messages were counted.
        for (int i = 0; i < 2 * ModelReader::maxMessages; ++i)
            OSG_INFO << "information " << i << std::endl;
        return osg::ref_ptr<osg::Node>(new osg::Group);
    }, 0);
    osg::setNotifyLevel(level);
    EXPECT_TRUE(result.node.valid());
    EXPECT_TRUE(result.problem.isEmpty());
    std::lock_guard<std::mutex> lock(notifyLog().mutex);
    long passed = 0;
    // A message counts if it begins with this prefix: rfind from position 0 can match only at the
    // start. OpenSceneGraph's own messages at this level are passed over.
    for (size_t i = before; i < notifyLog().messages.size(); ++i)
        passed += notifyLog().messages[i].rfind("information ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(passed, 2 * ModelReader::maxMessages);
}

// A read callback of the host's that blocks: the load goes on without the
// model after the time limit, and the reader, once let go, ends at its next
// call back into the library without reading on or touching the scene.
class BlockingReads : public osgDB::ReadFileCallback {
public:
    osgDB::ReaderWriter::ReadResult readNode(const std::string& name, const osgDB::Options* options) override
    {
        // Runs however this call is left, also when the thread is unwound.
        struct Leaving {
            // Declared before any lock in this function, so it is destroyed after them. Its
            // destructor can therefore take the mutex even when the function returns from below
            // while a lock is held.
            BlockingReads* reads;
            ~Leaving()
            {
                std::lock_guard<std::mutex> lock(reads->mutex);
                ++reads->left;
                reads->entered.notify_all();
            }
        } leaving{this};
        {
            // The lock is given up at the end of this block, so that the real read below doesn't
            // run with the mutex held.
            std::unique_lock<std::mutex> lock(mutex);
            ++calls;
            entered.notify_all();
            // The predicate covers wake-ups without cause, and a release() that came before the
            // wait began.
            released.wait(lock, [this] { return open; });
        }
        // After the time limit this call is left by unwinding, so the lines below it, and with
        // them `returned`, are never reached.
        const osgDB::ReaderWriter::ReadResult result = osgDB::ReadFileCallback::readNode(name, options);
        std::lock_guard<std::mutex> lock(mutex);
        ++returned;
        return result;
    }
    // The gate stays open from here on: later reads through this callback pass without waiting.
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        released.notify_all();
    }
    // Waits up to 20 s for a counter to reach `value` and returns false if it doesn't. The counter
    // is taken by reference and read again at each wake-up, so it must be one of the members that
    // the mutex protects.
    bool waitFor(const int& counter, int value)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return entered.wait_for(lock, std::chrono::seconds(20), [&] { return counter >= value; });
    }
    std::mutex mutex;
    std::condition_variable entered;
    std::condition_variable released;
    bool open = false;
    // `calls` goes up on entry, `returned` when the real read has given a result, and `left` on
    // any way out. A call that has left without having returned was therefore unwound.
    int calls = 0;
    int returned = 0;
    int left = 0;
};

TEST(ModelReader, ReadPastItsTimeIsGivenUp)
{
    auto loaded = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(mediafixtures::writeModel(loaded->filePath(QStringLiteral("box.osgt")), *mediafixtures::meshes({"box"})));
    osg::ref_ptr<BlockingReads> reads = new BlockingReads;
    osgDB::Registry::instance()->setReadFileCallback(reads.get());
    qputenv("VELTRANE_MODEL_READ_SECONDS", "0.5");
    MessageCapture capture(QStringLiteral("veltrane.scene.warning=true"));
    QElapsedTimer clock;
    clock.start();
    ScenePtr scene = load(writeFile(*loaded, QStringLiteral("scene.xml"),
                                    sceneDocument("<Model Name=\"M\" Path=\"box.osgt\"/><Group Name=\"after\"/>")));
    const qint64 took = clock.elapsed();
    capture.end();
    const QStringList messages = capture.texts();
    qunsetenv("VELTRANE_MODEL_READ_SECONDS");

    EXPECT_GE(took, 500);
    EXPECT_LT(took, 5000);
    OSGScene* s = impl(scene.get());
    EXPECT_EQ(s->objectName(), QStringLiteral("OSGStructure"));
    ASSERT_NE(s->findElement(QStringLiteral("M")), nullptr);
    EXPECT_EQ(s->findElement(QStringLiteral("M"))->getNode(), nullptr);
    EXPECT_EQ(s->getRootGroup()->getNumChildren(), 1u);  // "after" only
    EXPECT_TRUE(messages.filter(QStringLiteral("model file \"box.osgt\" is not used: reading it took longer than 0.5 s"))
                    .size() == 1)
        << messages.join(QLatin1Char('\n')).toStdString();
    {
        std::lock_guard<std::mutex> lock(reads->mutex);
        EXPECT_EQ(reads->calls, 1);
    }

    // The scene and its folder go while the reader is still held by the
    // host's callback. Let go, the reader ends at its first call back into
    // the library (the search for the file) instead of reading on: the
    // host's callback is left by unwinding, and never returns a result.
    scene.reset();
    loaded.reset();
    reads->release();
    EXPECT_TRUE(reads->waitFor(reads->left, 1));
    {
        std::lock_guard<std::mutex> lock(reads->mutex);
        EXPECT_EQ(reads->returned, 0);
    }
    osgDB::Registry::instance()->setReadFileCallback(nullptr);

    // Loading goes on as before.
    QTemporaryDir again;
    ASSERT_TRUE(mediafixtures::writeModel(again.filePath(QStringLiteral("box.osgt")), *mediafixtures::meshes({"box"})));
    ScenePtr next = load(writeFile(again, QStringLiteral("scene.xml"),
                                   sceneDocument("<Model Name=\"M\" Path=\"box.osgt\"/>")));
    EXPECT_NE(impl(next.get())->findElement(QStringLiteral("M"))->getNode(), nullptr);
}

// The host's own callbacks see every read, with the registry's options, and
// get them back when the load is over.
class CountingReads : public osgDB::ReadFileCallback {
public:
    osgDB::ReaderWriter::ReadResult readNode(const std::string& name, const osgDB::Options* options) override
    {
        nodes.push_back(name);
        // Kept for comparing addresses only; the callback holds no reference to the options.
        nodeOptions = options;
        return osgDB::ReadFileCallback::readNode(name, options);
    }
    osgDB::ReaderWriter::ReadResult readImage(const std::string& name, const osgDB::Options* options) override
    {
        images.push_back(name);
        return osgDB::ReadFileCallback::readImage(name, options);
    }
    std::vector<std::string> nodes;
    std::vector<std::string> images;
    const osgDB::Options* nodeOptions = nullptr;
};

// Both places where a host can put a read callback are tried. In each, the callback must see the
// model and its image once, with the registry's own options object, and the registry must look
// untouched afterwards.
TEST(ReadGuard, HostCallbacksStayInCharge)
{
    QTemporaryDir dir;
    osg::ref_ptr<osg::Geode> geode = mediafixtures::meshes({"side"});
    ASSERT_TRUE(mediafixtures::writeSolidImage(dir.filePath(QStringLiteral("tex.png")), 4, 4));
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(dir.filePath(QStringLiteral("tex.png")).toStdString());
    ASSERT_TRUE(image.valid());
    // A relative name, so that the model file refers to the image beside it by "tex.png" alone.
    image->setFileName("tex.png");
    geode->getDrawable(0)->getOrCreateStateSet()->setTextureAttributeAndModes(0, new osg::Texture2D(image.get()));
    // UseExternal writes the image's name instead of its pixels, so reading the model back has to
    // ask for the image as a second file.
    const osg::ref_ptr<osgDB::Options> external = new osgDB::Options("WriteImageHint=UseExternal");
    ASSERT_TRUE(osgDB::writeNodeFile(*geode, dir.filePath(QStringLiteral("box.osgt")).toStdString(), external.get()));

    const struct {
        const char* name;
        bool onOptions;
    } cases[] = {{"callback on the registry", false}, {"callback on the registry's options", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        osg::ref_ptr<CountingReads> reads = new CountingReads;
        osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
        // Holds a reference to the options being replaced; the registry drops its own, which might
        // be the last.
        osg::ref_ptr<osgDB::Options> previous = osgDB::Registry::instance()->getOptions();
        osgDB::Registry::instance()->setOptions(options.get());
        if (c.onOptions)
            options->setReadFileCallback(reads.get());
        else
            osgDB::Registry::instance()->setReadFileCallback(reads.get());

        ScenePtr scene = load(writeFile(dir, QStringLiteral("scene.xml"),
                                        sceneDocument("<Model Name=\"M\" Path=\"box.osgt\"/>")));
        EXPECT_NE(impl(scene.get())->findElement(QStringLiteral("M"))->getNode(), nullptr);
        // Exactly one call: the checks around the read must not cause the host's callback to be
        // asked twice for the same model.
        ASSERT_EQ(reads->nodes.size(), 1u);
        // The very same object and not a clone, so a host that recognizes its options by address
        // still does.
        EXPECT_EQ(reads->nodeOptions, options.get());
        // The image the model names reached the host's callback too.
        ASSERT_EQ(reads->images.size(), 1u);
        EXPECT_EQ(reads->images.front(), "tex.png");
        // The options are the host's again.
        EXPECT_EQ(options->getReadFileCallback(), c.onOptions ? reads.get() : nullptr);
        EXPECT_EQ(options->getFindFileCallback(), nullptr);

        osgDB::Registry::instance()->setReadFileCallback(nullptr);
        osgDB::Registry::instance()->setOptions(previous.get());
    }
}

// A load may need options in the registry for its own checks, but a host that had set none must
// find none afterwards. The options present before the test are put back at the end.
TEST(ReadGuard, RegistryWithoutOptionsGetsNoneBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(mediafixtures::writeModel(dir.filePath(QStringLiteral("box.osgt")), *mediafixtures::meshes({"box"})));
    osg::ref_ptr<osgDB::Options> previous = osgDB::Registry::instance()->getOptions();
    osgDB::Registry::instance()->setOptions(nullptr);
    ScenePtr scene = load(writeFile(dir, QStringLiteral("scene.xml"),
                                    sceneDocument("<Model Name=\"M\" Path=\"box.osgt\"/>")));
    EXPECT_NE(impl(scene.get())->findElement(QStringLiteral("M"))->getNode(), nullptr);
    EXPECT_EQ(osgDB::Registry::instance()->getOptions(), nullptr);
    osgDB::Registry::instance()->setOptions(previous.get());
}

// Reads outside a scope, on any thread, are the host's business.
TEST(ReadGuard, ChecksOnlyWithinAScope)
{
    QTemporaryDir dir;
    const std::string pipe = dir.filePath(QStringLiteral("pipe.png")).toStdString();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_TRUE(mediafixtures::writeSolidImage(dir.filePath(QStringLiteral("good.png")), 2, 2));
    const std::string good = dir.filePath(QStringLiteral("good.png")).toStdString();
    const osgDB::Options* options = nullptr;
    {
        const ReadGuard::Scope scope;
        options = scope.options();
        ASSERT_NE(options, nullptr);
        // Within the scope a pipe is not found (and so never opened); a
        // regular file is found opened, under a name that leads to it.
        EXPECT_EQ(osgDB::findDataFile(pipe, options), std::string());
        const std::string found = osgDB::findDataFile(good, options);
        EXPECT_NE(found, good);
        EXPECT_EQ(QFileInfo(QString::fromStdString(found)).canonicalFilePath(),
                  QFileInfo(QString::fromStdString(good)).canonicalFilePath());
        EXPECT_TRUE(osgDB::readRefImageFile(good, options).valid());
        EXPECT_EQ(ReadGuard::takeRefusals(),
                  QStringList{QStringLiteral("\"%1\" is not read: not a regular file").arg(QString::fromStdString(pipe))});
        // Another thread at the same time, with the same options, is not
        // checked.
        std::string foundThere;
        std::thread([&] { foundThere = osgDB::findDataFile(pipe, options); }).join();
        EXPECT_EQ(foundThere, pipe);
    }
    EXPECT_TRUE(ReadGuard::takeRefusals().isEmpty());
}

// Under a confined load, a search or a read finds nothing outside the folder,
// symbolic links followed: on the loading thread, on the reader thread of a
// model, and in the options a paged node keeps for the host's pager; other
// threads' reads stay the host's business.
TEST(ReadGuard, ConfinedReadsStayInTheFolder)
{
    QTemporaryDir root;
    QDir(root.path()).mkpath(QStringLiteral("scene/sub"));
    QDir(root.path()).mkpath(QStringLiteral("outside"));
    const auto path = [&root](const char* name) { return root.filePath(QString::fromLatin1(name)).toStdString(); };
    ASSERT_TRUE(mediafixtures::writeSolidImage(root.filePath(QStringLiteral("scene/in.png")), 2, 2));
    ASSERT_TRUE(mediafixtures::writeSolidImage(root.filePath(QStringLiteral("outside/out.png")), 2, 2));
    // One link leads out of the folder and the other stays within it, so a rule against links as
    // such would fail as surely as one that ignores where they lead.
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("outside/out.png")), root.filePath(QStringLiteral("scene/link.png"))));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("scene/in.png")), root.filePath(QStringLiteral("scene/sub/inner.png"))));
    const QString refusal = QStringLiteral("it lies outside the document's folder");

    const PathConfinement::Scope confined(root.filePath(QStringLiteral("scene")));
    const ReadGuard::Scope scope;
    const osgDB::Options* options = scope.options();
    // Starts with an empty list, so that each case below sees its own refusals and no others.
    ReadGuard::takeRefusals();
    // What counts is where the path ends up. "scene/sub/../../scene/in.png" leaves the folder on
    // the way but resolves to scene/in.png and is found, while "scene/link.png" looks local and
    // resolves to outside/out.png.
    const struct {
        const char* name;
        std::string file;
        bool inside;
    } cases[] = {
        {"a file in the folder", path("scene/in.png"), true},
        {"a link to a file in the folder", path("scene/sub/inner.png"), true},
        {"a way out and back in", path("scene/sub/../../scene/in.png"), true},
        {"a file outside", path("outside/out.png"), false},
        {"a way out with ..", path("scene/../outside/out.png"), false},
        {"a link to a file outside", path("scene/link.png"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The search and the read are tried separately, since a reader may open a file without
        // searching for it first.
        EXPECT_EQ(osgDB::findDataFile(c.file, options).empty(), !c.inside);
        EXPECT_EQ(osgDB::readRefImageFile(c.file, options).valid(), c.inside);
        const QStringList refused = ReadGuard::takeRefusals();
        if (c.inside)
            EXPECT_TRUE(refused.isEmpty()) << refused.join(' ').toStdString();
        else
            EXPECT_TRUE(refused.contains(QStringLiteral("\"%1\" is not read: %2").arg(QString::fromStdString(c.file), refusal)))
                << refused.join(' ').toStdString();
    }
    // A movie's pseudo-name names its movie.
    EXPECT_FALSE(osgDB::readRefImageFile(path("outside/out.png") + ".ffmpeg", options).valid());
    EXPECT_FALSE(ReadGuard::takeRefusals().isEmpty());

    // The reader thread of a model read keeps the load's folder.
    const std::string outsideImage = path("outside/out.png");
    const ModelReader::Result read = ModelReader::read(
        [outsideImage, options] {
            osg::ref_ptr<osg::Group> group = new osg::Group;
            // The name serves as a flag: it stays empty if the image was refused on the reader
            // thread.
            if (osgDB::readRefImageFile(outsideImage, options))
                group->setName("read");
            return osg::ref_ptr<osg::Node>(group);
        },
        0);
    ASSERT_TRUE(read.node.valid());
    EXPECT_EQ(read.node->getName(), "");
    // What was refused on the reader thread comes back with the result, so the caller needn't ask
    // that thread for it.
    EXPECT_EQ(read.refusals.size(), 1) << read.refusals.join(' ').toStdString();

    // A paged node's options confine wherever its children are read.
    osg::ref_ptr<osg::PagedLOD> paged = new osg::PagedLOD;
    paged->setFileName(0, "child.osgt");
    // Children of a paged node are read later, by the pager's thread, where no scope applies. The
    // folder therefore has to travel in the node's own options, which this call provides.
    ReadGuard::guardPagedNodes(paged.get());
    const auto* pagedOptions = dynamic_cast<const osgDB::Options*>(paged->getDatabaseOptions());
    ASSERT_NE(pagedOptions, nullptr);
    std::string foundInside, foundOutside, unconfined;
    // One thread asks for the same outside file twice: with the paged node's options it is not
    // found, with the scope's options it is. The confinement thus comes from the options in the
    // first case and is absent in the second.
    std::thread([&] {
        foundInside = osgDB::findDataFile(path("scene/in.png"), pagedOptions);
        foundOutside = osgDB::findDataFile(path("outside/out.png"), pagedOptions);
        // The host's own reads on another thread are not confined.
        unconfined = osgDB::findDataFile(path("outside/out.png"), options);
    }).join();
    EXPECT_EQ(foundInside, path("scene/in.png"));
    EXPECT_EQ(foundOutside, std::string());
    EXPECT_EQ(unconfined, path("outside/out.png"));
}

TEST(ReadGuard, RefusedReaders)
{
    const struct {
        const char* name;
        bool refused;
    } cases[] = {
        {"model.osgt", false}, {"model.OSGB", false}, {"model.ive", false}, {"model.obj", false},
        {"model.3ds", false},  {"image.png", false},  {"image.rgb", false}, {"clip.avi.ffmpeg", false},
        {"box.osgt.(2,2,2).scale", false}, {"noextension", false},
        {"script.lua", true},  {"script.LUA", true},  {"page.js", true},    {"show.p3d", true},
        {"show.xml", true},    {"a.tgz", true},       {"a.osgtgz", true},   {"box.osgt.gz", true},
        {"box.ivz", true},     {"box.ozg", true},     {"box.osgz", true},   {"bundle.zip", true},
        {"bundle.osga", true}, {"x.curl", true},      {"x.net", true},      {"x.revisions", true},
        {"terrain.txp", true}, {"x.gdal", true},      {"x.ogr", true},      {"device.osc", true},
        {"config.view", true}, {"config.cfg", true},  {"x.osgviewer", true},
        {"evil.lua.normals", true}, {"box.osgt.0,0,90.rot", true}, {"box.osgt.1,0,0.trans", true},
        {"box.osgt.gles", true}, {"box.osgt.shadow", true}, {"box.osgt.terrain", true},
        {"model.iv", true},    {"world.wrl", true},   {"model.dae", true},  {"script.py", true},
        {"points.shp", false}, {"scene.lws", false},  {"overlay.logo", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadGuard::isRefusedReader(c.name), c.refused);
        EXPECT_EQ(ReadGuard::refusalOf(c.name).isEmpty(), !c.refused);
    }
    // The scale pseudo-loader is the library's own, for a Model's "Scale"; a
    // reader may not name it in turn.
    EXPECT_TRUE(ReadGuard::refusalOf("box.osgt.(2,2,2).scale", true).isEmpty());
    EXPECT_FALSE(ReadGuard::refusalOf("box.osgt.(2,2,2).scale", false).isEmpty());
}

// Readers read with options of their own, or with none: the registry's
// callbacks check those reads on the threads that read for a scene, pass the
// others through, and are the host's again afterwards.
TEST(ReadGuard, ReadsWithoutTheLoadsOptionsAreChecked)
{
    QTemporaryDir dir;
    const std::string pipe = dir.filePath(QStringLiteral("pipe.png")).toStdString();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_TRUE(mediafixtures::writeSolidImage(dir.filePath(QStringLiteral("good.png")), 2, 2));
    const std::string good = dir.filePath(QStringLiteral("good.png")).toStdString();
    osgDB::Registry* registry = osgDB::Registry::instance();
    osg::ref_ptr<CountingReads> host = new CountingReads;
    registry->setReadFileCallback(host.get());
    {
        const ReadGuard::Scope scope;
        ReadGuard::takeRefusals();
        const osg::ref_ptr<osgDB::Options> own = new osgDB::Options;
        for (const osgDB::Options* options : {static_cast<const osgDB::Options*>(nullptr),
                                              static_cast<const osgDB::Options*>(own.get())}) {
            SCOPED_TRACE(options ? "options of a reader's own" : "no options");
            EXPECT_EQ(osgDB::findDataFile(pipe, options), std::string());
            EXPECT_FALSE(osgDB::readRefImageFile(pipe, options).valid());
            EXPECT_FALSE(osgDB::readRefObjectFile(dir.filePath(QStringLiteral("x.lua")).toStdString(), options).valid());
            const QStringList refused = ReadGuard::takeRefusals();
            EXPECT_TRUE(refused.contains(QStringLiteral("\"%1\" is not read: not a regular file").arg(QString::fromStdString(pipe))))
                << refused.join(' ').toStdString();
            EXPECT_EQ(refused.filter(QStringLiteral("its reader (\"lua\") is not used")).size(), 1)
                << refused.join(' ').toStdString();
        }
        // The host's callback still sees what is read (what is refused never
        // reaches it).
        EXPECT_TRUE(host->images.empty());
        EXPECT_TRUE(osgDB::readRefImageFile(good).valid());
        EXPECT_EQ(host->images, std::vector<std::string>{good});
        // Another thread at the same time is not checked.
        std::string foundThere;
        std::thread([&] { foundThere = osgDB::findDataFile(pipe); }).join();
        EXPECT_EQ(foundThere, pipe);
    }
    EXPECT_EQ(registry->getReadFileCallback(), host.get());
    EXPECT_EQ(registry->getFindFileCallback(), nullptr);
    registry->setReadFileCallback(nullptr);
}

// What the search finds during a read for a scene is opened and checked at
// once, and the reader is handed that very file: swapping its name for a pipe
// or a link out of the folder afterwards reaches neither. The names handed out
// go with the scope.
TEST(ReadGuard, ReadersGetTheFilesChecked)
{
    QTemporaryDir root;
    QDir(root.path()).mkpath(QStringLiteral("scene"));
    QDir(root.path()).mkpath(QStringLiteral("outside"));
    const QString image = root.filePath(QStringLiteral("scene/image.png"));
    ASSERT_TRUE(mediafixtures::writeSolidImage(root.filePath(QStringLiteral("outside/out.png")), 3, 3));
    const struct {
        const char* name;
        bool pipe;  // else a link to the file outside
    } cases[] = {{"swapped for a pipe", true}, {"swapped for a link outside", false}};
    const PathConfinement::Scope confined(root.filePath(QStringLiteral("scene")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(image);
        ASSERT_TRUE(mediafixtures::writeSolidImage(image, 2, 2));
        std::string handed;
        {
            const ReadGuard::Scope scope;
            const osgDB::Options* options = scope.options();
            handed = osgDB::findDataFile(image.toStdString(), options);
            ASSERT_FALSE(handed.empty());
            // Swapped as a racing writer would: a new name renamed over it.
            const QString incoming = root.filePath(QStringLiteral("scene/incoming"));
            if (c.pipe)
                ASSERT_EQ(mkfifo(QFile::encodeName(incoming).constData(), 0600), 0);
            else
                ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("outside/out.png")), incoming));
            ASSERT_EQ(::rename(QFile::encodeName(incoming).constData(), QFile::encodeName(image).constData()), 0);
            // The reader opens what it was handed: the picture checked.
            osg::ref_ptr<osg::Image> read = osgDB::readRefImageFile(handed, options);
            ASSERT_TRUE(read.valid());
            EXPECT_EQ(read->s(), 2);
            // While the read goes on, the name stands for the file checked.
            EXPECT_EQ(osgDB::findDataFile(image.toStdString(), options), handed);
        }
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(handed)));
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(QString::fromStdString(handed)).path()));
        // A later read finds the name as it is now, and refuses it.
        const ReadGuard::Scope later;
        ReadGuard::takeRefusals();
        EXPECT_EQ(osgDB::findDataFile(image.toStdString(), later.options()), std::string());
        EXPECT_EQ(ReadGuard::takeRefusals().size(), 1);
    }
}

}  // namespace
