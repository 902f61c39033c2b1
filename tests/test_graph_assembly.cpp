/*
 * Loads small scene documents and checks the OSG graph they give. Most tests pass a body to
 * loadBody() and then either compare the root group, written out as text by shape(), with an
 * expected string, or compare node pointers to tell a shared node from a copied one. The pointer
 * tests reach elements through the scene's list of named elements, which is in document order, or
 * through the scene's QObject children, which include the unnamed ones. The last test leaves
 * documents aside and calls GraphLink::attach() on plain nodes, where the refusal of cycles can be
 * tried link by link.
 */
#include "graphlink.h"
#include "osgelement.h"
#include "osgscene.h"
#include "testsupport.h"

#include <QStringList>

#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osg/Switch>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// A compact picture of a graph: class names, switch values in brackets and
// children in parentheses, e.g. "Group(Switch[1,0](Group Group))".
QString shape(const osg::Node* node)
{
    // Works by recursion over the children, so a node with two parents is written out in both
    // places, and a graph with a cycle would never finish.
    QString text = QString::fromLatin1(node->className());
    // The values are written even for a switch without children, so an empty one reads "Switch[]"
    // and cannot be mistaken for a plain group.
    if (const osg::Switch* s = node->asSwitch()) {
        QStringList values;
        for (unsigned i = 0; i < s->getNumChildren(); ++i)
            values << QString::number(s->getValue(i));
        text += QLatin1Char('[') + values.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    if (const osg::Group* g = node->asGroup()) {
        // A group without children gets no parentheses: an empty group is "Group", never
        // "Group()".
        if (g->getNumChildren() > 0) {
            QStringList children;
            for (unsigned i = 0; i < g->getNumChildren(); ++i)
                children << shape(g->getChild(i));
            text += QLatin1Char('(') + children.join(QLatin1Char(' ')) + QLatin1Char(')');
        }
    }
    return text;
}

// One row of the table below: the body of a scene document and the text shape() must give for it.
// The outermost "Group" in each expected text is the scene's root, not an element of the body.
struct GraphCase {
    const char* name;
    const char* body;
    const char* expected;  // shape of the root group
};

// In the row of visible values, "true", an empty value and a missing one switch a child on, while
// "false", "TRUE" and "1" leave it off, so the comparison is exact and case matters. In the rows
// with copies, the children that came with the source stand before the copy's own, as in
// Switch[1,0,0], where the first two values are the source's and the last belongs to the added
// child.
const GraphCase graphCases[] = {
    {"group holding a group", "<Group Name=\"g\"><Group Name=\"m\"/></Group>", "Group(Group(Group))"},
    {"nesting through every container",
     "<Group><MatrixTransform><Switch><Group/></Switch></MatrixTransform></Group>",
     "Group(Group(MatrixTransform(Switch[1](Group))))"},
    {"visible values",
     "<Switch><Group Visible=\"false\"/><Group Visible=\"true\"/><Group/><Group Visible=\"\"/>"
     "<Group Visible=\"TRUE\"/><Group Visible=\"1\"/></Switch>",
     "Group(Switch[0,1,1,1,0,0](Group Group Group Group Group Group))"},
    {"visible under a group has no effect", "<Group><Group Visible=\"false\"/></Group>", "Group(Group(Group))"},
    {"visible on a top-level element has no effect", "<Switch Visible=\"false\"/>", "Group(Switch[])"},
    {"children of a model are not attached", "<Model><Group Name=\"inside\"/></Model>", "Group"},
    {"children of particles are not attached", "<Particles><Group/></Particles>",
     "Group(Group(ParticleSystemUpdater MatrixTransform(ModularEmitter ModularProgram Geode(ParticleSystem))))"},
    {"children of an image surface are not attached", "<ImageSurface><Group/></ImageSurface>",
     "Group(MatrixTransform(Geode(Geometry)))"},
    {"unknown tag is skipped with its subtree", "<Lamp><Group Name=\"g\"/><Group/></Lamp><Group/>",
     "Group(Group)"},
    {"property elements are skipped", "<Group><Group.SetTriggers><Group/></Group.SetTriggers></Group>",
     "Group(Group)"},
    // A copy copies the source's node, and its own children hang below it.
    {"copy of an empty group, with a child of its own",
     "<Group Name=\"a\"/><Group Copy=\"{Name=a,Option=SHALLOW_COPY}\"><Group/></Group>", "Group(Group Group(Group))"},
    {"shallow copy of a group with content",
     "<Group Name=\"a\"><Switch><Group/></Switch></Group><Group Copy=\"{Name=a,Option=SHALLOW_COPY}\"><Group/></Group>",
     "Group(Group(Switch[1](Group)) Group(Switch[1](Group) Group))"},
    {"deep copy of a group with content",
     "<Group Name=\"a\"><Switch><Group/></Switch></Group><Group Copy=\"{Name=a,Option=DEEP_COPY_ALL}\"/>",
     "Group(Group(Switch[1](Group)) Group(Switch[1](Group)))"},
    {"copy of a switch keeps the values, and its own children take theirs",
     "<Switch Name=\"s\"><Group/><Group Visible=\"false\"/></Switch>"
     "<Switch Copy=\"{Name=s,Option=DEEP_COPY_ALL}\"><Group Visible=\"false\"/></Switch>",
     "Group(Switch[1,0](Group Group) Switch[1,0,0](Group Group Group))"},
    {"copy of a transform",
     "<MatrixTransform Name=\"t\"><Group/></MatrixTransform><MatrixTransform Copy=\"{Name=t,Option=SHALLOW_COPY}\"/>",
     "Group(MatrixTransform(Group) MatrixTransform(Group))"},
    {"switch copying a group holds the copy, on",
     "<Group Name=\"a\"><Group/></Group><Switch Copy=\"{Name=a,Option=SHALLOW_COPY}\"><Group Visible=\"false\"/></Switch>",
     "Group(Group(Group) Switch[1,0](Group(Group) Group))"},
    {"group copying a model holds the copy",
     "<Particles Name=\"p\"/><Group Copy=\"{Name=p,Option=SHALLOW_COPY}\"><Group/></Group>",
     "Group(Group(ParticleSystemUpdater MatrixTransform(ModularEmitter ModularProgram Geode(ParticleSystem))) "
     "Group(ParticleSystemUpdater MatrixTransform(ModularEmitter ModularProgram Geode(ParticleSystem)) Group))"},
    // The copy is made where it stands in the document: before its source, the
    // source has no children yet.
    {"copy standing before its source",
     "<Group Copy=\"{Name=a,Option=DEEP_COPY_ALL}\"><Switch/></Group><Group Name=\"a\"><Group/></Group>",
     "Group(Group(Switch[]) Group(Group))"},
    // A copy whose source has no node is built as one that names nobody.
    {"copy of itself is built fresh",
     "<Group Name=\"a\" Copy=\"{Name=a,Option=SHALLOW_COPY}\"><Group/></Group>", "Group(Group(Group))"},
    {"unresolved copy is built fresh", "<Group Copy=\"{Name=nobody,Option=SHALLOW_COPY}\"><Group/></Group>",
     "Group(Group(Group))"},
    {"switch named like a group attaches plain children",
     "<Group Name=\"s\"/><Switch Name=\"s\"><Group/><Group Visible=\"false\"/></Switch>",
     "Group(Group(Group Group) Group(Group Group))"},
    {"comments and text are passed over", "<Group><!-- c -->text<Group/></Group>", "Group(Group(Group))"},
};

// Each row gets a scene of its own, so names such as "a" that many rows use do not meet.
TEST(GraphAssembly, Shapes)
{
    for (const GraphCase& c : graphCases) {
        SCOPED_TRACE(c.name);
        auto loaded = loadBody(c.body);
        EXPECT_EQ(shape((*loaded)->getRootGroup()), QString::fromLatin1(c.expected));
    }
}

// A shallow copy shares the source's children, a deep one has children of its
// own; neither adds anything to the source.
TEST(GraphAssembly, CopiesShareOrCopyTheSourcesChildrenAsAsked)
{
    // DEEP_COPY_OBJECTS shares the children too: in OSG it covers the object itself, and child
    // nodes have a flag of their own, which DEEP_COPY_ALL includes.
    const struct {
        const char* option;
        bool shared;
    } cases[] = {{"SHALLOW_COPY", true}, {"DEEP_COPY_OBJECTS", true}, {"DEEP_COPY_ALL", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // "inner" comes to the copy from its source and "own" is written inside the copy, so each
        // child's origin can be told from its pointer.
        auto loaded = loadBody(QByteArray("<Group Name=\"a\"><Group Name=\"inner\"/></Group>"
                                          "<Group Name=\"c\" Copy=\"{Name=a,Option=") +
                               c.option + "}\"><Group Name=\"own\"/></Group>");
        OSGScene* s = loaded->get();
        osg::Group* source = OSGElement::findElement(s, QStringLiteral("a"))->getNode()->asGroup();
        osg::Group* copy = OSGElement::findElement(s, QStringLiteral("c"))->getNode()->asGroup();
        osg::Node* inner = OSGElement::findElement(s, QStringLiteral("inner"))->getNode();
        osg::Node* own = OSGElement::findElement(s, QStringLiteral("own"))->getNode();
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, source);
        // Still one child: "own" must go to the copy alone, even where the two groups share
        // "inner".
        ASSERT_EQ(source->getNumChildren(), 1u);
        EXPECT_EQ(source->getChild(0), inner);
        ASSERT_EQ(copy->getNumChildren(), 2u);
        // The source's child comes first and the copy's own is added behind it, so the indices 0
        // and 1 are fixed. With DEEP_COPY_ALL child 0 is a clone and differs from "inner".
        EXPECT_EQ(copy->getChild(0) == inner, c.shared);
        EXPECT_EQ(copy->getChild(1), own);
        ASSERT_EQ(s->getRootGroup()->getNumChildren(), 2u);
        EXPECT_EQ(s->getRootGroup()->getChild(1), copy);
    }
}

// The nodes in the graph must be the very ones held by the registered elements, not equal ones
// made anew, hence the comparison by pointer.
TEST(GraphAssembly, NamedElementsComeFromTheRegistry)
{
    auto loaded = loadBody("<Group Name=\"g\"><Group Name=\"m\"/></Group>");
    OSGScene* s = loaded->get();
    EXPECT_EQ(s->children().size(), 2);  // nothing created in the second pass
    // The list follows the document, an element before those inside it: 0 is "g" and 1 is "m".
    ASSERT_EQ(s->elements.size(), 2);
    osg::Group* root = s->getRootGroup();
    ASSERT_EQ(root->getNumChildren(), 1u);
    EXPECT_EQ(root->getChild(0), s->elements.at(0)->getNode());
    EXPECT_EQ(root->getChild(0)->asGroup()->getChild(0), s->elements.at(1)->getNode());
}

// Elements without a name are missing from the scene's list but are still its QObject children,
// which is how the test reaches them.
TEST(GraphAssembly, AnonymousElementsAreMadeHereAndNotRegistered)
{
    auto loaded = loadBody("<Group><Group/></Group>");
    OSGScene* s = loaded->get();
    EXPECT_TRUE(s->elements.isEmpty());
    // Both are direct children of the scene object although one is nested in the document; the
    // nesting shows in the graph only.
    ASSERT_EQ(s->children().size(), 2);
    OSGElement* outer = qobject_cast<OSGElement*>(s->children().at(0));
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(s->getRootGroup()->getChild(0), outer->getNode());
}

// The later "x" is registered as well, yet wherever the name occurs the first one's node is
// attached, even though the later element is a Switch and the first a Group.
TEST(GraphAssembly, FirstElementOfANameIsAttachedEverywhereItIsNamed)
{
    auto loaded = loadBody("<Group Name=\"x\"/><Group Name=\"holder\"><Switch Name=\"x\"/></Group>");
    OSGScene* s = loaded->get();
    // In document order: 0 is the first "x", 1 is "holder" and 2 is the "x" inside it.
    ASSERT_EQ(s->elements.size(), 3);
    osg::Node* first = s->elements.at(0)->getNode();
    osg::Node* second = s->elements.at(2)->getNode();
    osg::Group* holder = s->elements.at(1)->getNode()->asGroup();
    EXPECT_EQ(s->getRootGroup()->getChild(0), first);
    ASSERT_EQ(holder->getNumChildren(), 1u);
    EXPECT_EQ(holder->getChild(0), first);
    // One node under two parents, the root and "holder"; the second "x" keeps its node, which
    // hangs nowhere.
    EXPECT_EQ(first->getNumParents(), 2u);
    EXPECT_EQ(second->getNumParents(), 0u);
}

// The graph pass tells the first element of each name from a table of the
// names' hashes; names that share a hash are still told apart.
TEST(GraphAssembly, NamesOfOneHashAreToldApart)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // "Aa" and "BB" share Qt 5's string hash; Qt 6 hashes them apart.
    GTEST_SKIP() << "the colliding names are those of Qt 5's qHash";
#endif
    // Checks the premise, without which the test would prove nothing about collisions. Qt 5
    // computes h = 31 * h + character, so "Aa" gives 65 * 31 + 97 = 2112 and "BB" gives 66 * 31 +
    // 66 = 2112.
    ASSERT_EQ(qHash(QStringLiteral("Aa")), qHash(QStringLiteral("BB")));
    auto loaded = loadBody(
        "<Group Name=\"Aa\"><Group/></Group><Switch Name=\"BB\"/>"
        "<Group Name=\"holder\"><Group Name=\"BB\"/><Group Name=\"Aa\"/><Group Name=\"Ab\"/></Group>");
    OSGScene* s = loaded->get();
    // In document order: 0 "Aa", 1 "BB", 2 "holder", 3 and 4 the repeated "BB" and "Aa", 5 "Ab".
    // The unnamed group inside the first "Aa" is not counted.
    ASSERT_EQ(s->elements.size(), 6);
    osg::Group* holder = s->elements.at(2)->getNode()->asGroup();
    ASSERT_EQ(holder->getNumChildren(), 3u);
    // "holder" names the pair in the opposite order to their first appearance, so a lookup that
    // went by hash alone would give at least one of them the wrong node.
    EXPECT_EQ(holder->getChild(0), s->elements.at(1)->getNode());
    EXPECT_EQ(holder->getChild(1), s->elements.at(0)->getNode());
    // "Ab" has no earlier namesake, so its own node is attached.
    EXPECT_EQ(holder->getChild(2), s->elements.at(5)->getNode());
    EXPECT_EQ(s->elements.at(3)->getNode()->getNumParents(), 0u);
    EXPECT_EQ(s->elements.at(4)->getNode()->getNumParents(), 0u);
}

