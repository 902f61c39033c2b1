/*
 * Checks what an element takes from its XML tag through the OSGElement base: name, type, copy
 * request, property elements and file paths. A small subclass opens the resolved copy fields to
 * the tests, and its instances are built directly on parsed tags under a plain QObject. That
 * object tree is the state they share: a copy source is looked up by name in it, so sources have
 * to be built before the element that copies them. The type strings are checked on real classes
 * from loaded scenes instead, and the helpers for tags and paths are called as static functions.
 */
#include "imagesurface.h"
#include "model.h"
#include "osgelement.h"
#include "osgscene.h"
#include "testsupport.h"

#include <QDomDocument>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Reads the copy request that the base resolved.
class Probe : public OSGElement {
public:
    using OSGElement::OSGElement;
    // The probe carries no node, so a copy source is judged here by the element found and not by
    // anything in a scene graph.
    osg::Node* getNode() override { return nullptr; }
    bool enabled() const { return copyEnabled; }
    int option() const { return copyOption; }
    OSGElement* source() const { return copySource; }
};

// One document serves many calls: each replaces its content, and the element returned belongs to
// the text just parsed.
QDomElement element(QDomDocument& document, const QString& text)
{
    document.setContent(text);
    return document.documentElement();
}

// The three results are separate: with Option=COPY the source A is still found, but the copy is
// not enabled.
struct CopyCase {
    const char* name;
    const char* copy;
    bool enabled;
    int option;
    const char* source;  // object name of the expected source, or null
};

// The options are the values of osg::CopyOp. SHALLOW_COPY is 0, the same as an option that was not
// read, so `enabled` has to tell the two apart.
const CopyCase copyCases[] = {
    {"shallow", "{Name=A,Option=SHALLOW_COPY}", true, 0, "A"},
    {"spaces do not matter", "{ Name = A , Option = SHALLOW_COPY }", true, 0, "A"},
    {"deep all", "{Name=A,Option=DEEP_COPY_ALL}", true, 0x7FFFFFFF, "A"},
    {"deep objects", "{Name=A,Option=DEEP_COPY_OBJECTS}", true, 1, "A"},
    {"no option", "{Name=A}", false, 0, nullptr},
    {"no name", "{Option=SHALLOW_COPY}", false, 0, nullptr},
    {"option in small letters", "{Name=A,Option=shallow_copy}", false, 0, "A"},
    {"unknown option", "{Name=A,Option=COPY}", false, 0, "A"},
    {"no braces", "Name=A,Option=SHALLOW_COPY", false, 0, nullptr},
    {"nobody of that name", "{Name=Z,Option=SHALLOW_COPY}", false, 0, nullptr},
    {"name in other case", "{Name=a,Option=SHALLOW_COPY}", false, 0, nullptr},
    {"first of two of a name", "{Name=Twin,Option=SHALLOW_COPY}", true, 0, "Twin#1"},
    {"empty name matches an unnamed element", "{Name=,Option=SHALLOW_COPY}", true, 0, ""},
    {"a descendant is found too", "{Name=Child,Option=SHALLOW_COPY}", true, 0, "Child"},
};

TEST(ElementBase, CopyRequests)
{
    for (const CopyCase& c : copyCases) {
        SCOPED_TRACE(c.name);
        // Declared before the probes, so it is destroyed after them. Each probe leaves its parent
        // as it goes; a parent destroyed first would delete children that live on the stack.
        QObject parent;
        QDomDocument d;
        Probe a(&parent, element(d, "<Group Name=\"A\"/>"));
        Probe twin1(&parent, element(d, "<Group Name=\"Twin\"/>"));
        // Both twins have the same object name, so a dynamic property marks the one that must win,
        // the one built first.
        twin1.setProperty("tag", "Twin#1");
        Probe twin2(&parent, element(d, "<Group Name=\"Twin\"/>"));
        Probe unnamed(&parent, element(d, "<Group/>"));
        Probe child(&a, element(d, "<Group Name=\"Child\"/>"));

        const QString text = QStringLiteral("<Group Name=\"copy\" Copy=\"%1\"/>").arg(QString::fromLatin1(c.copy));
        // Built last, because the request is resolved during construction and can find just the
        // elements that exist by then.
        Probe probe(&parent, element(d, text));
        EXPECT_EQ(probe.enabled(), c.enabled);
        EXPECT_EQ(probe.option(), c.option);
        if (!c.source) {
            EXPECT_EQ(probe.source(), nullptr);
        } else {
            ASSERT_NE(probe.source(), nullptr);
            const QString tag = probe.source()->property("tag").toString();
            // The tag goes before the name: the first twin gives "Twin#1", A has no tag and gives
            // "A", and the unnamed element gives an empty string, which is the expected text of
            // its row.
            EXPECT_EQ(tag.isEmpty() ? probe.source()->objectName() : tag, QString::fromLatin1(c.source));
        }
    }
}

