/*
 * Loads small scenes with KeyTrigger elements, sends key events through the scene graph and
 * compares the signals that come out. SignalLog connects to the triggers after loading, deliver()
 * runs the event traversal, and take() hands over what arrived since the last check. Further tests
 * cover which names match which symbols, the order of firing along nested nodes, and that a
 * trigger keeps the traversal going below its node. The last two look at the Qt meta-object of the
 * triggers and at what copying them as OpenSceneGraph callbacks yields.
 */
#include "interactionsupport.h"
#include "keytrigger.h"
#include "osgelement.h"
#include "osgscene.h"
#include "testsupport.h"
#include "trigger.h"

#include <QMetaMethod>
#include <QRegularExpression>

#include <osg/Group>
#include <osg/NodeVisitor>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace testsupport;
using osgGA::GUIEventAdapter;

namespace {

// Records "name:down" and "name:up" for every KeyTrigger below `scene`, in the
// order the signals arrive.
struct SignalLog {
    // Receiver of all the connections. The slots capture this log's address, so they must end with
    // it: destroying the context disconnects them. For the same reason a log must stay where it
    // was built.
    QObject context;
    QStringList entries;

    // Only triggers that exist now are connected, at any depth below the scene, so the log is made
    // after the scene is loaded.
    explicit SignalLog(QObject* scene)
    {
        for (KeyTrigger* trigger : scene->findChildren<KeyTrigger*>()) {
            // Captured by value below, since the slots run long after this loop variable is gone.
            const QString name = trigger->objectName();
            QObject::connect(trigger, &KeyTrigger::keyDown, &context,
                             [this, name] { entries << name + QStringLiteral(":down"); });
            QObject::connect(trigger, &KeyTrigger::keyUp, &context,
                             [this, name] { entries << name + QStringLiteral(":up"); });
        }
    }

