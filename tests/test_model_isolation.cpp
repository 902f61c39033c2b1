// Model files read in the helper process: what is read there and what in the
// host's process, that a graph read there is the graph a read in the host
// gives, and that the kernel's rules keep a confined process inside its folder.
// (What hostile files do there is in tests/test_hostile_scenes.cpp.)

#include "reading/landlock.h"
#include "mediafixtures.h"
#include "reading/modelisolation.h"
#include "osgelement.h"
#include "osgscene.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <osg/Geode>
#include <osg/PagedLOD>
#include <osg/ProxyNode>
#include <osg/Texture2D>
#include <osg/ValueObject>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

using namespace testsupport;
using namespace mediafixtures;

namespace {

// Sets an environment variable while it lives.
class Setting {
public:
    Setting(const char* name, const QByteArray& value) : name(name), had(qEnvironmentVariableIsSet(name)),
        before(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~Setting()
    {
        if (had)
            qputenv(name, before);
        else
            qunsetenv(name);
    }

private:
    const char* name;
    bool had;
    QByteArray before;
};

// The native text of a graph with its pictures; the folders that files were
// handed out in for the read (different for each read) are left out.
std::string serialized(const osg::Node& node)
{
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options("WriteImageHint=IncludeData");
    options->setPluginStringData("fileType", "Ascii");
    std::ostringstream out;
    osgDB::Registry::instance()->getReaderWriterForExtension("osgt")->writeNode(node, out, options.get());
    return QString::fromStdString(out.str())
        .replace(QRegularExpression(QStringLiteral("veltrane-reads-[A-Za-z0-9]+/[0-9]+/")), QStringLiteral("<handed>/"))
        .toStdString();
}

// The graph of the model "M" of `document`, loaded with the settings given.
std::string modelGraph(const QString& document)
{
    ScenePtr scene = load(document);
    OSGElement* m = OSGElement::findElement(impl(scene.get()), QStringLiteral("M"));
    return m && m->getNode() ? serialized(*m->getNode()) : std::string();
}

QByteArray modelElement(const char* path, const char* more = "")
{
    return sceneDocument(QByteArray("<Model Name=\"M\" Path=\"") + path + "\"" + more + "/>");
}

void writeTexturedBox(QTemporaryDir& dir)
{
    osg::ref_ptr<osg::Geode> geode = meshes({"side", "top"});
    writeQuadrantImage(dir.filePath(QStringLiteral("skin.png")), 8, Colour(255, 0, 0, 255), Colour(0, 255, 0, 255),
                       Colour(0, 0, 255, 255), Colour(255, 255, 0, 128));
    osg::ref_ptr<osg::Image> picture = osgDB::readRefImageFile(dir.filePath(QStringLiteral("skin.png")).toStdString());
    ASSERT_TRUE(picture.valid());
    picture->setFileName("skin.png");
    geode->getDrawable(0)->getOrCreateStateSet()->setTextureAttributeAndModes(0, new osg::Texture2D(picture.get()));
    geode->setUserValue("maker", std::string("the test"));
    geode->getOrCreateUserDataContainer()->addDescription("a described box");
    const osg::ref_ptr<osgDB::Options> external = new osgDB::Options("WriteImageHint=UseExternal");
    ASSERT_TRUE(osgDB::writeNodeFile(*geode, dir.filePath(QStringLiteral("box.osgt")).toStdString(), external.get()));
}

// A model read in the helper is the model a read in the host's process gives:
// names, arrays, pictures, user values, animations, the children a proxy node
// loaded and the files a paged node will load.
TEST(ModelIsolation, TheGraphComesBackAsReadInTheHost)
{
    const struct {
        const char* name;
        std::function<void(QTemporaryDir&)> write;
        QByteArray document;
    } cases[] = {
        {"a textured mesh whose picture is a file of its own", writeTexturedBox, modelElement("box.osgt")},
        {"the same scaled", writeTexturedBox, modelElement("box.osgt", " Scale=\"2.5\"")},
        {"an animated model",
         [](QTemporaryDir& dir) { writeModel(dir.filePath(QStringLiteral("animated.osgb")), *animatedModel()); },
         modelElement("animated.osgb")},
        {"a proxy node and the model it loads",
         [](QTemporaryDir& dir) {
             writeModel(dir.filePath(QStringLiteral("part.osgt")), *meshes({"part"}));
             osg::ref_ptr<osg::ProxyNode> proxy = new osg::ProxyNode;
             proxy->setFileName(0, "part.osgt");
             writeModel(dir.filePath(QStringLiteral("proxy.osgt")), *proxy);
         },
         modelElement("proxy.osgt")},
        {"a paged node with a mesh of its own and a file for later",
         [](QTemporaryDir& dir) {
             writeModel(dir.filePath(QStringLiteral("far.osgt")), *meshes({"far"}));
             osg::ref_ptr<osg::PagedLOD> paged = new osg::PagedLOD;
             paged->addChild(meshes({"near"}).get(), 0.0f, 100.0f);
             paged->setFileName(1, "far.osgt");
             paged->setRange(1, 100.0f, 1000.0f);
             writeModel(dir.filePath(QStringLiteral("paged.osgb")), *paged);
         },
         modelElement("paged.osgb")},
    };
    ASSERT_TRUE(ModelIsolation::helperFound());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        c.write(dir);
        const QString document = writeFile(dir, QStringLiteral("scene.xml"), c.document);
        ASSERT_TRUE(ModelIsolation::isolates(dir.filePath(QStringLiteral("x.osgt"))));
        const std::string isolated = modelGraph(document);
        std::string inHost;
        {
            const Setting trusted("VELTRANE_TRUSTED_MODELS", QFile::encodeName(dir.path()));
            ASSERT_FALSE(ModelIsolation::isolates(dir.filePath(QStringLiteral("x.osgt"))));
            inHost = modelGraph(document);
        }
        ASSERT_FALSE(inHost.empty());
        EXPECT_EQ(isolated, inHost);
    }
}

// Reads "host" files, which hold native text; registered by the host itself.
class HostReader : public osgDB::ReaderWriter {
public:
    HostReader() { supportsExtension("hostformat", "the host's own format"); }
    const char* className() const override { return "the host's reader"; }
    ReadResult readNode(const std::string& file, const osgDB::Options*) const override
    {
        return osgDB::getLowerCaseFileExtension(file) == "hostformat" ? ReadResult(new osg::Group)
                                                                      : ReadResult(ReadResult::FILE_NOT_HANDLED);
    }
};

class HostCallback : public osgDB::ReadFileCallback {};

// Files the library does not trust are read in the helper; the host chooses
// folders it trusts, and what only its own process can read stays there.
TEST(ModelIsolation, WhatIsReadInTheHostsProcess)
{
    QTemporaryDir root;
    QDir(root.path()).mkpath(QStringLiteral("assets/deep"));
    QDir(root.path()).mkpath(QStringLiteral("assets-more"));
    QDir(root.path()).mkpath(QStringLiteral("received"));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("assets")), root.filePath(QStringLiteral("received/link"))));
    static const osg::ref_ptr<HostReader> hostReader = [] {
        osg::ref_ptr<HostReader> made = new HostReader;
        osgDB::Registry::instance()->addReaderWriter(made.get());
        return made;
    }();
    const QByteArray trusted = QFile::encodeName(root.filePath(QStringLiteral("assets")));
    const struct {
        const char* name;
        const char* file;
        QByteArray trustedFolders;
        bool hostCallback;
        bool isolated;
    } cases[] = {
        {"a model file", "received/box.osgt", "", false, true},
        {"an OBJ file", "received/box.obj", "", false, true},
        {"a glTF file, read by the library's own reader", "received/box.gltf", "", false, false},
        {"a binary glTF file", "received/box.glb", "", false, false},
        {"a file of the host's own reader", "received/box.hostformat", "", false, false},
        {"a file in a trusted folder", "assets/box.osgt", trusted, false, false},
        {"a file below a trusted folder", "assets/deep/box.osgt", trusted, false, false},
        {"a file in one of several trusted folders", "assets/box.osgt", "/nonexistent:" + trusted, false, false},
        {"a link into a trusted folder", "received/link/box.osgt", trusted, false, false},
        {"a folder that only begins like a trusted one", "assets-more/box.osgt", trusted, false, true},
        {"every file, trusting the root", "received/box.osgt", "/", false, false},
        {"a model file while the host reads through a callback of its own", "received/box.osgt", "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(root, QString::fromLatin1(c.file), "");
        const Setting folders("VELTRANE_TRUSTED_MODELS", c.trustedFolders);
        osg::ref_ptr<osgDB::ReadFileCallback> previous = osgDB::Registry::instance()->getReadFileCallback();
        if (c.hostCallback)
            osgDB::Registry::instance()->setReadFileCallback(new HostCallback);
        EXPECT_EQ(ModelIsolation::isolates(root.filePath(QString::fromLatin1(c.file))), c.isolated);
        osgDB::Registry::instance()->setReadFileCallback(previous.get());
    }
}

