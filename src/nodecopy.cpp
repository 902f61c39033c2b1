/*
 * Clones an element's node, after charging the clone to the running load. `of()` first measures
 * the source, nodes with CloneCost and bytes with CopiedBytes, and returns null if either total
 * would pass its bound. The totals used so far are kept in the LoadContext, so the copies of one
 * load draw on the same allowance. The clone is made through ParticleCopyOp, which records what
 * was cloned from what. ParticleRewire reads those records in a walk over the finished clone and
 * reconnects its particle effects.
 */
#include "nodecopy.h"

#include "loadcontext.h"
#include "osgelement.h"
#include "scenelog.h"

#include <osg/CopyOp>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/StateSet>
#include <osg/Texture>
#include <osg/NodeVisitor>
#include <osgParticle/ParticleProcessor>
#include <osgParticle/ParticleSystem>
#include <osgParticle/ParticleSystemUpdater>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace {

// Counts the nodes a deep clone of a graph makes, one per path to each, and
// stops counting past `limit`.
class CloneCost : public osg::NodeVisitor {
public:
    // Children that a switch has turned off are visited too, because a clone copies them whether
    // or not they are shown.
    explicit CloneCost(long limit) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), limit(limit) {}
    void apply(osg::Node& node) override
    {
        // Past the limit no node is entered any more, which ends the walk early on a graph with
        // exponentially many paths. Siblings still being looped over go on adding to the count, so
        // a result above the limit means only "too many", not the true cost.
        if (++count > limit)
            return;
        traverse(node);
    }
    long count = 0;

private:
    const long limit;
};

constexpr qint64 objectBytes = 256;

// The bytes a clone with `flags` copies, as osg::CopyOp copies: an object once
// for every reference to it that the clone copies (nodes per path; drawables,
// state sets, attributes, arrays, primitive sets and pictures per reference
// when their flag is set).
class CopiedBytes {
public:
    CopiedBytes(int flags, qint64 limit) : flags(flags), limit(limit) {}

    // `node` itself is copied (the root always is).
    void node(const osg::Node* node)
    {
        if (!node || bytes > limit)
            return;
        // With all flags set, a group that holds one geometry twice, with a single array of 1,200
        // bytes and no state or primitive sets, comes to 256 for the group and twice 256 + (256 +
        // 1,200) = 1,712 for the geometry, 3,680 in all.
        bytes += objectBytes;
        if (flags & osg::CopyOp::DEEP_COPY_STATESETS)
            stateSet(node->getStateSet());
        if (const osg::Geometry* geometry = node->asGeometry()) {
            if (flags & osg::CopyOp::DEEP_COPY_ARRAYS) {
                osg::Geometry::ArrayList arrays;
                geometry->getArrayList(arrays);
                for (const osg::ref_ptr<osg::Array>& array : arrays)
                    bytes += objectBytes + (array ? qint64(array->getTotalDataSize()) : 0);
            }
            if (flags & osg::CopyOp::DEEP_COPY_PRIMITIVES) {
                for (const osg::ref_ptr<osg::PrimitiveSet>& primitives : geometry->getPrimitiveSetList())
                    bytes += objectBytes + (primitives ? qint64(primitives->getTotalDataSize()) : 0);
            }
        }
        const osg::Group* group = node->asGroup();
        // The limit is tested here as well as on entry, so that a group with many children does
        // not loop on once it is passed.
        for (unsigned i = 0; group && i < group->getNumChildren() && bytes <= limit; ++i) {
            const osg::Node* child = group->getChild(i);
            // Drawables are children like other nodes but have a flag of their own: with
            // DEEP_COPY_NODES alone the groups below are counted, while the geometries stay shared
            // and add nothing.
            const int needed = child && child->asDrawable() ? osg::CopyOp::DEEP_COPY_DRAWABLES
                                                            : osg::CopyOp::DEEP_COPY_NODES;
            if (flags & needed)
                this->node(child);
        }
    }

    qint64 bytes = 0;

private:
    void stateSet(const osg::StateSet* stateSet)
    {
        if (!stateSet)
            return;
        bytes += objectBytes;
        const bool attributes = flags & osg::CopyOp::DEEP_COPY_STATEATTRIBUTES;
        const bool textures = flags & osg::CopyOp::DEEP_COPY_TEXTURES;
        for (const osg::StateSet::AttributeList& unit : stateSet->getTextureAttributeList()) {
            for (const auto& entry : unit) {
                const osg::StateAttribute* attribute = entry.second.first.get();
                const osg::Texture* texture = attribute ? attribute->asTexture() : nullptr;
                // Either flag is enough to copy a texture, while another attribute of a texture
                // unit needs DEEP_COPY_STATEATTRIBUTES. With DEEP_COPY_TEXTURES alone, a unit
                // holding a texture and a texture environment adds 256 bytes, for the texture
                // only.
                if (!texture ? !attributes : !(attributes || textures))
                    continue;
                bytes += objectBytes;
                // Pictures count only below a texture that is itself copied: a shared texture has
                // been skipped above and keeps its pictures, even with DEEP_COPY_IMAGES set.
                for (unsigned i = 0; texture && (flags & osg::CopyOp::DEEP_COPY_IMAGES) && i < texture->getNumImages();
                     ++i) {
                    if (const osg::Image* image = texture->getImage(i))
                        bytes += qint64(image->getTotalSizeInBytesIncludingMipmaps());
                }
            }
        }
        if (attributes)
            bytes += objectBytes * qint64(stateSet->getAttributeList().size());
    }

