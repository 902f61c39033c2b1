#include "osgelement.h"
#include "osgscene.h"
#include "testsupport.h"

#include <QPointer>

#include <osg/Switch>

#include <functional>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// The scene's name index must answer exactly as Qt's recursive find-child
// search does, whatever the scene holds and however scripts rename things.
void expectSameAsQt(OSGScene* scene, const QStringList& names)
{
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(OSGElement::findElement(scene, name), scene->findChild<OSGElement*>(name));
    }
}

const char* const lookupScene =
    "<Group Name=\"a\">"
    "  <Group.SetResources><AudioPlayer Name=\"bell\" Path=\"\"/><AudioPlayer Name=\"b\" Path=\"\"/></Group.SetResources>"
    "  <Group Name=\"b\"/>"
    "</Group>"
    "<Switch Name=\"s\"><Group.SetResources><AudioPlayer Name=\"x\" Path=\"\"/></Group.SetResources>"
    "  <Switch.SetResources><AudioPlayer Name=\"horn\" Path=\"\"/><AudioPlayer Name=\"bell\" Path=\"\"/></Switch.SetResources>"
    "</Switch>"
    "<Group Name=\"dup\"/><MatrixTransform Name=\"dup\"/><Group/><Group/>"
    "<Group Name=\"late\" Copy=\"{Name=dup,Option=SHALLOW_COPY}\"/>";

const QStringList probeNames = {"a", "b", "bell", "horn", "x", "s", "dup", "late", "", "nobody", "A"};

TEST(NameLookup, MatchesQtFindChild)
{
    auto loaded = loadBody(lookupScene);
    expectSameAsQt(loaded->get(), probeNames);
    // A descendant is found when no direct child bears the name.
    OSGElement* horn = OSGElement::findElement(loaded->get(), QStringLiteral("horn"));
    ASSERT_NE(horn, nullptr);
    EXPECT_EQ(horn->parent()->objectName(), QStringLiteral("s"));
    // A direct child wins over an earlier descendant of the same name.
    EXPECT_EQ(OSGElement::findElement(loaded->get(), QStringLiteral("b"))->getType(), QStringLiteral("Group"));
}

TEST(NameLookup, FollowsRenamesByScripts)
{
    struct Case {
        const char* name;
        const char* script;
    } cases[] = {
        {"rename a direct child", "a.objectName = 'renamed';"},
        {"rename to an existing name", "s.objectName = 'dup';"},
        {"rename back", "dup.objectName = 'tmp'; tmp = null; s.objectName = 'a';"},
        {"rename a descendant", "a.bell.objectName = 'horn';"},
        {"rename to empty", "s.objectName = '';"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = loadBody(lookupScene);
        bool failed = false;
        const QString result = scriptText(loaded->get(), QString::fromLatin1(c.script), &failed);
        ASSERT_FALSE(failed) << result.toStdString();
        expectSameAsQt(loaded->get(), probeNames + QStringList{"renamed", "tmp"});
    }
}

TEST(NameLookup, ElementsMadeLaterAreFound)
{
    // An anonymous element made in the second pass and a copy: both direct
    // children, found in creation order.
    auto loaded = loadBody("<Group/><Group Name=\"c\" Copy=\"{Name=c,Option=SHALLOW_COPY}\"/>");
    expectSameAsQt(loaded->get(), {"", "c"});
    EXPECT_NE(OSGElement::findElement(loaded->get(), QStringLiteral("c")), nullptr);
}

}  // namespace

