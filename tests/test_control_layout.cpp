/*
 * Loads small scenes from XML text and checks which key triggers and audio players the container
 * elements take from it, and how long those objects live. Two table-driven tests wrap a fragment
 * in a container named "e" and compare child names with an expected list. The next two call a
 * player's slots directly and through a script that wires a trigger to it. The last two destroy
 * the scene while something outside still holds a node or a callback, then send key events to what
 * is left. In these, the pointers used for checking must be taken before the scene is reset.
 */
#include "audioplayer.h"
#include "interactionsupport.h"
#include "keytrigger.h"
#include "messagecapture.h"
#include "osgelement.h"
#include "osgscene.h"
#include "testsupport.h"

#include <QPointer>

#include <osg/Group>
#include <osg/observer_ptr>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Gives null when the scene has no element of that name, so the table tests assert on the result
// before using it.
OSGElement* element(const LoadedScene& loaded, const char* name)
{
    return loaded->findElement(QString::fromLatin1(name));
}

// Looks at direct children only, in the order they were added, which is what lets callers compare
// document order. QMetaObject::cast yields null for an object that is not of the given type, so
// children of other kinds are skipped. A matching child without a name still adds an empty string
// to the list.
QStringList childNames(QObject* parent, const QMetaObject& type)
{
    QStringList names;
    for (QObject* child : parent->children()) {
        if (type.cast(child))
            names << child->objectName();
    }
    return names;
}