    // Empties the log as it returns it, so that each check sees only the signals since the one
    // before.
    QStringList take()
    {
        QStringList taken = entries;
        entries.clear();
        return taken;
    }
};

// Wraps one KeyTrigger element per pair (name, key) in the SetTriggers block of the element `tag`,
// which must be the element the block is placed in. The strings go in unescaped, so they must be
// valid inside an XML attribute.
QByteArray triggersBlock(const char* tag, const QList<QPair<QByteArray, QByteArray>>& triggers)
{
    QByteArray block = QByteArray("<") + tag + ".SetTriggers>";
    for (const auto& t : triggers)
        block += "<KeyTrigger Name=\"" + t.first + "\" Key=\"" + t.second + "\"/>";
    return block + "</" + tag + ".SetTriggers>";
}

// The names of the key table with the symbols they stand for, written out from
// the osgGA values rather than taken from the library.
QList<QPair<QByteArray, int>> keyTable()
{
    // Two named keys here, then ten digits and twenty-six letters: 38 rows.
    QList<QPair<QByteArray, int>> table{{"KEY_Space", 0x20}, {"KEY_BackSpace", 0xFF08}};
    for (int i = 0; i < 10; ++i)
        table.append({"KEY_" + QByteArray::number(i), 0x30 + i});
    // The name has the capital letter but the symbol is the small one: KEY_A stands for 0x61 and
    // KEY_Z for 0x7A.
    for (int i = 0; i < 26; ++i)
        table.append({"KEY_" + QByteArray(1, char('A' + i)), 0x61 + i});
    return table;
}

// Every symbol worth trying: Latin-1 and the function-key page.
std::vector<int> symbolSweep()
{
    // Twice 256 values, 512 in all. The second range takes in 0xFF08, the symbol of KEY_BackSpace.
    std::vector<int> symbols;
    for (int s = 0; s < 0x100; ++s)
        symbols.push_back(s);
    for (int s = 0xFF00; s <= 0xFFFF; ++s)
        symbols.push_back(s);
    return symbols;
}

// All 38 triggers sit on one node and every symbol of the sweep is sent to them, so a trigger that
// answers to a foreign symbol shows up as well as one that misses its own.
TEST(KeyTrigger, EveryTableNameFiresOnItsSymbolAndNoOther)
{
    const auto table = keyTable();
    ASSERT_EQ(table.size(), 38);
    QList<QPair<QByteArray, QByteArray>> triggers;
    for (const auto& row : table)
        triggers.append({"t_" + row.first, row.first});
    auto loaded = loadBody("<Group Name=\"keys\">" + triggersBlock("Group", triggers) + "</Group>");
    // Makes sure that every trigger was attached, before silence is taken to mean that a key does
    // not match.
    ASSERT_EQ(triggerNames(loaded->get()->findElement(QStringLiteral("keys"))->getNode()).size(), 38);
    SignalLog log(loaded->get());
    osg::Group* root = loaded->get()->getRootGroup();

    for (int symbol : symbolSweep()) {
        SCOPED_TRACE(symbol);
        deliver(root, keyPress(symbol));
        // Stays empty for a symbol outside the table. For 0x61 it becomes t_KEY_A:down,
        // t_KEY_A:up.
        QStringList expected;
        for (const auto& row : table) {
            if (row.second == symbol) {
                const QString name = QString::fromLatin1("t_" + row.first);
                expected << name + QStringLiteral(":down") << name + QStringLiteral(":up");
            }
        }
        EXPECT_EQ(log.take(), expected);
    }
}

// The name KEY_A matches the symbol of 'a' (0x61) and not that of 'A' (0x41).
TEST(KeyTrigger, LettersMatchOnlyLowerCase)
{
    auto loaded = loadBody("<Group Name=\"g\">" +
                           triggersBlock("Group", {{"a", "KEY_A"}, {"z", "KEY_Z"}, {"q", "KEY_Q"}}) + "</Group>");
    SignalLog log(loaded->get());
    // Shift or Caps Lock turn the symbol into the upper-case letter.
    deliver(loaded->get()->getRootGroup(), keyPress('A'));
    deliver(loaded->get()->getRootGroup(), keyPress('Z'));
    deliver(loaded->get()->getRootGroup(), keyPress('Q'));
    EXPECT_EQ(log.take(), QStringList());
    deliver(loaded->get()->getRootGroup(), keyPress('a'));
    EXPECT_EQ(log.take(), (QStringList{"a:down", "a:up"}));
}

// Near misses in case, padding and spelling, keys that exist but are not in the table, and raw
// numbers: the name has to match exactly.
TEST(KeyTrigger, NamesOutsideTheTableNeverFire)
{
    const char* const names[] = {
        "",          "KEY_space", "key_Space", "KEY_SPACE",  "KEY_Backspace", "KEY_BACKSPACE",
        "KEY_a",     "Key_A",     "key_a",     "KEY_Return", "KEY_Enter",     "KEY_Escape",
        "KEY_F1",    "KEY_KP_1",  "KEY_AA",    "KEY_",       "KEY_10",        " KEY_A",
        "KEY_A ",    "A",         "a",         "0x61",       "97",            "KEY_\xc3\x84",
    };
    // Numbered names, bad0 onwards, tell in a failure which key name fired.
    QList<QPair<QByteArray, QByteArray>> triggers;
    int index = 0;
    for (const char* name : names)
        triggers.append({"bad" + QByteArray::number(index++), name});
    auto loaded = loadBody("<Group Name=\"g\">" + triggersBlock("Group", triggers) + "</Group>");
    // An unknown key name still gives a trigger on the node. Without this check the empty log
    // below could just mean that none were made.
    ASSERT_EQ(triggerNames(loaded->get()->findElement(QStringLiteral("g"))->getNode()).size(), int(std::size(names)));
    SignalLog log(loaded->get());
    // All 1024 events, a press and a release for each of 512 symbols, go through in one traversal.
    EventList sweep;
    for (int symbol : symbolSweep()) {
        sweep.push_back(guiEvent(GUIEventAdapter::KEYDOWN, symbol));
        sweep.push_back(guiEvent(GUIEventAdapter::KEYUP, symbol));
    }
    deliver(loaded->get()->getRootGroup(), sweep);
    EXPECT_EQ(log.take(), QStringList());
}

TEST(KeyTrigger, TwoTriggersOnOneKeyBothFire)
{
    auto loaded = loadBody("<Group Name=\"g\">" +
                           triggersBlock("Group", {{"first", "KEY_Space"}, {"second", "KEY_Space"}}) + "</Group>");
    SignalLog log(loaded->get());
    deliver(loaded->get()->getRootGroup(), {guiEvent(GUIEventAdapter::KEYDOWN, ' ')});
    // Sorted because the order of two triggers on the same node is not part of what is tested.
    QStringList entries = log.take();
    entries.sort();
    EXPECT_EQ(entries, (QStringList{"first:down", "second:down"}));
}

// With nested nodes the order is fixed: a trigger emits before it traverses on to the children.
// This holds within one traversal. If press and release shared one, outer would emit both before
// middle saw either, hence the separate deliveries.
TEST(KeyTrigger, ParentTriggerFiresBeforeChildTrigger)
{
    auto loaded = loadBody("<Group Name=\"outer\">" + triggersBlock("Group", {{"outer", "KEY_Space"}}) +
                           "  <MatrixTransform Name=\"middle\">" +
                           triggersBlock("MatrixTransform", {{"middle", "KEY_Space"}}) +
                           "    <Switch Name=\"inner\">" + triggersBlock("Switch", {{"inner", "KEY_Space"}}) +
                           "    </Switch>"
                           "  </MatrixTransform>"
                           "</Group>");
    SignalLog log(loaded->get());
    // A viewer runs one event traversal per event.
    for (const auto& event : keyPress(' '))
        deliver(loaded->get()->getRootGroup(), {event});
    EXPECT_EQ(log.take(), (QStringList{"outer:down", "middle:down", "inner:down", "outer:up", "middle:up",
                                       "inner:up"}));
}

// Repeated presses are not merged: two presses of space before its release give two keyDown
// signals and one keyUp.
TEST(KeyTrigger, EachPressEventFiresOnceInListOrder)
{
    auto loaded = loadBody("<Group Name=\"g\">" + triggersBlock("Group", {{"s", "KEY_Space"}, {"b", "KEY_B"}}) +
                           "</Group>");
    SignalLog log(loaded->get());
    // Key repeat arrives as further presses before the release.
    deliver(loaded->get()->getRootGroup(),
            {guiEvent(GUIEventAdapter::KEYDOWN, ' '), guiEvent(GUIEventAdapter::KEYDOWN, 'b'),
             guiEvent(GUIEventAdapter::KEYDOWN, ' '), guiEvent(GUIEventAdapter::KEYUP, ' '),
             guiEvent(GUIEventAdapter::KEYUP, 'b')});
    // How the two triggers of the node interleave is the callback chain's
    // business; each one sees the events in list order.
    const QStringList entries = log.take();
    // Splits the log by trigger, which keeps each one's own order and drops how the two
    // interleave.
    EXPECT_EQ(entries.filter(QRegularExpression(QStringLiteral("^s:"))),
              (QStringList{"s:down", "s:down", "s:up"}));
    EXPECT_EQ(entries.filter(QRegularExpression(QStringLiteral("^b:"))), (QStringList{"b:down", "b:up"}));
}

// An event already marked as handled fires the trigger all the same, and firing leaves the mark of
// both events as it was.
TEST(KeyTrigger, HandledFlagIsNeitherReadNorSet)
{
    auto loaded = loadBody("<Group Name=\"g\">" + triggersBlock("Group", {{"s", "KEY_Space"}}) + "</Group>");
    SignalLog log(loaded->get());
    osg::ref_ptr<GUIEventAdapter> handled = guiEvent(GUIEventAdapter::KEYDOWN, ' ');
    handled->setHandled(true);
    osg::ref_ptr<GUIEventAdapter> fresh = guiEvent(GUIEventAdapter::KEYUP, ' ');
    deliver(loaded->get()->getRootGroup(), {handled, fresh});
    EXPECT_EQ(log.take(), (QStringList{"s:down", "s:up"}));
    EXPECT_TRUE(handled->getHandled());
    EXPECT_FALSE(fresh->getHandled());
}

// Counts the visits of the node it is the event callback of.
class VisitCounter : public osg::NodeCallback {
public:
    int visits = 0;
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        ++visits;
        // Without this call the traversal would end here and nothing below the node would be
        // visited.
        traverse(node, nv);
    }
};

