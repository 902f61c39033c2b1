#pragma once

#include "reading/pathconfinement.h"
#include "scenelog.h"

#include <QDomElement>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QVector>

#include <osg/Image>
#include <osg/observer_ptr>

#include <memory>
#include <optional>
#include <vector>

class ModelReadCache;
class OSGElement;

/// What one scene load keeps while it runs, besides the scene it fills: its
/// findings, the folder its files must lie in, the model reads its models
/// share, the document element of each registered element, and the budgets
/// that bound what a document may make (particle effects, copied nodes).
///
/// Made and owned by XML_Parser::loadScene, on its stack, for the length of the
/// load; it goes when the load returns, sending the findings. The passes reach
/// it through the scene (OSGScene::loadContext(), set while the load runs and
/// null afterwards), the element constructors through their Qt parents
/// (OSGElement::loadContextOf()). The load runs on one thread; so does
/// everything here.
class LoadContext {
public:
    /// A load of the document at `documentPath`, as the host wrote it.
    explicit LoadContext(const QString& documentPath);
    ~LoadContext();
    LoadContext(const LoadContext&) = delete;
    LoadContext& operator=(const LoadContext&) = delete;

    /// The findings of the load, sent when the context goes.
    SceneLog* findings() { return &log; }

    /// From now on, every file the scene names, and every file read on this
    /// thread while the context lives, must lie in `folder` (resolved; an
    /// empty folder confines nothing): PathConfinement's checks on this thread
    /// go by it.
    void confineTo(const QString& folder);

    /// Shares the reads of model files between the load's models from now on
    /// (ModelReadCache), until stopSharingModelReads(), which lets go of the
    /// copies kept for the sharing.
    void startSharingModelReads();
    void stopSharingModelReads();
    /// The model reads shared now, or null. Owned by the context.
    ModelReadCache* modelReads() const { return sharedReads.get(); }

    /// Records that registry entry `index` of the scene was made from the
    /// document element `origin` (entries come in order, one call each).
    void recordOrigin(int index, const QDomElement& origin);
    /// The document element that registry entry `index` was made from; a null
    /// element for an index not recorded.
    QDomElement origin(int index) const;
    /// The recorded document elements, handed over; none are recorded any more.
    QVector<QDomElement> takeOrigins() { return std::move(origins); }
    /// True when registry entry `index` was made from `node`.
    bool madeFrom(int index, const QDomNode& node) const
    {
        return index >= 0 && index < origins.size() && origins.at(index) == node;
    }

    /// The particle effects the document asked for so far (Particles bounds
    /// them), and the sprite image they share.
    struct ParticleEffects {
        int asked = 0;
        bool spriteRead = false;
        QString spritePath;
        osg::observer_ptr<osg::Image> sprite;  // held by the effects that use it
    };
    ParticleEffects particleEffects;

    /// Nodes the load's copies have cloned so far, and the bytes they and the
    /// model read cache's copies have copied (NodeCopy bounds both).
    long copiedNodes = 0;
    qint64 copiedBytes = 0;

    /// The elements the graph pass has found by name (XML_Parser::buildGraph):
    /// a document may give one name to tens of thousands of elements, and each
    /// lookup of the scene's index compares them all to find the first.
    QHash<QString, QPointer<OSGElement>> graphLookups;
    /// The registry entry the graph pass is to meet next, at the earliest: it
    /// meets the registered elements in registry order.
    int graphCursor = 0;
    /// True when registry entry `index` of `registry` (the scene's) is the
    /// first entry to bear its name, by the names the entries bore when this
    /// was first asked; false when that is not certain (names of equal hash
    /// count as one name).
    bool firstOfItsName(int index, const QVector<OSGElement*>& registry);

private:
    SceneLog log;
    // Declared after the log, so that the findings go last.
    std::optional<PathConfinement::Scope> confinement;
    std::unique_ptr<ModelReadCache> sharedReads;
    QVector<QDomElement> origins;  // by registry index
    std::vector<bool> firstNamed;  // by registry index, once asked (firstOfItsName())
    bool firstNamedKnown = false;
};
