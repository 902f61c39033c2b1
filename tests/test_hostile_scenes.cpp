//
// Hostile scene documents: each row writes a document (and its companion files)
// into a temporary folder, loads it through Veltrane::Create and checks what the
// loader made of it. After every row the graph is traversed in full and by an
// update and an event traversal, and the scene is deleted, so that a row that
// leaves a cycle or a dangling object fails here rather than in a host.
//
// The rows are grouped in tables by what they attack (documents, graph
// assembly, scripts, media files); a table for another kind of input is one
// more array and one more INSTANTIATE_TEST_SUITE_P line at the end.

#include "audioplayer.h"
#include "nodecopy.h"
#include "osgelement.h"
#include "osgscene.h"
#include "particles.h"
#include "reading/imageprobe.h"
#include "reading/landlock.h"
#include "reading/modelreader.h"
#include "reading/readguard.h"
#include "scripting/engine/scriptengine.h"
#include "texture.h"
#include "veltrane.h"
#include "videotexture.h"
#include "xml_parser.h"

#include "interactionsupport.h"
#include "mediafixtures.h"
#include "messagecapture.h"
#include "moviesupport.h"
#include "pulsecapture.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>
#include <QVariant>
#include <QSet>
#include <QStringList>
#include <QTextCodec>
#include <QThread>
#include <QUrl>

#include <osg/FrameStamp>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/ImageStream>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osg/Notify>
#include <osg/ProxyNode>
#include <osg/Switch>
#include <osg/Texture2D>
#include <osgGA/EventQueue>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
#include <osgGA/EventVisitor>
#include <osgParticle/ParticleSystem>
#include <osgUtil/UpdateVisitor>

#include <phonon/AudioOutput>
#include <phonon/MediaObject>

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

// OpenSceneGraph's messages (osg::notify), counted; not the empty ones that
// it sends when the level changes.
std::atomic<long> notifyMessages{0};

class CountingNotifyHandler : public osg::NotifyHandler {
public:
    void notify(osg::NotifySeverity, const char* message) override
    {
        if (message && *message)
            ++notifyMessages;
    }
};

// Visits every node below the root, however often it is reached, and refuses to
// go deeper than `depthLimit`, so that a cycle shows as a failed expectation
// instead of a stack overflow.
class FullTraversal : public osg::NodeVisitor {
public:
    explicit FullTraversal(int depthLimit)
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), depthLimit(depthLimit)
    {
    }

    void apply(osg::Node& node) override
    {
        ++visits;
        const int depth = int(getNodePath().size());
        deepest = std::max(deepest, depth);
        if (depth >= depthLimit) {
            tooDeep = true;
            return;
        }
        traverse(node);
    }

    const int depthLimit;
    long visits = 0;
    int deepest = 0;
    bool tooDeep = false;
};

struct Loaded {
    QTemporaryDir& dir;
    OSGScene* scene;
    const QStringList& messages;

    osg::Group* root() const { return scene->getRootGroup(); }
    OSGElement* element(const char* name) const
    {
        return OSGElement::findElement(scene, QString::fromUtf8(name));
    }
    // A global of the scene's scripts, through the library's seam.
    struct Global {
        QString type;  // as `typeof` says
        QVariant value;
        bool isValid() const { return type != QLatin1String("undefined"); }
        bool isObject() const { return type == QLatin1String("object") && value.isValid(); }
        bool isNumber() const { return type == QLatin1String("number"); }
        int toInt32() const { return int(value.toDouble()); }
        bool toBool() const { return value.toBool(); }
        QString toString() const { return value.toString(); }
        QObject* toQObject() const { return qvariant_cast<QObject*>(value); }
        QVariant property(const QString& key) const { return value.toMap().value(key); }
    };
    Global global(const char* name) const
    {
        const QString text = QString::fromUtf8(name);
        ScriptEngine& engine = ScriptEngine::of(*scene);
        if (!engine.hasGlobal(text))
            return {QStringLiteral("undefined"), QVariant()};
        return {engine.text(QStringLiteral("typeof this[%1]").arg(quoted(text))), engine.global(text)};
    }
    static QString quoted(const QString& text)
    {
        QString quoted = QStringLiteral("'");
        for (QChar c : text)
            quoted += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        return quoted + QLatin1Char('\'');
    }
};

struct HostileCase {
    const char* name;
    // Writes the companion files into the folder and returns the document; a
    // null result means that the row made "scene.xml" itself.
    std::function<QByteArray(QTemporaryDir&)> document;
    std::function<void(const Loaded&)> check;
    // Deepest node path the full traversal may meet (the root counts as 1).
    int depthLimit = 64;
    // The loader's findings ("veltrane.scene" warnings) are on during the load
    // and land in the captured messages.
    bool findings = false;
    // Environment variables set for the load (the script bounds are taken from
    // them when the scene's scripts start) and unset afterwards.
    std::vector<std::pair<const char*, const char*>> environment = {};
};

// The empty scene of a refused document: the document exists, so the base path
// is set, but nothing else was made.
void expectRefused(const Loaded& l)
{
    EXPECT_EQ(l.scene->basePath, QDir(l.dir.path()).absolutePath());
    EXPECT_EQ(l.scene->objectName(), QStringLiteral("OSGScene"));
    EXPECT_EQ(l.root()->getNumChildren(), 0u);
    EXPECT_TRUE(l.scene->elements.isEmpty());
    EXPECT_TRUE(l.scene->scripts.isEmpty());
    EXPECT_TRUE(l.scene->children().isEmpty());
    EXPECT_FALSE(l.global("qs").isObject());
}

void expectAccepted(const Loaded& l)
{
    EXPECT_EQ(l.scene->objectName(), QStringLiteral("OSGStructure"));
    EXPECT_TRUE(l.global("qs").isObject());
}

osg::Group* groupOf(OSGElement* element)
{
    return element && element->getNode() ? element->getNode()->asGroup() : nullptr;
}

int countMessages(const QStringList& messages, const char* text)
{
    return int(messages.count(QString::fromUtf8(text)));
}

int countContaining(const QStringList& messages, const QString& text)
{
    int count = 0;
    for (const QString& message : messages)
        count += message.contains(text) ? 1 : 0;
    return count;
}

// True when one of the captured messages (findings among them) contains
// `text`; the finding's place, "scene.xml:<line>:", comes first.
bool hasFinding(const Loaded& l, const char* text, bool withLine = true)
{
    for (const QString& message : l.messages) {
        if (!message.contains(QString::fromUtf8(text)))
            continue;
        if (!withLine || message.contains(QRegularExpression(QStringLiteral("scene\\.xml:[0-9]+: "))))
            return true;
    }
    ADD_FAILURE() << "no finding with \"" << text << "\" among " << l.messages.join(QLatin1Char('\n')).toStdString();
    return false;
}

// The report of a script stopped at `line` of `file` (in the row's folder).
QString stoppedAt(const Loaded& l, const char* file, int line, const char* bound)
{
    return QStringLiteral("%1:%2: %3").arg(l.dir.filePath(QString::fromUtf8(file))).arg(line).arg(QString::fromUtf8(bound));
}

const char* const tooLong = "the script ran for more than 0.3 s (VELTRANE_SCRIPT_SECONDS) and was stopped";
const char* const tooBig =
    "the scene's scripts made the process grow by more than 24 MB (VELTRANE_SCRIPT_MEGABYTES); the script was stopped";

QByteArray nested(int levels, const QByteArray& open, const QByteArray& close)
{
    QByteArray body;
    body.reserve(levels * (open.size() + close.size()));
    for (int i = 0; i < levels; ++i)
        body += open;
    for (int i = 0; i < levels; ++i)
        body += close;
    return body;
}

// A literal with the zero bytes inside it, without the terminating one.
template <std::size_t N>
QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, int(N - 1));
}

QByteArray repeated(const QByteArray& piece, int times)
{
    QByteArray out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

QByteArray scriptList(std::initializer_list<const char*> paths)
{
    QByteArray list = "<OSGStructure.Scripts>";
    for (const char* path : paths)
        list += QByteArray("<Script Path=\"") + path + "\"/>";
    return list + "</OSGStructure.Scripts>";
}

// A group "G" with the key trigger "T" on key A, for the script rows.
const char* triggerGroup =
    "<Group Name=\"G\"><Group.SetTriggers><KeyTrigger Name=\"T\" Key=\"KEY_A\"/></Group.SetTriggers></Group>";

// A file outside the scene's folder whose text must never reach the scene.
constexpr const char* secretText = "SECRET-4b1d-text";

struct Secret {
    QTemporaryDir outside;
    QByteArray url;
    QByteArray dtdUrl;
    Secret()
    {
        url = QUrl::fromLocalFile(writeFile(outside, QStringLiteral("secret.txt"), secretText)).toEncoded();
        dtdUrl = QUrl::fromLocalFile(writeFile(outside, QStringLiteral("secret.dtd"),
                                               QByteArray("<!ENTITY x \"") + secretText + "\">"))
                     .toEncoded();
    }
};

Secret& secret()
{
    static Secret s;
    return s;
}

// Every text that the scene keeps or shows to scripts: element and child object
// names, script texts, and the engine's global properties with their string
// values and the names of the objects they wrap.
QStringList sceneTexts(OSGScene* scene)
{
    QStringList texts;
    texts << scene->objectName() << scene->basePath;
    for (QObject* object : scene->findChildren<QObject*>())
        texts << object->objectName();
    for (const QString& script : scene->scripts)
        texts << script;
    ScriptEngine& engine = ScriptEngine::of(*scene);
    for (const QString& name : engine.globalNames()) {
        texts << name;
        const QVariant value = engine.global(name);
        if (value.type() == QVariant::String)
            texts << value.toString();
        if (QObject* object = qvariant_cast<QObject*>(value))
            texts << object->objectName();
    }
    return texts;
}

void expectNoSecret(const Loaded& l)
{
    for (const QString& text : sceneTexts(l.scene)) {
        EXPECT_FALSE(text.contains(QLatin1String(secretText))) << text.left(200).toStdString();
        EXPECT_FALSE(text.contains(QLatin1String("SECRET"))) << text.left(200).toStdString();
    }
}

// AddressSanitizer gives every allocation guard bytes and keeps what was freed
// (256 MB of it) before it reuses it: a load of many small objects (100,000
// elements, or findings) is resident at several times its own size there. A
// load that blows up takes gigabytes all the same.
#if defined(__SANITIZE_ADDRESS__)
#define VELTRANE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRANE_TEST_ASAN 1
#endif
#endif
#if defined(VELTRANE_TEST_ASAN)
constexpr long sanitizerOverhead = 4;
constexpr long sanitizerQuarantineKilobytes = 256 * 1024;
#else
constexpr long sanitizerOverhead = 1;
constexpr long sanitizerQuarantineKilobytes = 0;
#endif

long peakResidentKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The largest the address space has been, from /proc/self/status: an
// allocation that is never touched shows here, not in the resident size.
long peakVirtualKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmPeak:"))
            return line.mid(7).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// glibc's allocator reserves 64 MB of address space for each arena, and makes
// up to eight arenas per core as threads allocate at once: a scene's movies,
// each decoding on threads of its own, reserve gigabytes of it on a machine of
// many cores without touching them. The bound on the address space above is
// for what readers reserve; the arenas are held to what a two-core machine
// makes.
[[maybe_unused]] const bool arenasBounded = [] {
    mallopt(M_ARENA_MAX, 16);
    return true;
}();

constexpr int hugeSize = 100 * 1024 * 1024;

// A file of `text` followed by a hole up to 60 GB: nothing of it on disk but
// the text, and 60 GB of zero bytes to whoever reads it.
void writeSparse(QTemporaryDir& dir, const char* name, const QByteArray& text = QByteArray())
{
    QFile file(dir.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    ASSERT_TRUE(file.resize(qint64(60) << 30));
}

// 48 MB of zero bytes, written.
constexpr int zeroBytes = 48 * 1024 * 1024;

// ---------------------------------------------------------------------------
// Documents: depth, entities, size, encoding.

const HostileCase documentRows[] = {
    {"200000 levels of nesting",
     [](QTemporaryDir&) { return sceneDocument(nested(200000, "<Group>", "</Group>")); },
     expectRefused},
    {"200000 levels never closed",
     [](QTemporaryDir&) { return QByteArray("<OSGStructure>") + repeated("<Group>", 200000); },
     expectRefused},
    {"one level past the depth limit",
     [](QTemporaryDir&) { return sceneDocument(nested(XML_Parser::maxDepth, "<Group>", "</Group>")); },
     expectRefused},
    {"exactly at the depth limit",
     [](QTemporaryDir&) {
         // The root element is the first level.
         return sceneDocument(nested(XML_Parser::maxDepth - 2, "<Group>", "</Group>")
                                  .replace("<Group></Group>", "<Group><Group Name=\"leaf\"/></Group>"));
     },
     [](const Loaded& l) {
         expectAccepted(l);
         ASSERT_EQ(l.scene->elements.size(), 1);
         OSGElement* leaf = l.element("leaf");
         ASSERT_NE(leaf, nullptr);
         // Walk up from the leaf: one parent per level up to the root group.
         int levels = 1;
         for (osg::Node* node = leaf->getNode(); node != l.root(); node = node->getParent(0)) {
             ASSERT_EQ(node->getNumParents(), 1u);
             ++levels;
         }
         EXPECT_EQ(levels, XML_Parser::maxDepth);
     },
     XML_Parser::maxDepth + 1},
    // Markup that does not end an element, once per level: whatever counts the
    // levels must not take it for end tags.
    {"end tags inside comments, sections and instructions, past the depth limit",
     [](QTemporaryDir&) {
         return sceneDocument(nested(XML_Parser::maxDepth,
                                     "<Group><!-- </Group> --><![CDATA[</Group>]]><?note </Group>?>",
                                     "</Group>"));
     },
     expectRefused},
    {"empty-element ends inside attribute values, past the depth limit",
     [](QTemporaryDir&) {
         return sceneDocument(nested(XML_Parser::maxDepth, "<Group Name='a/>' Path=\"/>\" >", "</Group>"));
     },
     expectRefused},
    {"end tags spelled by another encoding's characters, past the depth limit",
     [](QTemporaryDir&) {
         // In ISO-2022-JP the bytes of "</Group>" between the two escapes are
         // four kanji.
         return "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?>\n<OSGStructure>" +
                nested(XML_Parser::maxDepth, "<Group>\x1b$B</Group>\x1b(B", "</Group>") + "</OSGStructure>";
     },
     expectRefused},
    {"UTF-16, past the depth limit",
     [](QTemporaryDir&) {
         return QTextCodec::codecForName("UTF-16")->fromUnicode(
             QString::fromLatin1(sceneDocument(nested(XML_Parser::maxDepth, "<Group>", "</Group>"))));
     },
     expectRefused},
    {"comments, sections, instructions and quoted markup at the depth limit",
     [](QTemporaryDir&) {
         return sceneDocument(nested(XML_Parser::maxDepth - 1,
                                     "<Group Name='a/>b'><!-- <Group> --><![CDATA[<Group>]]><?note <Group>?>",
                                     "</Group>"));
     },
     [](const Loaded& l) {
         expectAccepted(l);
         EXPECT_EQ(l.root()->getNumChildren(), 1u);
     },
     XML_Parser::maxDepth + 1},
    {"billion laughs in an attribute",
     [](QTemporaryDir&) {
         QByteArray dtd = "<!DOCTYPE OSGStructure [\n<!ENTITY a0 \"lol\">\n";
         for (int i = 1; i < 10; ++i)
             dtd += "<!ENTITY a" + QByteArray::number(i) + " \"" +
                    repeated("&a" + QByteArray::number(i - 1) + ";", 10) + "\">\n";
         return "<?xml version=\"1.0\"?>\n" + dtd + "]>\n<OSGStructure><Group Name=\"&a9;\"/></OSGStructure>";
     },
     expectRefused},
    {"billion laughs in text",
     [](QTemporaryDir&) {
         QByteArray dtd = "<!DOCTYPE OSGStructure [\n<!ENTITY a0 \"lol\">\n";
         for (int i = 1; i < 10; ++i)
             dtd += "<!ENTITY a" + QByteArray::number(i) + " \"" +
                    repeated("&a" + QByteArray::number(i - 1) + ";", 10) + "\">\n";
         return dtd + "]>\n<OSGStructure><Group Name=\"g\">&a9;</Group></OSGStructure>";
     },
     expectRefused},
    {"one large entity referenced 100000 times",
     [](QTemporaryDir&) {
         // Each entity stays under the readers' own per-entity bound; their sum
         // would be 400 million characters.
         return "<!DOCTYPE OSGStructure [\n<!ENTITY b \"" + QByteArray(4000, 'b') +
                "\">\n]>\n<OSGStructure><Group Name=\"" + repeated("&b;", 100000) +
                "\"/></OSGStructure>";
     },
     expectRefused},
    {"entities within bounds still expand",
     [](QTemporaryDir&) {
         return QByteArray("<!DOCTYPE OSGStructure [\n<!ENTITY a0 \"lol\">\n<!ENTITY a1 \"&a0;&a0;&a0;\">\n]>\n"
                           "<OSGStructure><Group Name=\"&a1;&a1;\"/></OSGStructure>");
     },
     [](const Loaded& l) {
         expectAccepted(l);
         EXPECT_NE(l.element("lollollollollollol"), nullptr);
     }},
    {"external entity in element content",
     [](QTemporaryDir&) {
         return "<?xml version=\"1.0\"?>\n<!DOCTYPE OSGStructure [\n<!ENTITY x SYSTEM \"" +
                secret().url + "\">\n]>\n<OSGStructure><Group Name=\"g\">&x;</Group></OSGStructure>";
     },
     [](const Loaded& l) {
         expectAccepted(l);
         EXPECT_NE(l.element("g"), nullptr);
         expectNoSecret(l);
     }},
    {"external entity through an internal one in an attribute",
     [](QTemporaryDir&) {
         return "<!DOCTYPE OSGStructure [\n<!ENTITY x SYSTEM \"" + secret().url +
                "\">\n<!ENTITY y \"&x;\">\n]>\n<OSGStructure><Group Name=\"&y;\"/>"
                "<OSGStructure.Scripts><Script Path=\"&y;\"/></OSGStructure.Scripts></OSGStructure>";
     },
     [](const Loaded& l) {
         expectRefused(l);
         expectNoSecret(l);
     }},
    {"external document type with an entity",
     [](QTemporaryDir&) {
         return "<!DOCTYPE OSGStructure SYSTEM \"" + secret().dtdUrl +
                "\">\n<OSGStructure><Group Name=\"&x;\"/><Group Name=\"g\"/></OSGStructure>";
     },
     [](const Loaded& l) {
         // The external subset is not read: the reference stays unresolved and
         // the first group is anonymous.
         expectAccepted(l);
         EXPECT_EQ(l.root()->getNumChildren(), 2u);
         EXPECT_NE(l.element("g"), nullptr);
         expectNoSecret(l);
     }},
    {"100 MB name",
     [](QTemporaryDir&) {
         return sceneDocument("<Group Name=\"" + QByteArray(hugeSize, 'n') + "\"/>");
     },
     [](const Loaded& l) {
         expectAccepted(l);
         ASSERT_EQ(l.scene->elements.size(), 1);
         EXPECT_EQ(l.scene->elements.at(0)->objectName().size(), hugeSize);
         EXPECT_EQ(l.root()->getNumChildren(), 1u);
     }},
    {"100 MB copy request",
     [](QTemporaryDir&) {
         return sceneDocument("<Group Name=\"src\"/><Group Name=\"c\" Copy=\"{Name=" + QByteArray(hugeSize, ' ') +
                              "src" + QByteArray(hugeSize / 100, ',') + ",Option=SHALLOW_COPY}\"/>");
     },
     [](const Loaded& l) {
         // The spaces go and the empty pieces are dropped: the request still
         // names "src", and the copy is a copy of its group.
         expectAccepted(l);
         OSGElement* copy = l.element("c");
         ASSERT_NE(copy, nullptr);
         ASSERT_NE(copy->getNode(), nullptr);
         EXPECT_NE(copy->getNode(), l.element("src")->getNode());
         EXPECT_EQ(l.root()->getNumChildren(), 2u);
     }},
    {"invalid UTF-8 in names",
     [](QTemporaryDir&) {
         return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<OSGStructure>"
                           "<Group Name=\"a\xff\xfe\"/><Group Name=\"b\xc0\xaf\"/><Group Name=\"c\xe2\x82\"/>"
                           "</OSGStructure>");
     },
     [](const Loaded& l) {
         // Qt's decoder puts replacement characters in place of the bad bytes.
         expectAccepted(l);
         ASSERT_EQ(l.scene->elements.size(), 3);
         const char first[] = {'a', 'b', 'c'};
         for (int i = 0; i < 3; ++i) {
             const QString name = l.scene->elements.at(i)->objectName();
             EXPECT_TRUE(name.startsWith(QLatin1Char(first[i])));
             EXPECT_TRUE(name.contains(QChar(QChar::ReplacementCharacter)));
             EXPECT_TRUE(name.isValidUtf16());
         }
     }},
    {"document that is a device",
     [](QTemporaryDir& dir) {
         QFile::link(QStringLiteral("/dev/zero"), dir.filePath(QStringLiteral("scene.xml")));
         return QByteArray();
     },
     expectRefused},
    {"document that is a pipe",
     [](QTemporaryDir& dir) {
         // Opening a pipe without a writer would wait for ever.
         mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("scene.xml"))).constData(), 0600);
         return QByteArray();
     },
     expectRefused},
    {"sparse document of 60 GB",
     [](QTemporaryDir& dir) {
         writeSparse(dir, "scene.xml");
         return QByteArray();
     },
     [](const Loaded& l) {
         expectRefused(l);
         hasFinding(l, "the document is not read: it is sparse", false);
     },
     64, true},
    {"document of zero bytes",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("scene.xml"), QByteArray(zeroBytes, '\0'));
         return QByteArray();
     },
     [](const Loaded& l) {
         expectRefused(l);
         hasFinding(l, "the document is not read: it begins with 4096 zero bytes", false);
     },
     64, true},
    {"NUL byte after the root element",
     [](QTemporaryDir&) { return bytes("<OSGStructure><Group Name=\"a\"/></OSGStructure>\0\0"); },
     expectRefused},
    {"NUL byte inside a name",
     [](QTemporaryDir&) { return bytes("<OSGStructure><Group Name=\"a\0b\"/></OSGStructure>"); },
     [](const Loaded& l) {
         // Qt's DOM keeps the character; the element lives under that name.
         expectAccepted(l);
         const QString name(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
         ASSERT_EQ(l.scene->elements.size(), 1);
         EXPECT_EQ(l.scene->elements.at(0)->objectName(), name);
         EXPECT_NE(qvariant_cast<QObject*>(ScriptEngine::of(*l.scene).global(name)), nullptr);
     }},
};