// The name is decided before the copy: the third element bears the name of the first, so its Copy
// is never carried out and the first "a" is attached a second time.
TEST(GraphAssembly, CopyBearingAnExistingNameIsReplacedByThatElement)
{
    auto loaded = loadBody(
        "<Group Name=\"a\"/><Group Name=\"b\"/>"
        "<Group Name=\"a\" Copy=\"{Name=b,Option=DEEP_COPY_ALL}\"/>");
    OSGScene* s = loaded->get();
    EXPECT_EQ(s->children().size(), 2);  // no copy was made
    osg::Group* root = s->getRootGroup();
    // Three children from two elements, since the root holds the node of "a" at both 0 and 2.
    ASSERT_EQ(root->getNumChildren(), 3u);
    EXPECT_EQ(root->getChild(2), s->elements.at(0)->getNode());
}

// Being registered does not depend on being attached. "g" below a model and "n" below an unknown
// tag both enter the list, but the node of "g" gets no parent.
TEST(GraphAssembly, ElementsBelowUnattachedOnesAreRegisteredButNotAttached)
{
    auto loaded = loadBody("<Model Name=\"m\"><Group Name=\"g\"/></Model><Lamp><Model Name=\"n\"/></Lamp>");
    OSGScene* s = loaded->get();
    ASSERT_EQ(s->elements.size(), 3);
    EXPECT_EQ(s->elements.at(1)->objectName(), QStringLiteral("g"));
    EXPECT_EQ(s->elements.at(1)->getNode()->getNumParents(), 0u);
}

