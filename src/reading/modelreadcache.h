#pragma once

#include <QString>
#include <QtGlobal>

#include <osg/Node>
#include <osg/ref_ptr>

#include <functional>
#include <string>
#include <unordered_map>

/// Shares the reads of model files between the Model elements of one load.
///
/// A scene often names one model file many times. Given a cache, the first two
/// Models that name a file read it through osgDB; the
/// cache keeps a pristine copy of the second read, and every later Model that
/// names the same file gets its own copy of that instead of reading the file
/// again. (Copying the first read would cost a copy, and keep it for the whole
/// load, for every file that only one model names.) A copy is made only where
/// it is indistinguishable from a fresh read:
///
/// - the host has not asked osgDB to see or cache reads (no read file callback
///   on the registry or its options, no object cache hint), since it would see
///   one read where it expects one per model, or shared objects where a read
///   gives new ones;
/// - the file is a regular file whose identity (device, inode, size and
///   modification time) has not changed since the first read;
/// - the graph holds only OpenSceneGraph's core classes, whose copies hold what
///   a read gives (the buffer objects that OpenSceneGraph 3.6's copies drop are
///   put back), and none of the things whose copy is not a new read: callbacks
///   (animations find their targets by pointer), image streams (a copy would
///   share the decoder), proxy and paged nodes, cameras, and user data that is
///   not an osg::Object.
///
/// Objects shared within the file (one state set under two drawables, say) are
/// shared the same way within each copy, as each read shares them.
/// Reads that fail are remembered as well, under the same identity rule.
///
/// A load keeps one while its models are made (LoadContext), on the loading
/// thread; its copies go with it. Not copyable.
class ModelReadCache {
public:
    using Reader = std::function<osg::ref_ptr<osg::Node>(const std::string& name)>;

    ModelReadCache() = default;
    ModelReadCache(const ModelReadCache&) = delete;
    ModelReadCache& operator=(const ModelReadCache&) = delete;

    /// Asked before a copy of `bytes` bytes is made (NodeCopy::takeBytes);
    /// says why it may not be, or nothing.
    using CopyAdmission = std::function<QString(qint64 bytes)>;

    /// The node for the osgDB name `name`, which reads the file `file` (the
    /// name may carry a pseudo-loader suffix): a copy of an earlier read when
    /// `cache` can give one, otherwise what `reader` returns. Without a cache
    /// this is `reader(name)`. Null when the read failed, or when `admit`
    /// refused the copy (its reason then in `refusal`).
    static osg::ref_ptr<osg::Node> read(ModelReadCache* cache, const std::string& name, const std::string& file,
                                        const Reader& reader, const CopyAdmission& admit, QString* refusal);

    /// True when `node`'s graph copies exactly (see the class comment).
    static bool copiesExactly(osg::Node* node);

private:
    struct FileIdentity {
        unsigned long long device = 0;
        unsigned long long inode = 0;
        long long size = 0;
        long long modifiedSeconds = 0;
        long long modifiedNanoseconds = 0;
        bool operator==(const FileIdentity& other) const;
    };
    enum class State {
        ReadOnce,    // one model has read the file; none has asked again yet
        Failed,      // the read failed
        Copied,      // later models get copies of `pristine`
        ReadEach,    // the graph does not copy exactly: every model reads it
    };
    struct Entry {
        FileIdentity identity;
        State state = State::ReadOnce;
        osg::ref_ptr<osg::Node> pristine;  // set in the Copied state only
        qint64 copyBytes = 0;              // what a copy of it copies
    };

    static bool hostWatchesReads();
    static bool identify(const std::string& file, FileIdentity* identity);
    osg::ref_ptr<osg::Node> readShared(const std::string& name, const std::string& file, const Reader& reader,
                                       const CopyAdmission& admit, QString* refusal);

    std::unordered_map<std::string, Entry> entries;
};
