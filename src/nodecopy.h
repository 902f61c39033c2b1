#pragma once

#include <QString>
#include <QtGlobal>

#include <osg/Node>
#include <osg/ref_ptr>

class LoadContext;
class OSGElement;

/// The node of a "Copy": the source element's node cloned with the copy flags,
/// as every element kind copies it (a model's node, and the subtree of a group,
/// switch, transform or particle effect).
///
/// Two things a plain clone gets wrong are seen to here:
/// - A deep clone copies a node once for every path that leads to it, and a
///   document can make the paths of a small graph grow exponentially (a group
///   naming another one twice, over and over). The copies of one load may
///   together clone at most maxCopiedNodes nodes; a copy that would go beyond
///   that is refused (a finding) and the element is built as without "Copy".
/// - A deep clone also copies every array, primitive set and picture once for
///   every reference to it: two deep copies of a model whose 1,000 geometries
///   share one array took 4 GB, within the bound on nodes. The copies of one
///   load may together copy at most budgetBytes() (the copies that the model
///   read cache hands to models that name one file count as well: 500 models
///   naming one 2 MB mesh took 1 GB); a copy beyond is refused likewise.
/// - osgParticle's clones of emitters, programs and updaters keep working on
///   particle systems of their own (the originals, or copies of them that no
///   geode draws). In a deep copy they are turned to the particle systems of the
///   copy, so that the copied effect is emitted, moved and drawn.
class NodeCopy {
public:
    /// The most nodes the copies of one load may clone, in all.
    static constexpr long maxCopiedNodes = 50000;

    /// The most bytes the copies of one load may copy, in all:
    /// VELTRANE_COPY_MEGABYTES (a positive number of megabytes) or 512 MB,
    /// read when asked.
    static qint64 budgetBytes();

    /// What a clone of `node` with the osg::CopyOp flags `copyOption` copies:
    /// the data of every array, primitive set and picture it copies, as often
    /// as the clone copies it, and 256 bytes for every other object; counting
    /// stops past `limit`.
    static qint64 bytesOf(const osg::Node* node, int copyOption, qint64 limit);

    /// Takes `bytes` from what the copies of `load` may still copy (without a
    /// load, from the budget alone). Why not (the finding's reason), nothing
    /// taken then, or empty.
    static QString takeBytes(LoadContext* load, qint64 bytes);

    /// The node of `source` cloned with the osg::CopyOp flags `copyOption`, or
    /// null when there is no source, it has no node, or the clone would go
    /// beyond the load's bound. `copy` is the element being made, whose load
    /// (found through its Qt parent, the scene) keeps the count; it names the
    /// copy in a finding. The result is owned by the caller.
    static osg::ref_ptr<osg::Node> of(OSGElement* source, int copyOption, OSGElement* copy);
};
