#pragma once

#include "osgelement.h"

#include <QVector>

class AudioPlayer;
class Texture;
class Trigger;

/// Base of the node-owning elements that carry triggers and resources. Reads
/// the element's "SetTriggers" and "SetResources" property elements and hangs
/// what they declare on the node the subclass builds.
///
/// Ownership: triggers and audio players are Qt children of the layout, which is
/// how scripts reach them. A trigger attached to a node is reference counted by
/// that node's callback chain too, and whatever else took a reference to the
/// chain (another node given it, a host's osg::ref_ptr) may keep it beyond the
/// element. So the layout holds a reference of its own: when the layout goes it
/// drops its Qt parent link and that reference, and the last holder deletes the
/// trigger. Qt never deletes an attached trigger.
class OSGControlLayout : public OSGElement {
    Q_OBJECT
public:
    OSGControlLayout(QObject* parent, QString basePath, QDomElement element);
    ~OSGControlLayout() override;

protected:
    void readTriggers(QDomElement element);
    void readResources(QDomElement element);

    /// Adds every trigger to the event callbacks of getNode(), if there is one.
    void attachTriggers();
    /// Hangs a watchdog per audio player (update callback) and per video
    /// texture (cull callback), then the triggers (event callbacks), on `node`.
    void attachControls(osg::Node* node);

    QVector<Trigger*> triggers;          // each also referenced by the layout
    QVector<AudioPlayer*> audioPlayers;  // Qt children
    QVector<Texture*> textures;          // Qt children, filled by Drawable
    QString basePath;
};