// The block's tag has to be exactly the element's own tag plus ".SetTriggers", and a trigger has
// to be a direct child of that block. Name and Key must both be present, but either may be empty:
// Key="" still yields trigger "a", while leaving Key out yields nothing.
TEST(ControlLayout, ReadsItsOwnSetTriggersElementsOnly)
{
    const struct {
        const char* name;
        const char* tag;
        const char* inside;
        // Expected names in document order. An empty list means no trigger at all, whereas a list
        // holding one empty string means one trigger whose name is empty.
        QStringList attached;
    } cases[] = {
        {"group", "Group", "<Group.SetTriggers><KeyTrigger Name=\"a\" Key=\"KEY_A\"/></Group.SetTriggers>", {"a"}},
        {"switch", "Switch", "<Switch.SetTriggers><KeyTrigger Name=\"a\" Key=\"KEY_A\"/></Switch.SetTriggers>",
         {"a"}},
        {"matrix transform", "MatrixTransform",
         "<MatrixTransform.SetTriggers><KeyTrigger Name=\"a\" Key=\"KEY_A\"/></MatrixTransform.SetTriggers>",
         {"a"}},
        {"another element's tag", "Group",
         "<Model.SetTriggers><KeyTrigger Name=\"a\" Key=\"KEY_A\"/></Model.SetTriggers>", {}},
        {"group's tag in a switch", "Switch",
         "<Group.SetTriggers><KeyTrigger Name=\"a\" Key=\"KEY_A\"/></Group.SetTriggers>", {}},
        {"other letter case", "Group",
         "<Group.settriggers><KeyTrigger Name=\"a\" Key=\"KEY_A\"/></Group.settriggers>", {}},
        {"three parts", "Group",
         "<Group.SetTriggers.Extra><KeyTrigger Name=\"a\" Key=\"KEY_A\"/></Group.SetTriggers.Extra>", {}},
        {"two blocks in document order", "Group",
         "<Group.SetTriggers><KeyTrigger Name=\"a\" Key=\"KEY_A\"/><KeyTrigger Name=\"b\" Key=\"KEY_B\"/>"
         "</Group.SetTriggers>"
         "<Group Name=\"child\"/>"
         "<Group.SetResources/>"
         "<Group.SetTriggers><KeyTrigger Name=\"c\" Key=\"KEY_C\"/></Group.SetTriggers>",
         {"a", "b", "c"}},
        {"without Key", "Group", "<Group.SetTriggers><KeyTrigger Name=\"a\"/></Group.SetTriggers>", {}},
        {"without Name", "Group", "<Group.SetTriggers><KeyTrigger Key=\"KEY_A\"/></Group.SetTriggers>", {}},
        {"empty Key", "Group", "<Group.SetTriggers><KeyTrigger Name=\"a\" Key=\"\"/></Group.SetTriggers>", {"a"}},
        {"empty Name", "Group", "<Group.SetTriggers><KeyTrigger Name=\"\" Key=\"KEY_A\"/></Group.SetTriggers>",
         {""}},
        {"other trigger tags", "Group",
         "<Group.SetTriggers><MouseTrigger Name=\"m\" Key=\"KEY_A\"/><keyTrigger Name=\"k\" Key=\"KEY_A\"/>"
         "<!-- <KeyTrigger Name=\"c\" Key=\"KEY_A\"/> -->text</Group.SetTriggers>",
         {}},
        {"nested below a trigger", "Group",
         "<Group.SetTriggers><Wrapper><KeyTrigger Name=\"a\" Key=\"KEY_A\"/></Wrapper></Group.SetTriggers>", {}},
        {"trigger among the resources", "Group",
         "<Group.SetResources><KeyTrigger Name=\"a\" Key=\"KEY_A\"/></Group.SetResources>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from a QByteArray makes each + a concatenation; two plain C strings could not
        // be added. For the first case this gives <Group Name="e">, the fragment, then </Group>.
        auto loaded = loadBody(QByteArray("<") + c.tag + " Name=\"e\">" + c.inside + "</" + c.tag + ">");
        OSGElement* e = element(*loaded, "e");
        // A failed assertion here leaves the whole test, not just the current case, because the
        // lines below dereference the element.
        ASSERT_TRUE(e);
        EXPECT_EQ(triggerNames(e->getNode()), c.attached);
        // The triggers are the element's Qt children, in the same order.
        EXPECT_EQ(childNames(e, KeyTrigger::staticMetaObject), c.attached);
    }
}

// Same scheme as for triggers, with Name and Path as the required attributes. An empty Path still
// creates the player; a missing one does not.
TEST(ControlLayout, ReadsAudioPlayersWithNameAndPath)
{
    const struct {
        const char* name;
        const char* tag;
        const char* inside;
        QStringList players;
    } cases[] = {
        {"empty Path", "Group", "<Group.SetResources><AudioPlayer Name=\"bell\" Path=\"\"/></Group.SetResources>",
         {"bell"}},
        {"in a switch", "Switch",
         "<Switch.SetResources><AudioPlayer Name=\"bell\" Path=\"\"/></Switch.SetResources>", {"bell"}},
        {"in a matrix transform", "MatrixTransform",
         "<MatrixTransform.SetResources><AudioPlayer Name=\"bell\" Path=\"\"/></MatrixTransform.SetResources>",
         {"bell"}},
        {"without Path", "Group", "<Group.SetResources><AudioPlayer Name=\"bell\"/></Group.SetResources>", {}},
        {"without Name", "Group", "<Group.SetResources><AudioPlayer Path=\"\"/></Group.SetResources>", {}},
        {"other tag", "Group", "<Group.SetResources><Audioplayer Name=\"bell\" Path=\"\"/></Group.SetResources>",
         {}},
        {"another element's block", "Group",
         "<Model.SetResources><AudioPlayer Name=\"bell\" Path=\"\"/></Model.SetResources>", {}},
        {"two blocks", "Group",
         "<Group.SetResources><AudioPlayer Name=\"a\" Path=\"\"/></Group.SetResources>"
         "<Group.SetTriggers/>"
         "<Group.SetResources><AudioPlayer Name=\"b\" Path=\"\"/><AudioPlayer Name=\"c\" Path=\"\"/>"
         "</Group.SetResources>",
         {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = loadBody(QByteArray("<") + c.tag + " Name=\"e\">" + c.inside + "</" + c.tag + ">");
        OSGElement* e = element(*loaded, "e");
        ASSERT_TRUE(e);
        EXPECT_EQ(childNames(e, AudioPlayer::staticMetaObject), c.players);
        // Containers hang no watchdog for their players: those play on.
        EXPECT_EQ(e->getNode()->getUpdateCallback(), nullptr);
        EXPECT_EQ(e->getNode()->getCullCallback(), nullptr);
    }
}

TEST(ControlLayout, PlayerWithEmptyPathIsSilentButCallable)
{
    auto loaded = loadBody("<Group Name=\"room\"><Group.SetResources><AudioPlayer Name=\"doorbell\" Path=\"\"/>"
                           "</Group.SetResources></Group>");
    // findChild searches the whole tree, so the player is found although it hangs below the "room"
    // element and not directly below the scene.
    AudioPlayer* player = (*loaded)->findChild<AudioPlayer*>(QStringLiteral("doorbell"));
    ASSERT_TRUE(player);
    EXPECT_EQ(player->getType(), QStringLiteral("AudioPlayer"));
    EXPECT_EQ(player->getNode(), nullptr);
    // No sound was set up: nothing of Phonon's hangs below it.
    EXPECT_TRUE(player->children().isEmpty());
    // invokeMethod returns true only if the slot exists under that name and could be called. The
    // order covers stopping after a play as well as stopping when already stopped.
    for (const char* slot : {"play", "stop", "stopEvent", "play", "stopEvent"}) {
        SCOPED_TRACE(slot);
        EXPECT_TRUE(QMetaObject::invokeMethod(player, slot));
    }
    // Checked again because a play could have created sound objects on first use.
    EXPECT_TRUE(player->children().isEmpty());
}

TEST(ControlLayout, ScriptsReachTriggersAndPlayersThroughTheirElement)
{
    // Capturing starts before the load, since the script runs as part of it and its messages would
    // otherwise be missed.
    MessageCapture messages;
    auto loaded = loadBody("<OSGStructure.Scripts><Script Path=\"wire.js\"/></OSGStructure.Scripts>"
                           "<Group Name=\"room\">"
                           "  <Group.SetTriggers><KeyTrigger Name=\"spaceKey\" Key=\"KEY_Space\"/></Group.SetTriggers>"
                           "  <Group.SetResources><AudioPlayer Name=\"doorbell\" Path=\"\"/></Group.SetResources>"
                           "</Group>",
                           {{"wire.js", "var downs = 0, ups = 0;\n"
                                        "room.spaceKey.keyDown.connect(room.doorbell.play);\n"
                                        "room.spaceKey.keyDown.connect(function () { downs++; });\n"
                                        "room.spaceKey.keyUp.connect(function () { ups++; });\n"
                                        "var seen = [typeof spaceKey, typeof doorbell, room.spaceKey.objectName,\n"
                                        "            typeof room.doorbell.stop, typeof room.doorbell.stopEvent];\n"}});
    messages.end();
    EXPECT_EQ(messages.texts(QtDebugMsg), QStringList());
    // The bare names are undefined in the script's global scope; both objects are reachable only
    // as properties of "room".
    EXPECT_EQ(scriptText(loaded->get(), QStringLiteral("seen.join()")),
              QStringLiteral("undefined,undefined,spaceKey,function,function"));

    deliver((*loaded)->getRootGroup(), keyPress(' '));
    // A key down without its release, so the two counters end up different: the press before it
    // gives 1/1 and this one raises only downs, giving 2/1.
    deliver((*loaded)->getRootGroup(), {guiEvent(osgGA::GUIEventAdapter::KEYDOWN, ' ')});
    EXPECT_EQ(scriptText(loaded->get(), QStringLiteral("downs + '/' + ups")), QStringLiteral("2/1"));
}

TEST(ControlLayout, DestroyingTheElementTakesItsTriggersOffTheNode)
{
    for (const char* tag : {"Group", "Switch", "MatrixTransform"}) {
        SCOPED_TRACE(tag);
        const QByteArray t(tag);
        auto loaded = loadBody("<" + t + " Name=\"e\"><" + t + ".SetTriggers>" +
                               "<KeyTrigger Name=\"a\" Key=\"KEY_A\"/><KeyTrigger Name=\"b\" Key=\"KEY_B\"/>" +
                               "<KeyTrigger Name=\"never\" Key=\"\"/></" + t + ".SetTriggers></" + t + ">");
        // This reference keeps the node alive after the scene is gone, so its callbacks can still
        // be examined.
        osg::ref_ptr<osg::Node> node = element(*loaded, "e")->getNode();
        ASSERT_EQ(triggerNames(node.get()), (QStringList{"a", "b", "never"}));
        // A QPointer becomes null when its object is deleted, so the triggers can be checked
        // afterwards without touching freed memory.
        QList<QPointer<QObject>> triggers;
        for (KeyTrigger* trigger : (*loaded)->findChildren<KeyTrigger*>())
            triggers << trigger;
        ASSERT_EQ(triggers.size(), 3);

        loaded->scene.reset();
        EXPECT_EQ(node->getEventCallback(), nullptr);
        for (const auto& trigger : triggers)
            EXPECT_TRUE(trigger.isNull());
        // Has no expectation of its own: the event must simply pass through the node without
        // reaching a deleted trigger.
        deliver(node.get(), keyPress('a'));
    }
}

// A trigger that a node outside the scene still holds outlives the scene: the
// node's reference keeps it, and releasing the node deletes it.
TEST(ControlLayout, TriggersHeldBeyondTheSceneStaySafe)
{
    const char* const body =
        "<OSGStructure.Scripts><Script Path=\"wire.js\"/></OSGStructure.Scripts>"
        "<Group Name=\"room\">"
        "  <Group.SetTriggers><KeyTrigger Name=\"spaceKey\" Key=\"KEY_Space\"/>"
        "    <KeyTrigger Name=\"bKey\" Key=\"KEY_B\"/></Group.SetTriggers>"
        "  <Group.SetResources><AudioPlayer Name=\"doorbell\" Path=\"\"/></Group.SetResources>"
        "  <Group Name=\"inner\"/>"
        "</Group>";
    const char* const script = "var downs = 0;\n"
                               "room.spaceKey.keyDown.connect(function () { downs++; });\n"
                               "room.spaceKey.keyDown.connect(room.doorbell.play);\n";
    // What the host keeps after the scene goes: the node tree, a node of its own using the same
    // callbacks, the bare callback, or a copy of the node.
    enum Holder { Root, SharedChain, CallbackReference, ShallowClone };
    const struct {
        const char* name;
        Holder holder;
    } cases[] = {
        {"host keeps the root", Root},
        {"host node shares the chain", SharedChain},
        {"host keeps the callback", CallbackReference},
        {"shallow clone of the group node", ShallowClone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = loadBody(body, {{"wire.js", script}});
        osg::Node* groupNode = element(*loaded, "room")->getNode();
        KeyTrigger* spaceKey = (*loaded)->findChild<KeyTrigger*>(QStringLiteral("spaceKey"));
        ASSERT_TRUE(spaceKey);
        QPointer<QObject> spaceKeyObject = spaceKey;
        // A trigger is both a QObject and a reference-counted OSG callback, so its lifetime is
        // watched from both sides. Neither watcher keeps it alive.
        osg::observer_ptr<osg::Callback> spaceKeyCallback = spaceKey;
        QPointer<QObject> bKeyObject = (*loaded)->findChild<KeyTrigger*>(QStringLiteral("bKey"));
        int downs = 0;
        QObject context;
        // A connection made from C++ does not depend on the script engine, so it still counts key
        // presses after the scene has been destroyed.
        QObject::connect(spaceKey, &KeyTrigger::keyDown, &context, [&] { ++downs; });

        osg::ref_ptr<osg::Node> held;
        osg::ref_ptr<osg::Callback> heldCallback;
        switch (c.holder) {
        case Root:
            held = (*loaded)->getRootGroup();
            break;
        case SharedChain:
            held = new osg::Group;
            // Only the head of the chain is assigned, but it references the callback nested behind
            // it, so "bKey" is kept along with "spaceKey".
            held->setEventCallback(groupNode->getEventCallback());
            break;
        case CallbackReference:
            heldCallback = groupNode->getEventCallback();
            // An empty node without callbacks, needed only as the argument when the held callback
            // is run by hand.
            held = new osg::Group;
            break;
        case ShallowClone:
            held = new osg::Group(*groupNode->asGroup(), osg::CopyOp::SHALLOW_COPY);
            break;
        }
        // Must be worked out before the reset, after which spaceKey may dangle. Whether a shallow
        // copy shares the callback is read from the clone itself, so the case holds either way.
        // Keeping the root is not enough, because the element takes its triggers off the node when
        // it is destroyed.
        const bool holdsTrigger = c.holder == SharedChain || c.holder == CallbackReference ||
                                  (c.holder == ShallowClone && held->getEventCallback() == spaceKey);

        loaded->scene.reset();
        EXPECT_EQ(!spaceKeyObject.isNull(), holdsTrigger);
        EXPECT_EQ(spaceKeyCallback.valid(), holdsTrigger);
        EXPECT_EQ(!bKeyObject.isNull(), holdsTrigger);
        if (holdsTrigger) {
            // Out of the element's tree, with its script connections gone with
            // the engine.
            EXPECT_EQ(spaceKeyObject->parent(), nullptr);
        }

        // Traversed and fed after the scene is gone.
        deliver(held.get(), keyPress(' '));
        deliver(held.get(), keyPress('b'));
        // The event sent to the held node cannot reach a callback that is not installed on it, so
        // here the callback is run directly with a visitor carrying the key.
        if (heldCallback) {
            osg::ref_ptr<osgGA::EventVisitor> visitor = new osgGA::EventVisitor;
            visitor->addEvent(guiEvent(osgGA::GUIEventAdapter::KEYDOWN, ' '));
            heldCallback->run(held.get(), visitor.get());
        }
        // With a shared chain the space key counts once through the node, and 'b' adds nothing
        // because only spaceKey is connected. With the bare callback the node contributes 0 and
        // the direct run 1.
        EXPECT_EQ(downs, holdsTrigger ? 1 : 0);

        // Both references have to go before the checks, since either may be the last one. No event
        // loop runs in between, so the triggers must be deleted at once and not by a deferred
        // delete.
        held = nullptr;
        heldCallback = nullptr;
        EXPECT_TRUE(spaceKeyObject.isNull());
        EXPECT_FALSE(spaceKeyCallback.valid());
        EXPECT_TRUE(bKeyObject.isNull());
    }
}

}  // namespace
