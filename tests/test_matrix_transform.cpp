/*
 * Loads small scene bodies and checks the matrix that a MatrixTransform element gives its osg
 * node. matrixOf wraps step markup in such a body and hands back the node's matrix; the step table
 * and the composition tests compare that with transformed points or with raw matrix entries.
 * Points stand to the left of the matrix, as row vectors, so a step written first acts first. The
 * last two tests load bodies of their own, because they also look at child nodes and at copied
 * elements.
 */
#include "osgelement.h"
#include "osgscene.h"
#include "testsupport.h"

#include <osg/MatrixTransform>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// `steps` goes inside the SetMatrix block and `more` behind it but still inside the element, which
// lets a caller add a second block. The matrix is returned by value, so it outlives the scene
// loaded here.
osg::Matrixd matrixOf(const QByteArray& steps, const QByteArray& more = {})
{
    auto loaded = loadBody("<MatrixTransform Name=\"t\"><MatrixTransform.SetMatrix>" + steps +
                           "</MatrixTransform.SetMatrix>" + more + "</MatrixTransform>");
    osg::MatrixTransform* node = dynamic_cast<osg::MatrixTransform*>((*loaded)->elements.at(0)->getNode());
    // A missing node yields a zero scale, not identity: identity would satisfy the rows that
    // expect an unmoved point, while this matrix sends (1,2,3) to the origin.
    osg::Matrixd none;
    none.makeScale(0, 0, 0);
    return node ? node->getMatrix() : none;
}

// The tolerance absorbs the rounding of quarter turns, whose cosine is not exactly zero in
// floating point.
void expectPoint(const osg::Vec3d& actual, const osg::Vec3d& expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-5);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-5);
    EXPECT_NEAR(actual.z(), expected.z(), 1e-5);
}

struct StepCase {
    const char* name;
    const char* steps;
    osg::Vec3d point;  // a child vertex
    osg::Vec3d expected;
};

// Missing or unconvertible values count as 0 in a translation and as 1 in a scale. Order matters:
// translate then rotate takes the origin to (10,0,0) and on to (0,10,0), while rotate first leaves
// the origin in place and ends at (10,0,0). Likewise (1,0,0) becomes 2 then 4 when translated and
// then doubled, but 2 then 3 the other way round.
const StepCase stepCases[] = {
    {"no steps", "", {1, 2, 3}, {1, 2, 3}},
    {"translate only Y", "<Translate Y=\"5\"/>", {0, 0, 0}, {0, 5, 0}},
    {"translate without values", "<Translate/>", {1, 2, 3}, {1, 2, 3}},
    {"translate not a number", "<Translate X=\"abc\" Z=\"2\"/>", {0, 0, 0}, {0, 0, 2}},
    {"scale only X", "<Scale X=\"2\"/>", {1, 1, 1}, {2, 1, 1}},
    {"scale not a number", "<Scale X=\"abc\" Y=\"3\"/>", {1, 1, 1}, {1, 3, 1}},
    {"scale without values", "<Scale/>", {1, 2, 3}, {1, 2, 3}},
    {"rotate about z", "<Rotate Parametr=\"{Angle=90, Axis=Z}\"/>", {1, 0, 0}, {0, 1, 0}},
    {"rotate about z by quaternion", "<Rotate Parametr=\"{Angle=90, Axis=Z, Option=Quat}\"/>", {1, 0, 0}, {0, 1, 0}},
    {"rotate about y", "<Rotate Parametr=\"{Angle=90,Axis=Y}\"/>", {0, 0, 1}, {1, 0, 0}},
    {"euler option skips", "<Rotate Parametr=\"{Angle=90, Axis=Z, Option=Euler}\"/>", {1, 0, 0}, {1, 0, 0}},
    {"only an angle skips", "<Rotate Parametr=\"{Angle=90}\"/>", {1, 0, 0}, {1, 0, 0}},
    {"not a map skips", "<Rotate Parametr=\"Angle=90, Axis=Z\"/>", {1, 0, 0}, {1, 0, 0}},
    {"axis X means x", "<Rotate Parametr=\"{Angle=90,Axis=X}\"/>", {0, 1, 0}, {0, 0, 1}},
    {"axis x means x", "<Rotate Parametr=\"{Angle=90,Axis=x}\"/>", {0, 1, 0}, {0, 0, 1}},
    {"axis z means x", "<Rotate Parametr=\"{Angle=90,Axis=z}\"/>", {0, 1, 0}, {0, 0, 1}},
    {"axis nonsense means x", "<Rotate Parametr=\"{Angle=90,Axis=up}\"/>", {0, 1, 0}, {0, 0, 1}},
    {"angle not a number is zero", "<Rotate Parametr=\"{Angle=ninety,Axis=Z}\"/>", {1, 0, 0}, {1, 0, 0}},
    {"translate then rotate", "<Translate X=\"10\"/><Rotate Parametr=\"{Angle=90, Axis=Z}\"/>", {0, 0, 0}, {0, 10, 0}},
    {"rotate then translate", "<Rotate Parametr=\"{Angle=90, Axis=Z}\"/><Translate X=\"10\"/>", {0, 0, 0}, {10, 0, 0}},
    {"scale then translate", "<Scale X=\"2\" Y=\"2\" Z=\"2\"/><Translate X=\"1\"/>", {1, 0, 0}, {3, 0, 0}},
    {"translate then scale", "<Translate X=\"1\"/><Scale X=\"2\" Y=\"2\" Z=\"2\"/>", {1, 0, 0}, {4, 0, 0}},
    {"lower-case step ignored", "<translate X=\"10\"/>", {0, 0, 0}, {0, 0, 0}},
    {"dotted step ignored", "<Translate.X X=\"10\"/>", {0, 0, 0}, {0, 0, 0}},
    {"other children ignored", "<!-- c --><Move X=\"1\"/>text", {0, 0, 0}, {0, 0, 0}},
};

