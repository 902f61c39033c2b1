#pragma once

#include "accessordata.h"

#include <osg/Geometry>
#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/StateSet>
#include <osg/Texture2D>
#include <osg/ref_ptr>
#include <osgDB/Options>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tinygltf {
class Model;
}

/// Builds the OpenSceneGraph graph of a parsed glTF model's scene (the file's
/// default scene, else its first, else every node without a parent):
///
/// - a root osg::Group named after the scene, with GL_NORMALIZE on;
/// - per node an osg::MatrixTransform named after the node, with its matrix or
///   its translation, rotation and scale;
/// - per node with a mesh an osg::Geode and per primitive an osg::Geometry,
///   both named after the mesh, with positions, normals (flat ones where the
///   file has none, as the format asks), texture coordinates on the units of
///   their sets (t = 1 - v, so that images read bottom row first show as the
///   file means), vertex colours and the primitive's mode and indices. Nodes
///   that show one mesh share its arrays; each has drawables and state sets
///   of its own, so that a texture bound to one node's mesh shows on it alone;
/// - per primitive a state set from its material: the base colour (times the
///   vertex colours) as colour array with the material's colour following it,
///   emission, a specular term from metallic and roughness, the base colour
///   texture with its sampler's wrapping and filters, alpha mode (opaque, mask
///   as an alpha test, blend in the transparent bin), back faces culled unless
///   double-sided (then lit on both sides), no lighting when unlit.
///
/// What fixed-function OpenSceneGraph does not show (normal, occlusion,
/// emissive and metallic-roughness textures, skins, morph targets, cameras and
/// other extensions) is left out and listed by ignored().
///
/// Everything the graph is built from is checked first: the node hierarchy
/// (indices, one parent per node, no cycles, at most maxNodeDepth levels), the
/// accessors (AccessorData), indices against the vertex count, and the sizes
/// made: at most maxDrawables drawables and maxValues array values in all.
class GltfScene {
public:
    static constexpr int maxNodeDepth = 1024;
    static constexpr size_t maxDrawables = size_t(1) << 20;
    static constexpr size_t maxValues = size_t(1) << 28;

    /// `model` must outlive the builder; `folder` is the model's folder (empty:
    /// its images are searched in the options' database paths). Not owned.
    GltfScene(const tinygltf::Model& model, const std::string& folder, const osgDB::Options* options);

    /// The scene's graph, or null with `why` set.
    osg::ref_ptr<osg::Group> build(std::string* why);

    /// After build(): the transform made for each glTF node (null for nodes
    /// outside the scene).
    const std::vector<osg::ref_ptr<osg::MatrixTransform>>& nodeTransforms() const { return transforms; }

    /// After build(): what the graph leaves out, as a list for a note ("normal
    /// textures, skins (shown in their rest pose)"); empty when nothing.
    std::string ignored() const;
    /// Adds an item to ignored().
    void ignore(const std::string& what);

    /// Images that could not be read, each "image N: why"; the meshes show
    /// without them.
    const std::vector<std::string>& imageProblems() const { return imageFailures; }

private:
    bool buildNodes(osg::Group* root, const std::vector<int>& roots, std::string* why);
    bool setMatrix(int index, osg::MatrixTransform* transform, std::string* why);
    bool addMesh(int meshIndex, osg::MatrixTransform* transform, std::string* why);
    bool buildMesh(int meshIndex, std::vector<osg::ref_ptr<osg::Geometry>>* geometries, std::string* why);
    osg::ref_ptr<osg::Geometry> buildPrimitive(int meshIndex, int primitiveIndex, std::string* why);
    osg::ref_ptr<osg::StateSet> materialState(int material);
    osg::ref_ptr<osg::Texture2D> texture(int index);
    osg::ref_ptr<osg::Image> image(int index, std::string* why);
    osg::Vec4 baseColour(int material) const;
    bool spend(size_t values, std::string* why);

    template <class ArrayType>
    osg::ref_ptr<ArrayType> readArray(int accessor, int components, size_t count, std::string* why);

    const tinygltf::Model& model;  // not owned
    const std::string folder;
    osg::ref_ptr<const osgDB::Options> options;
    AccessorData accessors;

    std::vector<osg::ref_ptr<osg::MatrixTransform>> transforms;
    std::map<int, std::vector<osg::ref_ptr<osg::Geometry>>> meshes;  // per mesh, the first node's drawables
    std::map<int, osg::ref_ptr<osg::StateSet>> materials;            // per material (-1: the default)
    std::map<int, osg::ref_ptr<osg::Texture2D>> textures;            // null: the texture cannot be shown
    std::map<std::pair<int, int>, osg::ref_ptr<osg::Array>> arrays;  // (accessor, kind)
    std::set<std::string> ignoredItems;
    std::vector<std::string> ignoredOrder;
    std::vector<std::string> imageFailures;
    size_t drawables = 0;
    size_t values = 0;
};