// ---------------------------------------------------------------------------
// Graph assembly: cycles, copies, shared names.

// Expects `group`'s children to be exactly the nodes of `names`, in order.
void expectChildren(const Loaded& l, osg::Group* group, std::initializer_list<const char*> names)
{
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->getNumChildren(), unsigned(names.size()));
    unsigned i = 0;
    for (const char* name : names) {
        OSGElement* element = l.element(name);
        ASSERT_NE(element, nullptr) << name;
        EXPECT_EQ(group->getChild(i++), element->getNode()) << name;
    }
}

const HostileCase graphRows[] = {
    {"group naming its parent",
     [](QTemporaryDir&) { return sceneDocument("<Group Name=\"A\"><Group Name=\"A\"/></Group>"); },
     [](const Loaded& l) {
         expectAccepted(l);
         EXPECT_EQ(l.scene->elements.size(), 2);
         expectChildren(l, l.root(), {"A"});
         expectChildren(l, groupOf(l.element("A")), {});
     }},
    {"refused attachment keeps its siblings",
     [](QTemporaryDir&) {
         return sceneDocument("<Group Name=\"A\"><Group Name=\"B\"/><Group Name=\"A\"/><Group Name=\"C\"/></Group>");
     },
     [](const Loaded& l) { expectChildren(l, groupOf(l.element("A")), {"B", "C"}); }},
    {"cycle through a switch",
     [](QTemporaryDir&) {
         return sceneDocument("<Switch Name=\"S\"><Group Name=\"G\" Visible=\"false\"><Switch Name=\"S\"/>"
                              "<Group Name=\"K\"/></Group></Switch>");
     },
     [](const Loaded& l) {
         expectChildren(l, l.root(), {"S"});
         osg::Switch* sw = l.element("S")->getNode()->asSwitch();
         ASSERT_NE(sw, nullptr);
         expectChildren(l, sw, {"G"});
         EXPECT_FALSE(sw->getValue(0));
         expectChildren(l, groupOf(l.element("G")), {"K"});
     }},
    {"cycle through a matrix transform",
     [](QTemporaryDir&) {
         return sceneDocument("<MatrixTransform Name=\"M\"><Group Name=\"G\"><Group Name=\"H\">"
                              "<MatrixTransform Name=\"M\"/></Group></Group></MatrixTransform>");
     },
     [](const Loaded& l) {
         expectChildren(l, l.root(), {"M"});
         expectChildren(l, groupOf(l.element("M")), {"G"});
         expectChildren(l, groupOf(l.element("G")), {"H"});
         expectChildren(l, groupOf(l.element("H")), {});
     }},
    {"cycle through a shared node",
     [](QTemporaryDir&) {
         // B is attached under A first; attaching A under B then would close
         // the loop A, B, A.
         return sceneDocument("<Group Name=\"A\"><Group Name=\"B\"/></Group><Group Name=\"B\"><Group Name=\"A\"/></Group>");
     },
     [](const Loaded& l) {
         expectChildren(l, l.root(), {"A", "B"});
         expectChildren(l, groupOf(l.element("A")), {"B"});
         expectChildren(l, groupOf(l.element("B")), {});
     }},
    {"shared node without a cycle stays shared",
     [](QTemporaryDir&) { return sceneDocument("<Group Name=\"A\"/><Group Name=\"B\"><Group Name=\"A\"/></Group>"); },
     [](const Loaded& l) {
         expectChildren(l, l.root(), {"A", "B"});
         expectChildren(l, groupOf(l.element("B")), {"A"});
         EXPECT_EQ(l.element("A")->getNode()->getNumParents(), 2u);
     }},
    {"copy of a copy",
     [](QTemporaryDir&) {
         return sceneDocument("<Group Name=\"A\"><Group Name=\"inner\"/></Group>"
                              "<Group Name=\"B\" Copy=\"{Name=A,Option=SHALLOW_COPY}\"><Group Name=\"b\"/></Group>"
                              "<Group Name=\"C\" Copy=\"{Name=B,Option=DEEP_COPY_ALL}\"><Group Name=\"c\"/></Group>");
     },
     [](const Loaded& l) {
         // Copies are made when reached and are not registered. B shares A's
         // child and holds its own; C is a deep copy of all that, with its own.
         expectAccepted(l);
         EXPECT_EQ(l.scene->elements.size(), 4);  // A, inner, b, c
         ASSERT_NE(l.element("B"), nullptr);
         ASSERT_NE(l.element("C"), nullptr);
         expectChildren(l, l.root(), {"A", "B", "C"});
         expectChildren(l, groupOf(l.element("B")), {"inner", "b"});
         osg::Group* c = groupOf(l.element("C"));
         ASSERT_NE(c, nullptr);
         ASSERT_EQ(c->getNumChildren(), 3u);
         EXPECT_NE(c->getChild(0), l.element("inner")->getNode());
         EXPECT_NE(c->getChild(1), l.element("b")->getNode());
         EXPECT_EQ(c->getChild(2), l.element("c")->getNode());
         EXPECT_EQ(l.element("b")->getNode()->getNumParents(), 1u);
         EXPECT_FALSE(l.global("B").isValid());
     }},
    {"copy of itself",
     [](QTemporaryDir&) {
         return sceneDocument("<Group Name=\"A\" Copy=\"{Name=A,Option=SHALLOW_COPY}\"><Group Name=\"k\"/></Group>"
                              "<Switch Name=\"S\" Copy=\"{Name=S,Option=DEEP_COPY_ALL}\"/>"
                              "<MatrixTransform Name=\"M\" Copy=\"{Name=M,Option=DEEP_COPY_OBJECTS}\"/>");
     },
     [](const Loaded& l) {
         // The source has no node yet while the copy is made: each is built as a
         // copy that names nobody would be.
         expectAccepted(l);
         for (const char* name : {"A", "S", "M"}) {
             SCOPED_TRACE(name);
             ASSERT_NE(l.element(name), nullptr);
             EXPECT_NE(l.element(name)->getNode(), nullptr);
         }
         expectChildren(l, l.root(), {"A", "S", "M"});
         expectChildren(l, groupOf(l.element("A")), {"k"});
     }},
    {"copy chain of 200 links",
     [](QTemporaryDir&) {
         QByteArray body = "<Group Name=\"c0\"/>";
         for (int i = 1; i < 200; ++i)
             body += "<Group Name=\"c" + QByteArray::number(i) + "\" Copy=\"{Name=c" + QByteArray::number(i - 1) +
                     ",Option=SHALLOW_COPY}\"/>";
         return sceneDocument(body);
     },
     [](const Loaded& l) {
         // Each link is a copy of the one before: 200 groups side by side.
         EXPECT_EQ(l.scene->elements.size(), 1);
         EXPECT_EQ(l.scene->children().size(), 200);
         ASSERT_EQ(l.root()->getNumChildren(), 200u);
         EXPECT_EQ(l.root()->getChild(0), l.element("c0")->getNode());
         for (unsigned i = 1; i < 200; ++i)
             ASSERT_EQ(l.root()->getChild(i)->asGroup()->getNumChildren(), 0u);
     }},
    // A deep clone copies a node once for every path to it: a graph of 17
    // groups that each name the one before twice has 2^17 paths, and a deep
    // copy of a graph of 40 such groups would copy a trillion nodes. Copies
    // may clone 50000 nodes per document in all; beyond, a copy is built as if
    // it copied nothing. Before, the model copy never ended.
    {"deep copy of a graph with very many paths",
     [](QTemporaryDir&) {
         QByteArray body = "<Group Name=\"g0\"><Group/></Group>";
         for (int i = 1; i <= 17; ++i) {
             const QByteArray previous = "<Group Name=\"g" + QByteArray::number(i - 1) + "\"/>";
             body += "<Group Name=\"g" + QByteArray::number(i) + "\">" + previous + previous + "</Group>";
         }
         body += "<Group Name=\"small\" Copy=\"{Name=g3,Option=DEEP_COPY_ALL}\"/>"
                 "<Group Name=\"big\" Copy=\"{Name=g17,Option=DEEP_COPY_ALL}\"><Group/></Group>"
                 "<Model Name=\"m\" Copy=\"{Name=g17,Option=DEEP_COPY_ALL}\"/>"
                 "<Group Name=\"shallow\" Copy=\"{Name=g17,Option=SHALLOW_COPY}\"/>";
         return sceneDocument(body);
     },
     [](const Loaded& l) {
         expectAccepted(l);
         // A small deep copy is made, the shallow one shares the two children.
         ASSERT_NE(groupOf(l.element("small")), nullptr);
         EXPECT_EQ(groupOf(l.element("small"))->getNumChildren(), 2u);
         EXPECT_NE(groupOf(l.element("small"))->getChild(0), l.element("g2")->getNode());
         expectChildren(l, groupOf(l.element("shallow")), {"g16", "g16"});
         // The big one holds its own child only; the model has no node.
         ASSERT_NE(groupOf(l.element("big")), nullptr);
         EXPECT_EQ(groupOf(l.element("big"))->getNumChildren(), 1u);
         EXPECT_EQ(l.element("m")->getNode(), nullptr);
     },
     40},
    {"10000 elements with one name",
     [](QTemporaryDir&) { return sceneDocument(repeated("<Group Name=\"X\"/>", 10000)); },
     [](const Loaded& l) {
         // All are registered; the first one is attached at every place, and
         // the global is the last one registered.
         ASSERT_EQ(l.scene->elements.size(), 10000);
         OSGElement* first = l.scene->elements.first();
         ASSERT_EQ(l.root()->getNumChildren(), 10000u);
         for (unsigned i = 0; i < l.root()->getNumChildren(); ++i)
             ASSERT_EQ(l.root()->getChild(i), first->getNode());
         EXPECT_EQ(l.global("X").toQObject(), l.scene->elements.last());
         for (int i = 1; i < l.scene->elements.size(); ++i)
             ASSERT_EQ(l.scene->elements.at(i)->getNode()->getNumParents(), 0u);
     }},
    {"non-finite numbers in matrix steps",
     [](QTemporaryDir&) {
         return sceneDocument("<MatrixTransform Name=\"M\"><MatrixTransform.SetMatrix>"
                              "<Translate X=\"nan\" Y=\"inf\" Z=\"2\"/><Scale X=\"-inf\" Y=\"NaN\"/>"
                              "<Rotate Parametr=\"{Angle=nan, Axis=Z}\"/><Rotate Parametr=\"{Angle=inf, Axis=Y, Option=Quat}\"/>"
                              "</MatrixTransform.SetMatrix></MatrixTransform>");
     },
     [](const Loaded& l) {
         // Such values read like any other text that is not a number.
         osg::MatrixTransform* m = l.element("M")->getNode()->asTransform()->asMatrixTransform();
         ASSERT_NE(m, nullptr);
         EXPECT_EQ(osg::Matrixf(m->getMatrix()), osg::Matrixf::translate(0.0f, 0.0f, 2.0f));
     }},
    {"Switch named like an earlier Group",
     [](QTemporaryDir&) {
         return sceneDocument("<Group Name=\"S\"/><Switch Name=\"S\"><Group Name=\"on\"/>"
                              "<Group Name=\"off\" Visible=\"false\"/></Switch>");
     },
     [](const Loaded& l) {
         // The group takes the children as plain children; the switch element
         // that bears the same name stays empty.
         OSGElement* group = l.element("S");
         ASSERT_EQ(group, l.scene->elements.at(0));
         EXPECT_EQ(group->getNode()->asSwitch(), nullptr);
         expectChildren(l, l.root(), {"S", "S"});
         expectChildren(l, groupOf(group), {"on", "off"});
         EXPECT_EQ(groupOf(l.scene->elements.at(1))->getNumChildren(), 0u);
     }},
    {"Switch named like an earlier MatrixTransform",
     [](QTemporaryDir&) {
         return sceneDocument("<MatrixTransform Name=\"S\"/><Switch Name=\"S\"><Group Name=\"off\" Visible=\"false\"/></Switch>");
     },
     [](const Loaded& l) {
         ASSERT_NE(l.element("S")->getNode()->asTransform(), nullptr);
         expectChildren(l, groupOf(l.element("S")), {"off"});
     }},
    {"Group named like an earlier Switch",
     [](QTemporaryDir&) {
         return sceneDocument("<Switch Name=\"S\"/><Group Name=\"S\"><Group Name=\"k\" Visible=\"false\"/></Group>");
     },
     [](const Loaded& l) {
         // Not under a "Switch" tag, so "Visible" means nothing: the child is on.
         osg::Switch* sw = l.element("S")->getNode()->asSwitch();
         ASSERT_NE(sw, nullptr);
         expectChildren(l, sw, {"k"});
         EXPECT_TRUE(sw->getValue(0));
     }},
};

// ---------------------------------------------------------------------------
// Scripts: failures, bad connections, odd bytes.