TEST(MatrixTransform, Steps)
{
    for (const StepCase& c : stepCases) {
        SCOPED_TRACE(c.name);
        expectPoint(c.point * matrixOf(c.steps), c.expected);
    }
}

TEST(MatrixTransform, ComposedInSinglePrecisionLikeOsg)
{
    // Each step is multiplied on from the right in the order of the markup, and the angle is
    // turned into radians in float arithmetic.
    osg::Matrixf expected = osg::Matrixf::translate(10, 0, 0);
    expected *= osg::Matrixf::rotate(90.0f * float(osg::PI) / 180.0f, osg::Vec3f(0, 0, 1));
    expected *= osg::Matrixf::scale(0.5f, 2.0f, 1.0f);
    const osg::Matrixd actual =
        matrixOf("<Translate X=\"10\"/><Rotate Parametr=\"{Angle=90,Axis=Z}\"/><Scale X=\"0.5\" Y=\"2\"/>");
    // The entries are compared exactly after narrowing to float, so a different order of
    // multiplication or precision can show up in the last bits.
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(float(actual(r, c)), expected(r, c)) << r << "," << c;
    }
}

TEST(MatrixTransform, LastSetMatrixWins)
{
    // The second block replaces the first. Accumulated steps would put the origin at (1,7,0)
    // instead of (0,7,0).
    const osg::Matrixd m = matrixOf("<Translate X=\"1\"/>",
                                    "<MatrixTransform.SetMatrix><Translate Y=\"7\"/></MatrixTransform.SetMatrix>");
    expectPoint(osg::Vec3d(0, 0, 0) * m, osg::Vec3d(0, 7, 0));
}

// Three near misses of the block name: another owner, an extra part and a different case. Each
// translates by its own distance, so a failure can be traced to the block that was read.
TEST(MatrixTransform, OnlyItsOwnSetMatrixIsRead)
{
    auto loaded = loadBody(
        "<MatrixTransform Name=\"t\">"
        "<Group.SetMatrix><Translate X=\"1\"/></Group.SetMatrix>"
        "<MatrixTransform.SetMatrix.Extra><Translate X=\"2\"/></MatrixTransform.SetMatrix.Extra>"
        "<MatrixTransform.setmatrix><Translate X=\"3\"/></MatrixTransform.setmatrix>"
        "<Group Name=\"child\"/>"
        "</MatrixTransform>");
    auto* node = dynamic_cast<osg::MatrixTransform*>((*loaded)->elements.at(0)->getNode());
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->getMatrix().isIdentity());
    ASSERT_EQ(node->getNumChildren(), 1u);  // the child is attached, the steps are not
    // The nested Group is the second entry of the element list, so the parent comes first and the
    // blocks take no place in it.
    EXPECT_EQ(node->getChild(0), (*loaded)->elements.at(1)->getNode());
}

// A copy of a transform copies its matrix and subtree; its own SetMatrix, when
// it has one, places the copy elsewhere; its own children hang below it.
TEST(MatrixTransform, ACopyTakesTheSourcesMatrixOrItsOwn)
{
    const struct {
        const char* name;
        const char* copy;
        osg::Vec3d origin;  // where the copy puts a child's origin
    } cases[] = {
        {"the source's matrix",
         "<MatrixTransform Name=\"c\" Copy=\"{Name=t,Option=DEEP_COPY_ALL}\"><Group/></MatrixTransform>",
         osg::Vec3d(1, 2, 3)},
        {"its own matrix",
         "<MatrixTransform Name=\"c\" Copy=\"{Name=t,Option=SHALLOW_COPY}\"><Group/>"
         "<MatrixTransform.SetMatrix><Translate X=\"-5\"/></MatrixTransform.SetMatrix></MatrixTransform>",
         osg::Vec3d(-5, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The source stands before the copy that names it. The QByteArray wrapper makes + join the
        // text, which two plain char pointers could not do.
        auto loaded = loadBody(QByteArray("<MatrixTransform Name=\"t\"><MatrixTransform.SetMatrix>"
                                          "<Translate X=\"1\" Y=\"2\" Z=\"3\"/></MatrixTransform.SetMatrix>"
                                          "<Group Name=\"inside\"/></MatrixTransform>") +
                               c.copy);
        OSGElement* source = OSGElement::findElement(loaded->get(), QStringLiteral("t"));
        OSGElement* copy = OSGElement::findElement(loaded->get(), QStringLiteral("c"));
        ASSERT_NE(copy, nullptr);
        auto* node = dynamic_cast<osg::MatrixTransform*>(copy->getNode());
        ASSERT_NE(node, nullptr);
        // Even a shallow copy must have a node of its own, or setting its matrix would move the
        // source too.
        EXPECT_NE(node, source->getNode());
        EXPECT_EQ(osg::Vec3d(0, 0, 0) * node->getMatrix(), c.origin);
        // The source keeps its own.
        EXPECT_EQ(osg::Vec3d(0, 0, 0) * static_cast<osg::MatrixTransform*>(source->getNode())->getMatrix(),
                  osg::Vec3d(1, 2, 3));
        EXPECT_EQ(node->getNumChildren(), 2u);  // the copied group and its own
        // The source and the copy hang at the root; the nested groups do not.
        EXPECT_EQ((*loaded)->getRootGroup()->getNumChildren(), 2u);
    }
}

}  // namespace
