#include "reading/modelreadcache.h"

#include "reading/readguard.h"

#include <osg/BufferObject>
#include <osg/Camera>
#include <osg/CopyOp>
#include <osg/Drawable>
#include <osg/Geometry>
#include <osg/ImageStream>
#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osg/ProxyNode>
#include <osg/StateSet>
#include <osg/Texture>
#include <osg/UserDataContainer>
#include <osgDB/Options>
#include <osgDB/Registry>

#include <sys/stat.h>

#include <cstring>
#include <unordered_set>

namespace {

// A deep copy that copies each object once: an object met again through another
// parent gets the copy made the first time, so the copy shares exactly what the
// original shares, as a new read of the file does. osg::CopyOp alone copies an
// object once per reference.
//
// OpenSceneGraph 3.6's copies also drop the buffer objects of arrays, primitive
// sets and images, and a drawable's "use vertex buffer objects" setting, which a
// read restores from the file; the copy puts back copies of the same buffer
// objects, shared as in the original.
class SharingCopy : public osg::CopyOp {
public:
    SharingCopy() : osg::CopyOp(osg::CopyOp::DEEP_COPY_ALL) {}

// Each overload copies as osg::CopyOp does (a qualified, non-virtual call), once,
// and then puts back what OpenSceneGraph's copy of that kind drops.
#define VELTRANE_COPY_ONCE_THEN(Type, putBack)                                                        \
    osg::Type* operator()(const osg::Type* source) const override                                     \
    {                                                                                                 \
        osg::Type* made = once(source, [this](const osg::Type* s) { return CopyOp::operator()(s); }); \
        putBack(source, made);                                                                        \
        return made;                                                                                  \
    }
#define VELTRANE_COPY_ONCE(Type) VELTRANE_COPY_ONCE_THEN(Type, nothingToPutBack)
    VELTRANE_COPY_ONCE(Referenced)
    VELTRANE_COPY_ONCE(Object)
    VELTRANE_COPY_ONCE(StateSet)
    VELTRANE_COPY_ONCE(StateAttribute)
    VELTRANE_COPY_ONCE(Texture)
    VELTRANE_COPY_ONCE(Shape)
    VELTRANE_COPY_ONCE(Uniform)
    VELTRANE_COPY_ONCE(Callback)
    VELTRANE_COPY_ONCE(StateAttributeCallback)
    VELTRANE_COPY_ONCE(UniformCallback)
    VELTRANE_COPY_ONCE_THEN(Node, finish)
    VELTRANE_COPY_ONCE_THEN(Drawable, finish)
    VELTRANE_COPY_ONCE_THEN(Array, keepBuffer)
    VELTRANE_COPY_ONCE_THEN(PrimitiveSet, keepBuffer)
    VELTRANE_COPY_ONCE_THEN(Image, keepBuffer)
#undef VELTRANE_COPY_ONCE
#undef VELTRANE_COPY_ONCE_THEN

    // Puts back what the copy of a node dropped. Also called for the root,
    // which osg::Object::clone copies without an overload.
    void finish(const osg::Node* source, osg::Node* made) const
    {
        const osg::Drawable* drawable = source ? source->asDrawable() : nullptr;
        osg::Drawable* copy = made ? made->asDrawable() : nullptr;
        if (!drawable || !copy)
            return;
        // The base class's setter only records the setting; osg::Geometry's
        // would hand out new buffer objects.
        copy->osg::Drawable::setUseVertexBufferObjects(drawable->getUseVertexBufferObjects());
        const osg::Geometry* geometry = drawable->asGeometry();
        osg::Geometry* copiedGeometry = copy->asGeometry();
        if (!geometry || !copiedGeometry)
            return;
        osg::Geometry::ArrayList arrays, copiedArrays;
        geometry->getArrayList(arrays);
        copiedGeometry->getArrayList(copiedArrays);
        for (size_t i = 0; i < arrays.size() && i < copiedArrays.size(); ++i)
            keepBuffer(arrays[i].get(), copiedArrays[i].get());
        const osg::Geometry::PrimitiveSetList& primitives = geometry->getPrimitiveSetList();
        const osg::Geometry::PrimitiveSetList& copiedPrimitives = copiedGeometry->getPrimitiveSetList();
        for (size_t i = 0; i < primitives.size() && i < copiedPrimitives.size(); ++i)
            keepBuffer(primitives[i].get(), copiedPrimitives[i].get());
    }

private:
    static void nothingToPutBack(const void*, const void*) {}

    // Copies are filed under the object's osg::Referenced part, which is the same
    // whatever overload reaches it (callbacks derive from osg::Object virtually,
    // so their other parts may sit elsewhere).
    template <class T, class Copy>
    T* once(const T* source, const Copy& copy) const
    {
        if (!source)
            return nullptr;
        const osg::Referenced* key = source;
        const auto known = copies.find(key);
        if (known != copies.end())
            return dynamic_cast<T*>(known->second);
        T* made = copy(source);
        copies.emplace(key, made);
        return made;
    }