const HostileCase scriptRows[] = {
    {"script that throws",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("a.js"), "var before = 1; throw new Error('boom'); var after = 2;");
         writeFile(dir, QStringLiteral("b.js"), "var seen = before;");
         return sceneDocument(scriptList({"a.js", "b.js"}));
     },
     [](const Loaded& l) {
         EXPECT_EQ(countMessages(l.messages, "Error"), 1);
         EXPECT_EQ(l.global("seen").toInt32(), 1);
         EXPECT_FALSE(l.global("after").isNumber());
     }},
    {"script with a syntax error",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("a.js"), "var x = ;; function (");
         writeFile(dir, QStringLiteral("b.js"), "var y = 3;");
         return sceneDocument(scriptList({"a.js", "b.js"}));
     },
     [](const Loaded& l) {
         EXPECT_EQ(countMessages(l.messages, "Error"), 1);
         EXPECT_EQ(l.global("y").toInt32(), 3);
     }},
    {"script recursing without end",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("a.js"), "function f(n) { return f(n + 1) + 1; } f(0);");
         writeFile(dir, QStringLiteral("b.js"), "var y = 4;");
         return sceneDocument(scriptList({"a.js", "b.js"}));
     },
     [](const Loaded& l) {
         EXPECT_EQ(countMessages(l.messages, "Error"), 1);
         EXPECT_EQ(l.global("y").toInt32(), 4);
     }},
    {"connection to a slot that does not exist",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("a.js"), "G.T.keyDown.connect(G, 'noSuchSlot');");
         writeFile(dir, QStringLiteral("b.js"), "G.T.keyDown.connect(G.noSuchSlot);");
         writeFile(dir, QStringLiteral("c.js"), "G.T.noSuchSignal.connect(function() {});");
         writeFile(dir, QStringLiteral("d.js"), "var hits = 0; G.T.keyDown.connect(function() { hits++; });");
         return sceneDocument(triggerGroup + scriptList({"a.js", "b.js", "c.js", "d.js"}));
     },
     [](const Loaded& l) {
         EXPECT_EQ(countMessages(l.messages, "Error"), 3);
         pressKey(l.root(), 'a');
         EXPECT_EQ(l.global("hits").toInt32(), 1);
     }},
    {"connected function that throws",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("a.js"),
                   "var hits = 0;"
                   "G.T.keyDown.connect(function() { throw new Error('in a slot'); });"
                   "G.T.keyDown.connect(function() { hits++; });");
         return sceneDocument(triggerGroup + scriptList({"a.js"}));
     },
     [](const Loaded& l) {
         EXPECT_EQ(countMessages(l.messages, "Error"), 0);
         MessageCapture captured;
         pressKey(l.root(), 'a');
         pressKey(l.root(), 'a');
         EXPECT_EQ(l.global("hits").toInt32(), 2);
         // Told at each press, where it was thrown.
         EXPECT_EQ(countContaining(captured.texts(), l.dir.filePath(QStringLiteral("a.js")) + ":1: Error: in a slot"), 2)
             << captured.texts().join('\n').toStdString();
     }},
    {"scripts naming a device and a pipe",
     [](QTemporaryDir& dir) {
         mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe.js"))).constData(), 0600);
         writeFile(dir, QStringLiteral("b.js"), "var y = 5;");
         const QByteArray up = repeated("../", QDir(dir.path()).absolutePath().count(QLatin1Char('/')));
         return sceneDocument("<OSGStructure.Scripts><Script Path=\"" + up + "dev/zero\"/><Script Path=\"pipe.js\"/>"
                              "<Script Path=\"b.js\"/></OSGStructure.Scripts>");
     },
     [](const Loaded& l) {
         ASSERT_EQ(l.scene->scripts.size(), 1);
         EXPECT_EQ(l.global("y").toInt32(), 5);
     }},
    {"script with a NUL byte",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("a.js"), bytes("var before = 1;\0var after = 2;"));
         return sceneDocument(scriptList({"a.js"}));
     },
     [](const Loaded& l) {
         // The text ends at the zero byte.
         ASSERT_EQ(l.scene->scripts.size(), 1);
         EXPECT_EQ(l.scene->scripts.at(0), QStringLiteral("var before = 1;"));
         EXPECT_EQ(l.global("before").toInt32(), 1);
         EXPECT_FALSE(l.global("after").isValid());
     }},
    {"sparse script of 60 GB and zero bytes as a script",
     [](QTemporaryDir& dir) {
         writeSparse(dir, "sparse.js", "var before = 1;\n");
         writeFile(dir, QStringLiteral("zeros.js"), QByteArray(zeroBytes, '\0'));
         writeFile(dir, QStringLiteral("b.js"), "var y = 5;");
         return sceneDocument(scriptList({"sparse.js", "zeros.js", "b.js"}));
     },
     [](const Loaded& l) {
         // Neither is read; the next script runs.
         ASSERT_EQ(l.scene->scripts.size(), 1);
         EXPECT_EQ(l.global("y").toInt32(), 5);
         EXPECT_FALSE(l.global("before").isValid());
         hasFinding(l, "script file \"sparse.js\" is not read: it is sparse");
         hasFinding(l, "script file \"zeros.js\" is not read: it begins with 4096 zero bytes, as no text does");
     },
     64, true},
    {"script with invalid UTF-8",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("a.js"), "var s = '\xff\xfe\xc0\xaf\xe2\x82';");
         return sceneDocument(scriptList({"a.js"}));
     },
     [](const Loaded& l) {
         // Script files are 8-bit text: every byte is one character.
         const QString s = l.global("s").toString();
         ASSERT_EQ(s.size(), 6);
         EXPECT_EQ(s.at(0).unicode(), 0xff);
         EXPECT_EQ(s.at(5).unicode(), 0x82);
     }},
    // Bounds: time, memory and the nesting of signals (the bounds made small
    // for the rows, through the environment).
    {"endless loop without statements at load",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("a.js"), "var before = 1;\nwhile (true) {}\nvar after = 2;");
         writeFile(dir, QStringLiteral("b.js"), "var seen = before;");
         return sceneDocument(scriptList({"a.js", "b.js"}));
     },
     [](const Loaded& l) {
         EXPECT_EQ(countMessages(l.messages, "Error"), 1);
         EXPECT_EQ(countContaining(l.messages, stoppedAt(l, "a.js", 2, tooLong)), 1) << l.messages.join('\n').toStdString();
         EXPECT_EQ(l.global("seen").toInt32(), 1);
         EXPECT_FALSE(l.global("after").isNumber());
     },
     64, false, {{"VELTRANE_SCRIPT_SECONDS", "0.3"}}},
    {"endless loop with statements at load",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("a.js"), "var i = 0;\nfor (;;) {\n  i++;\n}\n");
         writeFile(dir, QStringLiteral("b.js"), "var seen = i > 0;");
         return sceneDocument(scriptList({"a.js", "b.js"}));
     },
     [](const Loaded& l) {
         EXPECT_EQ(countMessages(l.messages, "Error"), 1);
         EXPECT_EQ(countContaining(l.messages, stoppedAt(l, "a.js", 3, tooLong)), 1) << l.messages.join('\n').toStdString();
         EXPECT_TRUE(l.global("seen").toBool());
     },
     64, false, {{"VELTRANE_SCRIPT_SECONDS", "0.3"}}},
    {"endless loops in a key handler",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("a.js"),
                   "var hits = 0, presses = 0;\n"
                   "G.T.keyDown.connect(function() {\n"
                   "  if (++presses % 2) { while (true) {} }\n"
                   "  for (;;) { hits += 0; }\n"
                   "});\n"
                   "G.T.keyDown.connect(function() { hits++; });\n");
         return sceneDocument(triggerGroup + scriptList({"a.js"}));
     },
     [](const Loaded& l) {
         MessageCapture captured;
         pressKey(l.root(), 'a');
         pressKey(l.root(), 'a');
         // Each press stopped where it looped; the next handler ran each time.
         EXPECT_EQ(l.global("hits").toInt32(), 2);
         EXPECT_EQ(countContaining(captured.texts(), stoppedAt(l, "a.js", 3, tooLong)), 1)
             << captured.texts().join('\n').toStdString();
         EXPECT_EQ(countContaining(captured.texts(), stoppedAt(l, "a.js", 4, tooLong)), 1)
             << captured.texts().join('\n').toStdString();
     },
     64, false, {{"VELTRANE_SCRIPT_SECONDS", "0.3"}}},
    {"script allocating without end at load",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("a.js"),
                   "var kept = [];\nwhile (true) {\n  kept.push([1, 2, 3, 4, 5, 6, 7, 8]);\n}\n");
         writeFile(dir, QStringLiteral("b.js"), "var seen = kept.length > 0;");
         return sceneDocument(scriptList({"a.js", "b.js"}));
     },
     [](const Loaded& l) {
         EXPECT_EQ(countMessages(l.messages, "Error"), 1);
         EXPECT_EQ(countContaining(l.messages, stoppedAt(l, "a.js", 3, tooBig)), 1) << l.messages.join('\n').toStdString();
         EXPECT_TRUE(l.global("seen").toBool());
     },
     64, false, {{"VELTRANE_SCRIPT_MEGABYTES", "24"}}},
    {"key handler allocating without end, pressed again",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("a.js"),
                   "var kept = [], hits = 0;\n"
                   "G.T.keyDown.connect(function() {\n"
                   "  while (true) kept.push([1, 2, 3, 4, 5, 6, 7, 8]);\n"
                   "});\n"
                   "G.T.keyDown.connect(function() { hits++; });\n");
         return sceneDocument(triggerGroup + scriptList({"a.js"}));
     },
     [](const Loaded& l) {
         MessageCapture captured;
         const long before = peakResidentKilobytes();
         for (int i = 0; i < 5; ++i)
             pressKey(l.root(), 'a');
         // The bound holds for the scene's scripts together: five presses of
         // 24 MB each would take 120 MB. Once they keep that much, the
         // scene's handlers do not run: the first press stopped the endless
         // one and told so, and no handler runs after it, untold.
         EXPECT_LE(peakResidentKilobytes() - before, 64 * 1024);
         EXPECT_EQ(l.global("hits").toInt32(), 0);
         EXPECT_EQ(countContaining(captured.texts(), stoppedAt(l, "a.js", 3, tooBig)), 1)
             << captured.texts().join('\n').toStdString();
     },
     64, false, {{"VELTRANE_SCRIPT_MEGABYTES", "24"}}},
    {"signal connected to itself",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("a.js"),
                   "var hits = 0;\nG.T.keyDown.connect(G.T.keyDown);\nG.T.keyDown.connect(function() { hits++; });\n");
         return sceneDocument(triggerGroup + scriptList({"a.js"}));
     },
     [](const Loaded& l) {
         MessageCapture captured;
         pressKey(l.root(), 'a');
         EXPECT_EQ(countContaining(captured.texts(), QStringLiteral("\"T\" (KeyTrigger): keyDown() was called 64 deep")), 1)
             << captured.texts().join('\n').toStdString();
         // Every round but the refused one went on to the next connection.
         EXPECT_EQ(l.global("hits").toInt32(), 64);
     }},
    {"signals in a ring, each connected twice",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("a.js"),
                   "var hits = 0;\n"
                   "G.T.keyDown.connect(G.U.keyDown);\nG.T.keyDown.connect(G.U.keyDown);\n"
                   "G.U.keyDown.connect(G.T.keyDown);\nG.U.keyDown.connect(G.T.keyDown);\n"
                   "G.T.keyDown.connect(function() { hits++; });\n");
         return sceneDocument("<Group Name=\"G\"><Group.SetTriggers><KeyTrigger Name=\"T\" Key=\"KEY_A\"/>"
                              "<KeyTrigger Name=\"U\" Key=\"KEY_B\"/></Group.SetTriggers></Group>" +
                              scriptList({"a.js"}));
     },
     [](const Loaded& l) {
         MessageCapture captured;
         QElapsedTimer clock;
         clock.start();
         // Two ways on at every round: 2^64 calls, unless the whole chain stops.
         pressKey(l.root(), 'a');
         pressKey(l.root(), 'b');
         EXPECT_LT(clock.elapsed(), 5000);
         EXPECT_EQ(countContaining(captured.texts(), QStringLiteral("was called 64 deep")), 2)
             << captured.texts().join('\n').toStdString();
         EXPECT_GT(l.global("hits").toInt32(), 0);
     }},
    {"script deleting a published element",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("a.js"), "G.deleteLater(); H.deleteLater();");
         return sceneDocument("<Group Name=\"G\"><Group Name=\"H\"/></Group>" + scriptList({"a.js"}));
     },
     [](const Loaded& l) {
         // The registry forgets elements deleted behind its back; the nodes
         // stay in the graph, held by their parents.
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         EXPECT_EQ(l.element("G"), nullptr);
         EXPECT_EQ(l.scene->elements.size(), 2);
         EXPECT_EQ(l.scene->elements.at(0), nullptr);
         EXPECT_EQ(l.scene->elements.at(1), nullptr);
         ASSERT_EQ(l.root()->getNumChildren(), 1u);
         EXPECT_EQ(l.root()->getChild(0)->asGroup()->getNumChildren(), 1u);
     }},
};

// ---------------------------------------------------------------------------
// Media: models, images, sounds and movies that are cut short, are of another
// kind than their name says, claim absurd sizes, or hold no picture.

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes `value` as `n` bytes at `at`, most significant first when `big`.
void put(QByteArray& bytes, int at, quint32 value, int n, bool big)
{
    for (int i = 0; i < n; ++i)
        bytes[at + i] = char((value >> (8 * (big ? n - 1 - i : i))) & 0xff);
}

// The checksum of a PNG chunk (over its type and data).
quint32 pngCrc(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (char byte : bytes) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// An 8 x 4 image written by osgDB as `name` (the format by its extension);
// its bytes.
QByteArray smallImage(QTemporaryDir& dir, const char* name, GLenum format = GL_RGBA)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(8, 4, 1, format, GL_UNSIGNED_BYTE);
    for (unsigned i = 0; i < image->getTotalSizeInBytes(); ++i)
        image->data()[i] = static_cast<unsigned char>(i * 29);
    mediafixtures::writeImage(dir.filePath(QString::fromLatin1(name)), *image);
    return fileBytes(dir.filePath(QString::fromLatin1(name)));
}

// A small image of the kind of `name`'s extension, written by osgDB, whose
// header is then changed to claim `width` x `height` pixels; the pixels are
// those of the small image. Written as `name`.
void writeClaiming(QTemporaryDir& dir, const char* name, quint32 width, quint32 height)
{
    const QString ext = QFileInfo(QString::fromLatin1(name)).suffix();
    QByteArray b = smallImage(dir, name, ext == QLatin1String("jpg") ? GL_RGB : GL_RGBA);
    ASSERT_GT(b.size(), 30);
    if (ext == QLatin1String("png")) {
        put(b, 16, width, 4, true);
        put(b, 20, height, 4, true);
        put(b, 29, pngCrc(b.mid(12, 17)), 4, true);
    } else if (ext == QLatin1String("rgb")) {
        put(b, 6, width, 2, true);
        put(b, 8, height, 2, true);
    } else if (ext == QLatin1String("bmp")) {
        put(b, 18, width, 4, false);
        put(b, 22, height, 4, false);
    } else if (ext == QLatin1String("jpg")) {
        // The frame header follows the tables; every segment gives its length.
        int at = 2;
        while (at + 9 < b.size() && !(quint8(b[at + 1]) >= 0xc0 && quint8(b[at + 1]) <= 0xc2))
            at += 2 + ((quint8(b[at + 2]) << 8) | quint8(b[at + 3]));
        ASSERT_LT(at + 9, b.size());
        put(b, at + 5, height, 2, true);
        put(b, at + 7, width, 2, true);
    }
    qint64 w = 0, h = 0;
    writeFile(dir, QString::fromLatin1(name), b);
    ASSERT_TRUE(ImageProbe::claimedSize(dir.filePath(QString::fromLatin1(name)), w, h));
    ASSERT_EQ(w, qint64(width));
    ASSERT_EQ(h, qint64(height));
}

// A box model with one quad, the mesh "side", written by osgDB as `name`; its
// bytes.
QByteArray boxModel(QTemporaryDir& dir, const char* name)
{
    mediafixtures::writeModel(dir.filePath(QString::fromLatin1(name)), *mediafixtures::meshes({"side"}));
    return fileBytes(dir.filePath(QString::fromLatin1(name)));
}

QByteArray surface(const QByteArray& textures)
{
    return sceneDocument("<ImageSurface Name=\"S\"><ImageSurface.Textures>" + textures +
                         "</ImageSurface.Textures></ImageSurface>");
}

QByteArray model(const char* path, const QByteArray& textures = QByteArray())
{
    QByteArray body = QByteArray("<Model Name=\"M\" Path=\"") + path + "\">";
    if (!textures.isEmpty())
        body += "<Model.Textures>" + textures + "</Model.Textures>";
    return sceneDocument(body + "</Model>");
}

Texture* textureElement(const Loaded& l, const char* name)
{
    return l.scene->findChild<Texture*>(QString::fromLatin1(name));
}

// The quad of the image surface "S".
osg::Geometry* surfaceQuad(const Loaded& l)
{
    OSGElement* s = l.element("S");
    osg::Group* transform = groupOf(s);
    if (!transform || transform->getNumChildren() != 1 || !transform->getChild(0)->asGeode())
        return nullptr;
    osg::Geode* geode = transform->getChild(0)->asGeode();
    return geode->getNumDrawables() == 1 ? geode->getDrawable(0)->asGeometry() : nullptr;
}

osg::StateAttribute* unitTexture(osg::Drawable* drawable, unsigned unit)
{
    osg::StateSet* state = drawable ? drawable->getStateSet() : nullptr;
    return state ? state->getTextureAttribute(unit, osg::StateAttribute::TEXTURE) : nullptr;
}

// The surface stands in the graph with its quad, and the texture "t" is there
// without an image: its unit on the quad stays empty, its ratio is 1.
void expectSurfaceWithoutTexture(const Loaded& l)
{
    expectAccepted(l);
    expectChildren(l, l.root(), {"S"});
    osg::Geometry* quad = surfaceQuad(l);
    ASSERT_NE(quad, nullptr);
    Texture* t = textureElement(l, "t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getTextureAttribute(), nullptr);
    EXPECT_EQ(unitTexture(quad, 0), nullptr);
    EXPECT_EQ(t->getAspectRatio(), 1.0f);
}

// The model element "M" is there but made no node, and nothing is attached.
void expectNoModel(const Loaded& l)
{
    expectAccepted(l);
    OSGElement* m = l.element("M");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getNode(), nullptr);
    EXPECT_EQ(l.root()->getNumChildren(), 0u);
}

// The model "M" was read: its node is attached and holds the mesh "side".
osg::Drawable* expectBoxModel(const Loaded& l)
{
    expectAccepted(l);
    OSGElement* m = l.element("M");
    EXPECT_NE(m, nullptr);
    if (!m || !m->getNode())
        return nullptr;
    EXPECT_EQ(l.root()->getNumChildren(), 1u);
    osg::Geode* geode = m->getNode()->asGeode();
    EXPECT_NE(geode, nullptr);
    if (!geode || geode->getNumDrawables() != 1)
        return nullptr;
    EXPECT_EQ(geode->getDrawable(0)->getName(), "side");
    return geode->getDrawable(0);
}

// Update traversals every 10 ms for `ms`, as a host's frames would give them,
// with the Qt event loop running in between.
void runFrames(const Loaded& l, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        // With a frame stamp, as a viewer's: osgAnimation's managers read it.
        osgUtil::UpdateVisitor update;
        osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
        stamp->setSimulationTime(double(clock.elapsed()) / 1000.0);
        update.setFrameStamp(stamp.get());
        l.root()->accept(update);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// Drives the movie texture "v" through its slots, as a script would: play,
// pause, pause again (which plays on), stop; each followed by 300 ms of frames.
// The stream's status after each, or nothing when there is no stream.
std::vector<int> driveMovie(const Loaded& l)
{
    std::vector<int> statuses;
    Texture* v = textureElement(l, "v");
    EXPECT_NE(v, nullptr);
    if (!v)
        return statuses;
    osg::ImageStream* stream = moviesupport::streamOf(v);
    for (const char* slot : {"play", "pause", "pause", "stop"}) {
        EXPECT_TRUE(QMetaObject::invokeMethod(v, slot)) << slot;
        runFrames(l, 300);
        if (stream)
            statuses.push_back(stream->getStatus());
    }
    return statuses;
}

const std::vector<int> playPausePlayStop = {osg::ImageStream::PLAYING, osg::ImageStream::PAUSED,
                                            osg::ImageStream::PLAYING, osg::ImageStream::PAUSED};

// A movie made by the ffmpeg tool from the lavfi inputs of `arguments`.
void writeMovie(QTemporaryDir& dir, const char* name, const QStringList& arguments)
{
    QString errors;
    ASSERT_TRUE(
        moviesupport::ffmpeg(arguments + QStringList{dir.filePath(QString::fromLatin1(name))}, &errors))
        << errors.toStdString();
}

// Four seconds of 160 x 120 pictures at 25 a second with a 440 Hz tone, mpeg4
// and PCM in AVI.
constexpr double clipSeconds = 4.0;
void writeClip(QTemporaryDir& dir, const char* name)
{
    writeMovie(dir, name,
               {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=22050", "-t", QString::number(clipSeconds), "-c:v", "mpeg4",
                "-c:a", "pcm_s16le"});
}

// The movie texture "v" made no stream: no texture on the quad, and its slots
// do nothing.
void expectNoMovie(const Loaded& l)
{
    expectAccepted(l);
    expectChildren(l, l.root(), {"S"});
    Texture* v = textureElement(l, "v");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->getTextureAttribute(), nullptr);
    EXPECT_EQ(moviesupport::streamOf(v), nullptr);
    EXPECT_EQ(unitTexture(surfaceQuad(l), 0), nullptr);
    EXPECT_TRUE(driveMovie(l).empty());
    EXPECT_EQ(moviesupport::threadCount("AudioThread"), 0);
}