// The counter sits on the child, so it rises only if the trigger on the parent passes the
// traversal on, whether or not the event concerns it.
TEST(KeyTrigger, OtherEventsPassAndTheChildrenAreStillTraversed)
{
    auto loaded = loadBody("<Group Name=\"g\">" + triggersBlock("Group", {{"s", "KEY_Space"}}) +
                           "  <Group Name=\"child\"/>"
                           "</Group>");
    SignalLog log(loaded->get());
    osg::ref_ptr<VisitCounter> counter = new VisitCounter;
    loaded->get()->findElement(QStringLiteral("child"))->getNode()->setEventCallback(counter.get());

    const struct {
        const char* name;
        GUIEventAdapter::EventType type;
    } cases[] = {
        {"push", GUIEventAdapter::PUSH},
        {"release", GUIEventAdapter::RELEASE},
        {"double click", GUIEventAdapter::DOUBLECLICK},
        {"drag", GUIEventAdapter::DRAG},
        {"move", GUIEventAdapter::MOVE},
        {"scroll", GUIEventAdapter::SCROLL},
        {"frame", GUIEventAdapter::FRAME},
        {"resize", GUIEventAdapter::RESIZE},
        {"pen pressure", GUIEventAdapter::PEN_PRESSURE},
        {"close window", GUIEventAdapter::CLOSE_WINDOW},
        {"user", GUIEventAdapter::USER},
        {"none", GUIEventAdapter::NONE},
    };
    int traversals = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The key field says space, but only key events count.
        deliver(loaded->get()->getRootGroup(), {guiEvent(c.type, ' ')});
        ++traversals;
        EXPECT_EQ(log.take(), QStringList());
        EXPECT_EQ(counter->visits, traversals);
    }
    deliver(loaded->get()->getRootGroup(), keyPress(' '));
    EXPECT_EQ(log.take(), (QStringList{"s:down", "s:up"}));
    // Press and release travel in one traversal, so two signals add only one visit.
    EXPECT_EQ(counter->visits, traversals + 1);
}

