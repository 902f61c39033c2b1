// How a trigger walks the events of one event traversal: in list order, over
// the events present when it was reached, whatever its slots do to the list.

#include "keytrigger.h"

#include <osg/Group>
#include <osg/NodeVisitor>
#include <osgGA/EventVisitor>
#include <osgGA/GUIEventAdapter>

#include <gtest/gtest.h>

#include <string>

namespace {

// Sets just the event type and the key symbol. The returned reference keeps the event alive until
// addEvent() has stored its own, so callers can pass the temporary's get().
osg::ref_ptr<osgGA::GUIEventAdapter> keyEvent(osgGA::GUIEventAdapter::EventType type, int key)
{
    osg::ref_ptr<osgGA::GUIEventAdapter> event = new osgGA::GUIEventAdapter;
    event->setEventType(type);
    event->setKey(key);
    return event;
}

// Counts the traversals that reach the node it sits on.
struct Reached : osg::NodeCallback {
    int count = 0;
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        ++count;
        // Passes the traversal on to nested callbacks and children, because a node callback that
        // does not call traverse() ends the descent at its node.
        traverse(node, nv);
    }
};

// A two-level graph with the trigger on the upper group and a counter on the lower one. `below`
// therefore counts only if the trigger hands the traversal on, while `seen` spells the signals in
// order of arrival.
struct Fixture {
    QObject owner;
    KeyTrigger* trigger = new KeyTrigger(&owner, QStringLiteral("t"), QStringLiteral("KEY_A"));
    osg::ref_ptr<osg::Group> node = new osg::Group;
    osg::ref_ptr<osg::Group> child = new osg::Group;
    osg::ref_ptr<Reached> below = new Reached;
    std::string seen;

    Fixture()
    {
        // The trigger has a QObject parent and is also reference counted. This extra reference
        // keeps it alive when the node lets go of its callback in the destructor.
        trigger->ref();
        node->addEventCallback(trigger);
        node->addChild(child);
        child->addEventCallback(below);
        QObject::connect(trigger, &KeyTrigger::keyDown, [this] { seen += 'D'; });
        QObject::connect(trigger, &KeyTrigger::keyUp, [this] { seen += 'U'; });
    }
    // The order matters: the node drops its reference first, then the trigger leaves `owner` so
    // that the parent cannot delete it a second time, and last unref() gives back the
    // constructor's reference.
    ~Fixture()
    {
        node->setEventCallback(nullptr);
        trigger->setParent(nullptr);
        trigger->unref();
    }
};

TEST(TriggerDispatch, EventsInListOrderAndChildrenStillTraversed)
{
    using E = osgGA::GUIEventAdapter;
    struct {
        const char* name;
        std::vector<std::pair<E::EventType, int>> events;
        const char* expected;
    } cases[] = {
        {"down then up", {{E::KEYDOWN, 'a'}, {E::KEYUP, 'a'}}, "DU"},
        {"up then down", {{E::KEYUP, 'a'}, {E::KEYDOWN, 'a'}}, "UD"},
        {"other keys and kinds between", {{E::FRAME, 0}, {E::KEYDOWN, 'b'}, {E::KEYDOWN, 'a'}, {E::PUSH, 0}}, "D"},
        {"capital letter", {{E::KEYDOWN, 'A'}}, ""},
        {"no key event", {{E::FRAME, 0}, {E::RESIZE, 0}}, ""},
        {"repeated presses", {{E::KEYDOWN, 'a'}, {E::KEYDOWN, 'a'}, {E::KEYDOWN, 'a'}}, "DDD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        osgGA::EventVisitor ev;
        for (const auto& e : c.events)
            ev.addEvent(keyEvent(e.first, e.second).get());
        // One traversal carries the row's whole list, so the child is reached once however many
        // events there are.
        f.node->accept(ev);
        EXPECT_EQ(f.seen, c.expected);
        EXPECT_EQ(f.below->count, 1);
    }
}

TEST(TriggerDispatch, SlotsChangingTheListDoNotChangeTheWalk)
{
    struct {
        const char* name;
        bool clear;  // the slot clears the list, otherwise it appends a press
    } cases[] = {{"slot appends a press", false}, {"slot clears the list", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        osgGA::EventVisitor ev;
        ev.addEvent(keyEvent(osgGA::GUIEventAdapter::KEYDOWN, 'a').get());
        ev.addEvent(keyEvent(osgGA::GUIEventAdapter::KEYUP, 'a').get());
        // Connected after the fixture's own slot, so 'D' is noted before the list changes.
        QObject::connect(f.trigger, &KeyTrigger::keyDown, [&ev, &c] {
            if (c.clear)
                ev.getEvents().clear();
            else
                ev.addEvent(keyEvent(osgGA::GUIEventAdapter::KEYDOWN, 'a').get());
        });
        f.node->accept(ev);
        EXPECT_EQ(f.seen, "DU");
        // Two events plus the appended press make 3. The release is still signalled after a clear,
        // and the appended press is not.
        EXPECT_EQ(ev.getEvents().size(), c.clear ? 0u : 3u);
        EXPECT_EQ(f.below->count, 1);
    }
}

TEST(TriggerDispatch, OtherVisitorsOnlyTraverse)
{
    struct Counting : osg::NodeVisitor {
        Counting() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        int groups = 0;
        void apply(osg::Group& group) override
        {
            ++groups;
            traverse(group);
        }
    };
    Fixture f;
    Counting visitor;
    // As the node's callback chain would call it, with a visitor of another kind.
    (*f.trigger)(f.node.get(), &visitor);
    EXPECT_EQ(f.seen, "");
    // The trigger is called directly, so apply() never runs for `node` itself and only `child` is
    // counted.
    EXPECT_EQ(visitor.groups, 1);  // the child was reached
}

}  // namespace
