/*
 * Checks each glTF animation channel and turns its keyframes into an osgAnimation channel, giving
 * up at the first unsound one. build() finds the key counts, charges them to a budget, reads times
 * and values, and passes them to fill(), which copies them or samples a spline. A node's update
 * callback is made when its first channel is accepted and shared by later ones. Callbacks are
 * attached only after the last animation has passed, so a failure leaves the caller's transforms
 * unchanged. The budget and the left-out note belong to the object and carry over between build()
 * calls.
 */
#include "gltfanimation.h"

#include <tiny_gltf.h>

#include <osgAnimation/Channel>
#include <osgAnimation/StackedQuaternionElement>
#include <osgAnimation/StackedScaleElement>
#include <osgAnimation/StackedTranslateElement>
#include <osgAnimation/UpdateMatrixTransform>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace {

enum class Path { Translation, Rotation, Scale };

// A cubic Hermite spline between v0 and v1 over an interval of `dt` seconds,
// with the out-tangent b0 and the in-tangent a1, at s in [0, 1].
template <class T>
T hermite(const T& v0, const T& b0, const T& v1, const T& a1, double dt, double s)
{
    const double s2 = s * s;
    const double s3 = s2 * s;
    // Key times are floats, so dt fits a double; its products with the
    // weights may not fit a float, and converting them would be undefined.
    constexpr double most = std::numeric_limits<float>::max();
    auto weight = [most](double w) { return float(std::max(-most, std::min(most, w))); };
    // At s = 0 the weights are 1, 0, 0, 0, which gives v0 back. At s = 0.5 they are 0.5, 0.125 *
    // dt, 0.5 and -0.125 * dt. The tangents are per second, hence the factor dt.
    return v0 * weight(2 * s3 - 3 * s2 + 1) + b0 * weight((s3 - 2 * s2 + s) * dt) +
           v1 * weight(-2 * s3 + 3 * s2) + a1 * weight((s3 - s2) * dt);
}

// Takes x, y, z, w and scales them to unit length. All zeros, or a NaN among them, fail the
// comparison and give the identity rotation.
osg::Quat quatOf(const float* v)
{
    osg::Quat q(v[0], v[1], v[2], v[3]);
    const double length = q.length();
    return length > 0.0 ? q / length : osg::Quat();
}

osg::Vec3 vecOf(const float* v)
{
    return osg::Vec3(v[0], v[1], v[2]);
}

// Fills `container` from the sampler's times and values.
// `make` makes a key's value, `tangent` a spline's tangent.
template <class Container, class Value, class Make, class Tangent>
void fill(Container* container, const std::vector<float>& times, const std::vector<float>& values,
          int components, const std::string& interpolation, Make make, Tangent tangent)
{
    // A spline needs n of at least 1, because the closing key reads entry n - 1. The other modes
    // accept 0 and add nothing.
    const size_t n = times.size();
    const size_t c = size_t(components);
    // Linear and step keys are copied alike; they differ only in the channel type that build()
    // chose for the container.
    if (interpolation != "CUBICSPLINE") {
        for (size_t k = 0; k < n; ++k)
            container->push_back(typename Container::KeyType(times[k], make(&values[k * c])));
        return;
    }
    // Each key holds in-tangent, value, out-tangent.
    for (size_t k = 0; k + 1 < n; ++k) {
        // Subtracted as doubles, since two finite floats of opposite sign can lie further apart
        // than a float can hold.
        const double dt = double(times[k + 1]) - double(times[k]);
        // Key k starts at group 3 * k. With c = 3 and k = 1, the value is at 12, its out-tangent
        // at 15, the next key's in-tangent at 18 and the next value at 21.
        const Value v0 = make(&values[(3 * k + 1) * c]);
        const Value b0 = tangent(&values[(3 * k + 2) * c]);
        const Value v1 = make(&values[(3 * k + 4) * c]);
        const Value a1 = tangent(&values[(3 * k + 3) * c]);
        // Stops short of s = 1: that point is the next interval's s = 0, or the closing key, and
        // would otherwise appear twice. Times 1 and 3 give keys at 1, 1.25 and so on up to 2.75.
        for (int j = 0; j < GltfAnimation::subdivisions; ++j) {
            const double s = double(j) / GltfAnimation::subdivisions;
            container->push_back(
                typename Container::KeyType(times[k] + s * dt, hermite(v0, b0, v1, a1, dt, s)));
        }
    }
    // The last key closes the curve with its own value, for (n - 1) * subdivisions + 1 keys in
    // all. build() charges the same number to the budget, so change both together.
    container->push_back(typename Container::KeyType(times[n - 1], make(&values[(3 * (n - 1) + 1) * c])));
}

