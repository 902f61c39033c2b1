#include "scenedump.h"

#include "osgelement.h"
#include "osgscene.h"

#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osg/Switch>

namespace {

QString describeNode(const osg::Node& node)
{
    QString text = QString::fromLatin1(node.libraryName()) + QLatin1String("::") +
                   QString::fromLatin1(node.className());
    if (!node.getName().empty())
        text += QLatin1String(" \"") + QString::fromStdString(node.getName()) + QLatin1Char('"');
    if (const osg::MatrixTransform* t = dynamic_cast<const osg::MatrixTransform*>(&node)) {
        const osg::Matrixd& m = t->getMatrix();
        text += QLatin1String(" matrix [");
        for (int r = 0; r < 4; ++r) {
            text += r ? QLatin1String(" |") : QLatin1String("");
            for (int c = 0; c < 4; ++c)
                text += QLatin1Char(' ') + QString::number(m(r, c), 'g', 6);
        }
        text += QLatin1String(" ]");
    }
    if (const osg::Switch* s = node.asSwitch()) {
        text += QLatin1String(" values [");
        for (unsigned i = 0; i < s->getNumChildren(); ++i)
            text += QLatin1Char(' ') + QLatin1String(s->getValue(i) ? "on" : "off");
        text += QLatin1String(" ]");
    }
    if (node.getEventCallback())
        text += QLatin1String(" +event");
    if (node.getUpdateCallback())
        text += QLatin1String(" +update");
    if (node.getCullCallback())
        text += QLatin1String(" +cull");
    return text;
}

// Depth-first print; a node reached again through a second parent is printed
// once and marked.
void dumpNode(const osg::Node* node, int depth, QTextStream& out)
{
    out << QString(depth * 2, QLatin1Char(' ')) << describeNode(*node) << '\n';
    if (const osg::Group* group = node->asGroup()) {
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            dumpNode(group->getChild(i), depth + 1, out);
    }
}

}  // namespace

void dumpScene(IOSGScene* iscene, QTextStream& out)
{
    OSGScene* scene = static_cast<OSGScene*>(iscene);
    out << "scene: " << scene->objectName() << '\n';
    out << "base path: " << scene->basePath << '\n';
    out << "registry: " << scene->elements.size() << " elements\n";
    for (int i = 0; i < scene->elements.size(); ++i) {
        OSGElement* element = scene->elements.at(i);
        if (!element) {
            out << "  " << i << ": (unknown tag)\n";
            continue;
        }
        out << "  " << i << ": " << element->metaObject()->className() << " \""
            << element->objectName() << "\" type " << element->getType() << '\n';
        for (QObject* child : element->children()) {
            if (!child->objectName().isEmpty())
                out << "      ." << child->objectName() << " (" << child->metaObject()->className()
                    << ")\n";
        }
    }
    out << "scripts: " << scene->scripts.size() << '\n';
    out << "graph:\n";
    dumpNode(scene->getRootGroup(), 1, out);
    out.flush();
}
