#pragma once

#include "accessordata.h"

#include <osg/MatrixTransform>
#include <osg/ref_ptr>
#include <osgAnimation/BasicAnimationManager>

#include <string>
#include <vector>

namespace tinygltf {
class Model;
}

/// Turns a glTF model's animations into osgAnimation: one
/// osgAnimation::Animation per glTF animation, in the file's order, named as
/// in the file ("animation N" when it has no name), registered with one
/// osgAnimation::BasicAnimationManager.
///
/// Each node that a channel moves gets an osgAnimation::UpdateMatrixTransform
/// as update callback, with the stacked elements "translation", "rotation"
/// and "scale" (in that order, so that the matrix is T * R * S) holding the
/// node's own values as rest pose; the channels target those elements by the
/// callback's name: the node's name when no other node bears it, otherwise
/// the name and "#" and the node's index. Linear keys become linear channels
/// (spherical for rotations), step keys step channels, and cubic spline keys
/// are sampled into linear ones, subdivisions per key interval.
///
/// Keys are checked: times finite and rising, as many values as the
/// interpolation needs, rotations of four components. Channels that animate
/// morph target weights are left out (see ignored()).
class GltfAnimation {
public:
    static constexpr int subdivisions = 8;
    /// Most keys made for all channels together.
    static constexpr size_t maxKeys = size_t(1) << 22;

    /// `model` must outlive the builder.
    explicit GltfAnimation(const tinygltf::Model& model);

    /// The manager for the model's animations, given the transforms made for
    /// its nodes (GltfScene::nodeTransforms()); null without animations, or
    /// with `why` set when one is not sound.
    osg::ref_ptr<osgAnimation::BasicAnimationManager> build(
        const std::vector<osg::ref_ptr<osg::MatrixTransform>>& transforms, std::string* why);

    /// What was left out, for the reader's note; empty when nothing.
    const std::string& ignored() const { return leftOut; }

private:
    const tinygltf::Model& model;  // not owned
    AccessorData accessors;
    std::string leftOut;
    size_t keys = 0;
};
