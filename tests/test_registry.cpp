/*
 * Checks which elements of a scene document end up in the scene's `elements` list, and in what
 * order, by loading small XML bodies and comparing the list, flattened to strings, with the
 * expected one. A table drives the main pass, and two more tests look one level lower. One reads
 * the construction order from the scene's QObject children, the other calls the element factory
 * directly with tags it must refuse.
 */
#include "osgelement.h"
#include "osgscene.h"
#include "xml_parser.h"
#include "testsupport.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// The registry as "name:class" entries, "-" for a null entry.
QStringList registry(OSGScene* scene)
{
    QStringList entries;
    // The list may hold null entries, so each pointer is tested before its name and class are
    // read.
    for (OSGElement* e : scene->elements)
        entries << (e ? e->objectName() + QLatin1Char(':') + QLatin1String(e->metaObject()->className())
                      : QStringLiteral("-"));
    return entries;
}

struct RegistryCase {
    const char* name;
    const char* body;
    QStringList expected;
};

// The expected lists are compared in order. A named unknown tag keeps its place as a null entry:
// `<Lamp Name="x">` around a Group "inner" gives "-", "inner:Group", while the same Lamp without a
// name gives "inner:Group" alone.
const RegistryCase registryCases[] = {
    {"group before its model", "<Group Name=\"g\"><Model Name=\"m\"/></Group>", {"g:Group", "m:Model"}},
    {"pre-order across siblings",
     "<Group Name=\"a\"><Group Name=\"b\"/></Group><Switch Name=\"c\"><MatrixTransform Name=\"d\"/></Switch>",
     {"a:Group", "b:Group", "c:Switch", "d:MatrixTransform"}},
    {"all six tags",
     "<Model Name=\"1\"/><Group Name=\"2\"/><MatrixTransform Name=\"3\"/><ImageSurface Name=\"4\"/>"
     "<Switch Name=\"5\"/><Particles Name=\"6\"/>",
     {"1:Model", "2:Group", "3:MatrixTransform", "4:ImageSurface", "5:Switch", "6:Particles"}},
    {"copy not registered", "<Group Name=\"a\"/><Group Name=\"b\" Copy=\"{Name=a,Option=SHALLOW_COPY}\"/>",
     {"a:Group"}},
    {"empty name like none", "<Group Name=\"\"/><Group/>", {}},
    {"unknown tag leaves a null entry and is entered",
     "<Lamp Name=\"x\"><Group Name=\"inner\"/></Lamp>", {"-", "inner:Group"}},
    {"unnamed unknown tag is entered", "<Lamp><Group Name=\"inner\"/></Lamp>", {"inner:Group"}},
    {"property element not entered",
     "<Group Name=\"g\"><Group.SetResources><Group Name=\"hidden\"/></Group.SetResources></Group>",
     {"g:Group"}},
    {"any dotted tag is a property element", "<A.B><Group Name=\"hidden\"/></A.B>", {}},
    {"inside a model", "<Model Name=\"m\"><Group Name=\"inside\"/></Model>", {"m:Model", "inside:Group"}},
    {"duplicates both registered", "<Group Name=\"d\"/><Switch Name=\"d\"/>", {"d:Group", "d:Switch"}},
    {"tags are case-sensitive", "<group Name=\"g\"/><GROUP Name=\"h\"/>", {"-", "-"}},
    {"inside a copy", "<Group Name=\"a\"/><Group Copy=\"{Name=a,Option=SHALLOW_COPY}\"><Group Name=\"c\"/></Group>",
     {"a:Group", "c:Group"}},
};

TEST(Registry, RegistrationPass)
{
    for (const RegistryCase& c : registryCases) {
        SCOPED_TRACE(c.name);
        auto loaded = loadBody(c.body);
        EXPECT_EQ(registry(loaded->get()), c.expected);
        // Registered elements are direct children of the scene.
        for (OSGElement* e : (*loaded)->elements) {
            if (e) {
                EXPECT_EQ(e->parent(), loaded->get());
            }
        }
    }
}

TEST(Registry, OuterConstructorRunsFirst)
{
    // A copy resolves its source among the elements created before it, so a
    // nested copy of its enclosing element finds it only if the outer one was
    // built first.
    auto loaded = loadBody("<Group Name=\"outer\"><Group Name=\"inner\"/></Group>");
    // QObject lists children in the order they were parented, so this list shows which constructor
    // attached itself to the scene first.
    const QObjectList children = (*loaded)->children();
    ASSERT_EQ(children.size(), 2);
    EXPECT_EQ(children.at(0)->objectName(), QStringLiteral("outer"));
    EXPECT_EQ(children.at(1)->objectName(), QStringLiteral("inner"));
}

TEST(Registry, FactoryMakesNothingForOtherTags)
{
    auto loaded = loadBody("");
    const char* tags[] = {"Lamp", "group", "Group.SetTriggers", "Texture2D", "AudioPlayer", "KeyTrigger", ""};
    QDomDocument document;
    for (const char* tag : tags) {
        SCOPED_TRACE(tag);
        const QDomElement element = document.createElement(QString::fromLatin1(tag));
        EXPECT_EQ(XML_Parser::createElement(element, loaded->get()), nullptr);
    }
    // A null result alone would not reveal an element that was built and left parented to the
    // scene, so the children are checked too.
    EXPECT_TRUE((*loaded)->children().isEmpty());
}

}  // namespace