// What a process confined to `folder` can open, as an exit status: 0 when it
// can read inside and nothing else, the number of the first check that failed
// otherwise. `before` was opened outside before the confinement.
int confinedChecks(const QString& folder, const QString& inside, const QString& outside, int before)
{
    Landlock::Folders folders;
    folders.readable << folder;
    folders.loadable = Landlock::libraryFolders();
    QString problem;
    if (!Landlock::confine(folders, &problem))
        return 10;
    auto opens = [](const QString& path, int flags) {
        const int fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    };
    char byte = 0;
    const int checks[] = {
        opens(inside, O_RDONLY) ? 0 : 11,
        opens(outside, O_RDONLY) ? 12 : 0,
        opens(folder + QStringLiteral("/link.txt"), O_RDONLY) ? 13 : 0,
        // Opened before: still read through its descriptor, but not opened
        // again by its /proc name.
        opens(QStringLiteral("/proc/self/fd/%1").arg(before), O_RDONLY) ? 14 : 0,
        ::read(before, &byte, 1) == 1 ? 0 : 15,
        opens(inside, O_WRONLY) ? 16 : 0,
        opens(folder + QStringLiteral("/new.txt"), O_WRONLY | O_CREAT) ? 17 : 0,
        opens(QStringLiteral("/etc/passwd"), O_RDONLY) ? 18 : 0,
        opens(QStringLiteral("/dev/zero"), O_RDONLY) ? 19 : 0,
    };
    for (const int failed : checks) {
        if (failed)
            return failed;
    }
    // No connection out, where the kernel can refuse it.
    if (Landlock::abi() >= 4) {
        const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(9);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int connected = ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (connected == 0 || errno != EACCES)
            return 20;
    }
    return 0;
}

// A process that confines itself may read below its folder and nothing else,
// whatever name leads it elsewhere. The rules cannot be lifted, so the checks
// run in a process of their own, started afresh.
TEST(LandlockDeathTest, AConfinedProcessReadsOnlyInsideItsFolder)
{
    if (Landlock::abi() == 0)
        GTEST_SKIP() << "the kernel offers no Landlock rules";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir root;
    const QString inside = writeFile(root, QStringLiteral("inside/model.osgt"), "inside");
    const QString outside = writeFile(root, QStringLiteral("outside/secret.txt"), "secret");
    ASSERT_TRUE(QFile::link(outside, root.filePath(QStringLiteral("inside/link.txt"))));
    const QString folder = root.filePath(QStringLiteral("inside"));
    EXPECT_EXIT(std::_Exit(confinedChecks(folder, inside, outside,
                                          ::open(QFile::encodeName(outside).constData(), O_RDONLY))),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
