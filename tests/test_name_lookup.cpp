#include "osgelement.h"
#include "osgscene.h"
#include "testsupport.h"

#include <QScriptValue>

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
        const QScriptValue result = (*loaded)->engine.evaluate(QString::fromLatin1(c.script));
        ASSERT_FALSE(result.isError()) << result.toString().toStdString();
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