    // Gives `made` the copy of `source`'s buffer object (none when it has none).
    void keepBuffer(const osg::BufferData* source, osg::BufferData* made) const
    {
        if (!source || !made)
            return;
        // A buffer object's copy keeps neither its target and usage nor its
        // copy-and-release setting.
        osg::BufferObject* wanted = once(source->getBufferObject(), [](const osg::BufferObject* b) {
            auto* made = static_cast<osg::BufferObject*>(b->clone(osg::CopyOp::SHALLOW_COPY));
            made->setTarget(b->getTarget());
            made->setUsage(b->getUsage());
            made->setCopyDataAndReleaseGLBufferObject(b->getCopyDataAndReleaseGLBufferObject());
            return made;
        });
        if (made->getBufferObject() != wanted)
            made->setBufferObject(wanted);
    }

    // Observing: each copy is owned by the graph that the clone builds (a
    // buffer object by the arrays that use it).
    mutable std::unordered_map<const osg::Referenced*, osg::Referenced*> copies;
};

osg::ref_ptr<osg::Node> copyOf(const osg::Node* node)
{
    const SharingCopy copy;
    osg::ref_ptr<osg::Object> made = node->clone(copy);
    osg::ref_ptr<osg::Node> copied = dynamic_cast<osg::Node*>(made.get());
    copy.finish(node, copied.get());
    return copied;
}

// What a copy of `node` by SharingCopy holds: every node, array, primitive set
// and picture once.
qint64 sharedBytes(osg::Node* node)
{
    struct Counter : osg::NodeVisitor {
        Counter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Node& node) override
        {
            if (!seen.insert(&node).second)
                return;
            bytes += 256;
            look(node.getStateSet());
            if (osg::Geometry* geometry = node.asGeometry()) {
                osg::Geometry::ArrayList arrays;
                geometry->getArrayList(arrays);
                for (const osg::ref_ptr<osg::Array>& array : arrays) {
                    if (array && seen.insert(array.get()).second)
                        bytes += qint64(array->getTotalDataSize());
                }
                for (const osg::ref_ptr<osg::PrimitiveSet>& primitives : geometry->getPrimitiveSetList()) {
                    if (primitives && seen.insert(primitives.get()).second)
                        bytes += qint64(primitives->getTotalDataSize());
                }
            }
            traverse(node);
        }
        void look(osg::StateSet* stateSet)
        {
            if (!stateSet || !seen.insert(stateSet).second)
                return;
            for (const osg::StateSet::AttributeList& unit : stateSet->getTextureAttributeList()) {
                for (const auto& entry : unit) {
                    const osg::Texture* texture = entry.second.first ? entry.second.first->asTexture() : nullptr;
                    for (unsigned i = 0; texture && i < texture->getNumImages(); ++i) {
                        const osg::Image* image = texture->getImage(i);
                        if (image && seen.insert(image).second)
                            bytes += qint64(image->getTotalSizeInBytesIncludingMipmaps());
                    }
                }
            }
        }
        std::unordered_set<const osg::Referenced*> seen;
        qint64 bytes = 0;
    } counter;
    node->accept(counter);
    return counter.bytes;
}

bool isCore(const osg::Object* object)
{
    return !object || std::strcmp(object->libraryName(), "osg") == 0;
}

// Finds what a copy would not reproduce exactly (see ModelReadCache).
class ExactCopyCheck : public osg::NodeVisitor {
public:
    ExactCopyCheck() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}

    bool exact = true;

    void apply(osg::Node& node) override
    {
        if (!exact)
            return;
        if (node.getUpdateCallback() || node.getEventCallback() || node.getCullCallback() ||
            node.getComputeBoundingSphereCallback() || dynamic_cast<osg::ProxyNode*>(&node) ||
            dynamic_cast<osg::PagedLOD*>(&node) || node.asCamera()) {
            fail();
            return;
        }
        checkObject(&node);
        if (osg::Drawable* drawable = node.asDrawable())
            checkDrawable(drawable);
        checkStateSet(node.getStateSet());
        if (exact)
            traverse(node);
    }