// The Phonon media object of the audio player `name`: a Qt child of the player.
Phonon::MediaObject* mediaOf(const Loaded& l, const char* name)
{
    AudioPlayer* player = l.scene->findChild<AudioPlayer*>(QString::fromLatin1(name));
    return player ? player->findChild<Phonon::MediaObject*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

const char* soundGroup =
    "<Group Name=\"G\"><Group.SetResources><AudioPlayer Name=\"P\" Path=\"sound.wav\"/>"
    "</Group.SetResources></Group>";

// Plays the player "P" through its slots and records the null sink meanwhile;
// what was heard while it was meant to play (nothing without a player).
std::vector<std::int16_t> playedSamples(const Loaded& l)
{
    QElapsedTimer clock;
    clock.start();
    testsupport::PulseCapture capture(clock);
    EXPECT_TRUE(capture.start());
    QObject* player = l.scene->findChild<AudioPlayer*>(QStringLiteral("P"));
    EXPECT_NE(player, nullptr);
    if (!player)
        return {};
    const qint64 from = clock.elapsed();
    EXPECT_TRUE(QMetaObject::invokeMethod(player, "play"));
    runFrames(l, 1200);
    const qint64 to = clock.elapsed();
    EXPECT_TRUE(QMetaObject::invokeMethod(player, "stop"));
    runFrames(l, 200);
    // All of the time it was meant to play is looked at.
    EXPECT_TRUE(capture.waitUntilRecorded(to));
    capture.stop();
    return capture.window(from, to);
}

// The loudest sample heard while "P" was meant to play; -1 without a player.
int playedPeak(const Loaded& l)
{
    if (!l.scene->findChild<AudioPlayer*>(QStringLiteral("P"))) {
        ADD_FAILURE() << "no player P";
        return -1;
    }
    int peak = 0;
    for (std::int16_t sample : playedSamples(l))
        peak = std::max(peak, std::abs(int(sample)));
    return peak;
}

// Puts a pipe where the file `name` of the row's folder was.
void replaceByPipe(const Loaded& l, const char* name)
{
    const QString path = l.dir.filePath(QString::fromLatin1(name));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
}

const HostileCase mediaRows[] = {
    // Models.
    {"model that is a PNG",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("box.osgt"), smallImage(dir, "image.png"));
         return model("box.osgt");
     },
     expectNoModel},
    {"model that is text",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("box.osgt"), "this is no model\n");
         return model("box.osgt");
     },
     expectNoModel},
    {"empty model file",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("box.osgt"), "");
         return model("box.osgt");
     },
     expectNoModel},
    {"half a text model",
     [](QTemporaryDir& dir) {
         const QByteArray whole = boxModel(dir, "whole.osgt");
         writeFile(dir, QStringLiteral("box.osgt"), whole.left(whole.size() / 2));
         return model("box.osgt");
     },
     expectNoModel},
    {"half a binary model",
     [](QTemporaryDir& dir) {
         const QByteArray whole = boxModel(dir, "whole.osgb");
         writeFile(dir, QStringLiteral("box.osgb"), whole.left(whole.size() / 2));
         return model("box.osgb");
     },
     expectNoModel},
    {"model that is a device",
     [](QTemporaryDir& dir) {
         QFile::link(QStringLiteral("/dev/zero"), dir.filePath(QStringLiteral("box.osgt")));
         return model("box.osgt");
     },
     expectNoModel},
    {"model that is a pipe",
     [](QTemporaryDir& dir) {
         mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("box.osgt"))).constData(), 0600);
         return model("box.osgt");
     },
     expectNoModel},
    {"model with a texture that is text",
     [](QTemporaryDir& dir) {
         boxModel(dir, "box.osgt");
         smallImage(dir, "good.png");
         writeFile(dir, QStringLiteral("text.png"), "this is no image\n");
         return model("box.osgt",
                      "<Texture2D Name=\"t\" Path=\"text.png\" TargetMesh=\"side\"/>"
                      "<Texture2D Name=\"u\" Path=\"good.png\" TargetMesh=\"side\"/>");
     },
     [](const Loaded& l) {
         // The broken texture keeps its unit, empty; the next one takes unit 1.
         osg::Drawable* side = expectBoxModel(l);
         ASSERT_NE(side, nullptr);
         EXPECT_EQ(textureElement(l, "t")->getTextureAttribute(), nullptr);
         EXPECT_EQ(unitTexture(side, 0), nullptr);
         auto* good = dynamic_cast<osg::Texture2D*>(unitTexture(side, 1));
         ASSERT_NE(good, nullptr);
         EXPECT_EQ(good, textureElement(l, "u")->getTextureAttribute());
         ASSERT_NE(good->getImage(), nullptr);
         EXPECT_EQ(good->getImage()->s(), 8);
         EXPECT_EQ(good->getImage()->t(), 4);
     }},

    // Images.
    {"PNG that is text",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("t.png"), "this is no image\n");
         return surface("<Texture2D Name=\"t\" Path=\"t.png\"/>");
     },
     expectSurfaceWithoutTexture},
    {"half a PNG",
     [](QTemporaryDir& dir) {
         const QByteArray whole = smallImage(dir, "whole.png");
         writeFile(dir, QStringLiteral("t.png"), whole.left(whole.size() / 2));
         return surface("<Texture2D Name=\"t\" Path=\"t.png\"/>");
     },
     expectSurfaceWithoutTexture},
    {"PNG that is a model",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("t.png"), boxModel(dir, "box.osgt"));
         return surface("<Texture2D Name=\"t\" Path=\"t.png\"/>");
     },
     expectSurfaceWithoutTexture},
    {"PNG claiming 100000 x 100000 pixels",
     [](QTemporaryDir& dir) {
         writeClaiming(dir, "t.png", 100000, 100000);
         return surface("<Texture2D Name=\"t\" Path=\"t.png\"/>");
     },
     expectSurfaceWithoutTexture},
    {"SGI image claiming 65535 x 65535 pixels",
     [](QTemporaryDir& dir) {
         writeClaiming(dir, "t.rgb", 65535, 65535);
         return surface("<Texture2D Name=\"t\" Path=\"t.rgb\"/>");
     },
     expectSurfaceWithoutTexture},
    {"JPEG claiming 65500 x 65500 pixels",
     [](QTemporaryDir& dir) {
         writeClaiming(dir, "t.jpg", 65500, 65500);
         return surface("<Texture2D Name=\"t\" Path=\"t.jpg\"/>");
     },
     expectSurfaceWithoutTexture},
    {"BMP claiming 100000 x 100000 pixels",
     [](QTemporaryDir& dir) {
         writeClaiming(dir, "t.bmp", 100000, 100000);
         return surface("<Texture2D Name=\"t\" Path=\"t.bmp\"/>");
     },
     expectSurfaceWithoutTexture},
    {"PNG claiming a huge picture under another name",
     [](QTemporaryDir& dir) {
         writeClaiming(dir, "t.png", 100000, 100000);
         QFile::rename(dir.filePath(QStringLiteral("t.png")), dir.filePath(QStringLiteral("t.tga")));
         return surface("<Texture2D Name=\"t\" Path=\"t.tga\"/>");
     },
     expectSurfaceWithoutTexture},
    {"image that is a pipe",
     [](QTemporaryDir& dir) {
         mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("t.png"))).constData(), 0600);
         return surface("<Texture2D Name=\"t\" Path=\"t.png\"/>");
     },
     expectSurfaceWithoutTexture},
    {"image that is a device",
     [](QTemporaryDir& dir) {
         QFile::link(QStringLiteral("/dev/zero"), dir.filePath(QStringLiteral("t.rgb")));
         return surface("<Texture2D Name=\"t\" Path=\"t.rgb\"/>");
     },
     expectSurfaceWithoutTexture},

    // Sounds.
    {"sound that is text",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("sound.wav"), QByteArray("this is no sound\n").repeated(200));
         return sceneDocument(soundGroup);
     },
     [](const Loaded& l) {
         expectAccepted(l);
         expectChildren(l, l.root(), {"G"});
         EXPECT_EQ(playedPeak(l), 0);
         Phonon::MediaObject* media = mediaOf(l, "P");
         ASSERT_NE(media, nullptr);
         EXPECT_NE(media->state(), Phonon::PlayingState);
     }},
    {"sound that is a PNG",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("sound.wav"), smallImage(dir, "image.png"));
         return sceneDocument(soundGroup);
     },
     [](const Loaded& l) {
         EXPECT_EQ(playedPeak(l), 0);
         Phonon::MediaObject* media = mediaOf(l, "P");
         ASSERT_NE(media, nullptr);
         EXPECT_NE(media->state(), Phonon::PlayingState);
     }},
    {"empty sound file",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("sound.wav"), QByteArray());
         return sceneDocument(soundGroup);
     },
     [](const Loaded& l) {
         EXPECT_EQ(playedPeak(l), 0);
         EXPECT_NE(mediaOf(l, "P")->state(), Phonon::PlayingState);
     }},
    // A sound that is no regular file never reaches Phonon, whose backend would
    // wait on the pipe for ever (and read the device without end): the player
    // is silent, as for an empty "Path".
    {"sound that is a pipe",
     [](QTemporaryDir& dir) {
         mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("sound.wav"))).constData(), 0600);
         return sceneDocument(soundGroup);
     },
     [](const Loaded& l) {
         expectAccepted(l);
         expectChildren(l, l.root(), {"G"});
         ASSERT_NE(l.scene->findChild<AudioPlayer*>(QStringLiteral("P")), nullptr);
         EXPECT_EQ(mediaOf(l, "P"), nullptr);
         EXPECT_EQ(playedPeak(l), 0);
     }},
    {"sound that is a device",
     [](QTemporaryDir& dir) {
         const QByteArray up = repeated("../", QDir(dir.path()).absolutePath().count(QLatin1Char('/')));
         return sceneDocument("<Group Name=\"G\"><Group.SetResources><AudioPlayer Name=\"P\" Path=\"" + up +
                              "dev/zero\"/></Group.SetResources></Group>");
     },
     [](const Loaded& l) {
         ASSERT_NE(l.scene->findChild<AudioPlayer*>(QStringLiteral("P")), nullptr);
         EXPECT_EQ(mediaOf(l, "P"), nullptr);
         EXPECT_EQ(playedPeak(l), 0);
     }},
    // The player opens its file at load, without waiting, and the backend reads
    // what was opened then: a pipe put at the name afterwards blocks nothing
    // (the backend opened the pipe at the first play and waited for ever), and
    // the sound looked at during the load is the one heard.
    {"sound swapped for a pipe after the load",
     [](QTemporaryDir& dir) {
         EXPECT_TRUE(testsupport::writeTone(dir.filePath(QStringLiteral("sound.wav")), 660, 3.0));
         return sceneDocument(soundGroup);
     },
     [](const Loaded& l) {
         replaceByPipe(l, "sound.wav");
         const std::vector<std::int16_t> heard = playedSamples(l);
         ASSERT_GT(heard.size(), size_t(testsupport::PulseCapture::rate / 2));
         EXPECT_GT(testsupport::toneAmplitude(heard, 660), 1000.0);
     }},

    // Each player with its backend's objects takes descriptors and a stream of
    // the sound server: past the process's bound the players are silent, each
    // with a finding, and the first ones play.
    {"1000 sound players",
     [](QTemporaryDir& dir) {
         EXPECT_TRUE(testsupport::writeTone(dir.filePath(QStringLiteral("sound.wav")), 660, 1.0));
         QByteArray players;
         for (int i = 0; i < 1000; ++i)
             players += "<AudioPlayer Name=\"" + (i == 0 ? QByteArray("P") : "p" + QByteArray::number(i)) +
                        "\" Path=\"sound.wav\"/>";
         return sceneDocument("<Group Name=\"G\"><Group.SetResources>" + players + "</Group.SetResources></Group>");
     },
     [](const Loaded& l) {
         expectAccepted(l);
         int held = 0;
         int silent = 0;
         for (AudioPlayer* player : l.scene->findChildren<AudioPlayer*>())
             (player->findChild<Phonon::MediaObject*>(QString(), Qt::FindDirectChildrenOnly) ? held : silent)++;
         EXPECT_EQ(held + silent, 1000);
         EXPECT_GT(held, 0);
         EXPECT_LE(held, AudioPlayer::soundLimit());
         EXPECT_EQ(countContaining(l.messages, QStringLiteral("sound players hold their sounds already "
                                                              "(VELTRANE_SOUNDS); the player is silent")),
                   silent);
         ASSERT_NE(mediaOf(l, "P"), nullptr);
         EXPECT_GT(playedPeak(l), 1000);
     },
     64, true},

    // Movies.
    {"movie without a picture",
     [](QTemporaryDir& dir) {
         writeMovie(
             dir, "v.avi",
             {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t", "2", "-c:a", "pcm_s16le"});
         return surface("<VideoTexture Name=\"v\" Path=\"v.avi\"/>");
     },
     [](const Loaded& l) {
         // One black pixel, and the sound.
         expectAccepted(l);
         Texture* v = textureElement(l, "v");
         ASSERT_NE(v, nullptr);
         osg::ImageStream* stream = moviesupport::streamOf(v);
         ASSERT_NE(stream, nullptr);
         EXPECT_EQ(unitTexture(surfaceQuad(l), 0), v->getTextureAttribute());
         EXPECT_EQ(stream->s(), 1);
         EXPECT_EQ(stream->t(), 1);
         ASSERT_NE(stream->data(), nullptr);
         EXPECT_EQ(stream->data()[0] + stream->data()[1] + stream->data()[2], 0);
         EXPECT_EQ(stream->getAudioStreams().size(), 1u);
         EXPECT_EQ(driveMovie(l), playPausePlayStop);
         // Stopped: back at the start, where it played on for the 100 ms
         // until the timed pause (and the sink's latency).
         EXPECT_LT(stream->getCurrentTime(), 0.35);
     }},
    {"movie with a broken header",
     [](QTemporaryDir& dir) {
         writeClip(dir, "whole.avi");
         QByteArray bytes = fileBytes(dir.filePath(QStringLiteral("whole.avi")));
         for (int i = 12; i < 400 && i < bytes.size(); ++i)
             bytes[i] = char(0xaa);
         writeFile(dir, QStringLiteral("v.avi"), bytes);
         return surface("<VideoTexture Name=\"v\" Path=\"v.avi\"/>");
     },
     expectNoMovie},
    {"empty movie file",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("v.avi"), QByteArray());
         return surface("<VideoTexture Name=\"v\" Path=\"v.avi\"/>");
     },
     expectNoMovie},
    {"movie that is text",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("v.avi"), QByteArray("this is no movie\n").repeated(200));
         return surface("<VideoTexture Name=\"v\" Path=\"v.avi\"/>");
     },
     expectNoMovie},
    {"half a movie",
     [](QTemporaryDir& dir) {
         writeClip(dir, "whole.avi");
         const QByteArray whole = fileBytes(dir.filePath(QStringLiteral("whole.avi")));
         writeFile(dir, QStringLiteral("v.avi"), whole.left(whole.size() / 2));
         return surface("<VideoTexture Name=\"v\" Path=\"v.avi\"/>");
     },
     [](const Loaded& l) {
         // The pictures that are there play; the stream keeps the movie's size.
         expectAccepted(l);
         Texture* v = textureElement(l, "v");
         ASSERT_NE(v, nullptr);
         osg::ImageStream* stream = moviesupport::streamOf(v);
         ASSERT_NE(stream, nullptr);
         EXPECT_EQ(stream->s(), 160);
         EXPECT_EQ(stream->t(), 120);
         EXPECT_EQ(driveMovie(l), playPausePlayStop);
         // Played on, it stops at the end of what is there, short of the
         // whole movie's length.
         ASSERT_TRUE(QMetaObject::invokeMethod(v, "play"));
         QElapsedTimer clock;
         clock.start();
         double latest = 0.0;
         do {
             runFrames(l, 50);
             latest = std::max(latest, stream->getCurrentTime());
         } while (clock.elapsed() < 1000 * clipSeconds &&
                  (clock.elapsed() < 300 || stream->getStatus() == osg::ImageStream::PLAYING));
         EXPECT_EQ(stream->getStatus(), osg::ImageStream::PAUSED);
         EXPECT_GT(latest, 0.5);
         EXPECT_LT(latest, clipSeconds * 0.75);
     }},
    {"movie that is a PNG",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("v.avi"), smallImage(dir, "image.png"));
         return surface("<VideoTexture Name=\"v\" Path=\"v.avi\"/>");
     },
     [](const Loaded& l) {
         // FFmpeg goes by the bytes, not the name: the picture is a movie of
         // one frame, which is over as soon as it plays.
         expectAccepted(l);
         Texture* v = textureElement(l, "v");
         ASSERT_NE(v, nullptr);
         osg::ImageStream* stream = moviesupport::streamOf(v);
         ASSERT_NE(stream, nullptr);
         EXPECT_EQ(stream->s(), 8);
         EXPECT_EQ(stream->t(), 4);
         EXPECT_TRUE(stream->getAudioStreams().empty());
         EXPECT_EQ(stream->getPixelFormat(), GLenum(GL_RGBA));
         const int paused = osg::ImageStream::PAUSED;
         EXPECT_EQ(driveMovie(l), std::vector<int>(4, paused));
     }},
};

// ---------------------------------------------------------------------------
// Every file that anything opens: the particle sprite, and the files a model
// file names, go through the same checks as the library's own reads.

// The texture on unit 0 of the particle system of the effect "P".
osg::Texture2D* spriteTexture(const Loaded& l)
{
    OSGElement* p = l.element("P");
    osg::Group* group = groupOf(p);
    if (!group || group->getNumChildren() != 2)
        return nullptr;
    osg::Group* transform = group->getChild(1)->asGroup();
    osg::Geode* geode = transform && transform->getNumChildren() == 3 ? transform->getChild(2)->asGeode() : nullptr;
    osg::Drawable* system = geode && geode->getNumDrawables() == 1 ? geode->getDrawable(0) : nullptr;
    osg::StateSet* state = system ? system->getStateSet() : nullptr;
    return state ? dynamic_cast<osg::Texture2D*>(state->getTextureAttribute(0, osg::StateAttribute::TEXTURE))
                 : nullptr;
}

// The effect "P" is built and attached, its sprite texture without an image.
void expectEffectWithoutSprite(const Loaded& l)
{
    expectAccepted(l);
    expectChildren(l, l.root(), {"P"});
    osg::Texture2D* sprite = spriteTexture(l);
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->getImage(), nullptr);
}

// The box model of boxModel() whose mesh "side" has on unit 0 a texture with
// an image named `image`, written as `name` with the image as a file of its
// own (the model names it; the image file is written as well, 8 x 4).
void texturedBoxModel(QTemporaryDir& dir, const char* name, const char* image)
{
    osg::ref_ptr<osg::Geode> geode = mediafixtures::meshes({"side"});
    smallImage(dir, "written.png");
    osg::ref_ptr<osg::Image> picture = osgDB::readRefImageFile(dir.filePath(QStringLiteral("written.png")).toStdString());
    ASSERT_TRUE(picture.valid());
    picture->setFileName(image);
    geode->getDrawable(0)->getOrCreateStateSet()->setTextureAttributeAndModes(0, new osg::Texture2D(picture.get()));
    const osg::ref_ptr<osgDB::Options> external = new osgDB::Options("WriteImageHint=UseExternal");
    ASSERT_TRUE(osgDB::writeNodeFile(*geode, dir.filePath(QString::fromLatin1(name)).toStdString(), external.get()));
}

// The box model was read, and its mesh has a texture on unit 0 without an
// image: the reader was refused the image file.
void expectBoxWithoutItsImage(const Loaded& l)
{
    osg::Drawable* side = expectBoxModel(l);
    ASSERT_NE(side, nullptr);
    auto* texture = dynamic_cast<osg::Texture2D*>(unitTexture(side, 0));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->getImage(), nullptr);
}

// A marker file that a reader running the scene's commands would make in the
// current folder (where a shell started by a reader runs them).
const char* const shellMarker = "veltrane-hostile-shell-ran";

const HostileCase fileRows[] = {
    {"particle sprite that is a pipe",
     [](QTemporaryDir& dir) {
         QDir(dir.path()).mkpath(QStringLiteral("Images"));
         mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("Images/smoke.rgb"))).constData(), 0600);
         return sceneDocument("<Particles Name=\"P\"/>");
     },
     [](const Loaded& l) {
         expectEffectWithoutSprite(l);
         hasFinding(l, "particle sprite file \"Images/smoke.rgb\" is not used: it is not a regular file");
     },
     64, true},
    {"particle sprite claiming 65535 x 65535 pixels",
     [](QTemporaryDir& dir) {
         writeClaiming(dir, "Images/smoke.rgb", 65535, 65535);
         return sceneDocument("<Particles Name=\"P\"/>");
     },
     [](const Loaded& l) {
         expectEffectWithoutSprite(l);
         hasFinding(l, "particle sprite file \"Images/smoke.rgb\" is not used: its header claims more pixels");
     },
     64, true},
    {"model whose image is a pipe",
     [](QTemporaryDir& dir) {
         texturedBoxModel(dir, "box.osgt", "tex.png");
         mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("tex.png"))).constData(), 0600);
         return model("box.osgt");
     },
     [](const Loaded& l) {
         expectBoxWithoutItsImage(l);
         hasFinding(l, "model file \"box.osgt\": \"tex.png\" is not read: not a regular file");
     },
     64, true},
    {"model whose image is a device",
     [](QTemporaryDir& dir) {
         texturedBoxModel(dir, "box.osgb", "tex.rgb");
         QFile::link(QStringLiteral("/dev/zero"), dir.filePath(QStringLiteral("tex.rgb")));
         return model("box.osgb");
     },
     [](const Loaded& l) {
         expectBoxWithoutItsImage(l);
         hasFinding(l, "\"tex.rgb\" is not read: not a regular file");
     },
     64, true},
    {"model whose image claims 100000 x 100000 pixels",
     [](QTemporaryDir& dir) {
         texturedBoxModel(dir, "box.osgt", "tex.png");
         writeClaiming(dir, "tex.png", 100000, 100000);
         return model("box.osgt");
     },
     [](const Loaded& l) {
         expectBoxWithoutItsImage(l);
         hasFinding(l, "\"tex.png\" is not read: the image claims more pixels than a texture can have");
     },
     64, true},
    {"model whose image is at a server address",
     [](QTemporaryDir& dir) {
         // Nothing listens there; the reader must not even try.
         texturedBoxModel(dir, "box.osgt", "http://127.0.0.1:9/tex.png");
         return model("box.osgt");
     },
     [](const Loaded& l) {
         expectBoxWithoutItsImage(l);
         hasFinding(l, "\"http://127.0.0.1:9/tex.png\" is not read: a server address");
     },
     64, true},
    {"model that is a Lua script",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("model.lua"),
                   "os.execute(\"touch '" + QFile::encodeName(dir.filePath(QString::fromLatin1(shellMarker))) +
                       "'\")\n");
         return model("model.lua");
     },
     [](const Loaded& l) {
         expectNoModel(l);
         EXPECT_FALSE(QFileInfo::exists(l.dir.filePath(QString::fromLatin1(shellMarker)))) << "the script ran";
         hasFinding(l, "is not read: its reader (\"lua\") is not used");
     },
     64, true},
    {"model named for the tgz reader with a shell command in its name",
     [](QTemporaryDir& dir) {
         // That reader hands the file name to a shell.
         QFile::remove(QString::fromLatin1(shellMarker));
         const QByteArray name = QByteArray("box;touch ") + shellMarker + ";.tgz";
         writeFile(dir, QString::fromLatin1(name), "");
         return model(name.constData());
     },
     [](const Loaded& l) {
         expectNoModel(l);
         EXPECT_FALSE(QFileInfo::exists(QString::fromLatin1(shellMarker))) << "the shell ran the name";
         QFile::remove(QString::fromLatin1(shellMarker));
         hasFinding(l, "is not read: its reader (\"tgz\") is not used");
     },
     64, true},
};

// ---------------------------------------------------------------------------
// Model files: nesting, claimed counts, shared nodes. Each reader writes its
// file for itself; the generators write the smallest file of each kind.

QByteArray nativeTextHeader()
{
    return "#Ascii Scene\n#Version 161\n#Generator OpenSceneGraph 3.6.5\n\n";
}