    const int flags;
    const qint64 limit;
};

// A copy operation that remembers which particle system each cloned one was
// cloned from.
class ParticleCopyOp : public osg::CopyOp {
public:
    explicit ParticleCopyOp(CopyFlags flags) : osg::CopyOp(flags) {}

    osg::Node* operator()(const osg::Node* node) const override
    {
        return remember(node, CopyOp::operator()(node));
    }
    osg::Drawable* operator()(const osg::Drawable* drawable) const override
    {
        return remember(drawable, CopyOp::operator()(drawable));
    }

    // The original of each clone that is a particle system.
    mutable std::map<const osg::Node*, osgParticle::ParticleSystem*> originals;
    // Every node this operation cloned; the others are shared with the source.
    mutable std::set<const osg::Node*> clones;

private:
    template <typename T>
    T* remember(const T* original, T* clone) const
    {
        // osg::CopyOp hands back the original pointer when the flags ask for no copy. Such an
        // object is shared with the source and must not be recorded as a clone.
        if (clone && clone != original) {
            clones.insert(clone);
            if (auto* system = dynamic_cast<osgParticle::ParticleSystem*>(const_cast<T*>(original)))
                originals[clone] = system;
        }
        return clone;
    }
};

// Turns the emitters, programs and updaters that a clone made to the particle
// systems that the clone's geodes draw. Those it shares with the source are
// left alone.
class ParticleRewire : public osg::NodeVisitor {
public:
    // Keeps references to the two containers of `copyOp`, which therefore has to outlive this
    // visitor.
    explicit ParticleRewire(const ParticleCopyOp& copyOp)
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), originals(copyOp.originals), clones(copyOp.clones)
    {
    }

    void apply(osg::Geode& geode) override
    {
        for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
            auto* system = dynamic_cast<osgParticle::ParticleSystem*>(geode.getDrawable(i));
            // Keyed by the original, so that different clones of one system meet in one entry. If
            // geodes of the clone draw several clones of the same original, the one visited last
            // is kept.
            if (system)
                drawn[originalOf(system)] = system;
        }
        traverse(geode);
    }
    void apply(osg::Node& node) override
    {
        // An emitter shared with the source must keep its system; redirecting it would make the
        // source's effect emit into the copy.
        if (clones.count(&node)) {
            if (auto* processor = dynamic_cast<osgParticle::ParticleProcessor*>(&node))
                processors.push_back(processor);
            else if (auto* updater = dynamic_cast<osgParticle::ParticleSystemUpdater*>(&node))
                updaters.push_back(updater);
        }
        traverse(node);
    }

    // Call this after the walk is complete: an emitter may come before the geode that draws its
    // system, and until then `drawn` has no entry for it.
    void rewire()
    {
        for (osgParticle::ParticleProcessor* processor : processors) {
            if (osgParticle::ParticleSystem* system = drawnFor(processor->getParticleSystem()))
                processor->setParticleSystem(system);
        }
        for (osgParticle::ParticleSystemUpdater* updater : updaters) {
            for (unsigned i = 0; i < updater->getNumParticleSystems(); ++i) {
                if (osgParticle::ParticleSystem* system = drawnFor(updater->getParticleSystem(i)))
                    updater->setParticleSystem(i, system);
            }
        }
    }

private:
    osgParticle::ParticleSystem* originalOf(osgParticle::ParticleSystem* system) const
    {
        // A system that was not cloned has no record and counts as its own original, so emitters
        // that still point at the source's system are matched as well.
        const auto found = originals.find(system);
        return found == originals.end() ? system : found->second;
    }
    osgParticle::ParticleSystem* drawnFor(osgParticle::ParticleSystem* system) const
    {
        if (!system)
            return nullptr;
        const auto found = drawn.find(originalOf(system));
        // Null means "leave the link as it is". Say S was cloned as S1, drawn by a geode, and as
        // S2, held by an emitter: S2 leads to S, and `drawn` leads from S to S1, which the emitter
        // is given. Asked again with S1, the answer is null, so a node collected twice does no
        // harm.
        return found == drawn.end() || found->second == system ? nullptr : found->second;
    }

    const std::map<const osg::Node*, osgParticle::ParticleSystem*>& originals;
    const std::set<const osg::Node*>& clones;
    std::map<osgParticle::ParticleSystem*, osgParticle::ParticleSystem*> drawn;  // original -> drawn clone
    std::vector<osg::ref_ptr<osgParticle::ParticleProcessor>> processors;
    std::vector<osg::ref_ptr<osgParticle::ParticleSystemUpdater>> updaters;
};

}  // namespace