private:
    void fail() { exact = false; }

    void checkObject(const osg::Object* object)
    {
        if (!object)
            return;
        if (!isCore(object)) {
            fail();
            return;
        }
        const osg::UserDataContainer* container = object->getUserDataContainer();
        if (!container)
            return;
        if (!isCore(container) || container->getUserData()) {
            fail();
            return;
        }
        for (unsigned int i = 0; i < container->getNumUserObjects() && exact; ++i)
            checkObject(container->getUserObject(i));
    }

    void checkDrawable(osg::Drawable* drawable)
    {
        if (drawable->getDrawCallback() || drawable->getComputeBoundingBoxCallback()) {
            fail();
            return;
        }
        checkObject(drawable->getShape());
        if (osg::Geometry* geometry = drawable->asGeometry()) {
            osg::Geometry::ArrayList arrays;
            geometry->getArrayList(arrays);
            for (const osg::ref_ptr<osg::Array>& array : arrays)
                checkObject(array.get());
            for (const osg::ref_ptr<osg::PrimitiveSet>& primitives : geometry->getPrimitiveSetList())
                checkObject(primitives.get());
        }
    }

    void checkAttribute(const osg::StateAttribute* attribute)
    {
        if (!attribute)
            return;
        if (attribute->getUpdateCallback() || attribute->getEventCallback()) {
            fail();
            return;
        }
        checkObject(attribute);
        const osg::Texture* texture = attribute->asTexture();
        if (!texture)
            return;
        for (unsigned int i = 0; i < texture->getNumImages() && exact; ++i) {
            const osg::Image* image = texture->getImage(i);
            if (dynamic_cast<const osg::ImageStream*>(image))
                fail();
            else
                checkObject(image);
        }
    }

    void checkStateSet(osg::StateSet* stateSet)
    {
        if (!stateSet)
            return;
        if (stateSet->getUpdateCallback() || stateSet->getEventCallback()) {
            fail();
            return;
        }
        checkObject(stateSet);
        for (const auto& entry : stateSet->getAttributeList())
            checkAttribute(entry.second.first.get());
        for (const osg::StateSet::AttributeList& unit : stateSet->getTextureAttributeList())
            for (const auto& entry : unit)
                checkAttribute(entry.second.first.get());
        for (const auto& entry : stateSet->getUniformList()) {
            const osg::Uniform* uniform = entry.second.first.get();
            if (uniform && (uniform->getUpdateCallback() || uniform->getEventCallback()))
                fail();
            else
                checkObject(uniform);
        }
    }
};

}  // namespace

bool ModelReadCache::FileIdentity::operator==(const FileIdentity& other) const
{
    return device == other.device && inode == other.inode && size == other.size &&
           modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds;
}

osg::ref_ptr<osg::Node> ModelReadCache::read(ModelReadCache* cache, const std::string& name,
                                             const std::string& file, const Reader& reader,
                                             const CopyAdmission& admit, QString* refusal)
{
    if (!cache || hostWatchesReads())
        return reader(name);
    return cache->readShared(name, file, reader, admit, refusal);
}

bool ModelReadCache::copiesExactly(osg::Node* node)
{
    if (!node)
        return false;
    ExactCopyCheck check;
    node->accept(check);
    return check.exact;
}

bool ModelReadCache::hostWatchesReads()
{
    // While a scene loads, the registry carries the library's own read checks
    // too; only the host's callback behind them counts.
    if (ReadGuard::hostRegistryReadCallback())
        return true;
    // While a scene loads, the options carry the library's own read checks,
    // which pass every read on to the host's callback: only that one counts.
    osgDB::ReadFileCallback* hostCallback = nullptr;
    const osgDB::Options* options = ReadGuard::hostOptions(&hostCallback);
    return options && (hostCallback ||
                       (options->getObjectCacheHint() & ~osgDB::Options::CACHE_ARCHIVES) != 0);
}

bool ModelReadCache::identify(const std::string& file, FileIdentity* identity)
{
    struct stat status;
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    identity->device = status.st_dev;
    identity->inode = status.st_ino;
    identity->size = status.st_size;
    identity->modifiedSeconds = status.st_mtim.tv_sec;
    identity->modifiedNanoseconds = status.st_mtim.tv_nsec;
    return true;
}

osg::ref_ptr<osg::Node> ModelReadCache::readShared(const std::string& name, const std::string& file,
                                                   const Reader& reader, const CopyAdmission& admit,
                                                   QString* refusal)
{
    FileIdentity identity;
    if (!identify(file, &identity))
        return reader(name);
    const auto known = entries.find(name);
    if (known == entries.end() || !(known->second.identity == identity)) {
        osg::ref_ptr<osg::Node> node = reader(name);
        Entry entry;
        entry.identity = identity;
        entry.state = node ? State::ReadOnce : State::Failed;
        entries[name] = std::move(entry);
        return node;
    }
    Entry& entry = known->second;
    switch (entry.state) {
    case State::Failed:
        return nullptr;
    case State::Copied: {
        // Each copy costs what a read would, and counts as a copy.
        const QString why = admit ? admit(entry.copyBytes) : QString();
        if (!why.isEmpty()) {
            if (refusal)
                *refusal = why;
            return nullptr;
        }
        return copyOf(entry.pristine.get());
    }
    case State::ReadEach:
        return reader(name);
    case State::ReadOnce:
        break;
    }
    // A second model names the file: read it once more, and keep a copy taken
    // before the model changes its node (textures, callbacks) for the others.
    osg::ref_ptr<osg::Node> node = reader(name);
    if (!node) {
        entry.state = State::Failed;
    } else if (copiesExactly(node.get())) {
        entry.state = State::Copied;
        entry.pristine = copyOf(node.get());
        entry.copyBytes = sharedBytes(entry.pristine.get());
    } else {
        entry.state = State::ReadEach;
    }
    return node;
}
