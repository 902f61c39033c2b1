/*
 * Keeps one running total of picture bytes for a scene and turns down pictures that would push it
 * past the limit. A thread-local handle names the total that the static calls work on; the
 * constructors and Scope replace it and their destructors put the former one back, so they must
 * end in reverse order on the thread that made them. The calls are meant to run shared(), admit(),
 * decoding, keep(). admit() reserves nothing, so keep() compares again under the lock. With no
 * handle current, both let a picture through uncounted.
 */
#include "reading/scenepictures.h"

#include <osg/Drawable>
#include <osg/ImageStream>
#include <osg/NodeVisitor>
#include <osg/StateSet>
#include <osg/Texture>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

struct ScenePictures::State {
    std::mutex mutex;
    qint64 budget = 0;
    qint64 used = 0;
    // Stills by the identity of their file: device, inode, size, time of change.
    std::map<std::tuple<quint64, quint64, qint64, qint64, qint64>, osg::ref_ptr<osg::Image>> stills;
};

namespace {

// Null on a thread that was given nothing: a reader thread counts no pictures until a Scope there
// takes the loading thread's handle.
thread_local ScenePictures::Handle currentPictures;

bool identify(int descriptor, std::tuple<quint64, quint64, qint64, qint64, qint64>* identity)
{
    // The open descriptor is asked, not a name, so the identity is that of the very file being
    // read.
    struct stat status;
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0)
        return false;
    *identity = std::make_tuple(quint64(status.st_dev), quint64(status.st_ino), qint64(status.st_size),
                                qint64(status.st_mtim.tv_sec), qint64(status.st_mtim.tv_nsec));
    return true;
}

QString overBudget(qint64 budget)
{
    return QStringLiteral("the scene's pictures would take more than %1 MB (VELTRANE_PICTURE_MEGABYTES)")
        .arg(budget >> 20);
}

qint64 imageBytes(const osg::Image* image)
{
    return image ? qint64(image->getTotalSizeInBytesIncludingMipmaps()) : 0;
}

}  // namespace

qint64 ScenePictures::budget()
{
    bool ok = false;
    const double megabytes = qEnvironmentVariable("VELTRANE_PICTURE_MEGABYTES").toDouble(&ok);
    // The upper bound of 2^40 megabytes keeps the product below 2^60 bytes, within qint64. A tiny
    // value such as 0.0000001 would truncate to 0 and is raised to 1 byte.
    if (ok && megabytes > 0 && megabytes < double(qint64(1) << 40))
        return std::max<qint64>(1, qint64(megabytes * 1024 * 1024));
    return qint64(1024) << 20;
}

ScenePictures::ScenePictures() : ScenePictures(budget(), 0) {}

// previous is taken in the initializer list, before the body makes the new state current; taken
// later it would be this object's own state.
ScenePictures::ScenePictures(qint64 bytes, qint64 used) : state(std::make_shared<State>()), previous(currentPictures)
{
    state->budget = std::max<qint64>(0, bytes);
    state->used = std::max<qint64>(0, used);
    currentPictures = state;
}

ScenePictures::~ScenePictures()
{
    currentPictures = previous;
}

ScenePictures::Handle ScenePictures::current()
{
    return currentPictures;
}

ScenePictures::Scope::Scope(Handle pictures) : previous(currentPictures)
{
    currentPictures = std::move(pictures);
}

ScenePictures::Scope::~Scope()
{
    currentPictures = previous;
}

void ScenePictures::account(qint64* bytes, qint64* used)
{
    const Handle pictures = currentPictures;
    if (!pictures) {
        *bytes = budget();
        *used = 0;
        return;
    }
    std::lock_guard<std::mutex> lock(pictures->mutex);
    *bytes = pictures->budget;
    *used = pictures->used;
}

osg::ref_ptr<osg::Image> ScenePictures::shared(int descriptor)
{
    const Handle pictures = currentPictures;
    std::tuple<quint64, quint64, qint64, qint64, qint64> identity;
    if (!pictures || !identify(descriptor, &identity))
        return nullptr;
    std::lock_guard<std::mutex> lock(pictures->mutex);
    const auto known = pictures->stills.find(identity);
    return known == pictures->stills.end() ? nullptr : known->second;
}

QString ScenePictures::admit(qint64 claimed)
{
    const Handle pictures = currentPictures;
    if (!pictures)
        return QString();
    std::lock_guard<std::mutex> lock(pictures->mutex);
    return pictures->used + std::max<qint64>(0, claimed) > pictures->budget ? overBudget(pictures->budget) : QString();
}

QString ScenePictures::keep(osg::Image* image, qint64 claimed, int descriptor)
{
    const Handle pictures = currentPictures;
    if (!pictures || !image)
        return QString();
    // The larger figure counts: a claim of 1 MB for a picture that decodes to 4 MB costs 4 MB.
    const qint64 cost = std::max(imageBytes(image), claimed);
    std::tuple<quint64, quint64, qint64, qint64, qint64> identity;
    const bool still = !dynamic_cast<osg::ImageStream*>(image) && identify(descriptor, &identity);
    std::lock_guard<std::mutex> lock(pictures->mutex);
    if (pictures->used + cost > pictures->budget)
        return overBudget(pictures->budget);
    pictures->used += cost;
    // When two threads have decoded one file at the same time, emplace() leaves the first picture
    // as the shared one.
    if (still)
        pictures->stills.emplace(identity, image);
    return QString();
}

void ScenePictures::charge(qint64 bytes)
{
    const Handle pictures = currentPictures;
    if (!pictures)
        return;
    std::lock_guard<std::mutex> lock(pictures->mutex);
    // No limit is compared here, since these pictures exist already. The total may pass the
    // budget, after which admit() refuses even a claim of 0.
    pictures->used += std::max<qint64>(0, bytes);
}

qint64 ScenePictures::bytesBelow(osg::Node* node)
{
    // Every state set of the graph, of nodes and drawables, each once.
    struct Pictures : osg::NodeVisitor {
        // Children that a switch or a level of detail hides at the moment hold pictures too, so
        // all are visited.
        Pictures() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Node& node) override
        {
            if (!nodes.insert(&node).second)
                return;
            look(node.getStateSet());
            traverse(node);
        }
        void apply(osg::Drawable& drawable) override
        {
            if (!nodes.insert(&drawable).second)
                return;
            look(drawable.getStateSet());
        }
        void look(osg::StateSet* stateSet)
        {
            if (!stateSet || !stateSets.insert(stateSet).second)
                return;
            for (const osg::StateSet::AttributeList& unit : stateSet->getTextureAttributeList()) {
                for (const auto& entry : unit) {
                    const osg::Texture* texture = entry.second.first ? entry.second.first->asTexture() : nullptr;
                    // A texture may hold several images, as a cube map does; a null texture ends
                    // the loop at once.
                    for (unsigned i = 0; texture && i < texture->getNumImages(); ++i) {
                        const osg::Image* image = texture->getImage(i);
                        if (image && images.insert(image).second)
                            bytes += imageBytes(image);
                    }
                }
            }
        }
        std::set<const osg::Node*> nodes;
        std::set<const osg::StateSet*> stateSets;
        std::set<const osg::Image*> images;
        qint64 bytes = 0;
    } pictures;
    if (node)
        node->accept(pictures);
    return pictures.bytes;
}