// Counts the groups a traversal reaches.
class GroupCounter : public osg::NodeVisitor {
public:
    // The base class does not descend by default; this mode makes traverse() go into all children.
    GroupCounter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    int groups = 0;
    void apply(osg::Group& group) override
    {
        ++groups;
        traverse(group);
    }
};

// The visitor here is not an event visitor, so the trigger has no events to look at and must still
// traverse.
TEST(KeyTrigger, TraversesBelowForVisitorsOfAnyKind)
{
    auto loaded = loadBody("<Group Name=\"g\">" + triggersBlock("Group", {{"s", "KEY_Space"}}) +
                           "  <Group Name=\"a\"/><Group Name=\"b\"/>"
                           "</Group>");
    osg::Node* node = loaded->get()->findElement(QStringLiteral("g"))->getNode();
    KeyTrigger* trigger = loaded->get()->findChild<KeyTrigger*>(QStringLiteral("s"));
    ASSERT_TRUE(trigger);
    GroupCounter counter;
    // Runs the callback directly, without apply() on the node itself. Only the groups "a" and "b"
    // are counted, hence 2 and not 3.
    trigger->run(node, &counter);
    EXPECT_EQ(counter.groups, 2);
}

// The slot adds an event to the visitor that is delivering the current one. The trigger must
// answer only to the events present when it began.
TEST(KeyTrigger, EventsAddedWhileTheTriggerRunsWaitForTheNextTraversal)
{
    auto loaded = loadBody("<Group Name=\"g\">" + triggersBlock("Group", {{"s", "KEY_Space"}}) + "</Group>");
    KeyTrigger* trigger = loaded->get()->findChild<KeyTrigger*>(QStringLiteral("s"));
    ASSERT_TRUE(trigger);
    osg::ref_ptr<osgGA::EventVisitor> visitor = new osgGA::EventVisitor;
    int downs = 0;
    QObject context;
    // A slot that feeds the running traversal: walking the live list would see
    // this event too, and loop for ever.
    QObject::connect(trigger, &KeyTrigger::keyDown, &context, [&] {
        ++downs;
        visitor->addEvent(guiEvent(GUIEventAdapter::KEYDOWN, ' '));
    });
    visitor->addEvent(guiEvent(GUIEventAdapter::KEYDOWN, ' '));
    loaded->get()->getRootGroup()->accept(*visitor);
    EXPECT_EQ(downs, 1);
    // The first press and the one the slot added: the new event is kept in the list, just not
    // served in this run.
    EXPECT_EQ(visitor->getEvents().size(), 2u);
}

// An event traversal skips the children a switch has off. The trigger on "lamp" is therefore
// silent until the script turns that child on, with no change to the trigger itself.
TEST(KeyTrigger, FiresOnlyWhileTheEventTraversalReachesItsNode)
{
    auto loaded = loadBody("<Switch Name=\"sw\">"
                           "  <Group Name=\"lamp\" Visible=\"false\">" +
                           triggersBlock("Group", {{"s", "KEY_Space"}}) +
                           "  </Group>"
                           "</Switch>");
    SignalLog log(loaded->get());
    deliver(loaded->get()->getRootGroup(), keyPress(' '));
    EXPECT_EQ(log.take(), QStringList());
    scriptText(loaded->get(), QStringLiteral("sw.setStateNode('lamp', true)"));
    deliver(loaded->get()->getRootGroup(), keyPress(' '));
    EXPECT_EQ(log.take(), (QStringList{"s:down", "s:up"}));
}