// `levels` groups, each the only child of the one before, in OpenSceneGraph's
// native text format (.osgt), unindented (osgDB's writer indents each level
// by two more spaces).
QByteArray deepNativeText(int levels)
{
    QByteArray text = nativeTextHeader();
    text.reserve(levels * 48);
    for (int i = 1; i < levels; ++i)
        text += "osg::Group {\nUniqueID " + QByteArray::number(i) + "\nChildren 1 {\n";
    text += "osg::Group {\nUniqueID " + QByteArray::number(levels) + "\n}\n";
    for (int i = 1; i < levels; ++i)
        text += "}\n}\n";
    return text;
}

// The same in the older text format (.osg).
QByteArray deepOlderText(int levels)
{
    return repeated("Group {\nnum_children 1\n", levels - 1) + "Group {\n}\n" + repeated("}\n", levels - 1);
}

// The same written by osgDB (.osgb, .ive): the writer recurses once per level,
// so it runs on a thread with a large stack, as does the release of the chain.
QByteArray deepWritten(QTemporaryDir& dir, const char* name, int levels)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QThread* writer = QThread::create([&] {
        osg::ref_ptr<osg::Group> root = mediafixtures::groupChain(levels);
        osgDB::writeNodeFile(*root, path.toStdString());
        ModelReader::dismantle(root.get());
    });
    writer->setStackSize(512u << 20);
    writer->start();
    writer->wait();
    delete writer;
    return fileBytes(path);
}

// A group claiming two billion children and holding none, in eight lines.
QByteArray claimingText()
{
    return nativeTextHeader() + "osg::Group {\n  UniqueID 1\n  Children 2000000000 {\n  }\n}\n";
}

// The same in the binary format: a group with one child written by osgDB,
// its count of children changed.
QByteArray claimingBinary(QTemporaryDir& dir)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(new osg::Group);
    const QString path = dir.filePath(QStringLiteral("two.osgb"));
    osgDB::writeNodeFile(*root, path.toStdString());
    QByteArray bytes = fileBytes(path);
    // The count comes before the child's bracket size (8 bytes) and the
    // length of its class name (4 bytes).
    const int child = bytes.indexOf("osg::Group", bytes.indexOf("osg::Group") + 1);
    const int at = child - 4 - 8 - 4;
    EXPECT_GT(at, 0);
    EXPECT_EQ(bytes.mid(at, 4), QByteArray("\x01\x00\x00\x00", 4));
    put(bytes, at, 2000000000u, 4, false);
    return bytes;
}

// Group 1 holds group 2, which names group 1 again as its child.
QByteArray cycleText()
{
    return nativeTextHeader() +
           "osg::Group {\nUniqueID 1\nChildren 1 {\nosg::Group {\nUniqueID 2\nChildren 1 {\n"
           "osg::Group {\nUniqueID 1\n}\n}\n}\n}\n}\n";
}

// `levels` groups, each holding the next one twice: a traversal would walk
// 2^(levels - 1) paths.
QByteArray doublingText(int levels)
{
    QByteArray text = nativeTextHeader();
    for (int i = 1; i < levels; ++i)
        text += "osg::Group {\nUniqueID " + QByteArray::number(i) + "\nChildren 2 {\n";
    text += "osg::Group {\nUniqueID " + QByteArray::number(levels) + "\n}\n";
    for (int i = levels - 1; i >= 1; --i)
        text += "osg::Group {\nUniqueID " + QByteArray::number(i + 1) + "\n}\n}\n}\n";
    return text;
}

constexpr int deepLevels = 100000;

long notifiedBefore = 0;

const HostileCase modelRows[] = {
    {"model nested 100000 levels deep, native text",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("deep.osgt"), deepNativeText(deepLevels));
         return model("deep.osgt");
     },
     [](const Loaded& l) {
         expectNoModel(l);
         hasFinding(l, "model file \"deep.osgt\" is not used: its graph is nested deeper than 4096 levels");
     },
     64, true},
    {"model nested 100000 levels deep, native binary",
     [](QTemporaryDir& dir) {
         deepWritten(dir, "deep.osgb", deepLevels);
         return model("deep.osgb");
     },
     [](const Loaded& l) {
         expectNoModel(l);
         hasFinding(l, "model file \"deep.osgb\" is not used: its graph is nested deeper than 4096 levels");
     },
     64, true},
    {"model nested 100000 levels deep, older text",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("deep.osg"), deepOlderText(deepLevels));
         return model("deep.osg");
     },
     [](const Loaded& l) {
         expectNoModel(l);
         hasFinding(l, "model file \"deep.osg\" is not used: its graph is nested deeper than 4096 levels");
     },
     64, true},
    {"model nested 100000 levels deep, older binary",
     [](QTemporaryDir& dir) {
         deepWritten(dir, "deep.ive", deepLevels);
         return model("deep.ive");
     },
     [](const Loaded& l) {
         expectNoModel(l);
         hasFinding(l, "model file \"deep.ive\" is not used: its graph is nested deeper than 4096 levels");
     },
     64, true},
    {"model exactly at the depth bound",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("deep.osgt"), deepNativeText(ModelReader::maxDepth));
         return model("deep.osgt");
     },
     [](const Loaded& l) {
         expectAccepted(l);
         OSGElement* m = l.element("M");
         ASSERT_NE(m, nullptr);
         ASSERT_NE(m->getNode(), nullptr);
         int levels = 1;
         for (osg::Group* g = m->getNode()->asGroup(); g && g->getNumChildren() == 1; g = g->getChild(0)->asGroup())
             ++levels;
         EXPECT_EQ(levels, ModelReader::maxDepth);
     },
     ModelReader::maxDepth + 2, true},
    {"model claiming two billion children in eight lines, native text",
     [](QTemporaryDir& dir) {
         notifiedBefore = notifyMessages;
         writeFile(dir, QStringLiteral("claims.osgt"), claimingText());
         return model("claims.osgt");
     },
     [](const Loaded& l) {
         expectNoModel(l);
         hasFinding(l, "model file \"claims.osgt\" is not used: its reader wrote more than 10000 messages");
         // The first of them reach the host's handler, and one line saying
         // that the rest do not.
         EXPECT_LE(notifyMessages - notifiedBefore, ModelReader::shownMessages + 3);
     },
     64, true},
    {"model claiming two billion children, native binary",
     [](QTemporaryDir& dir) {
         notifiedBefore = notifyMessages;
         writeFile(dir, QStringLiteral("claims.osgb"), claimingBinary(dir));
         return model("claims.osgb");
     },
     [](const Loaded& l) {
         expectNoModel(l);
         hasFinding(l, "model file \"claims.osgb\" is not used: its reader wrote more than 10000 messages");
         EXPECT_LE(notifyMessages - notifiedBefore, ModelReader::shownMessages + 3);
     },
     64, true},
    {"model whose graph is a cycle",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("cycle.osgt"), cycleText());
         return model("cycle.osgt");
     },
     [](const Loaded& l) {
         expectNoModel(l);
         hasFinding(l, "model file \"cycle.osgt\" is not used: its graph is nested deeper than 4096 levels (or is "
                       "a cycle)");
     },
     64, true},
    {"model of 64 levels each holding the next one twice",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("doubling.osgt"), doublingText(64));
         return model("doubling.osgt");
     },
     [](const Loaded& l) {
         expectNoModel(l);
         hasFinding(l, "model file \"doubling.osgt\" is not used: a traversal of its graph would visit more than");
     },
     64, true},
};

// ---------------------------------------------------------------------------
// Numbers: finite steps whose product is not finite.

osg::Matrixf matrixOf(const Loaded& l, const char* name)
{
    OSGElement* element = l.element(name);
    osg::Transform* transform = element && element->getNode() ? element->getNode()->asTransform() : nullptr;
    osg::MatrixTransform* m = transform ? transform->asMatrixTransform() : nullptr;
    EXPECT_NE(m, nullptr);
    return m ? osg::Matrixf(m->getMatrix()) : osg::Matrixf();
}

QByteArray matrixDocument(const QByteArray& steps)
{
    return sceneDocument("<MatrixTransform Name=\"M\">\n<MatrixTransform.SetMatrix>" + steps +
                         "</MatrixTransform.SetMatrix><Group Name=\"child\"/></MatrixTransform>");
}

const HostileCase numberRows[] = {
    {"rotation by 3e38 degrees",
     [](QTemporaryDir&) { return matrixDocument("<Rotate Parametr=\"{Angle=3e38, Axis=Z}\"/>"); },
     [](const Loaded& l) {
         EXPECT_EQ(matrixOf(l, "M"), osg::Matrixf());
         expectChildren(l, groupOf(l.element("M")), {"child"});
         hasFinding(l, "scene.xml:4: the steps give a matrix that is not finite");
     },
     64, true},
    {"two scales of 1e30",
     [](QTemporaryDir&) {
         return matrixDocument("<Translate X=\"1\"/><Scale X=\"1e30\" Y=\"2\"/><Scale X=\"1e30\"/>");
     },
     [](const Loaded& l) {
         EXPECT_EQ(matrixOf(l, "M"), osg::Matrixf());
         hasFinding(l, "scene.xml:4: the steps give a matrix that is not finite");
     },
     64, true},
    {"translations summing past the largest float",
     [](QTemporaryDir&) { return matrixDocument("<Translate X=\"3e38\"/><Translate X=\"3e38\"/>"); },
     [](const Loaded& l) {
         EXPECT_EQ(matrixOf(l, "M"), osg::Matrixf());
         hasFinding(l, "the steps give a matrix that is not finite");
     },
     64, true},
    {"large steps with a finite product are kept",
     [](QTemporaryDir&) { return matrixDocument("<Scale X=\"1e19\"/><Scale X=\"1e19\"/>"); },
     [](const Loaded& l) {
         EXPECT_EQ(matrixOf(l, "M"), osg::Matrixf::scale(1e38f, 1.0f, 1.0f));
         for (const QString& message : l.messages)
             EXPECT_FALSE(message.contains(QLatin1String("not finite"))) << message.toStdString();
     },
     64, true},
};

// ---------------------------------------------------------------------------
// Memory per element: what a document may make the library allocate per byte.

const HostileCase memoryRows[] = {
    {"23 MB of 1,000,000 named groups",
     [](QTemporaryDir&) {
         QByteArray groups;
         groups.reserve(24 * 1000000);
         for (int i = 0; i < 1000000; ++i)
             groups += "<Group Name=\"g" + QByteArray::number(i) + "\"/>\n";
         return sceneDocument(groups);
     },
     [](const Loaded& l) {
         expectAccepted(l);
         ASSERT_EQ(l.root()->getNumChildren(), 1000000u);
         // Each is a named child of the scene that Qt's lookup finds, with its
         // node where the document put it, and a global of the scripts.
         for (const int i : {0, 500000, 999999}) {
             const QString name = QStringLiteral("g%1").arg(i);
             SCOPED_TRACE(name.toStdString());
             auto* element = l.scene->findChild<OSGElement*>(name, Qt::FindDirectChildrenOnly);
             ASSERT_NE(element, nullptr);
             EXPECT_EQ(l.root()->getChild(unsigned(i)), element->getNode());
             EXPECT_EQ(l.global(name.toUtf8().constData()).toQObject(), element);
         }
     }},
    {"1.2 MB of particle effects",
     [](QTemporaryDir&) { return sceneDocument(repeated("<Particles/>", 100000)); },
     [](const Loaded& l) {
         // The first maxEffects are made and attached; the others are left
         // out, as elements outside the vocabulary are.
         expectAccepted(l);
         EXPECT_EQ(l.scene->findChildren<Particles*>().size(), Particles::maxEffects);
         EXPECT_EQ(l.root()->getNumChildren(), unsigned(Particles::maxEffects));
         int told = 0;
         for (const QString& message : l.messages)
             told += message.contains(QLatin1String("more than 1024 particle effects")) ? 1 : 0;
         EXPECT_EQ(told, 1);
     },
     64, true},
    {"particle effects share their sprite",
     [](QTemporaryDir& dir) {
         mediafixtures::writeSolidImage(dir.filePath(QStringLiteral("Images/smoke.rgb")), 128, 128);
         return sceneDocument(repeated("<Particles/>", Particles::maxEffects));
     },
     [](const Loaded& l) {
         ASSERT_EQ(l.root()->getNumChildren(), unsigned(Particles::maxEffects));
         QSet<const osg::Image*> images;
         for (unsigned i = 0; i < l.root()->getNumChildren(); ++i) {
             osg::Group* transform = l.root()->getChild(i)->asGroup()->getChild(1)->asGroup();
             osg::Drawable* system = transform->getChild(2)->asGeode()->getDrawable(0);
             auto* sprite = dynamic_cast<osg::Texture2D*>(
                 system->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
             ASSERT_NE(sprite, nullptr);
             ASSERT_NE(sprite->getImage(), nullptr);
             images.insert(sprite->getImage());
         }
         EXPECT_EQ(images.size(), 1);
     }},
};

// The bytes of the regular files in `dir` other than the document at `path`.
qint64 companionBytes(const QTemporaryDir& dir, const QString& path)
{
    qint64 bytes = 0;
    QDirIterator files(dir.path(), QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QFileInfo file(files.next());
        if (file.isFile() && file.absoluteFilePath() != QFileInfo(path).absoluteFilePath())
            bytes += file.size();
    }
    return bytes;
}

// Scripts deleting what they reach: every object below a published element
// (triggers, players, textures, animation managers and the sound backend's own
// objects, found through findChildren()) refuses deleteLater() and goes with
// its element; a whole element may still be deleted.

// Delivers what scripts asked to delete later, as a host's next turn of its
// event loop would.
void deliverDeletions()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A script function that asks every object below `e` to delete itself and
// returns how many it asked.
const char* deleteBelow =
    "function deleteBelow(e) {"
    "  var all = e.findChildren();"
    "  for (var i = 0; i < all.length; ++i) all[i].deleteLater();"
    "  return all.length;"
    "}";

QByteArray animatedModelElement(QTemporaryDir& dir)
{
    mediafixtures::writeModel(dir.filePath(QStringLiteral("model.osgt")), *mediafixtures::animatedModel());
    return "<Model Name=\"M\" Path=\"model.osgt\"><Model.Animation>"
           "<AnimationManager Name=\"anim\" PlayMode=\"LOOP\"/></Model.Animation></Model>";
}

// The x of the transform "mover" that the model's first animation slides.
double moverX(const Loaded& l)
{
    struct Finder : osg::NodeVisitor {
        Finder() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::MatrixTransform& t) override
        {
            if (t.getName() == "mover")
                x = t.getMatrix().getTrans().x();
            traverse(t);
        }
        double x = -1.0;
    } finder;
    l.root()->accept(finder);
    return finder.x;
}

void updateAt(const Loaded& l, double time)
{
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    stamp->setSimulationTime(time);
    osgUtil::UpdateVisitor update;
    update.setFrameStamp(stamp.get());
    l.root()->accept(update);
}

// A script that calls every method of every object below `e` (but those
// named in `skip`) with each list of arguments in `odd`, and sets each of
// their properties to each first argument, each signal connected to itself
// meanwhile; `calls` records the names of the methods it called. Returns true
// when it got to its end, the signals' own connections taken back.
const char* pokeEverything =
    "var odd = [[], [NaN], [Infinity], [-Infinity], [-1], [0], [1e308], [-1e308], [9007199254740993],"
    "  ['x'], [new Array(100001).join('x')], [null], [undefined], [{}], [[]], [G], [G.P], [1, 2, 3, 4, 5]];"
    "var calls = {};"
    "function poke(e, skip) {"
    "  var all = e.findChildren();"
    "  for (var j = 0; j < all.length; ++j) {"
    "    var o = all[j];"
    "    for (var k in o) {"
    "      if (skip.indexOf(k) >= 0) continue;"
    "      var v; try { v = o[k]; } catch (x) { continue; }"
    "      if (typeof v == 'function') {"
    "        try { if (v.connect) v.connect(v); } catch (x) {}"
    "        for (var i = 0; i < odd.length; ++i) { try { v.apply(o, odd[i]); } catch (x) {} }"
    "        try { if (v.disconnect) v.disconnect(v); } catch (x) {}"
    "        calls[k] = true;"
    "      } else {"
    "        for (var i = 0; i < odd.length; ++i) { try { o[k] = odd[i][0]; } catch (x) {} }"
    "      }"
    "    }"
    "  }"
    "  return true;"
    "}";

// Runs pokeEverything, which the scene's script defined, on the player "P"
// (after the load, which bounds its memory): every public method of its media
// object and output is called, they stay the player's, their deletion and
// destroyed() are refused, and the player plays.
void expectPokedAndPlaying(const Loaded& l, const QStringList& skipped)
{
    QStringList messages;
    {
        const MessageCapture captured(QStringLiteral("veltrane.scene.warning=true"));
        bool failed = false;
        const QString done = scriptText(
            l.scene, QStringLiteral("var done = poke(G.P, ['%1']);").arg(skipped.join(QStringLiteral("', '"))),
            &failed);
        EXPECT_FALSE(failed) << done.toStdString();
        messages = captured.texts();
    }
    EXPECT_TRUE(l.global("done").toBool());
    AudioPlayer* player = l.scene->findChild<AudioPlayer*>(QStringLiteral("P"));
    ASSERT_NE(player, nullptr);
    const QObjectList mine = player->children();
    ASSERT_EQ(mine.size(), 2);
    const Loaded::Global calls = l.global("calls");
    for (QObject* object : mine) {
        const QMetaObject* meta = object->metaObject();
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            const QString signature = QString::fromLatin1(method.methodSignature());
            if (method.access() != QMetaMethod::Public || method.methodType() == QMetaMethod::Constructor ||
                skipped.contains(signature))
                continue;
            EXPECT_TRUE(calls.property(signature).toBool())
                << meta->className() << "::" << signature.toStdString();
        }
    }
    EXPECT_GT(countContaining(messages,
                              QStringLiteral("(Phonon::MediaObject): a script emitted destroyed(); refused")),
              0);
    EXPECT_GT(countContaining(messages,
                              QStringLiteral("(Phonon::AudioOutput): a script emitted destroyed(); refused")),
              0);
    deliverDeletions();
    EXPECT_EQ(player->children(), mine);
    pressKey(l.root(), 'a');
    auto* output = player->findChild<Phonon::AudioOutput*>();
    ASSERT_NE(output, nullptr);
    output->setMuted(false);
    output->setVolume(1.0);
    EXPECT_GT(playedPeak(l), 1000);
}