// The stacked elements hold floats; a number beyond their range would be
// undefined to convert.
osg::Vec3 vecOfDoubles(const osg::Vec3d& v)
{
    // A value such as 1e300 becomes the largest float, with its sign kept.
    constexpr double most = std::numeric_limits<float>::max();
    auto clamp = [most](double x) { return float(std::max(-most, std::min(most, x))); };
    return osg::Vec3(clamp(v.x()), clamp(v.y()), clamp(v.z()));
}

// Follows the zero-length rule of quatOf(), for quaternions already built: a node's rest rotation
// and the sampled spline keys.
osg::Quat normalised(const osg::Quat& q)
{
    const double length = q.length();
    return length > 0.0 ? q / length : osg::Quat();
}

}  // namespace

GltfAnimation::GltfAnimation(const tinygltf::Model& model) : model(model), accessors(model) {}

osg::ref_ptr<osgAnimation::BasicAnimationManager> GltfAnimation::build(
    const std::vector<osg::ref_ptr<osg::MatrixTransform>>& transforms, std::string* why)
{
    // *why is left as it was, so it must be empty beforehand for the caller to tell this null from
    // a failure.
    if (model.animations.empty())
        return nullptr;

    // Counted over the whole model first, as a name is known to be unique only once every node has
    // been seen.
    std::map<std::string, int> nameCount;
    for (const tinygltf::Node& node : model.nodes)
        ++nameCount[node.name];
    // Two nodes called "arm" at 3 and 7 become "arm#3" and "arm#7", and an unnamed node at 5
    // becomes "#5". Channels find their callback by name, so a shared name would mix up their
    // targets.
    auto targetName = [&](int index) {
        const std::string& name = model.nodes[size_t(index)].name;
        return !name.empty() && nameCount[name] == 1 ? name : name + "#" + std::to_string(index);
    };

    // Keyed by node index, so channels from several animations that move one node drive the same
    // callback. An early return simply drops the map.
    std::map<int, osg::ref_ptr<osgAnimation::UpdateMatrixTransform>> updates;
    auto updateOf = [&](int index) -> osgAnimation::UpdateMatrixTransform* {
        // The lookup inserts an empty entry on first use; the reference then lets the code below
        // fill it in place.
        osg::ref_ptr<osgAnimation::UpdateMatrixTransform>& update = updates[index];
        if (update)
            return update.get();
        const tinygltf::Node& node = model.nodes[size_t(index)];
        osg::Vec3d translation;
        osg::Quat rotation;
        osg::Vec3d scale(1, 1, 1);
        // A matrix has to be split into the three parts that channels can replace one at a time.
        // The scale orientation is dropped, as the stacked elements have no place for it.
        if (node.matrix.size() == 16) {
            osg::Quat scaleOrientation;
            transforms[size_t(index)]->getMatrix().decompose(translation, rotation, scale, scaleOrientation);
        } else {
            // A property missing from the node has an empty vector, so the defaults stand: no
            // translation, no rotation, scale 1.
            if (node.translation.size() == 3)
                translation.set(node.translation[0], node.translation[1], node.translation[2]);
            if (node.rotation.size() == 4)
                rotation = normalised(
                    osg::Quat(node.rotation[0], node.rotation[1], node.rotation[2], node.rotation[3]));
            if (node.scale.size() == 3)
                scale.set(node.scale[0], node.scale[1], node.scale[2]);
        }
        update = new osgAnimation::UpdateMatrixTransform(targetName(index));
        // The names of these three elements must equal the ones given to the channels below, or a
        // channel finds nothing to drive.
        update->getStackedTransforms().push_back(
            new osgAnimation::StackedTranslateElement("translation", vecOfDoubles(translation)));
        update->getStackedTransforms().push_back(
            new osgAnimation::StackedQuaternionElement("rotation", rotation));
        update->getStackedTransforms().push_back(
            new osgAnimation::StackedScaleElement("scale", vecOfDoubles(scale)));
        return update.get();
    };

    osg::ref_ptr<osgAnimation::BasicAnimationManager> manager = new osgAnimation::BasicAnimationManager;
    for (size_t a = 0; a < model.animations.size(); ++a) {
        const tinygltf::Animation& animation = model.animations[a];
        osg::ref_ptr<osgAnimation::Animation> made = new osgAnimation::Animation;
        made->setName(animation.name.empty() ? "animation " + std::to_string(a) : animation.name);
        for (size_t c = 0; c < animation.channels.size(); ++c) {
            const tinygltf::AnimationChannel& channel = animation.channels[c];
            const std::string where = "animation " + std::to_string(a) + ", channel " + std::to_string(c);
            Path path;
            if (channel.target_path == "translation") {
                path = Path::Translation;
            } else if (channel.target_path == "rotation") {
                path = Path::Rotation;
            } else if (channel.target_path == "scale") {
                path = Path::Scale;
            } else {
                // Any other unknown path is skipped without a note. Both cases come before the
                // index checks, so a bad node or sampler in such a channel does not fail the
                // build.
                if (channel.target_path == "weights")
                    leftOut = "morph target animations";
                continue;
            }
            if (channel.target_node < 0 || size_t(channel.target_node) >= model.nodes.size()) {
                *why =
                    where + " moves node " + std::to_string(channel.target_node) + ", which does not exist";
                return nullptr;
            }
            if (channel.sampler < 0 || size_t(channel.sampler) >= animation.samplers.size()) {
                *why = where + " names sampler " + std::to_string(channel.sampler) + ", which does not exist";
                return nullptr;
            }
            // The list may be shorter than the model's nodes or hold nulls. Such a channel uses up
            // none of the key budget, and its accessors are not checked.
            if (size_t(channel.target_node) >= transforms.size() || !transforms[size_t(channel.target_node)])
                continue;  // a node outside the scene
            const tinygltf::AnimationSampler& sampler = animation.samplers[size_t(channel.sampler)];
            const std::string interpolation =
                sampler.interpolation.empty() ? "LINEAR" : sampler.interpolation;
            if (interpolation != "LINEAR" && interpolation != "STEP" && interpolation != "CUBICSPLINE") {
                *why = where + ": the interpolation \"" + interpolation + "\" is not one of the three";
                return nullptr;
            }
            size_t timeCount = 0;
            size_t valueCount = 0;
            int timeComponents = 0;
            int valueComponents = 0;
            // The second check runs only if the first passes, so *why describes the accessor that
            // failed when the prefix is added.
            if (!accessors.check(sampler.input, &timeCount, &timeComponents, why) ||
                !accessors.check(sampler.output, &valueCount, &valueComponents, why)) {
                *why = where + ": " + *why;
                return nullptr;
            }
            if (timeComponents != 1) {
                *why = where + ": its times are not scalars";
                return nullptr;
            }
            const int wanted = path == Path::Rotation ? 4 : 3;
            const size_t perKey = interpolation == "CUBICSPLINE" ? 3 : 1;
            // fill() indexes the values without bounds checks and relies on this exact match. Five
            // spline keys for a rotation need 15 values of 4 components; five linear keys need 5.
            if (valueComponents != wanted || valueCount != perKey * timeCount) {
                *why = where + ": " + std::to_string(timeCount) + " keys need " +
                       std::to_string(perKey * timeCount) + " values of " + std::to_string(wanted) +
                       " components, and there are " + std::to_string(valueCount) + " of " +
                       std::to_string(valueComponents);
                return nullptr;
            }
            // Counts the keys that will be made, not those in the file: 5 spline keys become 4 * 8
            // + 1 = 33.
            const size_t madeKeys = perKey == 3 ? (timeCount - 1) * size_t(subdivisions) + 1 : timeCount;
            // Compared by subtraction, because keys + madeKeys could wrap around. With 4194300
            // keys already made, 4 more fit and 5 do not.
            if (madeKeys > maxKeys - std::min(keys, maxKeys)) {
                *why = "its animations would need more than " + std::to_string(maxKeys) + " keys";
                return nullptr;
            }
            keys += madeKeys;
            // Read once their counts are known to be within the bound.
            std::vector<float> times;
            std::vector<float> values;
            if (!accessors.readFloats(sampler.input, &times, &timeCount, &timeComponents, why) ||
                !accessors.readFloats(sampler.output, &values, &valueCount, &valueComponents, why)) {
                *why = where + ": " + *why;
                return nullptr;
            }
            for (size_t k = 0; k < times.size(); ++k) {
                // Equal times are refused too: 0, 1, 1 fails at k = 2. Strictly rising times keep
                // each interval longer than zero, so interpolation never divides by zero.
                if (!std::isfinite(times[k]) || (k > 0 && !(times[k] > times[k - 1]))) {
                    *why = where + ": its times are not finite and rising";
                    return nullptr;
                }
            }

            // Asked for only now, so a node whose channels are all skipped gets no callback and
            // keeps its plain matrix.
            osgAnimation::UpdateMatrixTransform* update = updateOf(channel.target_node);
            osg::ref_ptr<osgAnimation::Channel> result;
            if (path == Path::Rotation) {
                auto make = [](const float* v) { return quatOf(v); };
                // Tangents stay as stored. They are rates of change, and scaling them to unit
                // length would bend the curve.
                auto tangent = [](const float* v) { return osg::Quat(v[0], v[1], v[2], v[3]); };
                if (interpolation == "STEP") {
                    auto* step = new osgAnimation::QuatStepChannel;
                    fill<osgAnimation::QuatKeyframeContainer, osg::Quat>(
                        step->getOrCreateSampler()->getOrCreateKeyframeContainer(), times, values, 4,
                        interpolation, make, tangent);
                    result = step;
                } else {
                    auto* linear = new osgAnimation::QuatSphericalLinearChannel;
                    auto* container = linear->getOrCreateSampler()->getOrCreateKeyframeContainer();
                    fill<osgAnimation::QuatKeyframeContainer, osg::Quat>(container, times, values, 4,
                                                                         interpolation, make, tangent);
                    // Sampled spline values are no longer unit quaternions.
                    for (auto& key : *container)
                        key.setValue(normalised(key.getValue()));
                    result = linear;
                }
            } else {
                auto make = [](const float* v) { return vecOf(v); };
                // One function serves both purposes, since vecOf() changes nothing.
                auto tangent = make;
                if (interpolation == "STEP") {
                    auto* step = new osgAnimation::Vec3StepChannel;
                    fill<osgAnimation::Vec3KeyframeContainer, osg::Vec3>(
                        step->getOrCreateSampler()->getOrCreateKeyframeContainer(), times, values, 3,
                        interpolation, make, tangent);
                    result = step;
                } else {
                    // Spline keys also come here: fill() has already sampled them densely enough
                    // to be joined by straight lines.
                    auto* linear = new osgAnimation::Vec3LinearChannel;
                    fill<osgAnimation::Vec3KeyframeContainer, osg::Vec3>(
                        linear->getOrCreateSampler()->getOrCreateKeyframeContainer(), times, values, 3,
                        interpolation, make, tangent);
                    result = linear;
                }
            }
            result->setName(path == Path::Translation ? "translation"
                            : path == Path::Rotation  ? "rotation"
                                                      : "scale");
            // Taken from the callback itself, so that the "#index" form is carried over whenever
            // targetName() used it.
            result->setTargetName(update->getName());
            // addChannel() measures the duration over every channel each time.
            made->getChannels().push_back(result);
        }
        made->computeDuration();
        // Registered even when all its channels were skipped, so each animation in the file has
        // its counterpart.
        manager->registerAnimation(made.get());
    }
    // Each index in the map passed the range and null tests on transforms above, so it can be used
    // directly here.
    for (auto& entry : updates)
        transforms[size_t(entry.first)]->addUpdateCallback(entry.second.get());
    return manager;
}