// Trigger and KeyTrigger are both QObjects and OpenSceneGraph callbacks, and each side must report
// its own identity.
TEST(TriggerMetaObject, ClassNamesMethodsAndCastToNodeCallback)
{
    osg::ref_ptr<Trigger> trigger = new Trigger(nullptr, QStringLiteral("plain"));
    osg::ref_ptr<KeyTrigger> keyTrigger = new KeyTrigger(nullptr, QStringLiteral("k"), QStringLiteral("KEY_K"));

    const struct {
        const char* name;
        // The same object through its two bases. The conversion to each pointer type may shift the
        // address, so the two need not be equal as raw addresses.
        QObject* object;
        osg::NodeCallback* callback;
        const char* className;
        const char* superClassName;
        QStringList ownMethods;
    } cases[] = {
        {"Trigger", trigger.get(), trigger.get(), "Trigger", "QObject", {}},
        {"KeyTrigger", keyTrigger.get(), keyTrigger.get(), "KeyTrigger", "Trigger", {"keyDown()", "keyUp()"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QMetaObject* meta = c.object->metaObject();
        EXPECT_STREQ(meta->className(), c.className);
        EXPECT_STREQ(meta->superClass()->className(), c.superClassName);
        // qt_metacast() returns an untyped pointer, so it must already be the address of the
        // callback base. A cast that returned the start of the object could be wrong for the
        // caller.
        EXPECT_EQ(c.object->qt_metacast("osg::NodeCallback"), static_cast<void*>(c.callback));
        EXPECT_EQ(c.object->qt_metacast("osg::NodeVisitor"), nullptr);
        QStringList own;
        // Starting at methodOffset() leaves out inherited methods, so Trigger has none of its own
        // and KeyTrigger just its two signals.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            own << QString::fromLatin1(meta->method(i).methodSignature());
            EXPECT_EQ(meta->method(i).methodType(), QMetaMethod::Signal);
        }
        EXPECT_EQ(own, c.ownMethods);
        // Its OpenSceneGraph identity stays that of a plain node callback.
        EXPECT_STREQ(c.callback->className(), "NodeCallback");
        EXPECT_STREQ(c.callback->libraryName(), "osg");
    }
    EXPECT_EQ(trigger->objectName(), QStringLiteral("plain"));
    EXPECT_EQ(keyTrigger->objectName(), QStringLiteral("k"));
}

// A copy must not be a second QObject trigger: whichever way it is made, only the plain callback
// base comes out.
TEST(TriggerMetaObject, CloningYieldsAPlainNodeCallback)
{
    osg::ref_ptr<KeyTrigger> trigger = new KeyTrigger(nullptr, QStringLiteral("k"), QStringLiteral("KEY_Space"));
    const struct {
        const char* name;
        osg::ref_ptr<osg::Object> copy;
    } cases[] = {
        {"clone", trigger->clone(osg::CopyOp::DEEP_COPY_ALL)},
        {"cloneType", trigger->cloneType()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.copy.valid());
        EXPECT_TRUE(dynamic_cast<osg::NodeCallback*>(c.copy.get()));
        // The cast fails because the copy has no QObject part, and so no signals.
        EXPECT_FALSE(dynamic_cast<QObject*>(c.copy.get()));
        EXPECT_STREQ(c.copy->className(), "NodeCallback");
    }

    // Copying the callbacks of a node, as OpenSceneGraph does for the chains it
    // copies, gives plain callbacks that only traverse: events reach no signal
    // through the copy, and still do through the original.
    int downs = 0;
    QObject context;
    QObject::connect(trigger.get(), &KeyTrigger::keyDown, &context, [&] { ++downs; });
    // With this flag the copy operator clones the callback instead of handing back the same
    // pointer.
    osg::ref_ptr<osg::Callback> copied = osg::CopyOp(osg::CopyOp::DEEP_COPY_CALLBACKS)(trigger.get());
    ASSERT_TRUE(copied.valid());
    EXPECT_NE(copied.get(), static_cast<osg::Callback*>(trigger.get()));
    EXPECT_FALSE(dynamic_cast<QObject*>(copied.get()));

    osg::ref_ptr<osg::Group> original = new osg::Group;
    original->addEventCallback(trigger.get());
    osg::ref_ptr<osg::Group> copy = new osg::Group;
    copy->setEventCallback(copied.get());
    // One child shared by both groups, so its counter shows that the traversal got through the
    // copied callback as well as the original.
    osg::ref_ptr<osg::Group> child = new osg::Group;
    osg::ref_ptr<VisitCounter> counter = new VisitCounter;
    child->setEventCallback(counter.get());
    original->addChild(child.get());
    copy->addChild(child.get());
    deliver(copy.get(), keyPress(' '));
    // Through the copy the child is reached but no signal comes.
    EXPECT_EQ(downs, 0);
    EXPECT_EQ(counter->visits, 1);
    deliver(original.get(), keyPress(' '));
    // The original still emits, once for the one press, and the shared child has its second visit.
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(counter->visits, 2);
}

}  // namespace