const HostileCase deletionRows[] = {
    {"script deleting a key trigger",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("a.js"),
                   "var hits = 0; G.T.keyDown.connect(function() { hits++; }); G.T.deleteLater();");
         return sceneDocument(triggerGroup + scriptList({"a.js"}));
     },
     [](const Loaded& l) {
         // Before, the trigger was freed while the group's node still called it.
         deliverDeletions();
         EXPECT_NE(l.scene->findChild<QObject*>(QStringLiteral("T")), nullptr);
         pressKey(l.root(), 'a');
         EXPECT_EQ(l.global("hits").toInt32(), 1);
     }},
    {"script deleting a model's animation manager",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("a.js"), "M.anim.deleteLater();");
         return sceneDocument(animatedModelElement(dir) + scriptList({"a.js"}));
     },
     [](const Loaded& l) {
         // Before, the model's destructor released the freed manager.
         deliverDeletions();
         QObject* anim = l.scene->findChild<QObject*>(QStringLiteral("anim"));
         ASSERT_NE(anim, nullptr);
         updateAt(l, 0.0);
         ASSERT_TRUE(QMetaObject::invokeMethod(anim, "playAnimation"));
         updateAt(l, 0.5);
         EXPECT_NEAR(moverX(l), 2.5, 1e-4);
     }},
    {"script deleting an image surface's texture, then stretching by it",
     [](QTemporaryDir& dir) {
         smallImage(dir, "image.png");
         writeFile(dir, QStringLiteral("a.js"), "S.t.deleteLater();");
         return sceneDocument("<ImageSurface Name=\"S\"><ImageSurface.Textures>"
                              "<Texture2D Name=\"t\" Path=\"image.png\"/></ImageSurface.Textures></ImageSurface>" +
                              scriptList({"a.js"}));
     },
     [](const Loaded& l) {
         // Before, setStretch() read the freed texture.
         deliverDeletions();
         ASSERT_NE(textureElement(l, "t"), nullptr);
         ASSERT_TRUE(QMetaObject::invokeMethod(l.element("S"), "setStretch",
                                               Q_ARG(QString, QStringLiteral("{Type=Uniform, TargetName=t}"))));
         auto* transform = dynamic_cast<osg::MatrixTransform*>(l.element("S")->getNode());
         ASSERT_NE(transform, nullptr);
         EXPECT_FLOAT_EQ(float(transform->getMatrix()(2, 2)), 0.5f);
     }},
    // The Phonon media object and output are the player's Qt children and
    // refuse deletion; the backend's own objects are not below them, where a
    // script would reach them, also once the sound has played. Before, deleting
    // them made the next play() use the freed backend.
    {"script deleting a sound player's Phonon objects and what is below them",
     [](QTemporaryDir& dir) {
         EXPECT_TRUE(testsupport::writeTone(dir.filePath(QStringLiteral("sound.wav")), 440, 3.0));
         writeFile(dir, QStringLiteral("a.js"),
                   QByteArray(deleteBelow) +
                       "G.P.play(); G.P.stop(); var below = deleteBelow(G.P); var all = deleteBelow(G);"
                       "var deeper = 0; var mine = G.P.findChildren();"
                       "for (var i = 0; i < mine.length; ++i) deeper += deleteBelow(mine[i]);");
         return sceneDocument(QByteArray(soundGroup) + scriptList({"a.js"}));
     },
     [](const Loaded& l) {
         AudioPlayer* player = l.scene->findChild<AudioPlayer*>(QStringLiteral("P"));
         ASSERT_NE(player, nullptr);
         const QObjectList mine = player->children();
         ASSERT_EQ(mine.size(), 2);
         EXPECT_EQ(l.global("below").toInt32(), 2);  // the media object and the output
         EXPECT_EQ(l.global("all").toInt32(), 3);    // with the player
         EXPECT_EQ(l.global("deeper").toInt32(), 0);
         {
             const MessageCapture captured(QStringLiteral("veltrane.scene.warning=true"));
             deliverDeletions();
             for (const char* kind :
                  {"(Phonon::MediaObject) belongs to \"P\"", "(Phonon::AudioOutput) belongs to \"P\""})
                 EXPECT_GE(
                     countContaining(captured.texts(),
                                     QString::fromLatin1(kind) +
                                         QStringLiteral(" and goes only with it; deleteLater() is refused")),
                     1)
                     << captured.texts().join('\n').toStdString();
         }
         EXPECT_EQ(player->children(), mine);
         EXPECT_GT(playedPeak(l), 1000);
     }},
    // Every method a script can call on a player's media object and output
    // (their slots and signals, Qt's own included) and every property it can
    // set, with arguments of every kind, none of them sensible, and a
    // signal connected to itself: nothing crashes, hangs or goes, and the
    // player plays once its volume is put back. clear() takes the source away
    // and has a row of its own.
    {"script calling everything on a sound player's Phonon objects with odd arguments",
     [](QTemporaryDir& dir) {
         EXPECT_TRUE(testsupport::writeTone(dir.filePath(QStringLiteral("sound.wav")), 440, 3.0));
         writeFile(dir, QStringLiteral("a.js"), pokeEverything);
         return sceneDocument(QByteArray(soundGroup) + scriptList({"a.js"}));
     },
     [](const Loaded& l) { expectPokedAndPlaying(l, {"clear()"}); }},
    {"script clearing a sound player's source with odd arguments",
     [](QTemporaryDir& dir) {
         EXPECT_TRUE(testsupport::writeTone(dir.filePath(QStringLiteral("sound.wav")), 440, 3.0));
         writeFile(
             dir, QStringLiteral("a.js"),
             QByteArray(pokeEverything) +
                 "var m = G.P.findChildren()[0]; var done = false; calls = {};"
                 "for (var i = 0; i < odd.length; ++i) try { m['clear()'].apply(m, odd[i]); } catch (e) {}"
                 "done = true;");
         return sceneDocument(QByteArray(soundGroup) + scriptList({"a.js"}));
     },
     [](const Loaded& l) {
         EXPECT_TRUE(l.global("done").toBool());
         Phonon::MediaObject* media = mediaOf(l, "P");
         ASSERT_NE(media, nullptr);
         EXPECT_EQ(media->currentSource().type(), Phonon::MediaSource::Empty);
         EXPECT_EQ(playedPeak(l), 0);
         EXPECT_NE(media->state(), Phonon::PlayingState);
     }},
    {"script deleting a sound player, then playing it",
     [](QTemporaryDir& dir) {
         EXPECT_TRUE(testsupport::writeTone(dir.filePath(QStringLiteral("sound.wav")), 440, 3.0));
         writeFile(dir, QStringLiteral("a.js"), "var p = G.P; p.deleteLater();");
         return sceneDocument(QByteArray(soundGroup) + scriptList({"a.js"}));
     },
     [](const Loaded& l) {
         deliverDeletions();
         ASSERT_NE(l.scene->findChild<AudioPlayer*>(QStringLiteral("P")), nullptr);
         bool failed = true;
         scriptText(l.scene, QStringLiteral("p.stop(); p.objectName"), &failed);
         EXPECT_FALSE(failed);
         EXPECT_GT(playedPeak(l), 1000);
     }},
    {"script deleting a movie texture",
     [](QTemporaryDir& dir) {
         writeClip(dir, "v.avi");
         writeFile(dir, QStringLiteral("a.js"), "S.v.deleteLater();");
         return sceneDocument("<ImageSurface Name=\"S\"><ImageSurface.Textures>"
                              "<VideoTexture Name=\"v\" Path=\"v.avi\"/></ImageSurface.Textures></ImageSurface>" +
                              scriptList({"a.js"}));
     },
     [](const Loaded& l) {
         deliverDeletions();
         ASSERT_NE(textureElement(l, "v"), nullptr);
         EXPECT_EQ(driveMovie(l), playPausePlayStop);
     }},
    {"script deleting everything below every element",
     [](QTemporaryDir& dir) {
         EXPECT_TRUE(testsupport::writeTone(dir.filePath(QStringLiteral("sound.wav")), 440, 3.0));
         smallImage(dir, "image.png");
         writeClip(dir, "v.avi");
         writeFile(dir, QStringLiteral("a.js"),
                   QByteArray(deleteBelow) +
                       "var hits = 0; G.T.keyDown.connect(function() { hits++; });"
                       "var asked = deleteBelow(G) + deleteBelow(M) + deleteBelow(S);");
         return sceneDocument(
             "<Group Name=\"G\"><Group.SetTriggers><KeyTrigger Name=\"T\" Key=\"KEY_A\"/></Group.SetTriggers>"
             "<Group.SetResources><AudioPlayer Name=\"P\" Path=\"sound.wav\"/></Group.SetResources></Group>" +
             animatedModelElement(dir) +
             "<ImageSurface Name=\"S\"><ImageSurface.Textures><Texture2D Name=\"t\" Path=\"image.png\"/>"
             "<VideoTexture Name=\"v\" Path=\"v.avi\"/></ImageSurface.Textures></ImageSurface>" +
             scriptList({"a.js"}));
     },
     [](const Loaded& l) {
         // Scripts get everything below the elements but what Phonon keeps
         // below its media object and output; all of it stays.
         int below = 0;
         int reachable = 0;
         for (const char* name : {"G", "M", "S"}) {
             for (QObject* object : l.element(name)->findChildren<QObject*>()) {
                 ++below;
                 bool phonons = false;
                 for (QObject* above = object->parent(); above; above = above->parent())
                     phonons = phonons || qobject_cast<Phonon::MediaObject*>(above) ||
                               qobject_cast<Phonon::AudioOutput*>(above);
                 if (!phonons)
                     ++reachable;
             }
         }
         EXPECT_LT(reachable, below);
         EXPECT_EQ(l.global("asked").toInt32(), reachable);
         deliverDeletions();
         int after = 0;
         for (const char* name : {"G", "M", "S"})
             after += l.element(name)->findChildren<QObject*>().size();
         EXPECT_EQ(after, below);
         pressKey(l.root(), 'a');
         EXPECT_EQ(l.global("hits").toInt32(), 1);
         updateAt(l, 0.0);
         ASSERT_TRUE(QMetaObject::invokeMethod(l.scene->findChild<QObject*>(QStringLiteral("anim")), "playAnimation"));
         updateAt(l, 0.5);
         EXPECT_NEAR(moverX(l), 2.5, 1e-4);
         EXPECT_EQ(driveMovie(l), playPausePlayStop);
         EXPECT_GT(playedPeak(l), 1000);
     }},
    // Emitting a signal that Qt emits on deletion deletes nothing.
    {"script emitting destroyed() of what it reaches",
     [](QTemporaryDir& dir) {
         EXPECT_TRUE(testsupport::writeTone(dir.filePath(QStringLiteral("sound.wav")), 440, 3.0));
         writeFile(dir, QStringLiteral("a.js"),
                   "var all = G.findChildren(); for (var i = 0; i < all.length; ++i) all[i].destroyed();"
                   "G.destroyed(); var hits = 0; G.T.keyDown.connect(function() { hits++; });");
         return sceneDocument(
             "<Group Name=\"G\"><Group.SetTriggers><KeyTrigger Name=\"T\" Key=\"KEY_A\"/></Group.SetTriggers>"
             "<Group.SetResources><AudioPlayer Name=\"P\" Path=\"sound.wav\"/></Group.SetResources></Group>" +
             scriptList({"a.js"}));
     },
     [](const Loaded& l) {
         EXPECT_EQ(countMessages(l.messages, "Error"), 0);
         pressKey(l.root(), 'a');
         EXPECT_EQ(l.global("hits").toInt32(), 1);
         EXPECT_GT(playedPeak(l), 1000);
     }},
    // A whole element goes, with what it made; its key may ask for that itself.
    {"key deleting the element that carries it",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("a.js"), "var hits = 0; G.T.keyDown.connect(function() { hits++; });"
                                                 "G.T.keyDown.connect(G.deleteLater);");
         return sceneDocument(triggerGroup + scriptList({"a.js"}));
     },
     [](const Loaded& l) {
         osg::ref_ptr<osg::Node> node = l.element("G")->getNode();
         pressKey(l.root(), 'a');
         deliverDeletions();
         EXPECT_EQ(l.element("G"), nullptr);
         EXPECT_EQ(l.scene->findChild<QObject*>(QStringLiteral("T")), nullptr);
         EXPECT_EQ(node->getEventCallback(), nullptr);
         pressKey(l.root(), 'a');
         EXPECT_EQ(l.global("hits").toInt32(), 1);
     }},
};

// ---------------------------------------------------------------------------
// Where a scene may read: with VELTRANE_CONFINE set, every file the scene
// names, and every file a reader opens for it, must lie in the document's
// folder, symbolic links followed. Without it, "../" reaches any file.

// A folder beside every row's own, holding one file of each kind.
// A COLLADA document holding one triangle, the geometry "g".
QByteArray colladaMesh()
{
    return "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
           "version=\"1.4.1\"><library_geometries><geometry id=\"g\"><mesh><source id=\"p\">"
           "<float_array id=\"pa\" count=\"9\">0 0 0 1 0 0 0 1 0</float_array><technique_common>"
           "<accessor source=\"#pa\" count=\"3\" stride=\"3\"><param name=\"X\" type=\"float\"/>"
           "<param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor>"
           "</technique_common></source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/>"
           "</vertices><triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
           "<p>0 1 2</p></triangles></mesh></geometry></library_geometries><library_visual_scenes>"
           "<visual_scene id=\"s\"><node><instance_geometry url=\"#g\"/></node></visual_scene>"
           "</library_visual_scenes><scene><instance_visual_scene url=\"#s\"/></scene></COLLADA>\n";
}

// A COLLADA document whose only node shows the geometry "g" of the document
// at `part` (an absolute path).
QByteArray colladaNaming(const QString& part)
{
    return "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
           "version=\"1.4.1\"><library_visual_scenes><visual_scene id=\"s\"><node><instance_geometry url=\"file://" +
           QFile::encodeName(part) +
           "#g\"/></node></visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/>"
           "</scene></COLLADA>\n";
}

QByteArray inventorCube()
{
    return "#Inventor V2.1 ascii\n\nSeparator { Cube { } }\n";
}

// An Inventor file whose File node takes in the file at `part`.
QByteArray inventorNaming(const QString& part)
{
    return "#Inventor V2.1 ascii\n\nSeparator { File { name \"" + QFile::encodeName(part) + "\" } }\n";
}

struct Outside {
    QTemporaryDir dir;
    Outside()
    {
        writeFile(dir, QStringLiteral("secret.js"), "SECRETWORD4b1d;\nvar leaked = 1;\n");
        boxModel(dir, "box.osgt");
        smallImage(dir, "image.png");
        QDir(dir.path()).mkpath(QStringLiteral("Images"));
        smallImage(dir, "Images/smoke.rgb");
        testsupport::writeTone(dir.filePath(QStringLiteral("tone.wav")), 440, 1.0);
        writeClip(dir, "clip.avi");
        writeFile(dir, QStringLiteral("part.dae"), colladaMesh());
        writeFile(dir, QStringLiteral("part.iv"), inventorCube());
    }
    // `name` in this folder, as a document in `inside` reaches it with "../".
    QByteArray from(const QTemporaryDir& inside, const char* name) const
    {
        return QDir(inside.path()).relativeFilePath(dir.filePath(QString::fromLatin1(name))).toUtf8();
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // A symbolic link `link` in `inside` to `name` in this folder.
    void link(const QTemporaryDir& inside, const char* name, const char* link) const
    {
        QDir(inside.path()).mkpath(QFileInfo(inside.filePath(QString::fromLatin1(link))).path());
        ASSERT_TRUE(QFile::link(path(name), inside.filePath(QString::fromLatin1(link))));
    }
};

Outside& outside()
{
    static Outside o;
    return o;
}

// The first word of the foreign script, which its error message would quote.
const char* const secretWord = "SECRETWORD4b1d";

void expectNothingOfTheSecret(const Loaded& l)
{
    for (const QString& message : l.messages)
        EXPECT_FALSE(message.contains(QLatin1String(secretWord))) << message.toStdString();
}

QByteArray scriptAt(const QByteArray& path)
{
    return sceneDocument("<OSGStructure.Scripts><Script Path=\"" + path + "\"/></OSGStructure.Scripts>");
}

void expectScriptLeftOut(const Loaded& l, const char* finding)
{
    expectAccepted(l);
    EXPECT_TRUE(l.scene->scripts.isEmpty());
    EXPECT_FALSE(l.global("leaked").isValid());
    hasFinding(l, finding);
    expectNothingOfTheSecret(l);
}

const char* const outsideFolder = "is not read: it lies outside the document's folder";

const std::vector<std::pair<const char*, const char*>> confine = {{"VELTRANE_CONFINE", "1"}};

const HostileCase confinedRows[] = {
    {"not confined: a script outside the folder is read and quoted",
     [](QTemporaryDir& dir) { return scriptAt(outside().from(dir, "secret.js")); },
     [](const Loaded& l) {
         ASSERT_EQ(l.scene->scripts.size(), 1);
         EXPECT_EQ(l.global("leaked").toInt32(), 0);  // it stopped at its first word
         EXPECT_GT(countContaining(l.messages, QLatin1String(secretWord)), 0);
     },
     64, true},
    {"script outside the folder",
     [](QTemporaryDir& dir) { return scriptAt(outside().from(dir, "secret.js")); },
     [](const Loaded& l) { expectScriptLeftOut(l, outsideFolder); }, 64, true, confine},
    {"script that is a link to a file outside",
     [](QTemporaryDir& dir) {
         outside().link(dir, "secret.js", "scripts/lamp.js");
         return scriptAt("scripts/lamp.js");
     },
     [](const Loaded& l) { expectScriptLeftOut(l, "script file \"scripts/lamp.js\" is not read: it lies outside"); },
     64, true, confine},
    {"scripts in a folder that is a link outside",
     [](QTemporaryDir& dir) {
         EXPECT_TRUE(QFile::link(outside().dir.path(), dir.filePath(QStringLiteral("scripts"))));
         return scriptAt("scripts/secret.js");
     },
     [](const Loaded& l) { expectScriptLeftOut(l, "script file \"scripts/secret.js\" is not read"); }, 64, true,
     confine},
    {"model outside the folder",
     [](QTemporaryDir& dir) { return model(outside().from(dir, "box.osgt").constData()); },
     [](const Loaded& l) {
         expectNoModel(l);
         hasFinding(l, outsideFolder);
     },
     64, true, confine},
    {"image that is a link to a file outside",
     [](QTemporaryDir& dir) {
         outside().link(dir, "image.png", "image.png");
         return surface("<Texture2D Name=\"t\" Path=\"image.png\"/>");
     },
     [](const Loaded& l) {
         expectSurfaceWithoutTexture(l);
         hasFinding(l, "image file \"image.png\" is not read: it lies outside");
     },
     64, true, confine},
    {"sound outside the folder",
     [](QTemporaryDir& dir) {
         return sceneDocument("<Group Name=\"G\"><Group.SetResources><AudioPlayer Name=\"P\" Path=\"" +
                              outside().from(dir, "tone.wav") + "\"/></Group.SetResources></Group>");
     },
     [](const Loaded& l) {
         expectAccepted(l);
         EXPECT_NE(l.scene->findChild<AudioPlayer*>(QStringLiteral("P")), nullptr);
         EXPECT_EQ(mediaOf(l, "P"), nullptr);
         hasFinding(l, outsideFolder);
     },
     64, true, confine},
    {"sound that is a link to a file outside",
     [](QTemporaryDir& dir) {
         outside().link(dir, "tone.wav", "sound.wav");
         return sceneDocument(soundGroup);
     },
     [](const Loaded& l) {
         expectAccepted(l);
         EXPECT_EQ(mediaOf(l, "P"), nullptr);
         hasFinding(l, "sound file \"sound.wav\" is not read: it lies outside");
         EXPECT_EQ(playedPeak(l), 0);
     },
     64, true, confine},
    // Checked and opened in one step: the backend plays the file that the load
    // opened inside the folder, wherever its name leads later. It played the
    // file outside before.
    {"sound swapped for a link to a file outside after the load",
     [](QTemporaryDir& dir) {
         EXPECT_TRUE(testsupport::writeTone(dir.filePath(QStringLiteral("sound.wav")), 660, 3.0));
         return sceneDocument(soundGroup);
     },
     [](const Loaded& l) {
         ASSERT_TRUE(QFile::remove(l.dir.filePath(QStringLiteral("sound.wav"))));
         outside().link(l.dir, "tone.wav", "sound.wav");
         const std::vector<std::int16_t> heard = playedSamples(l);
         ASSERT_GT(heard.size(), size_t(testsupport::PulseCapture::rate / 2));
         EXPECT_GT(testsupport::toneAmplitude(heard, 660), 1000.0);
         EXPECT_LT(testsupport::toneAmplitude(heard, 440), 100.0);
     },
     64, true, confine},
    // A writer keeps putting a link out of the folder, a pipe and the sound
    // itself at the sound's name while scenes load: every load ends, and each
    // player holds the file inside the folder or is silent.
    {"sound swapped for links outside and pipes while scenes load",
     [](QTemporaryDir& dir) {
         EXPECT_TRUE(testsupport::writeTone(dir.filePath(QStringLiteral("inside.wav")), 660, 1.0));
         EXPECT_EQ(::link(QFile::encodeName(dir.filePath(QStringLiteral("inside.wav"))).constData(),
                          QFile::encodeName(dir.filePath(QStringLiteral("sound.wav"))).constData()),
                   0);
         return sceneDocument(soundGroup);
     },
     [](const Loaded& l) {
         const QByteArray name = QFile::encodeName(l.dir.filePath(QStringLiteral("sound.wav")));
         const QByteArray spare = QFile::encodeName(l.dir.filePath(QStringLiteral("spare")));
         const QByteArray inside = QFile::encodeName(l.dir.filePath(QStringLiteral("inside.wav")));
         const QByteArray away = QFile::encodeName(outside().path("tone.wav"));
         std::atomic<bool> stop{false};
         std::atomic<int> swaps{0};
         std::thread writer([&] {
             for (int round = 0; !stop.load(); ++round) {
                 ::unlink(spare.constData());
                 switch (round % 3) {
                 case 0:
                     ::link(inside.constData(), spare.constData());
                     break;
                 case 1:
                     ::symlink(away.constData(), spare.constData());
                     break;
                 default:
                     ::mkfifo(spare.constData(), 0600);
                     break;
                 }
                 if (::rename(spare.constData(), name.constData()) == 0)
                     ++swaps;
             }
         });
         struct stat sound {};
         ASSERT_EQ(::stat(inside.constData(), &sound), 0);
         int held = 0;
         qputenv("VELTRANE_CONFINE", "1");
         for (int load = 0; load < 30; ++load) {
             ScenePtr scene = testsupport::load(l.dir.filePath(QStringLiteral("scene.xml")));
             AudioPlayer* player = impl(scene.get())->findChild<AudioPlayer*>(QStringLiteral("P"));
             ASSERT_NE(player, nullptr);
             auto* media = player->findChild<Phonon::MediaObject*>();
             if (!media)
                 continue;
             ++held;
             // What the backend will open is the sound itself (its name may
             // have gone meanwhile, the file has not).
             struct stat opened {};
             ASSERT_EQ(
                 ::stat(QFile::encodeName(media->currentSource().url().toLocalFile()).constData(), &opened),
                 0);
             EXPECT_TRUE(opened.st_dev == sound.st_dev && opened.st_ino == sound.st_ino);
         }
         qunsetenv("VELTRANE_CONFINE");
         stop = true;
         writer.join();
         EXPECT_GT(swaps.load(), 30);
         // The race was run: some loads found the sound at its name.
         EXPECT_GT(held, 0);
     },
     64, false, confine},
    {"movie that is a link to a file outside",
     [](QTemporaryDir& dir) {
         outside().link(dir, "clip.avi", "clip.avi");
         return surface("<VideoTexture Name=\"v\" Path=\"clip.avi\"/>");
     },
     [](const Loaded& l) {
         expectNoMovie(l);
         hasFinding(l, "movie file \"clip.avi\" is not read: it lies outside");
     },
     64, true, confine},
    {"particle sprite in a folder that is a link outside",
     [](QTemporaryDir& dir) {
         EXPECT_TRUE(QFile::link(outside().path("Images"), dir.filePath(QStringLiteral("Images"))));
         return sceneDocument("<Particles Name=\"P\"/>");
     },
     [](const Loaded& l) {
         expectEffectWithoutSprite(l);
         hasFinding(l, "particle sprite file \"Images/smoke.rgb\" is not used: it lies outside the document's folder");
     },
     64, true, confine},
    {"not confined: a model's image outside the folder is read",
     [](QTemporaryDir& dir) {
         texturedBoxModel(dir, "box.osgt", outside().path("image.png").toUtf8().constData());
         return model("box.osgt");
     },
     [](const Loaded& l) {
         osg::Drawable* side = expectBoxModel(l);
         ASSERT_NE(side, nullptr);
         auto* texture = dynamic_cast<osg::Texture2D*>(unitTexture(side, 0));
         ASSERT_NE(texture, nullptr);
         EXPECT_NE(texture->getImage(), nullptr);
     },
     64, true},
    {"model whose image is named by its path outside",
     [](QTemporaryDir& dir) {
         texturedBoxModel(dir, "box.osgt", outside().path("image.png").toUtf8().constData());
         return model("box.osgt");
     },
     [](const Loaded& l) {
         expectBoxWithoutItsImage(l);
         hasFinding(l, (QStringLiteral("model file \"box.osgt\": \"%1\" ").arg(outside().path("image.png")) +
                        QLatin1String(outsideFolder)).toUtf8().constData());
     },
     64, true, confine},
    {"model whose image reaches outside with ../",
     [](QTemporaryDir& dir) {
         texturedBoxModel(dir, "box.osgt", outside().from(dir, "image.png").constData());
         return model("box.osgt");
     },
     [](const Loaded& l) {
         expectBoxWithoutItsImage(l);
         hasFinding(l, outsideFolder);
     },
     64, true, confine},
    {"files inside the folder, through ./, sub/../ and a link within it",
     [](QTemporaryDir& dir) {
         QDir(dir.path()).mkpath(QStringLiteral("sub"));
         boxModel(dir, "box.osgt");
         smallImage(dir, "image.png");
         EXPECT_TRUE(QFile::link(dir.filePath(QStringLiteral("image.png")), dir.filePath(QStringLiteral("sub/link.png"))));
         writeFile(dir, QStringLiteral("a.js"), "var ran = 1;");
         return sceneDocument("<Model Name=\"M\" Path=\"./box.osgt\"/>"
                              "<ImageSurface Name=\"S\"><ImageSurface.Textures>"
                              "<Texture2D Name=\"t\" Path=\"sub/../image.png\"/>"
                              "<Texture2D Name=\"u\" Path=\"sub/link.png\"/></ImageSurface.Textures></ImageSurface>"
                              "<OSGStructure.Scripts><Script Path=\"./a.js\"/></OSGStructure.Scripts>");
     },
     [](const Loaded& l) {
         expectAccepted(l);
         ASSERT_NE(l.element("M"), nullptr);
         EXPECT_NE(l.element("M")->getNode(), nullptr);
         for (const char* name : {"t", "u"}) {
             Texture* t = textureElement(l, name);
             ASSERT_NE(t, nullptr) << name;
             EXPECT_NE(t->getTextureAttribute(), nullptr) << name;
         }
         EXPECT_EQ(l.global("ran").toInt32(), 1);
         EXPECT_EQ(countContaining(l.messages, QStringLiteral("outside")), 0) << l.messages.join('\n').toStdString();
     },
     64, true, confine},
};

// ---------------------------------------------------------------------------
// Reads that readers make by themselves: with options of their own or none
// (pseudo-loaders, the LightWave scene and logo readers), with their own file
// access (Inventor, COLLADA), and side files opened beside a model without a
// search (a shapefile's attribute table). Each is checked as the library's
// own reads are.

// A Lua script that would make the marker file in the row's folder; its path.
QString markerScript(QTemporaryDir& dir)
{
    return writeFile(dir, QStringLiteral("evil.lua"),
                     "os.execute(\"touch '" + QFile::encodeName(dir.filePath(QString::fromLatin1(shellMarker))) +
                         "'\")\n");
}

void expectNoMarker(const Loaded& l)
{
    EXPECT_FALSE(QFileInfo::exists(l.dir.filePath(QString::fromLatin1(shellMarker)))) << "the script ran";
}

// A LightWave scene that loads `object` as its one object layer.
QByteArray lightWaveScene(const QString& object)
{
    return "LWSC\n3\n\nLoadObjectLayer 1 " + QFile::encodeName(object) + "\n";
}

// A shapefile of one point, as the shapefile reader reads it: the 100-byte
// header (big-endian file code and length in 16-bit words, little-endian
// version, shape type and bounds), then one record.
QByteArray pointShapefile()
{
    QByteArray bytes(128, '\0');
    put(bytes, 0, 9994, 4, true);
    put(bytes, 24, 64, 4, true);
    put(bytes, 28, 1000, 4, false);
    put(bytes, 32, 1, 4, false);
    put(bytes, 100, 1, 4, true);   // record number
    put(bytes, 104, 10, 4, true);  // content length, words
    put(bytes, 108, 1, 4, false);  // a point at (0, 0)
    return bytes;
}

// The shapefile "M" was read: one drawable, the point.
void expectShapefileRead(const Loaded& l)
{
    expectAccepted(l);
    OSGElement* m = l.element("M");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->getNode(), nullptr);
    osg::Geode* geode = m->getNode()->asGeode();
    ASSERT_NE(geode, nullptr);
    EXPECT_EQ(geode->getNumDrawables(), 1u);
}

