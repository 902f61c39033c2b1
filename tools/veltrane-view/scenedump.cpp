/*
 * Prints a loaded scene as text: a short header, the tree of Qt elements, the scripts, and then
 * the node graph. dumpScene() drives the output, and two separate recursions do the descending,
 * dumpElement() over QObject children and dumpNode() over group children, each indenting two
 * spaces a level. The base path is handed down the graph side so that image names can be
 * shortened. No state is kept between calls.
 */
#include "scenedump.h"

#include "veltrane.h"

#include <QDir>
#include <QMetaObject>
#include <QObject>

#include <osg/Geode>
#include <osg/ImageStream>
#include <osg/MatrixTransform>
#include <osg/StateSet>
#include <osg/Switch>
#include <osg/Texture>

namespace {

// The scene's files are written relative to its folder, as the document names
// them; others in full.
QString relativeName(const std::string& fileName, const QString& basePath)
{
    const QString name = QString::fromStdString(fileName);
    // The slash belongs to the test: with base "/a/scene", "/a/scene/img/x.png" becomes
    // "img/x.png", but "/a/scene2/x.png" stays in full.
    if (basePath.isEmpty() || !name.startsWith(basePath + QLatin1Char('/')))
        return name;
    return name.mid(basePath.size() + 1);
}

QString describeTextures(const osg::StateSet* state, const QString& basePath)
{
    QString text;
    if (!state)
        return text;
    const osg::StateSet::TextureAttributeList& units = state->getTextureAttributeList();
    for (unsigned unit = 0; unit < units.size(); ++unit) {
        // Units are numbered by their place in the list, so a lower unit may hold no texture; the
        // cast then gives null and the unit is skipped.
        const osg::Texture* texture = dynamic_cast<const osg::Texture*>(
            state->getTextureAttribute(unit, osg::StateAttribute::TEXTURE));
        if (!texture)
            continue;
        text += QStringLiteral(" texture %1: ").arg(unit);
        // Only the first image is named, so a cube map shows one face. Count and pointer are both
        // tested, because a texture may have an image slot with nothing in it.
        const osg::Image* image = texture->getNumImages() > 0 ? texture->getImage(0) : nullptr;
        if (!image) {
            text += QLatin1String("(no image)");
            continue;
        }
        QString name = relativeName(image->getFileName(), basePath);
        if (name.isEmpty())
            name = QStringLiteral("(unnamed image)");
        text += name;
        if (dynamic_cast<const osg::ImageStream*>(image))
            text += QLatin1String(" (movie)");
    }
    return text;
}

QString describeNode(const osg::Node& node, const QString& basePath)
{
    QString text = QString::fromLatin1(node.libraryName()) + QLatin1String("::") +
                   QString::fromLatin1(node.className());
    if (!node.getName().empty())
        text += QLatin1String(" \"") + QString::fromStdString(node.getName()) + QLatin1Char('"');
    if (const osg::MatrixTransform* t = dynamic_cast<const osg::MatrixTransform*>(&node)) {
        const osg::Matrixd& m = t->getMatrix();
        // Rows are separated by bars. OpenSceneGraph keeps the translation in the last row, so a
        // move by (1, 2, 3) prints "matrix [ 1 0 0 0 | 0 1 0 0 | 0 0 1 0 | 1 2 3 1 ]".
        text += QLatin1String(" matrix [");
        for (int r = 0; r < 4; ++r) {
            text += r ? QLatin1String(" |") : QLatin1String("");
            for (int c = 0; c < 4; ++c)
                text += QLatin1Char(' ') + QString::number(m(r, c), 'g', 6);
        }
        text += QLatin1String(" ]");
    }
    // The values are in child order, matching the lines dumpNode() prints below; children switched
    // off are printed there too.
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
    // Only the node's own state set is described; a texture inherited from a parent appears on the
    // parent's line.
    text += describeTextures(node.getStateSet(), basePath);
    return text;
}

// Depth-first print; a node reached through several parents is printed under
// each of them. Drawables are nodes in OpenSceneGraph 3.6, the children of
// their geode.
void dumpNode(const osg::Node* node, int depth, const QString& basePath, QTextStream& out)
{
    out << QString(depth * 2, QLatin1Char(' ')) << describeNode(*node, basePath) << '\n';
    if (const osg::Group* group = node->asGroup()) {
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            dumpNode(group->getChild(i), depth + 1, basePath, out);
    }
}

QString elementType(QObject* element)
{
    QString type;
    // The method is called by name, so no element header is needed. The direct connection runs it
    // before the next line reads the result; if the call fails, the type stays empty.
    QMetaObject::invokeMethod(element, "getType", Qt::DirectConnection, Q_RETURN_ARG(QString, type));
    return type;
}

void dumpElement(QObject* element, int depth, QTextStream& out)
{
    const QString indent(depth * 2, QLatin1Char(' '));
    out << indent << element->metaObject()->className() << " \"" << element->objectName()
        << "\" type " << elementType(element) << '\n';
    for (QObject* child : element->children()) {
        if (isElement(child)) {
            // Only elements are descended into. Other children get one line if they have a name,
            // and whatever lies below them is not printed.
            dumpElement(child, depth + 1, out);
        } else if (!child->objectName().isEmpty()) {
            out << indent << "    ." << child->objectName() << " (" << child->metaObject()->className()
                << ")\n";
        }
    }
}

}  // namespace

bool isElement(const QObject* object)
{
    // The walk starts at the object's own class, so an exact "OSGElement" counts as well as
    // anything derived from it.
    for (const QMetaObject* meta = object->metaObject(); meta; meta = meta->superClass()) {
        if (qstrcmp(meta->className(), "OSGElement") == 0)
            return true;
    }
    return false;
}

void dumpScene(IOSGScene* scene, QTextStream& out)
{
    QObject* sceneObject = scene->getSceneObject();
    const QString basePath = scene->getBasePath();
    out << "scene: " << sceneObject->objectName() << '\n';
    out << "base path: " << basePath << '\n';
    QList<QObject*> elements;
    for (QObject* child : sceneObject->children()) {
        if (isElement(child))
            elements.append(child);
    }
    out << "elements: " << elements.size() << '\n';
    for (QObject* element : elements)
        dumpElement(element, 1, out);
    const QStringList scripts = scene->getScriptFiles();
    out << "scripts: " << scripts.size() << '\n';
    // Unlike relativeName(), this climbs out of the folder: with base "/a/scene", "/a/common/x.js"
    // prints as "../common/x.js".
    for (const QString& script : scripts)
        out << "  " << QDir(basePath).relativeFilePath(script) << '\n';
    out << "graph:\n";
    dumpNode(scene->getRootGroup(), 1, basePath, out);
    out.flush();
}
