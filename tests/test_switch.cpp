/*
 * Loads small scenes with Switch elements and checks which children the underlying osg::Switch
 * shows, at load and after calls to setStateNode. A call reaches the slot either through a script
 * run against the scene or through Qt's meta-object, and the outcome is then read back from the
 * OSG node. Calls that name no child of the switch must leave its values as they were.
 */
#include "osgelement.h"
#include "osgscene.h"
#include "testsupport.h"

#include <QMetaMethod>

#include <osg/Switch>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

const char* const switchScene =
    "<Switch Name=\"s\">"
    "  <Group Name=\"first\"/>"
    "  <Group Name=\"second\" Visible=\"true\"/>"
    "  <Group Name=\"third\" Visible=\"false\"/>"
    "</Switch>"
    "<Group Name=\"elsewhere\"/>"
    "<Switch Name=\"other\"><Group Name=\"foreign\"/></Switch>";

// Reads the flags from the OSG node in child order, so expected lists follow the order of the
// children in the XML. The element must own an osg::Switch, since the result of asSwitch() is used
// unchecked.
std::vector<bool> values(OSGElement* sw)
{
    std::vector<bool> v;
    osg::Switch* node = sw->getNode()->asSwitch();
    for (unsigned i = 0; i < node->getNumChildren(); ++i)
        v.push_back(node->getValue(i));
    return v;
}

OSGElement* element(OSGScene* scene, const char* name)
{
    return OSGElement::findElement(scene, QString::fromLatin1(name));
}

TEST(Switch, StartsFromVisible)
{
    auto loaded = loadBody(switchScene);
    // "first" has no Visible attribute and starts on, just like "second" with an explicit true.
    EXPECT_EQ(values(element(loaded->get(), "s")), (std::vector<bool>{true, true, false}));
}

TEST(Switch, SetStateNodeByNameAndByObject)
{
    // Each row lists the values of "s" alone. A row expecting {true, true, false}, the starting
    // state, shows that its call changed nothing.
    struct Case {
        const char* name;
        const char* call;  // script run against the loaded scene
        std::vector<bool> expected;
    } cases[] = {
        {"name turns on", "s.setStateNode('third', true)", {true, true, true}},
        {"name turns off", "s.setStateNode('first', false)", {false, true, false}},
        {"object turns on", "s.setStateNode(third, true)", {true, true, true}},
        {"object turns off", "s.setStateNode(second, false)", {true, false, false}},
        {"unknown name", "s.setStateNode('nobody', true)", {true, true, false}},
        {"name in other case", "s.setStateNode('Third', true)", {true, true, false}},
        {"element elsewhere", "s.setStateNode('elsewhere', false); s.setStateNode(elsewhere, false)",
         {true, true, false}},
        {"child of another switch", "s.setStateNode('foreign', false)", {true, true, false}},
        {"null object", "s.setStateNode(null, false)", {true, true, false}},
        {"non-element object", "s.setStateNode(qs, false)", {true, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh scene for each row keeps one call's changes out of the next.
        auto loaded = loadBody(switchScene);
        bool failed = false;
        const QString result = scriptText(loaded->get(), QString::fromLatin1(c.call), &failed);
        // QJSEngine refuses to convert an object that wraps no QObject itself,
        // with a TypeError, where QtScript passes a null object to the slot.
        const bool engineRefuses = onQJSEngine() && QLatin1String(c.name) == QLatin1String("non-element object");
        EXPECT_EQ(failed, engineRefuses) << result.toStdString();
        EXPECT_EQ(values(element(loaded->get(), "s")), c.expected);
        // The "foreign" row needs this: its target is a real switch child, but of "other", and
        // must stay on there.
        EXPECT_EQ(values(element(loaded->get(), "other")), std::vector<bool>{true});
    }
}

TEST(Switch, SlotsThroughTheMetaObject)
{
    auto loaded = loadBody(switchScene);
    OSGElement* s = element(loaded->get(), "s");
    // The Q_ARG types pick the overload, and invokeMethod returns false if no signature matches.
    ASSERT_TRUE(QMetaObject::invokeMethod(s, "setStateNode", Q_ARG(QString, QStringLiteral("third")),
                                          Q_ARG(bool, true)));
    ASSERT_TRUE(QMetaObject::invokeMethod(s, "setStateNode", Q_ARG(QObject*, element(loaded->get(), "first")),
                                          Q_ARG(bool, false)));
    ASSERT_TRUE(QMetaObject::invokeMethod(s, "setStateNode", Q_ARG(QObject*, nullptr), Q_ARG(bool, false)));
    // From {true, true, false}, "third" goes on, then "first" goes off; the null object changes
    // nothing.
    EXPECT_EQ(values(s), (std::vector<bool>{false, true, true}));

    const QMetaObject* mo = s->metaObject();
    EXPECT_STREQ(mo->className(), "Switch");
    // methodOffset() skips inherited methods, so another signal, slot or invokable declared in
    // Switch breaks this count.
    ASSERT_EQ(mo->methodCount() - mo->methodOffset(), 2);
    EXPECT_EQ(mo->method(mo->methodOffset()).methodSignature(), QByteArray("setStateNode(QString,bool)"));
    EXPECT_EQ(mo->method(mo->methodOffset() + 1).methodSignature(), QByteArray("setStateNode(QObject*,bool)"));
    EXPECT_EQ(mo->method(mo->methodOffset()).parameterNames(), (QList<QByteArray>{"node", "state"}));
}

TEST(Switch, FirstOfTwoNamesakesIsFound)
{
    // "twin" under the switch is the second element of that name; the first one
    // lives elsewhere, so the lookup finds it and the switch ignores it.
    auto loaded = loadBody("<Group Name=\"twin\"/><Switch Name=\"s\"><Group Name=\"x\"/><Group Name=\"twin\"/></Switch>");
    OSGElement* s = element(loaded->get(), "s");
    ASSERT_EQ(values(s).size(), 2u);  // the first "twin" is attached here too
    scriptText(loaded->get(), QStringLiteral("s.setStateNode('twin', false)"));
    EXPECT_EQ(values(s), (std::vector<bool>{true, false}));
    // Index 1 holds the node of the scene's first element, so switching "twin" by name turned off
    // that child.
    EXPECT_EQ(s->getNode()->asSwitch()->getChild(1), (*loaded)->elements.at(0)->getNode());
}

}  // namespace