// No message of the row says "does not exist": every file it names exists.
void expectNothingMissing(const Loaded& l)
{
    EXPECT_EQ(countContaining(l.messages, QStringLiteral("does not exist")), 0) << l.messages.join('\n').toStdString();
}

const HostileCase nestedRows[] = {
    {"model named for the normals pseudo-loader, naming a Lua script",
     [](QTemporaryDir& dir) {
         markerScript(dir);
         return model("evil.lua.normals");
     },
     [](const Loaded& l) {
         expectNoModel(l);
         expectNoMarker(l);
         hasFinding(l, "model file \"evil.lua.normals\" is not read: its reader (\"normals\") is not used");
         expectNothingMissing(l);
     },
     64, true},
    {"model named for the rotation pseudo-loader, naming a Lua script",
     [](QTemporaryDir& dir) {
         markerScript(dir);
         return model("evil.lua.0,0,90.rot");
     },
     [](const Loaded& l) {
         expectNoModel(l);
         expectNoMarker(l);
         hasFinding(l, "is not read: its reader (\"rot\") is not used");
     },
     64, true},
    {"model scaled by the library, its file a Lua script",
     [](QTemporaryDir& dir) {
         markerScript(dir);
         return sceneDocument("<Model Name=\"M\" Path=\"evil.lua\" Scale=\"2\"/>");
     },
     [](const Loaded& l) {
         expectNoModel(l);
         expectNoMarker(l);
         hasFinding(l, "evil.lua\" is not read: its reader (\"lua\") is not used");
     },
     64, true},
    {"LightWave scene loading a Lua script as its object",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("scene.lws"), lightWaveScene(markerScript(dir)));
         return model("scene.lws");
     },
     [](const Loaded& l) {
         expectNoModel(l);
         expectNoMarker(l);
         hasFinding(l, "evil.lua\" is not read: its reader (\"lua\") is not used");
     },
     64, true},
    {"LightWave scene loading a pipe as its object",
     [](QTemporaryDir& dir) {
         mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("object.osgt"))).constData(), 0600);
         writeFile(dir, QStringLiteral("scene.lws"), lightWaveScene(dir.filePath(QStringLiteral("object.osgt"))));
         return model("scene.lws");
     },
     [](const Loaded& l) {
         expectNoModel(l);
         hasFinding(l, "object.osgt\" is not read: not a regular file");
     },
     64, true},
    {"LightWave scene loading a model outside the folder",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("scene.lws"), lightWaveScene(outside().path("box.osgt")));
         return model("scene.lws");
     },
     [](const Loaded& l) {
         expectNoModel(l);
         hasFinding(l, "box.osgt\" is not read: it lies outside the document's folder");
     },
     64, true, confine},
    {"logo file whose image is a device",
     [](QTemporaryDir& dir) {
         // The native reader reads /dev/zero for ever.
         QFile::link(QStringLiteral("/dev/zero"), dir.filePath(QStringLiteral("zero.osgt")));
         writeFile(dir, QStringLiteral("overlay.logo"), "Center\n" + QFile::encodeName(dir.filePath(QStringLiteral("zero.osgt"))) + "\n");
         return model("overlay.logo");
     },
     [](const Loaded& l) {
         expectNoModel(l);
         hasFinding(l, "model file \"overlay.logo\" is not read: its reader (\"logo\") is not used");
         expectNothingMissing(l);
     },
     64, true},
    {"Inventor file whose File node names a pipe",
     [](QTemporaryDir& dir) {
         mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("part.iv"))).constData(), 0600);
         writeFile(dir, QStringLiteral("model.iv"),
                   "#Inventor V2.1 ascii\n\nSeparator { File { name \"" + QFile::encodeName(dir.filePath(QStringLiteral("part.iv"))) +
                       "\" } }\n");
         return model("model.iv");
     },
     [](const Loaded& l) {
         expectNoModel(l);
         hasFinding(l, "model file \"model.iv\" is not read: its reader (\"iv\") is not used");
     },
     64, true},
    {"shapefile whose attribute table is a pipe",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("points.shp"), pointShapefile());
         mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("points.dbf"))).constData(), 0600);
         return model("points.shp");
     },
     [](const Loaded& l) {
         expectShapefileRead(l);
         hasFinding(l, "points.dbf\" is not read: not a regular file");
     },
     64, true},
    {"shapefile whose attribute table is a link outside the folder",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("points.shp"), pointShapefile());
         outside().link(dir, "secret.js", "points.dbf");
         return model("points.shp");
     },
     [](const Loaded& l) {
         expectShapefileRead(l);
         hasFinding(l, "points.dbf\" is not read: it lies outside the document's folder");
     },
     64, true, confine},
};

// ---------------------------------------------------------------------------
// Readers that fail in one call: a crash, a file that names itself, a file of
// 60 GB that holds nothing. Model files are read in a helper process of their
// own (ModelIsolation); what the reader does there ends in a finding.

// The drawables in the graph below `node`.
int drawablesBelow(osg::Node* node)
{
    struct Counter : osg::NodeVisitor {
        Counter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Drawable&) override { ++count; }
        int count = 0;
    } counter;
    if (node)
        node->accept(counter);
    return counter.count;
}

// A proxy node that loads the file `name`: its own, in the format of its name.
void selfProxy(QTemporaryDir& dir, const char* name)
{
    osg::ref_ptr<osg::ProxyNode> proxy = new osg::ProxyNode;
    proxy->setFileName(0, name);
    ASSERT_TRUE(osgDB::writeNodeFile(*proxy, dir.filePath(QString::fromLatin1(name)).toStdString()));
}

// The model "M" is the chain of proxies that the bound on nested reads leaves
// of a file naming itself: one for each read allowed, the last without a
// child.
void expectProxyChain(const Loaded& l)
{
    expectAccepted(l);
    OSGElement* m = l.element("M");
    ASSERT_NE(m, nullptr);
    int proxies = 0;
    for (osg::Node* node = m->getNode(); node; ) {
        auto* proxy = dynamic_cast<osg::ProxyNode*>(node);
        ASSERT_NE(proxy, nullptr);
        ++proxies;
        node = proxy->getNumChildren() == 1 ? proxy->getChild(0) : nullptr;
    }
    EXPECT_EQ(proxies, ReadGuard::maxNestedReads);
    hasFinding(l, "is not read: reads are nested more than 32 deep (a file naming itself");
}

const std::vector<std::pair<const char*, const char*>> smallHelper = {{"VELTRANE_MODEL_READ_MEGABYTES", "256"},
                                                                      {"VELTRANE_MODEL_READ_SECONDS", "2"}};
const std::vector<std::pair<const char*, const char*>> trustEverything = {{"VELTRANE_TRUSTED_MODELS", "/"}};
const std::vector<std::pair<const char*, const char*>> confinedBriefly = {{"VELTRANE_CONFINE", "1"},
                                                                          {"VELTRANE_MODEL_READ_SECONDS", "2"}};

// With the kernel's Landlock rules the helper is confined to the folder, and
// the readers that open files by themselves are used there.
bool readersContained()
{
    return Landlock::abi() > 0;
}

const HostileCase isolationRows[] = {
    {"OBJ file whose face names vertex 999999999",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("crash.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 999999999\n");
         return model("crash.obj");
     },
     [](const Loaded& l) {
         // OpenSceneGraph's reader crashes on it, in the helper.
         expectNoModel(l);
         hasFinding(l, "model file \"crash.obj\" is not used: its reader crashed (");
     },
     64, true},
    {"proxy node loading its own file, native text",
     [](QTemporaryDir& dir) {
         selfProxy(dir, "proxy.osgt");
         return model("proxy.osgt");
     },
     expectProxyChain, 64, true},
    {"proxy node loading its own file, native binary",
     [](QTemporaryDir& dir) {
         selfProxy(dir, "proxy.osgb");
         return model("proxy.osgb");
     },
     expectProxyChain, 64, true},
    {"proxy node loading its own file, older text",
     [](QTemporaryDir& dir) {
         selfProxy(dir, "proxy.osg");
         return model("proxy.osg");
     },
     expectProxyChain, 64, true},
    {"proxy node loading its own file, older binary",
     [](QTemporaryDir& dir) {
         selfProxy(dir, "proxy.ive");
         return model("proxy.ive");
     },
     expectProxyChain, 64, true},
    {"proxy node loading its own file, read in the host's process",
     [](QTemporaryDir& dir) {
         selfProxy(dir, "proxy.osgt");
         return model("proxy.osgt");
     },
     expectProxyChain, 64, true, trustEverything},
    {"sparse model file of 60 GB, native text",
     [](QTemporaryDir& dir) {
         writeSparse(dir, "empty.osgt");
         return model("empty.osgt");
     },
     [](const Loaded& l) {
         expectNoModel(l);
         hasFinding(l, "model file \"empty.osgt\" is not used: reading it took more than 256 MB of memory "
                       "(VELTRANE_MODEL_READ_MEGABYTES)");
     },
     64, true, smallHelper},
    {"sparse model file of 60 GB, native binary",
     [](QTemporaryDir& dir) {
         writeSparse(dir, "empty.osgb");
         return model("empty.osgb");
     },
     [](const Loaded& l) {
         expectNoModel(l);
         hasFinding(l, "model file \"empty.osgb\" is not used: reading it took more than 256 MB of memory");
     },
     64, true, smallHelper},
    {"sparse model file of 60 GB, OBJ",
     [](QTemporaryDir& dir) {
         // The reader takes zero bytes for blank lines, for ever.
         writeSparse(dir, "empty.obj");
         return model("empty.obj");
     },
     [](const Loaded& l) {
         expectNoModel(l);
         hasFinding(l, "model file \"empty.obj\" is not used: reading it took longer than 2 s");
     },
     64, true, smallHelper},
    // Confined, the readers that open the files a file names by themselves
    // run in the helper, where the kernel keeps them inside the folder.
    {"COLLADA document whose geometry lies in a document inside the folder (confined)",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("part.dae"), colladaMesh());
         writeFile(dir, QStringLiteral("model.dae"), colladaNaming(dir.filePath(QStringLiteral("part.dae"))));
         return model("model.dae");
     },
     [](const Loaded& l) {
         if (!readersContained()) {
             expectNoModel(l);
             hasFinding(l, "model file \"model.dae\" is not read: its reader (\"dae\") is not used");
             return;
         }
         OSGElement* m = l.element("M");
         ASSERT_NE(m, nullptr);
         EXPECT_EQ(drawablesBelow(m->getNode()), 1);
     },
     64, true, confine},
    {"COLLADA document whose geometry lies in a document outside the folder (confined)",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("model.dae"), colladaNaming(outside().path("part.dae")));
         return model("model.dae");
     },
     [](const Loaded& l) {
         if (!readersContained()) {
             expectNoModel(l);
             hasFinding(l, "model file \"model.dae\" is not read: its reader (\"dae\") is not used");
             return;
         }
         // Read, without the geometry of the document outside.
         OSGElement* m = l.element("M");
         ASSERT_NE(m, nullptr);
         ASSERT_NE(m->getNode(), nullptr);
         EXPECT_EQ(drawablesBelow(m->getNode()), 0);
     },
     64, true, confine},
    {"Inventor file taking in a file inside the folder (confined)",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("part.iv"), inventorCube());
         writeFile(dir, QStringLiteral("model.iv"), inventorNaming(dir.filePath(QStringLiteral("part.iv"))));
         return model("model.iv");
     },
     [](const Loaded& l) {
         if (!readersContained()) {
             expectNoModel(l);
             hasFinding(l, "model file \"model.iv\" is not read: its reader (\"iv\") is not used");
             return;
         }
         OSGElement* m = l.element("M");
         ASSERT_NE(m, nullptr);
         EXPECT_EQ(drawablesBelow(m->getNode()), 1);
     },
     64, true, confine},
    {"Inventor file taking in a file outside the folder (confined)",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("model.iv"), inventorNaming(outside().path("part.iv")));
         return model("model.iv");
     },
     [](const Loaded& l) {
         if (!readersContained()) {
             expectNoModel(l);
             hasFinding(l, "model file \"model.iv\" is not read: its reader (\"iv\") is not used");
             return;
         }
         OSGElement* m = l.element("M");
         ASSERT_NE(m, nullptr);
         EXPECT_EQ(drawablesBelow(m->getNode()), 0);
     },
     64, true, confine},
    {"Inventor file taking in a pipe (confined)",
     [](QTemporaryDir& dir) {
         mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("part.iv"))).constData(), 0600);
         writeFile(dir, QStringLiteral("model.iv"), inventorNaming(dir.filePath(QStringLiteral("part.iv"))));
         return model("model.iv");
     },
     [](const Loaded& l) {
         expectNoModel(l);
         if (readersContained())
             hasFinding(l, "model file \"model.iv\" is not used: reading it took longer than 2 s");
         else
             hasFinding(l, "model file \"model.iv\" is not read: its reader (\"iv\") is not used");
     },
     64, true, confinedBriefly},
    {"logo file whose image is a device (confined)",
     [](QTemporaryDir& dir) {
         QFile::link(QStringLiteral("/dev/zero"), dir.filePath(QStringLiteral("zero.osgt")));
         writeFile(dir, QStringLiteral("overlay.logo"),
                   "Center\n" + QFile::encodeName(dir.filePath(QStringLiteral("zero.osgt"))) + "\n");
         return model("overlay.logo");
     },
     [](const Loaded& l) {
         if (!readersContained()) {
             expectNoModel(l);
             hasFinding(l, "model file \"overlay.logo\" is not read: its reader (\"logo\") is not used");
             return;
         }
         // The overlay without its image; the device is not read.
         OSGElement* m = l.element("M");
         ASSERT_NE(m, nullptr);
         EXPECT_NE(m->getNode(), nullptr);
         hasFinding(l, "zero.osgt\" is not read: it lies outside the document's folder");
     },
     64, true, confine},
};