// A node reached again below itself would make every traversal recurse until
// the stack runs out; such attachments are refused, the others kept.
TEST(GraphAssembly, AttachmentsThatCloseACycleAreRefused)
{
    // A repeated name stands for its first element, which is how a document can ask for a cycle at
    // all. In "deeper ancestor" C asks for both A and B, each of them above it, so C stays empty
    // and the chain ends there. In the last row A is not above C, so it is attached again and its
    // child B is written out twice.
    struct Case {
        const char* name;
        const char* body;
        const char* expected;
    } cases[] = {
        {"group naming itself inside", "<Group Name=\"A\"><Group Name=\"A\"/><Group/></Group>",
         "Group(Group(Group))"},
        {"through a switch", "<Switch Name=\"A\"><Group><Switch Name=\"A\"/></Group></Switch>",
         "Group(Switch[1](Group))"},
        {"through a transform", "<MatrixTransform Name=\"A\"><Group Name=\"B\"><MatrixTransform Name=\"A\"/></Group></MatrixTransform>",
         "Group(MatrixTransform(Group))"},
        {"deeper ancestor", "<Group Name=\"A\"><Group Name=\"B\"><Group Name=\"C\"><Group Name=\"A\"/><Group Name=\"B\"/></Group></Group></Group>",
         "Group(Group(Group(Group)))"},
        {"sibling reuse is kept", "<Group Name=\"A\"><Group Name=\"B\"/></Group><Group Name=\"C\"><Group Name=\"A\"/></Group>",
         "Group(Group(Group) Group(Group(Group)))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = loadBody(c.body);
        // Runs before shape(), which recurses in the same way, so a cycle would show first in a
        // plain OSG traversal.
        osg::NodeVisitor visitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
        (*loaded)->getRootGroup()->accept(visitor);  // terminates
        EXPECT_EQ(shape((*loaded)->getRootGroup()), QString::fromLatin1(c.expected));
    }
}

// The link itself, on plain nodes: cycles and non-groups refused, sharing kept.
TEST(GraphLink, RefusesCyclesAndNonGroupsOnly)
{
    // The references keep the nodes alive through every row, as the table holds only raw pointers.
    osg::ref_ptr<osg::Group> a = new osg::Group;
    osg::ref_ptr<osg::Group> b = new osg::Group;
    osg::ref_ptr<osg::Group> c = new osg::Group;
    osg::ref_ptr<osg::Group> d = new osg::Group;
    osg::ref_ptr<osg::Geode> leaf = new osg::Geode;
    osg::ref_ptr<osg::Switch> sw = new osg::Switch;
    a->addChild(b);
    b->addChild(c);
    d->addChild(c);  // c has two parents
    // The graph at the start is a over b over c, with d a second parent of c. The rows share it
    // and run in order, so a link made by one is there for the next. Putting d under c is refused
    // although d is not in the chain from a, so the search for ancestors has to follow every
    // parent of c. By the row "under a leaf" the leaf already hangs below c and thus below b, so
    // that link would close a cycle as well.
    const struct {
        const char* name;
        osg::Node* parent;
        osg::Node* node;
        bool linked;
    } cases[] = {
        {"under itself", a.get(), a.get(), false},
        {"under its child", b.get(), a.get(), false},
        {"under its grandchild", c.get(), a.get(), false},
        {"under a grandchild through its second parent", c.get(), d.get(), false},
        {"a shared node under one more parent", a.get(), c.get(), true},
        {"a leaf anywhere", c.get(), leaf.get(), true},
        {"under a leaf", leaf.get(), b.get(), false},
        {"no parent", nullptr, b.get(), false},
        {"no node", a.get(), nullptr, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(GraphLink::attach(k.parent, k.node), k.linked);
    }
    // The third argument is the value the switch gives the new child, here off.
    EXPECT_TRUE(GraphLink::attach(sw.get(), leaf.get(), false));
    EXPECT_FALSE(sw->getChildValue(leaf.get()));
    // A switch value asked of a plain group gives a plain child.
    EXPECT_TRUE(GraphLink::attach(d.get(), leaf.get(), false));
    // c has been the first child of d since the set-up, so the leaf comes second.
    EXPECT_EQ(d->getChildIndex(leaf.get()), 1u);
}

}  // namespace