qint64 NodeCopy::budgetBytes()
{
    bool ok = false;
    const double megabytes = qEnvironmentVariable("VELTRANE_COPY_MEGABYTES").toDouble(&ok);
    // The upper bound keeps the product within 2^60, which fits a qint64; it also rejects
    // infinity, as the test against 0 rejects NaN. A tiny fraction that would truncate to 0
    // becomes 1 byte. "0.5" gives 524,288 bytes.
    if (ok && megabytes > 0 && megabytes < double(qint64(1) << 40))
        return std::max<qint64>(1, qint64(megabytes * 1024 * 1024));
    return qint64(512) << 20;
}

qint64 NodeCopy::bytesOf(const osg::Node* node, int copyOption, qint64 limit)
{
    // A result up to `limit` is the full sum. One above it is only where the counting stopped,
    // good for a refusal but not as a size.
    CopiedBytes counter(copyOption, limit);
    counter.node(node);
    return counter.bytes;
}

QString NodeCopy::takeBytes(LoadContext* load, qint64 bytes)
{
    const qint64 budget = budgetBytes();
    const qint64 used = load ? load->copiedBytes : 0;
    // Reaching the budget exactly is still allowed. Without a load nothing is remembered, so each
    // such call is measured against the whole budget.
    if (used + bytes > budget)
        return QStringLiteral("the copies of the document copy more than %1 MB (VELTRANE_COPY_MEGABYTES)")
            .arg(budget >> 20);
    if (load)
        load->copiedBytes += bytes;
    return QString();
}

// `copy` must not be null, since the findings read its name; `source` may be.
osg::ref_ptr<osg::Node> NodeCopy::of(OSGElement* source, int copyOption, OSGElement* copy)
{
    LoadContext* load = OSGElement::loadContextOf(copy);
    SceneLog* findings = load ? load->findings() : nullptr;
    osg::Node* node = source ? source->getNode() : nullptr;
    if (!node) {
        VELTRANE_SCENE_WARNING(findings, QDomNode(),
                               QStringLiteral("\"%1\" copies \"%2\", which has no node to copy")
                                   .arg(copy->objectName(), source ? source->objectName() : QString()));
        return nullptr;
    }
    // A shallow clone shares the children: one node. A deep one copies every
    // node once per path to it.
    const long used = load ? load->copiedNodes : 0;
    // DEEP_COPY_OBJECTS is a bit of its own that does not include DEEP_COPY_NODES, so that option
    // also costs one node here.
    long cost = 1;
    if (copyOption & osg::CopyOp::DEEP_COPY_NODES) {
        // The counter gets only what is left: with 49,000 nodes used, the 1,001st node visited is
        // enough to refuse the copy.
        CloneCost counter(maxCopiedNodes - used);
        node->accept(counter);
        cost = counter.count;
    }
    if (used + cost > maxCopiedNodes) {
        VELTRANE_SCENE_WARNING(
            findings, QDomNode(),
            QStringLiteral("\"%1\" copies \"%2\", which would make the copies of the document "
                           "clone more than %3 nodes; it is built as if it copied nothing")
                .arg(copy->objectName(), source->objectName())
                .arg(maxCopiedNodes));
        return nullptr;
    }
    const qint64 budget = budgetBytes();
    // The limit is the whole budget, not the remainder, because takeBytes() adds what is already
    // used. If counting stopped early, the result alone exceeds the budget and is refused.
    const qint64 bytes = bytesOf(node, copyOption, budget);
    const QString tooMuch = takeBytes(load, bytes);
    if (!tooMuch.isEmpty()) {
        VELTRANE_SCENE_WARNING(findings, QDomNode(),
                               QStringLiteral("\"%1\" copies \"%2\", which would make %3; it is built as "
                                              "if it copied nothing")
                                   .arg(copy->objectName(), source->objectName(), tooMuch));
        return nullptr;
    }
    // Added only now that both checks have passed, so a refused copy uses up no nodes. The bytes
    // were already taken by takeBytes(), which is why the node check comes before it.
    if (load)
        load->copiedNodes += cost;

    const ParticleCopyOp copyOp{osg::CopyOp::CopyFlags(copyOption)};
    osg::ref_ptr<osg::Object> clone = node->clone(copyOp);
    osg::ref_ptr<osg::Node> result = dynamic_cast<osg::Node*>(clone.get());
    if (result && !copyOp.originals.empty()) {
        // The root is cloned by the direct call to clone() and never passes through the operators
        // of `copyOp`. Without this entry it would be taken for a node shared with the source.
        copyOp.clones.insert(result.get());
        ParticleRewire rewire(copyOp);
        result->accept(rewire);
        rewire.rewire();
    }
    return result;
}