// ---------------------------------------------------------------------------
// Pictures: what a scene's pictures take decoded, all together (ScenePictures).

// A GIF of `frames` 1 x 1 pictures on a screen of `side` x `side`; the reader
// decodes every frame at the size of the screen.
QByteArray framedGif(int side, int frames)
{
    QByteArray b = "GIF89a" + QByteArray(7, '\0');
    put(b, 6, quint32(side), 2, false);
    put(b, 8, quint32(side), 2, false);
    for (int i = 0; i < frames; ++i)
        b += QByteArray("\x21\xf9\x04\x00\x0a\x00\x00\x00"
                        "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x80\x00\x00\x00\xff\xff\xff\x02\x02\x44\x01\x00",
                        29);
    return b + "\x3b";
}

// `count` textures "t1" ... on the surface "S", the texture i of `paths`[i].
QByteArray texturedSurface(const QStringList& paths)
{
    QByteArray textures;
    for (int i = 0; i < paths.size(); ++i)
        textures += "<Texture2D Name=\"t" + QByteArray::number(i + 1) + "\" Path=\"" + paths.at(i).toUtf8() + "\"/>";
    return surface(textures);
}

const osg::Image* textureImage(const Loaded& l, int i)
{
    Texture* t = textureElement(l, ("t" + std::to_string(i)).c_str());
    auto* texture = t ? dynamic_cast<osg::Texture2D*>(t->getTextureAttribute()) : nullptr;
    return texture ? texture->getImage() : nullptr;
}

// 2048 x 2048 RGBA: 16 MB decoded, a few kilobytes of PNG.
constexpr int largeSide = 2048;
constexpr qint64 largeBytes = qint64(largeSide) * largeSide * 4;

void largePicture(QTemporaryDir& dir, const char* name, int shade)
{
    ASSERT_TRUE(mediafixtures::writeSolidImage(dir.filePath(QString::fromLatin1(name)), largeSide, largeSide,
                                               mediafixtures::Colour(shade, 0, 0, 255)));
}

const std::vector<std::pair<const char*, const char*>> pictures40 = {{"VELTRANE_PICTURE_MEGABYTES", "40"}};
const std::vector<std::pair<const char*, const char*>> pictures20 = {{"VELTRANE_PICTURE_MEGABYTES", "20"}};
const std::vector<std::pair<const char*, const char*>> pictures20Trusted = {{"VELTRANE_PICTURE_MEGABYTES", "20"},
                                                                            {"VELTRANE_TRUSTED_MODELS", "/"}};

// The surface "S" with its picture, then the model "M" whose mesh "side" has
// a texture of a picture of its own; both 16 MB decoded.
QByteArray surfaceThenTexturedModel(QTemporaryDir& dir)
{
    largePicture(dir, "surface.png", 10);
    texturedBoxModel(dir, "box.osgt", "tex.png");
    largePicture(dir, "tex.png", 20);
    return sceneDocument("<ImageSurface Name=\"S\"><ImageSurface.Textures><Texture2D Name=\"t1\" Path=\"surface.png\"/>"
                         "</ImageSurface.Textures></ImageSurface><Model Name=\"M\" Path=\"box.osgt\"/>");
}

void expectModelPictureOverBudget(const Loaded& l)
{
    EXPECT_NE(textureImage(l, 1), nullptr);
    OSGElement* m = l.element("M");
    ASSERT_NE(m, nullptr);
    osg::Geode* geode = m->getNode() ? m->getNode()->asGeode() : nullptr;
    ASSERT_NE(geode, nullptr);
    auto* texture = dynamic_cast<osg::Texture2D*>(unitTexture(geode->getDrawable(0), 0));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->getImage(), nullptr);
    hasFinding(l, "model file \"box.osgt\": \"tex.png\" is not read: the scene's pictures would take more than 20 MB "
                  "(VELTRANE_PICTURE_MEGABYTES)");
}

const HostileCase pictureRows[] = {
    {"1.4 KB GIF of 60 frames on a 4096 x 4096 screen",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("anim.gif"), framedGif(4096, 60));
         return texturedSurface({QStringLiteral("anim.gif")});
     },
     [](const Loaded& l) {
         EXPECT_EQ(textureImage(l, 1), nullptr);
         hasFinding(l, "image file \"anim.gif\" is not used: its header claims more pixels than a texture can have");
     },
     64, true},
    {"SVG of 30000 x 30000 pixels in 110 bytes",
     [](QTemporaryDir& dir) {
         writeFile(dir, QStringLiteral("big.svg"),
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30000\" height=\"30000\"><rect width=\"1\" "
                   "height=\"1\"/></svg>");
         return texturedSurface({QStringLiteral("big.svg")});
     },
     [](const Loaded& l) {
         EXPECT_EQ(textureImage(l, 1), nullptr);
         hasFinding(l, "image file \"big.svg\" is not used: its header claims more pixels than a texture can have");
     },
     64, true},
    {"one large picture named by 8 textures",
     [](QTemporaryDir& dir) {
         // Decoded once: 16 MB, where 8 decodings would pass the row's bound.
         largePicture(dir, "large.png", 200);
         QStringList paths;
         for (int i = 0; i < 8; ++i)
             paths << QStringLiteral("large.png");
         return texturedSurface(paths);
     },
     [](const Loaded& l) {
         const osg::Image* first = textureImage(l, 1);
         ASSERT_NE(first, nullptr);
         EXPECT_EQ(first->s(), largeSide);
         for (int i = 2; i <= 8; ++i)
             EXPECT_EQ(textureImage(l, i), first) << i;
     }},
    {"pictures past the scene's budget",
     [](QTemporaryDir& dir) {
         for (const char* name : {"a.png", "b.png", "c.png", "d.png"})
             largePicture(dir, name, name[0]);
         return texturedSurface({QStringLiteral("a.png"), QStringLiteral("b.png"), QStringLiteral("c.png"),
                                 QStringLiteral("d.png"), QStringLiteral("a.png")});
     },
     [](const Loaded& l) {
         // Two fit in 40 MB; the third and fourth do not; the first again
         // costs nothing.
         EXPECT_LE(2 * largeBytes, qint64(40) << 20);
         EXPECT_NE(textureImage(l, 1), nullptr);
         EXPECT_NE(textureImage(l, 2), nullptr);
         EXPECT_EQ(textureImage(l, 3), nullptr);
         EXPECT_EQ(textureImage(l, 4), nullptr);
         EXPECT_EQ(textureImage(l, 5), textureImage(l, 1));
         hasFinding(l, "image file \"c.png\" is not used: the scene's pictures would take more than 40 MB "
                       "(VELTRANE_PICTURE_MEGABYTES)");
         hasFinding(l, "image file \"d.png\" is not used: the scene's pictures would take more than 40 MB");
     },
     64, true, pictures40},
    {"a model's picture past the scene's budget, read in the helper",
     surfaceThenTexturedModel, expectModelPictureOverBudget, 64, true, pictures20},
    {"a model's picture past the scene's budget, read in the host's process",
     surfaceThenTexturedModel, expectModelPictureOverBudget, 64, true, pictures20Trusted},
};

// ---------------------------------------------------------------------------
// Movies: what many movies reserve (the movie reader's bound on open movies).

constexpr int manyMovies = 300;
const std::vector<std::pair<const char*, const char*>> movies16 = {{"VELTRANE_MOVIES", "16"}};

const HostileCase movieRows[] = {
    {"300 movies with sound",
     [](QTemporaryDir& dir) {
         writeClip(dir, "clip.avi");
         QByteArray body;
         for (int i = 0; i < manyMovies; ++i)
             body += "<ImageSurface Name=\"s" + QByteArray::number(i) +
                     "\"><ImageSurface.Textures><VideoTexture Name=\"v" + QByteArray::number(i) +
                     "\" Path=\"clip.avi\"/></ImageSurface.Textures></ImageSurface>";
         return sceneDocument(body);
     },
     [](const Loaded& l) {
         // The first 16 open, in document order; every surface is there.
         // Within the row's bound on the address space, as 300 open movies
         // (14.5 GB) would not be.
         EXPECT_EQ(l.root()->getNumChildren(), unsigned(manyMovies));
         int open = 0;
         int firstShut = -1;
         for (int i = 0; i < manyMovies; ++i) {
             Texture* v = textureElement(l, ("v" + std::to_string(i)).c_str());
             ASSERT_NE(v, nullptr);
             const bool streams = v->getTextureAttribute() != nullptr;
             open += streams ? 1 : 0;
             if (!streams && firstShut < 0)
                 firstShut = i;
         }
         EXPECT_EQ(open, 16);
         EXPECT_EQ(firstShut, 16);
         EXPECT_EQ(countContaining(l.messages, QStringLiteral("movie file \"clip.avi\" is not used: 16 movies are open "
                                                              "already (VELTRANE_MOVIES)")),
                   manyMovies - 16);
     },
     64, true, movies16},
};

// ---------------------------------------------------------------------------
// Copies: what the deep copies of a scene copy, in bytes (NodeCopy).

// A geode of `geometries` triangles that share one vertex array of `bytes`
// bytes, written as `name`.
void sharingModel(QTemporaryDir& dir, const char* name, int geometries, int bytes)
{
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array(bytes / int(sizeof(osg::Vec3)));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    for (int i = 0; i < geometries; ++i) {
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        geometry->setName("part");
        geometry->setVertexArray(vertices.get());
        geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
        geode->addDrawable(geometry.get());
    }
    ASSERT_TRUE(osgDB::writeNodeFile(*geode, dir.filePath(QString::fromLatin1(name)).toStdString()));
}

QByteArray copiesOf(const char* source, int copies)
{
    QByteArray body;
    for (int i = 0; i < copies; ++i)
        body += "<Model Name=\"c" + QByteArray::number(i) + "\" Copy=\"{Name=" + source + ",Option=DEEP_COPY_ALL}\"/>";
    return body;
}

// The elements c0, c1 ... made with a node, of `count`.
int copiesWithNodes(const Loaded& l, int count)
{
    int made = 0;
    for (int i = 0; i < count; ++i) {
        OSGElement* copy = l.element(("c" + std::to_string(i)).c_str());
        made += copy && copy->getNode() ? 1 : 0;
    }
    return made;
}

constexpr int meshBytes = 1 << 20;
constexpr int manyCopies = 500;

const std::vector<std::pair<const char*, const char*>> copies32 = {{"VELTRANE_COPY_MEGABYTES", "32"}};

const HostileCase copyRows[] = {
    {"two deep copies of a model whose 1000 geometries share one array",
     [](QTemporaryDir& dir) {
         // 1 MB on disk and in memory, 1 GB in each copy.
         sharingModel(dir, "shared.osgb", 1000, meshBytes);
         return sceneDocument("<Model Name=\"m\" Path=\"shared.osgb\"/>" + copiesOf("m", 2));
     },
     [](const Loaded& l) {
         OSGElement* m = l.element("m");
         ASSERT_NE(m, nullptr);
         ASSERT_NE(m->getNode(), nullptr);
         EXPECT_GT(NodeCopy::bytesOf(m->getNode(), osg::CopyOp::DEEP_COPY_ALL, qint64(1) << 40),
                   NodeCopy::budgetBytes());
         EXPECT_EQ(copiesWithNodes(l, 2), 0);
         hasFinding(l, "\"c0\" copies \"m\", which would make the copies of the document copy more than 512 MB "
                       "(VELTRANE_COPY_MEGABYTES); it is built as if it copied nothing");
         hasFinding(l, "\"c1\" copies \"m\"");
     },
     64, true},
    {"500 copies of one mesh",
     [](QTemporaryDir& dir) {
         sharingModel(dir, "mesh.osgb", 1, meshBytes);
         return sceneDocument("<Model Name=\"m\" Path=\"mesh.osgb\"/>" + copiesOf("m", manyCopies));
     },
     [](const Loaded& l) {
         // As many as the budget holds, in document order.
         OSGElement* m = l.element("m");
         ASSERT_NE(m, nullptr);
         ASSERT_NE(m->getNode(), nullptr);
         const qint64 each = NodeCopy::bytesOf(m->getNode(), osg::CopyOp::DEEP_COPY_ALL, qint64(1) << 40);
         const int fit = int((qint64(32) << 20) / each);
         EXPECT_EQ(copiesWithNodes(l, fit), fit);
         EXPECT_EQ(copiesWithNodes(l, manyCopies), fit);
         hasFinding(l, ("\"c" + std::to_string(fit) + "\" copies \"m\", which would make the copies of the document "
                        "copy more than 32 MB")
                           .c_str());
     },
     64, true, copies32},
    {"500 models naming one mesh file",
     [](QTemporaryDir& dir) {
         sharingModel(dir, "mesh.osgb", 1, meshBytes);
         QByteArray body;
         for (int i = 0; i < manyCopies; ++i)
             body += "<Model Name=\"c" + QByteArray::number(i) + "\" Path=\"mesh.osgb\"/>";
         return sceneDocument(body);
     },
     [](const Loaded& l) {
         // Two read it, the others get copies of the read while the budget
         // holds them.
         const int made = copiesWithNodes(l, manyCopies);
         EXPECT_GT(made, 2);
         EXPECT_LE(qint64(made - 2) * meshBytes, qint64(32) << 20);
         EXPECT_GT(qint64(made - 2 + 1) * meshBytes, (qint64(32) << 20) - meshBytes);
         hasFinding(l, "model file \"mesh.osgb\" is not used: the copies of the document copy more than 32 MB "
                       "(VELTRANE_COPY_MEGABYTES)");
     },
     64, true, copies32},
};

// ---------------------------------------------------------------------------
// Repetition: what a document repeats may cost in proportion to the
// repetitions, not to their square.

constexpr int repetitions = 100000;

// One group "x" with `repetitions` attributes that no element reads.
QByteArray manyAttributes()
{
    QByteArray attributes;
    attributes.reserve(repetitions * 12);
    for (int i = 0; i < repetitions; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"1\"";
    return sceneDocument("<Group Name=\"x\"" + attributes + "/>");
}

const HostileCase repetitionRows[] = {
    {"100000 attributes on one element",
     [](QTemporaryDir&) { return manyAttributes(); },
     [](const Loaded& l) {
         expectAccepted(l);
         expectChildren(l, l.root(), {"x"});
         // One finding for each, by name.
         EXPECT_EQ(countContaining(l.messages, QStringLiteral("\" is not read on \"Group\"")), repetitions);
         const QByteArray last = "\"a" + QByteArray::number(repetitions - 1) + "\" is not read on \"Group\"";
         hasFinding(l, last.constData());
     },
     64, true},
    {"100000 groups bearing one name",
     [](QTemporaryDir&) { return sceneDocument(repeated("<Group Name=\"g\"/>", repetitions)); },
     [](const Loaded& l) {
         // Every one is registered; the graph pass finds the first for each.
         expectAccepted(l);
         ASSERT_EQ(l.scene->elements.size(), repetitions);
         ASSERT_EQ(l.root()->getNumChildren(), unsigned(repetitions));
         osg::Node* first = l.scene->elements.at(0)->getNode();
         for (unsigned i = 0; i < l.root()->getNumChildren(); ++i)
             ASSERT_EQ(l.root()->getChild(i), first) << i;
     }},
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostileScene : public ::testing::TestWithParam<HostileCase> {
protected:
    // The first load reserves address space once per process (the script
    // engine's heap among others); that is no row's doing.
    static void SetUpTestSuite()
    {
        // OpenSceneGraph's messages are counted, not printed (a row checks
        // how many a reader may write); installed before any model is read,
        // once (each instantiation is a suite of its own).
        static const bool counting = [] {
            osg::setNotifyHandler(new CountingNotifyHandler);
            return true;
        }();
        Q_UNUSED(counting);
        QTemporaryDir dir;
        load(writeFile(dir, QStringLiteral("scene.xml"), sceneDocument("<Group Name=\"g\"/>")));
    }
};

TEST_P(HostileScene, LoadsTraversesAndDeletes)
{
    const HostileCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray document = c.document(dir);
    const QString path = document.isNull() ? dir.filePath(QStringLiteral("scene.xml"))
                                           : writeFile(dir, QStringLiteral("scene.xml"), document);

    // Every message of the load, the findings among them for the rows that
    // switch them on; what a row does afterwards has captures of its own.
    MessageCapture capture(c.findings ? QStringLiteral("veltrane.scene.warning=true") : QString());
    const long peakBefore = peakResidentKilobytes();
    const long virtualBefore = peakVirtualKilobytes();
    for (const auto& variable : c.environment)
        qputenv(variable.first, variable.second);
    ScenePtr scene = load(path);
    for (const auto& variable : c.environment)
        qunsetenv(variable.first);
    capture.end();
    const QStringList messages = capture.texts();
    ASSERT_NE(scene, nullptr);
    OSGScene* s = impl(scene.get());
    ASSERT_NE(s->getRootGroup(), nullptr);

    // A load may use memory in proportion to its input, not more: a few
    // copies of the text for the readers, the DOM and the names, and the
    // graphs of the model files beside it. (What a row does with the scene
    // afterwards, playing movies for one, is not the load.)
    const long documentKilobytes = long((document.size() + companionBytes(dir, path)) / 1024);
    EXPECT_LE(peakResidentKilobytes() - peakBefore,
              sanitizerOverhead * (64 * 1024 + 64 * documentKilobytes) + sanitizerQuarantineKilobytes);

    c.check(Loaded{dir, s, messages});

    FullTraversal full(c.depthLimit);
    s->getRootGroup()->accept(full);
    EXPECT_FALSE(full.tooDeep) << "deepest path " << full.deepest;
    EXPECT_GE(full.visits, 1);

    // With a frame stamp, as a viewer's: osgAnimation's managers read it.
    osgUtil::UpdateVisitor update;
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    update.setFrameStamp(stamp.get());
    s->getRootGroup()->accept(update);
    pressKey(s->getRootGroup(), 'a');

    // Nor may it reserve gigabytes that it never touches (a reader allocating
    // what a header claims); threads and their stacks stay well below this.
    EXPECT_LE(peakVirtualKilobytes() - virtualBefore, 2048 * 1024 + 64 * documentKilobytes);

    QPointer<QObject> alive(s);
    scene.reset();
    EXPECT_TRUE(alive.isNull());
}

std::string rowName(const ::testing::TestParamInfo<HostileCase>& info)
{
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Documents, HostileScene, ::testing::ValuesIn(documentRows), rowName);
INSTANTIATE_TEST_SUITE_P(Graph, HostileScene, ::testing::ValuesIn(graphRows), rowName);
INSTANTIATE_TEST_SUITE_P(Scripts, HostileScene, ::testing::ValuesIn(scriptRows), rowName);
INSTANTIATE_TEST_SUITE_P(Media, HostileScene, ::testing::ValuesIn(mediaRows), rowName);
INSTANTIATE_TEST_SUITE_P(Files, HostileScene, ::testing::ValuesIn(fileRows), rowName);
INSTANTIATE_TEST_SUITE_P(Models, HostileScene, ::testing::ValuesIn(modelRows), rowName);
INSTANTIATE_TEST_SUITE_P(Numbers, HostileScene, ::testing::ValuesIn(numberRows), rowName);
INSTANTIATE_TEST_SUITE_P(Memory, HostileScene, ::testing::ValuesIn(memoryRows), rowName);
INSTANTIATE_TEST_SUITE_P(Deletions, HostileScene, ::testing::ValuesIn(deletionRows), rowName);
INSTANTIATE_TEST_SUITE_P(Confined, HostileScene, ::testing::ValuesIn(confinedRows), rowName);
INSTANTIATE_TEST_SUITE_P(NestedReads, HostileScene, ::testing::ValuesIn(nestedRows), rowName);
INSTANTIATE_TEST_SUITE_P(Movies, HostileScene, ::testing::ValuesIn(movieRows), rowName);
INSTANTIATE_TEST_SUITE_P(Copies, HostileScene, ::testing::ValuesIn(copyRows), rowName);
INSTANTIATE_TEST_SUITE_P(Pictures, HostileScene, ::testing::ValuesIn(pictureRows), rowName);
INSTANTIATE_TEST_SUITE_P(IsolatedReads, HostileScene, ::testing::ValuesIn(isolationRows), rowName);
INSTANTIATE_TEST_SUITE_P(Repetitions, HostileScene, ::testing::ValuesIn(repetitionRows), rowName);

}  // namespace
