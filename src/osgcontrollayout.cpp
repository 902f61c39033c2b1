/*
 * Reads triggers and audio players from an element's property children and connects them to a
 * scene-graph node. The constructor only creates the objects, because getNode() belongs to the
 * subclass, which is not constructed yet at that point. The subclass builds its node first and
 * then calls attachTriggers() or attachControls(). Both add the same trigger objects, so using
 * both on one node would chain each trigger twice.
 */
#include "osgcontrollayout.h"

#include "attribute_parser.h"
#include "audioplayer.h"
#include "autostop.h"
#include "keytrigger.h"
#include "texture.h"

#include <osg/Node>

OSGControlLayout::OSGControlLayout(QObject* parent, QString basePath, QDomElement element)
    : OSGElement(parent, element), basePath(basePath)
{
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (isOwnProperty(node, QStringLiteral("SetTriggers")))
            readTriggers(node.toElement());
        else if (isOwnProperty(node, QStringLiteral("SetResources")))
            readResources(node.toElement());
    }
}

OSGControlLayout::~OSGControlLayout()
{
    // The subclass has already cleared its node's event callbacks. A trigger
    // that something else still holds must outlive this element, so it leaves
    // the Qt tree and is left to its reference count.
    for (Trigger* trigger : qAsConst(triggers)) {
        // The parent link goes first, since unref() may delete the trigger. With two references,
        // the layout's and a callback chain's, it lives on with one.
        trigger->setParent(nullptr);
        trigger->unref();
    }
}

void OSGControlLayout::readTriggers(QDomElement element)
{
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        // What is left out here the checker tells authors (SceneChecker).
        const QDomElement child = node.toElement();
        if (child.tagName() != QLatin1String("KeyTrigger"))
            continue;
        const QMap<QString, QString> attributes = Attribute_Parser::parseAttributes(child.attributes());
        if (!attributes.contains(QStringLiteral("Name")) || !attributes.contains(QStringLiteral("Key")))
            continue;
        KeyTrigger* trigger = new KeyTrigger(this, attributes.value(QStringLiteral("Name")),
                                             attributes.value(QStringLiteral("Key")));
        // Given back in the destructor. Without this reference a node that dropped the trigger
        // could delete it and leave a dangling pointer in `triggers`.
        trigger->ref();
        triggers.append(trigger);
    }
}

void OSGControlLayout::readResources(QDomElement element)
{
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement child = node.toElement();
        if (child.tagName() != QLatin1String("AudioPlayer"))
            continue;
        // Only the presence of the attributes is tested, so an empty value passes.
        if (!child.hasAttribute(QStringLiteral("Name")) || !child.hasAttribute(QStringLiteral("Path")))
            continue;
        audioPlayers.append(new AudioPlayer(this, basePath, child));
    }
}

void OSGControlLayout::attachTriggers()
{
    osg::Node* node = getNode();
    if (!node)
        return;
    for (Trigger* trigger : qAsConst(triggers))
        node->addEventCallback(trigger);
}

void OSGControlLayout::attachControls(osg::Node* node)
{
    if (!node)
        return;
    // The node's callback chain holds a reference to each AutoStop; the layout keeps no pointer to
    // it.
    for (AudioPlayer* player : qAsConst(audioPlayers))
        node->addUpdateCallback(new AutoStop(nullptr, player));
    // `textures` must be filled before this call: a video texture added later gets no AutoStop.
    for (Texture* texture : qAsConst(textures)) {
        if (texture->getType() == QLatin1String("VideoTexture"))
            node->addCullCallback(new AutoStop(nullptr, texture));
    }
    for (Trigger* trigger : qAsConst(triggers))
        node->addEventCallback(trigger);
}