namespace {

int registryIndex(OSGScene* scene, const OSGElement* element)
{
    return scene->elements.indexOf(const_cast<OSGElement*>(element));
}

TEST(NameLookup, FollowsDeletionsAndNewParents)
{
    struct Case {
        const char* name;
        std::function<void(OSGScene*, QObject* elsewhere)> act;
    } cases[] = {
        {"deleted by a script",
         [](OSGScene* scene, QObject*) {
             QPointer<OSGElement> a = OSGElement::findElement(scene, QStringLiteral("a"));
             scriptText(scene, QStringLiteral("a.deleteLater();"));
             QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
             ASSERT_TRUE(a.isNull());
         }},
        {"given another parent",
         [](OSGScene* scene, QObject* elsewhere) {
             OSGElement::findElement(scene, QStringLiteral("dup"))->setParent(elsewhere);
         }},
        {"given another parent and back",
         [](OSGScene* scene, QObject* elsewhere) {
             OSGElement* a = OSGElement::findElement(scene, QStringLiteral("a"));
             a->setParent(elsewhere);
             a->setParent(scene);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QObject elsewhere;
        auto loaded = loadBody(lookupScene);
        const int registered = loaded->get()->elements.size();
        c.act(loaded->get(), &elsewhere);
        expectSameAsQt(loaded->get(), probeNames);
        // An element that left the scene's children leaves the registry, which
        // would delete it a second time (or take it from its new parent).
        for (OSGElement* element : loaded->get()->elements) {
            if (element) {
                EXPECT_EQ(element->parent(), loaded->get()) << element->objectName().toStdString();
            }
        }
        EXPECT_EQ(loaded->get()->elements.size(), registered);
    }
}

TEST(NameLookup, AnElementBeingDestroyedIsPassedOver)
{
    auto loaded = loadBody("<Group Name=\"twin\"/><Switch Name=\"twin\"/>");
    OSGScene* scene = loaded->get();
    OSGElement* first = OSGElement::findElement(scene, QStringLiteral("twin"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getType(), QStringLiteral("Group"));
    bool asked = false;
    // destroyed() comes while the element is still the scene's child, but no
    // longer an element: Qt's search finds the second one, so must the index.
    QObject::connect(first, &QObject::destroyed, [&] {
        asked = true;
        expectSameAsQt(scene, {"twin"});
        OSGElement* found = OSGElement::findElement(scene, QStringLiteral("twin"));
        EXPECT_NE(found, nullptr);
        EXPECT_NE(found, static_cast<QObject*>(first));
    });
    delete first;
    EXPECT_TRUE(asked);
    EXPECT_EQ(registryIndex(scene, first), -1);
}

// Swallows the child events of every scene, as an application-wide event
// filter might.
class ChildEventThief : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        return qobject_cast<OSGScene*>(watched) &&
               (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved);
    }
};

TEST(NameLookup, StaysRightWithoutChildEvents)
{
    // What the scene is made of: its element children and the root's children.
    auto shape = [](OSGScene* scene) {
        QStringList parts;
        for (OSGElement* e : scene->findChildren<OSGElement*>(QString(), Qt::FindDirectChildrenOnly))
            parts << e->objectName() + QLatin1Char(':') + QLatin1String(e->metaObject()->className());
        parts << QStringLiteral("|");
        osg::Group* root = scene->getRootGroup();
        for (unsigned i = 0; i < root->getNumChildren(); ++i)
            parts << QString::fromStdString(root->getChild(i)->className());
        return parts;
    };
    auto expected = loadBody(lookupScene);
    ChildEventThief thief;
    QCoreApplication::instance()->installEventFilter(&thief);
    auto loaded = loadBody(lookupScene);
    QCoreApplication::instance()->removeEventFilter(&thief);
    expectSameAsQt(loaded->get(), probeNames);
    // The graph pass found the registered elements instead of making new ones.
    EXPECT_EQ(shape(loaded->get()), shape(expected->get()));
}

}  // namespace

namespace {

// A switch over three groups, each a registered element and a direct child of
// the scene, made in the order a, b, c; "keys.js" is the load's script.
const char* const renameScene =
    "<Switch Name=\"sw\"><Group Name=\"a\"/><Group Name=\"b\"/><Group Name=\"c\"/></Switch>"
    "<OSGStructure.Scripts><Script Path=\"keys.js\"/></OSGStructure.Scripts>";

// Whatever renames an element, a lookup finds what Qt's own find-child search
// finds (the first in creation order), and setStateNode() switches that one:
// the host renaming after the load, scripts renaming at load or later, to a
// name an earlier or a later sibling bears.
TEST(NameLookup, LookupsFollowEveryRename)
{
    struct Case {
        const char* name;
        const char* loadScript;
        std::function<void(OSGScene*)> host;  // after the load
        const char* laterScript;
        const char* switchedOff;  // the name setStateNode() is given, after everything
    } cases[] = {
        {"host renames to a later sibling's name", "",
         [](OSGScene* s) {
             OSGElement::findElement(s, QStringLiteral("a"))->setObjectName(QStringLiteral("c"));
         },
         "", "c"},
        {"host renames to an earlier sibling's name", "",
         [](OSGScene* s) {
             OSGElement::findElement(s, QStringLiteral("c"))->setObjectName(QStringLiteral("a"));
         },
         "", "a"},
        {"host renames to a new name", "",
         [](OSGScene* s) {
             OSGElement::findElement(s, QStringLiteral("b"))->setObjectName(QStringLiteral("x"));
         },
         "", "x"},
        {"host renames and back", "",
         [](OSGScene* s) {
             OSGElement* a = OSGElement::findElement(s, QStringLiteral("a"));
             a->setObjectName(QStringLiteral("c"));
             OSGElement::findElement(s, QStringLiteral("c"));
             a->setObjectName(QStringLiteral("a"));
         },
         "", "c"},
        {"host renames an element scripts hold", "var held = a;",
         [](OSGScene* s) {
             OSGElement::findElement(s, QStringLiteral("a"))->setObjectName(QStringLiteral("b"));
         },
         "", "b"},
        {"script renames to a later sibling's name at load",
         "a.objectName = 'c'; sw.setStateNode('c', false);", nullptr, "", nullptr},
        {"script renames to a later sibling's name later", "", nullptr, "a.objectName = 'c';", "c"},
        {"script renames, host renames back", "var held = c; c.objectName = 'a';",
         [](OSGScene* s) {
             s->findChildren<OSGElement*>(QStringLiteral("a"), Qt::FindDirectChildrenOnly)
                 .last()
                 ->setObjectName(QStringLiteral("c"));
         },
         "a.objectName = 'b';", "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = loadBody(renameScene, {{QStringLiteral("keys.js"), QByteArray(c.loadScript)}});
        OSGScene* scene = loaded->get();
        if (c.host)
            c.host(scene);
        if (*c.laterScript) {
            bool failed = false;
            const QString result = scriptText(scene, QString::fromLatin1(c.laterScript), &failed);
            ASSERT_FALSE(failed) << result.toStdString();
        }
        expectSameAsQt(scene, {"a", "b", "c", "x", "sw"});
        if (c.switchedOff) {
            ASSERT_TRUE(QMetaObject::invokeMethod(
                OSGElement::findElement(scene, QStringLiteral("sw")), "setStateNode",
                Q_ARG(QString, QString::fromLatin1(c.switchedOff)), Q_ARG(bool, false)));
        }
        // The one switched off is the first that Qt finds by that name.
        const QString off = QString::fromLatin1(c.switchedOff ? c.switchedOff : "c");
        OSGElement* first = scene->findChild<OSGElement*>(off);
        ASSERT_NE(first, nullptr);
        osg::Switch* sw = OSGElement::findElement(scene, QStringLiteral("sw"))->getNode()->asSwitch();
        for (OSGElement* e : scene->findChildren<OSGElement*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (e->getType() != QLatin1String("Group"))
                continue;
            EXPECT_EQ(sw->getChildValue(e->getNode()), e != first) << e->objectName().toStdString();
        }
    }
}

}  // namespace