// The type is the tag as written, even for "Lamp", which the element vocabulary does not know. A
// missing Name leaves the object name empty.
TEST(ElementBase, NameTypeAndDefaults)
{
    QObject parent;
    QDomDocument d;
    Probe named(&parent, element(d, "<Lamp Name=\"lamp\"/>"));
    EXPECT_EQ(named.objectName(), QStringLiteral("lamp"));
    EXPECT_EQ(named.getType(), QStringLiteral("Lamp"));
    EXPECT_TRUE(named.getTypeDescendants().isEmpty());
    Probe unnamed(&parent, element(d, "<Lamp/>"));
    EXPECT_TRUE(unnamed.objectName().isEmpty());
    EXPECT_EQ(parent.children().last(), &unnamed);  // the last child of its parent
    EXPECT_FALSE(unnamed.enabled());
    EXPECT_EQ(unnamed.source(), nullptr);
}

TEST(ElementBase, TypeStringsOfTheElementClasses)
{
    struct Case {
        const char* body;
        const char* type;
        // "None" is a literal answer and differs from the empty string, which ImageSurface gives.
        const char* descendants;
    } cases[] = {
        {"<Group Name=\"e\"/>", "Group", "Group"},
        {"<Switch Name=\"e\"/>", "Switch", "Group"},
        {"<MatrixTransform Name=\"e\"/>", "MatrixTransform", "Group"},
        {"<Model Name=\"e\"/>", "Model", "None"},
        {"<Particles Name=\"e\"/>", "Particles", "None"},
        {"<ImageSurface Name=\"e\"/>", "ImageSurface", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto loaded = loadBody(c.body);
        ASSERT_EQ((*loaded)->elements.size(), 1);
        OSGElement* e = (*loaded)->elements.at(0);
        EXPECT_EQ(e->getType(), QString::fromLatin1(c.type));
        EXPECT_EQ(e->getTypeDescendants(), QString::fromLatin1(c.descendants));
        // The same through the meta-object, as scripts call them.
        QString viaMeta;
        // invokeMethod finds a method by name just when it is registered with the meta-object
        // system, and returns false otherwise. The call runs directly in this thread, so the
        // result is there at once.
        ASSERT_TRUE(QMetaObject::invokeMethod(e, "getType", Q_RETURN_ARG(QString, viaMeta)));
        EXPECT_EQ(viaMeta, QString::fromLatin1(c.type));
    }
}

TEST(ElementBase, PropertyElements)
{
    QDomDocument d;
    d.setContent(QStringLiteral("<r><Group.SetTriggers/><Model.SetTriggers/><Group.settriggers/>"
                                "<Group.SetTriggers.Extra/><Group/><!-- Group.SetTriggers -->text</r>"));
    struct Case {
        const char* owner;
        const char* property;
        QStringList matches;  // the children that are that property element
    } cases[] = {
        {"Group", "SetTriggers", {"Group.SetTriggers"}},
        {"Model", "SetTriggers", {"Model.SetTriggers"}},
        {"Group", "SetResources", {}},
        {"Group.SetTriggers", "Extra", {}},  // three parts are no property element
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.owner) + "." + c.property);
        QStringList matches;
        // Walks nodes, not elements, so the comment and the text that end the document are put to
        // isPropertyElement as well and must be refused.
        for (QDomNode n = d.documentElement().firstChild(); !n.isNull(); n = n.nextSibling()) {
            if (OSGElement::isPropertyElement(n, QString::fromLatin1(c.owner), QString::fromLatin1(c.property)))
                matches << n.toElement().tagName();
        }
        EXPECT_EQ(matches, c.matches);
    }
    // The tag's form decides here, not whether its owner and property exist.
    EXPECT_TRUE(OSGElement::isPropertyTag(QStringLiteral("A.B")));
    EXPECT_FALSE(OSGElement::isPropertyTag(QStringLiteral("Group")));
}

TEST(ElementBase, FileNamesLieInTheDocumentsFolder)
{
    EXPECT_EQ(OSGElement::joinPath(QStringLiteral("/scenes/room"), QStringLiteral("a/b.osgt")),
              QStringLiteral("/scenes/room/a/b.osgt"));
    // Nothing is normalised: a way out stays in the name, for the read checks to see.
    EXPECT_EQ(OSGElement::joinPath(QStringLiteral("/scenes/room"), QStringLiteral("../x.png")),
              QStringLiteral("/scenes/room/../x.png"));
}

}  // namespace
