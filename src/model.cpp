#include "model.h"

#include "scenelog.h"

#include "animationmanager.h"
#include "autostop.h"
#include "modelreadcache.h"
#include "modelvisitor.h"
#include "nodecopy.h"

#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include <osg/Callback>
#include <osg/CopyOp>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <clocale>
#include <cmath>
#include <locale.h>

namespace {

// Some readers parse numbers with the C library under the thread's LC_NUMERIC:
// the scale pseudo-loader reads its factors with sscanf("%f"), so under a
// locale with a decimal comma (which QCoreApplication installs from the user's
// environment on Unix) ".(0.5,0.5,0.5).scale" reads as a scale of 0. The read
// therefore runs with a C LC_NUMERIC on this thread only; the other categories,
// and every other thread, keep theirs.
class CNumericScope {
public:
    CNumericScope()
    {
        locale_t current = duplocale(uselocale(locale_t(nullptr)));
        if (current)
            numeric = newlocale(LC_NUMERIC_MASK, "C", current);
        if (numeric)
            previous = uselocale(numeric);
        else if (current)
            freelocale(current);
    }
    ~CNumericScope()
    {
        if (!numeric)
            return;
        uselocale(previous);
        freelocale(numeric);
    }
    CNumericScope(const CNumericScope&) = delete;
    CNumericScope& operator=(const CNumericScope&) = delete;

private:
    locale_t numeric = locale_t(nullptr);
    locale_t previous = locale_t(nullptr);
};

using CallbackGetter = osg::Callback* (osg::Node::*)();
using CallbackSetter = void (osg::Node::*)(osg::Callback*);

// Puts `inherited` behind the chain that `node` has now, or makes it the chain
// when there is none.
void appendChain(osg::Node* node, osg::Callback* inherited, CallbackGetter get, CallbackSetter set)
{
    if (!inherited)
        return;
    osg::Callback* tail = (node->*get)();
    if (!tail) {
        (node->*set)(inherited);
        return;
    }
    while (tail->getNestedCallback())
        tail = tail->getNestedCallback();
    tail->setNestedCallback(inherited);
}

}  // namespace

Model::Model(QObject* parent, QString basePath, QDomElement element)
    : Drawable(parent, basePath, element)
{
    type = QStringLiteral("Model");
    typeDescendants = QStringLiteral("None");

    if (copyEnabled) {
        copyFromSource();
    } else {
        const QString path = element.attribute(QStringLiteral("Path"));
        if (!path.isEmpty()) {
            QString fileName = this->basePath + QLatin1Char('/') + path;
            const QString scale = element.attribute(QStringLiteral("Scale"));
            if (!scale.isEmpty()) {
                bool ok = false;
                float factor = scale.toFloat(&ok);
                // "inf" and "nan" convert, but no model can be drawn at such a scale.
                if (!ok || !std::isfinite(factor))
                    factor = 1.0f;
                // Six significant digits and always a decimal point: the scale
                // loader does not read locale-dependent numbers.
                const QString text = QLocale::c().toString(double(factor), 'g', 6);
                fileName += QStringLiteral(".(%1,%1,%1).scale").arg(text);
            }
            // A folder, device or pipe is never read: the text reader would read
            // /dev/zero for ever, and a pipe without a writer never opens.
            const QFileInfo info(this->basePath + QLatin1Char('/') + path);
            if (!info.exists() || info.isFile())
                loadModel(fileName, info.filePath());
            if (!node)
                VELTRANE_SCENE_UNREADABLE(element, QStringLiteral("model"), path,
                                          this->basePath + QLatin1Char('/') + path);
            if (node) {
                for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
                    const QDomElement property = child.toElement();
                    const QStringList parts = property.tagName().split(QLatin1Char('.'));
                    if (parts.size() == 2 && parts.at(0) == type && parts.at(1) == QLatin1String("Animation"))
                        readAnimation(property);
                }
            }
        }
    }

    if (!node)
        return;
    ModelVisitor visitor(nullptr, textures);
    node->accept(visitor);
    if (copyEnabled)
        attachCopyControls();
    else
        attachControls(node.get());
}

// The node lets go of the triggers before the layout drops its own references
// to them; the manager goes before the node it searched.
Model::~Model()
{
    if (node)
        node->setEventCallback(nullptr);
    animationManager = nullptr;
    node = nullptr;
}

osg::Node* Model::getNode()
{
    return node.get();
}

void Model::copyFromSource()
{
    node = NodeCopy::of(copySource, copyOption, this);
}

// The scene's other models may already have read the same file: the load's
// read cache then hands out a copy that cannot be told from a new read.
void Model::loadModel(QString fileName, QString file)
{
    node = ModelReadCache::read(fileName.toStdString(), file.toStdString(), [](const std::string& name) {
        CNumericScope numeric;
        return osgDB::readRefNodeFile(name, osgDB::Registry::instance()->getOptions());
    });
}

void Model::readAnimation(QDomElement animation)
{
    for (QDomNode child = animation.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.nodeName() != QLatin1String("AnimationManager"))
            continue;
        // Replacing the reference deletes the manager made before (its Qt parent
        // link goes with it); its watchdog stays on the node and stops nothing.
        animationManager = new AnimationManager(this, child.toElement());
        node->accept(*animationManager);
        if (!animationManager->foundAnimations())
            VELTRANE_SCENE_WARNING(child, QStringLiteral("\"AnimationManager\" finds no animation in the model "
                                                         "(it stops at the first node with an update callback)"));
        node->addUpdateCallback(new AutoStop(nullptr, animationManager.get()));
    }
}

// A clone made without DEEP_COPY_CALLBACKS shares its update and cull chains
// with the source node (OpenSceneGraph 3.6 leaves the event callback out of a
// node's copy), and even a deep clone shares everything behind a chain's first
// callback, since osg::Callback's copy keeps the nested pointer. Appending
// (addUpdateCallback and its kin walk to the end of the chain) would hang this
// copy's watchdogs and triggers on the source node too: the source would keep
// the copy's sounds and movies alive, and fire the copy's triggers. The copy's
// own callbacks therefore start fresh chains, which then continue into the
// inherited ones, left as they are.
void Model::attachCopyControls()
{
    osg::ref_ptr<osg::Callback> event = node->getEventCallback();
    osg::ref_ptr<osg::Callback> update = node->getUpdateCallback();
    osg::ref_ptr<osg::Callback> cull = node->getCullCallback();
    node->setEventCallback(nullptr);
    node->setUpdateCallback(nullptr);
    node->setCullCallback(nullptr);

    attachControls(node.get());

    appendChain(node.get(), event.get(), &osg::Node::getEventCallback, &osg::Node::setEventCallback);
    appendChain(node.get(), update.get(), &osg::Node::getUpdateCallback, &osg::Node::setUpdateCallback);
    appendChain(node.get(), cull.get(), &osg::Node::getCullCallback, &osg::Node::setCullCallback);
}
