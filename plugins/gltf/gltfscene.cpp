/*
 * Turns a parsed glTF model into an OpenSceneGraph tree. build() picks the root nodes and
 * buildNodes() walks the hierarchy, giving a node a transform and, where it names a mesh, a geode
 * filled by addMesh(). Geometry, state sets and textures are made on first use and kept in maps
 * keyed by the file's indices, so later uses share them. Running totals of values and drawables
 * bound what one file can make. Broken structure or geometry ends the build with a reason in
 * `why`, while an unreadable picture is noted in imageFailures and unsupported features are
 * collected by ignore().
 */
#include "gltfscene.h"

#include "externalfile.h"
#include "gltffile.h"

#include <tiny_gltf.h>

#include <osg/AlphaFunc>
#include <osg/BlendFunc>
#include <osg/CullFace>
#include <osg/Geode>
#include <osg/LightModel>
#include <osg/Material>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <sstream>

namespace {

// The second half of the key under which buildPrimitive() shares arrays. Colours is a base to
// which the material index is added, since the stored colours are already multiplied by that
// material's base colour: material 3 gives 103, and no material (-1) gives 99, still clear of the
// other kinds.
enum ArrayKind { Positions = 0, Normals = 1, TexCoords = 2, Colours = 100 };

// A number of the file as a float: one beyond the float range would be
// undefined to convert.
float toFloat(double value)
{
    // Clamps to the float range, so 1e300 becomes about 3.4e38. A NaN fails the comparison inside
    // std::min and comes out as the largest float, which is why callers test for finite values
    // first.
    constexpr double most = std::numeric_limits<float>::max();
    return float(std::max(-most, std::min(most, value)));
}

// True for an empty vector as well, which lets setMatrix() pass properties the node leaves out.
bool finite(const std::vector<double>& values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

std::string meshName(int index)
{
    return "mesh " + std::to_string(index);
}

// Reads four bytes, most significant first: 00 00 01 00 gives 256. The casts come before the
// shifts because a byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t big32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The size a PNG or JPEG header claims; false for other data or a header cut
// short. The image readers allocate the whole picture from it before they
// read a pixel.
bool claimedSize(const unsigned char* data, size_t size, uint64_t* width, uint64_t* height, std::string* kind)
{
    static const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // A PNG starts with 8 signature bytes, then the IHDR chunk's 4-byte length and 4-byte type, so
    // the width lies at 16 and the height at 20; 24 bytes are enough to read both.
    if (size >= 24 && std::equal(png, png + 8, data)) {
        *kind = "png";
        *width = big32(data + 16);
        *height = big32(data + 20);
        return true;
    }
    if (size >= 4 && data[0] == 0xFF && data[1] == 0xD8) {
        *kind = "jpeg";
        // Walks the JPEG's segments from just after the start marker to the first frame header.
        // The 9 bytes asked for are the marker (2), the length (2), the precision (1), the height
        // (2) and the width (2), so the reads below stay inside the data.
        size_t i = 2;
        while (i + 9 <= size) {
            // Not at a marker: moves on byte by byte until the next 0xFF.
            if (data[i] != 0xFF) {
                ++i;
                continue;
            }
            const unsigned char marker = data[i + 1];
            // 0xFF is a fill byte, and 0x01 and 0xD0 to 0xD7 are markers without a length.
            // Stepping one byte is enough for both: a fill byte may itself begin the next marker,
            // and the code of a bare marker is passed over by the test above.
            if (marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                ++i;
                continue;
            }
            const size_t length = size_t(data[i + 2]) << 8 | data[i + 3];
            // The codes 0xC0 to 0xCF are frame headers except for three: 0xC4 holds Huffman
            // tables, 0xC8 is reserved and 0xCC holds arithmetic coding conditions. Reading a size
            // from one of those would give nonsense.
            const bool frame =
                marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (frame) {
                *height = size_t(data[i + 5]) << 8 | data[i + 6];
                *width = size_t(data[i + 7]) << 8 | data[i + 8];
                return true;
            }
            // The length counts its own two bytes, so less than 2 is malformed. For the same
            // reason the step is the 2 marker bytes plus the length: a segment of length 16 at
            // offset 2 is followed by one at offset 20.
            if (length < 2)
                return false;
            i += 2 + length;
        }
        return false;
    }
    return false;
}

// Decodes an image held in memory through OpenSceneGraph's reader for its
// kind, once its claimed size has been checked.
osg::ref_ptr<osg::Image> decodeImage(const unsigned char* data, size_t size, const osgDB::Options* options,
                                     std::string* why)
{
    // Both limits apply: 16384 x 4096 is exactly 8192 x 8192 pixels and passes, while 16384 x
    // 16384 has sides within bounds but too many pixels.
    constexpr uint64_t maxSide = 16384;
    constexpr uint64_t maxPixels = uint64_t(8192) * 8192;
    uint64_t width = 0;
    uint64_t height = 0;
    std::string kind;
    if (!claimedSize(data, size, &width, &height, &kind)) {
        *why = "it is neither PNG nor JPEG";
        return nullptr;
    }
    // The sides are tested before the product is formed, so the 64-bit multiplication cannot
    // overflow even for a PNG claiming 4294967295 on both sides.
    if (width == 0 || height == 0 || width > maxSide || height > maxSide || width * height > maxPixels) {
        *why = "its header claims " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
        return nullptr;
    }
    // The kind found in the data chooses the reader, not any file name or MIME type in the model.
    // The registry may load the plugin at this point, and gives null when there is none.
    osgDB::ReaderWriter* reader = osgDB::Registry::instance()->getReaderWriterForExtension(kind);
    if (!reader) {
        *why = "there is no " + kind + " reader";
        return nullptr;
    }
    // Exceptions from the reader become a reason in `why`, so one bad picture does not end the
    // load. bad_alloc has to be caught first, because it is itself a std::exception.
    try {
        std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
        osgDB::ReaderWriter::ReadResult result = reader->readImage(stream, options);
        if (result.validImage())
            return result.getImage();
        *why = "its " + kind + " reader cannot read it";
    } catch (const std::bad_alloc&) {
        *why = "reading it needs more memory than there is";
    } catch (const std::exception& e) {
        *why = std::string("its reader failed (") + e.what() + ")";
    }
    return nullptr;
}

// Repeat is glTF's default, and also what an unknown value falls back to.
osg::Texture::WrapMode wrapMode(int mode)
{
    switch (mode) {
    case TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE:
        return osg::Texture::CLAMP_TO_EDGE;
    case TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT:
        return osg::Texture::MIRROR;
    default:
        return osg::Texture::REPEAT;
    }
}

// `otherwise` is returned when the sampler names no filter or one that is not known.
osg::Texture::FilterMode filterMode(int mode, osg::Texture::FilterMode otherwise)
{
    switch (mode) {
    case TINYGLTF_TEXTURE_FILTER_NEAREST:
        return osg::Texture::NEAREST;
    case TINYGLTF_TEXTURE_FILTER_LINEAR:
        return osg::Texture::LINEAR;
    case TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST:
        return osg::Texture::NEAREST_MIPMAP_NEAREST;
    case TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST:
        return osg::Texture::LINEAR_MIPMAP_NEAREST;
    case TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR:
        return osg::Texture::NEAREST_MIPMAP_LINEAR;
    case TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR:
        return osg::Texture::LINEAR_MIPMAP_LINEAR;
    default:
        return otherwise;
    }
}

// The triangles a primitive of a triangle mode draws, as vertex numbers.
void triangles(int mode, const std::vector<uint32_t>& order, std::vector<uint32_t>* out)
{
    const size_t n = order.size();
    if (mode == TINYGLTF_MODE_TRIANGLES) {
        for (size_t i = 0; i + 2 < n; i += 3)
            out->insert(out->end(), {order[i], order[i + 1], order[i + 2]});
    } else if (mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
        // In a strip every second triangle runs the other way round, so its first two corners are
        // swapped to keep the facing: 0 1 2 3 gives 0 1 2 and then 2 1 3.
        for (size_t i = 0; i + 2 < n; ++i) {
            if (i % 2 == 0)
                out->insert(out->end(), {order[i], order[i + 1], order[i + 2]});
            else
                out->insert(out->end(), {order[i + 1], order[i], order[i + 2]});
        }
    } else {
        // A fan shares its first vertex: 0 1 2 3 gives 0 1 2 and 0 2 3.
        for (size_t i = 1; i + 1 < n; ++i)
            out->insert(out->end(), {order[0], order[i], order[i + 1]});
    }
}

// Copies one element per corner, repeating shared vertices: four elements and the corners 0 1 2 2
// 1 3 give six. There is no range check here, so the corners must be below the size of `from`.
template <class ArrayType>
osg::ref_ptr<ArrayType> gather(const ArrayType* from, const std::vector<uint32_t>& corners)
{
    osg::ref_ptr<ArrayType> to = new ArrayType;
    to->reserve(corners.size());
    for (uint32_t corner : corners)
        to->push_back((*from)[corner]);
    return to;
}

// The indices were read from this type, so each fits it.
template <class Elements>
osg::ref_ptr<Elements> elements(int mode, const std::vector<uint32_t>& indices)
{
    osg::ref_ptr<Elements> set = new Elements(GLenum(mode));
    set->reserve(indices.size());
    for (uint32_t index : indices)
        set->push_back(static_cast<typename Elements::value_type>(index));
    return set;
}

}  // namespace

GltfScene::GltfScene(const tinygltf::Model& model, const std::string& folder, const osgDB::Options* options)
    : model(model), folder(folder), options(options), accessors(model)
{
}

// The set filters out repeats and the vector keeps the order of first appearance, so a file with
// fifty skinned meshes reports skins once.
void GltfScene::ignore(const std::string& what)
{
    if (ignoredItems.insert(what).second)
        ignoredOrder.push_back(what);
}

std::string GltfScene::ignored() const
{
    std::string list;
    for (const std::string& item : ignoredOrder)
        list += (list.empty() ? "" : ", ") + item;
    return list;
}

// Charges `count` values against the limit for the whole scene; a refused count is not added. Call
// it before the allocation it pays for, since it is what stops a small file from asking for huge
// arrays.
bool GltfScene::spend(size_t count, std::string* why)
{
    // Compares with what is left instead of adding first, because the sum could wrap around for a
    // huge count. With 10 values left, 10 pass and 11 are refused.
    if (count > maxValues - std::min(values, maxValues)) {
        *why = "its geometry would need more than " + std::to_string(maxValues) + " values";
        return false;
    }
    values += count;
    return true;
}

osg::ref_ptr<osg::Group> GltfScene::build(std::string* why)
{
    // One slot per node of the file; those the chosen scene does not reach stay null.
    transforms.assign(model.nodes.size(), nullptr);
    std::vector<int> roots;
    std::string sceneName;
    int scene = model.defaultScene;
    // A negative default scene means none was named, and is handled below. An index past the end
    // is an error even when the file has no scenes at all.
    if (scene >= int(model.scenes.size())) {
        *why = "its default scene " + std::to_string(scene) + " does not exist";
        return nullptr;
    }
    if (scene < 0 && !model.scenes.empty())
        scene = 0;
    if (scene >= 0) {
        roots = model.scenes[size_t(scene)].nodes;
        sceneName = model.scenes[size_t(scene)].name;
    } else {
        // Without any scene, the nodes that are nobody's child become the roots: with 0 having the
        // children 1 and 2, and 3 standing alone, they are 0 and 3. Child numbers out of range are
        // passed over here because buildNodes() reports them with a reason.
        std::vector<bool> child(model.nodes.size(), false);
        for (const tinygltf::Node& node : model.nodes) {
            for (int c : node.children) {
                if (c >= 0 && size_t(c) < child.size())
                    child[size_t(c)] = true;
            }
        }
        for (size_t i = 0; i < child.size(); ++i) {
            if (!child[i])
                roots.push_back(int(i));
        }
    }

    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->setName(sceneName);
    // Node transforms may scale, which would also change the length of the normals and so the
    // brightness of the light; OpenGL is asked to bring them back to unit length.
    root->getOrCreateStateSet()->setMode(GL_NORMALIZE, osg::StateAttribute::ON);
    if (!buildNodes(root.get(), roots, why))
        return nullptr;

    // Extensions a file uses without support for them here are reported, not refused.
    for (const std::string& extension : model.extensionsUsed) {
        if (!GltfFile::supportsExtension(extension))
            ignore("the extension " + extension);
    }
    if (!model.cameras.empty())
        ignore("cameras");
    return root;
}

// The hierarchy must be a forest: children that exist, one parent each, no
// node its own ancestor; checked before anything is made, then built without
// recursion.
bool GltfScene::buildNodes(osg::Group* root, const std::vector<int>& roots, std::string* why)
{
    const size_t n = model.nodes.size();
    // The parent of each node, or -1. With at most one parent each, and roots that must have none,
    // the building walk cannot enter a cycle: if 0 and 1 are each other's child, both have a
    // parent and neither is accepted as a root.
    std::vector<int> parent(n, -1);
    for (size_t i = 0; i < n; ++i) {
        for (int c : model.nodes[i].children) {
            if (c < 0 || size_t(c) >= n) {
                *why = "node " + std::to_string(i) + " has a child " + std::to_string(c) +
                       " that does not exist";
                return false;
            }
            // A child listed twice by the same node is caught here too, as it already has a parent
            // the second time.
            if (size_t(c) == i || parent[size_t(c)] >= 0) {
                *why = "node " + std::to_string(c) + " has more than one parent, or is its own child";
                return false;
            }
            parent[size_t(c)] = int(i);
        }
    }
    // The drawables the scene will show, counted before any is made.
    {
        // The roots have not been checked yet, so a scene could still name a node inside a cycle;
        // `seen` is what ends this walk then. Root numbers out of range are skipped and reported
        // by the loop further down.
        std::vector<bool> seen(n, false);
        std::vector<int> next;
        for (int r : roots) {
            if (r >= 0 && size_t(r) < n)
                next.push_back(r);
        }
        size_t shown = 0;
        while (!next.empty()) {
            const size_t index = size_t(next.back());
            next.pop_back();
            if (seen[index])
                continue;
            seen[index] = true;
            const tinygltf::Node& node = model.nodes[index];
            // A mesh counts once for each node that shows it, as each showing gets drawables of
            // its own: 1000 nodes showing a mesh of 5 primitives make 5000. A mesh number that
            // does not exist is left for addMesh() to refuse.
            if (node.mesh >= 0 && size_t(node.mesh) < model.meshes.size())
                shown += model.meshes[size_t(node.mesh)].primitives.size();
            if (shown > maxDrawables) {
                *why = "its nodes show more than " + std::to_string(maxDrawables) + " drawables";
                return false;
            }
            next.insert(next.end(), node.children.begin(), node.children.end());
        }
    }
    std::vector<bool> made(n, false);
    // A node still to be built. The parent can be a plain pointer because the group it names is
    // already attached to the tree, which keeps it alive until its children are done.
    struct Pending {
        int node;
        osg::Group* parent;
        int depth;
    };
    std::vector<Pending> pending;
    // Pushed last to first, so that they come off the stack in the file's order; the children
    // below are pushed the same way.
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
        const int r = *it;
        if (r < 0 || size_t(r) >= n) {
            *why = "the scene names node " + std::to_string(r) + ", which does not exist";
            return false;
        }
        if (parent[size_t(r)] >= 0) {
            *why = "the scene names node " + std::to_string(r) + " as a root, and it is the child of node " +
                   std::to_string(parent[size_t(r)]);
            return false;
        }
        pending.push_back({r, root, 1});
    }
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        const size_t index = size_t(next.node);
        if (made[index])
            continue;  // a scene that names a root twice
        // Roots are at depth 1. The limit matters beyond this loop, as OpenSceneGraph's visitors
        // recurse once per level when they traverse the finished tree.
        if (next.depth > maxNodeDepth) {
            *why = "its nodes are nested deeper than " + std::to_string(maxNodeDepth) + " levels";
            return false;
        }
        made[index] = true;
        const tinygltf::Node& node = model.nodes[index];
        osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
        transform->setName(node.name);
        if (!setMatrix(next.node, transform.get(), why))
            return false;
        // Recorded by the node's number in the file, so a transform can be found again without
        // searching the tree.
        transforms[index] = transform;
        next.parent->addChild(transform.get());
        if (node.mesh >= 0 && !addMesh(node.mesh, transform.get(), why))
            return false;
        if (node.skin >= 0)
            ignore("skins (their meshes show in their rest pose)");
        if (node.camera >= 0)
            ignore("cameras");
        for (auto child = node.children.rbegin(); child != node.children.rend(); ++child)
            pending.push_back({*child, transform.get(), next.depth + 1});
    }
    return true;
}

// Sets the node's local transform from its matrix if it has one, and otherwise from scale,
// rotation and translation, where a missing one changes nothing. A wrong size or a value that is
// not finite fails the build.
bool GltfScene::setMatrix(int index, osg::MatrixTransform* transform, std::string* why)
{
    const tinygltf::Node& node = model.nodes[size_t(index)];
    const std::string name = "node " + std::to_string(index);
    if (!node.matrix.empty()) {
        if (node.matrix.size() != 16 || !finite(node.matrix)) {
            *why = name + " has a matrix that is not 16 finite numbers";
            return false;
        }
        // Column after column, as osg::Matrix stores row after row for
        // row vectors: the same numbers in the same order.
        transform->setMatrix(osg::Matrixd(node.matrix.data()));
        return true;
    }
    if ((!node.translation.empty() && node.translation.size() != 3) ||
        (!node.rotation.empty() && node.rotation.size() != 4) ||
        (!node.scale.empty() && node.scale.size() != 3) || !finite(node.translation) ||
        !finite(node.rotation) || !finite(node.scale)) {
        *why = name + " has a translation, rotation or scale of the wrong size or not finite";
        return false;
    }
    // glTF applies scale first, then rotation, then translation. With OpenSceneGraph's row vectors
    // that is the order of these postMult calls: scale 2 and translation 5 along x take a point at
    // x = 1 to 7, where the reverse order would give 12.
    osg::Matrixd matrix;
    if (node.scale.size() == 3)
        matrix.postMultScale(osg::Vec3d(node.scale[0], node.scale[1], node.scale[2]));
    if (node.rotation.size() == 4) {
        osg::Quat rotation(node.rotation[0], node.rotation[1], node.rotation[2], node.rotation[3]);
        // Rounded values in a file leave quaternions slightly off unit length, so it is
        // normalised; the test avoids dividing by zero.
        const double length = rotation.length();
        if (length > 0.0)
            rotation /= length;
        matrix.postMultRotate(rotation);
    }
    if (node.translation.size() == 3)
        matrix.postMultTranslate(osg::Vec3d(node.translation[0], node.translation[1], node.translation[2]));
    transform->setMatrix(matrix);
    return true;
}

// Puts a geode with the mesh's drawables under the node's transform. The first node to show a mesh
// has it built and uses the geometries themselves, and later nodes get shallow copies: a mesh of 3
// primitives on 2 nodes is read once and counts as 6 drawables.
bool GltfScene::addMesh(int meshIndex, osg::MatrixTransform* transform, std::string* why)
{
    if (meshIndex < 0 || size_t(meshIndex) >= model.meshes.size()) {
        *why = meshName(meshIndex) + " does not exist";
        return false;
    }
    auto built = meshes.find(meshIndex);
    // Remembered now, because `built` points at the new entry after the insertion and can no
    // longer tell.
    const bool first = built == meshes.end();
    if (first) {
        std::vector<osg::ref_ptr<osg::Geometry>> geometries;
        if (!buildMesh(meshIndex, &geometries, why))
            return false;
        built = meshes.emplace(meshIndex, std::move(geometries)).first;
    }
    if (built->second.size() > maxDrawables - std::min(drawables, maxDrawables)) {
        *why = "its nodes show more than " + std::to_string(maxDrawables) + " drawables";
        return false;
    }
    drawables += built->second.size();
    const std::string& name = model.meshes[size_t(meshIndex)].name;
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName(name);
    for (const osg::ref_ptr<osg::Geometry>& geometry : built->second) {
        if (first) {
            geode->addDrawable(geometry.get());
            continue;
        }
        // The arrays and primitive sets are shared; the drawable and its
        // state set are the node's own.
        osg::ref_ptr<osg::Geometry> copy = new osg::Geometry(*geometry, osg::CopyOp::SHALLOW_COPY);
        if (geometry->getStateSet())
            copy->setStateSet(new osg::StateSet(*geometry->getStateSet(), osg::CopyOp::SHALLOW_COPY));
        geode->addDrawable(copy.get());
    }
    transform->addChild(geode.get());
    return true;
}

// Builds the primitives in order and stops at the first failure, putting the place before the
// reason, as in "mesh 2, primitive 0: it has no positions".
bool GltfScene::buildMesh(int meshIndex, std::vector<osg::ref_ptr<osg::Geometry>>* geometries,
                          std::string* why)
{
    const tinygltf::Mesh& mesh = model.meshes[size_t(meshIndex)];
    for (size_t p = 0; p < mesh.primitives.size(); ++p) {
        osg::ref_ptr<osg::Geometry> geometry = buildPrimitive(meshIndex, int(p), why);
        if (!geometry) {
            *why = meshName(meshIndex) + ", primitive " + std::to_string(p) + ": " + *why;
            return false;
        }
        geometries->push_back(geometry);
    }
    return true;
}

// Reads an accessor straight into a new OpenSceneGraph array, whose elements must therefore be
// `components` packed floats and nothing else. The shape is checked and the values charged before
// the array is allocated: 1000 positions cost 3000 values. Returns null with `why` set on failure.
template <class ArrayType>
osg::ref_ptr<ArrayType> GltfScene::readArray(int accessor, int components, size_t count, std::string* why)
{
    size_t n = 0;
    int c = 0;
    if (!accessors.check(accessor, &n, &c, why))
        return nullptr;
    if (c != components || n != count) {
        *why = "accessor " + std::to_string(accessor) + " has " + std::to_string(n) + " elements of " +
               std::to_string(c) + " components, not " + std::to_string(count) + " of " +
               std::to_string(components);
        return nullptr;
    }
    if (!spend(n * size_t(c), why))
        return nullptr;
    osg::ref_ptr<ArrayType> array = new ArrayType(unsigned(n));
    if (!accessors.readFloatsInto(accessor, reinterpret_cast<float*>(&(*array)[0]), why))
        return nullptr;
    return array;
}

// White when there is no material or its factor is unusable, so that multiplying by it changes
// nothing. Both the colour arrays and the specular colour are derived from this.
osg::Vec4 GltfScene::baseColour(int material) const
{
    if (material < 0 || size_t(material) >= model.materials.size())
        return osg::Vec4(1, 1, 1, 1);
    const std::vector<double>& f = model.materials[size_t(material)].pbrMetallicRoughness.baseColorFactor;
    if (f.size() != 4 || !finite(f))
        return osg::Vec4(1, 1, 1, 1);
    return osg::Vec4(toFloat(f[0]), toFloat(f[1]), toFloat(f[2]), toFloat(f[3]));
}

// Makes the drawable of one primitive: checks, shared vertex arrays, indices, then flat normals if
// triangles come without any, and last the state set. The position accessor sets the vertex count
// that the indices are checked against.
osg::ref_ptr<osg::Geometry> GltfScene::buildPrimitive(int meshIndex, int primitiveIndex, std::string* why)
{
    const tinygltf::Primitive& primitive = model.meshes[size_t(meshIndex)].primitives[size_t(primitiveIndex)];
    const int mode = primitive.mode < 0 ? TINYGLTF_MODE_TRIANGLES : primitive.mode;
    if (mode > TINYGLTF_MODE_TRIANGLE_FAN) {
        *why = "its mode " + std::to_string(primitive.mode) + " is not one of the seven";
        return nullptr;
    }
    // materialState() indexes the materials without checking the upper end, so that is settled
    // here. A negative index means no material.
    if (primitive.material >= int(model.materials.size())) {
        *why = "its material " + std::to_string(primitive.material) + " does not exist";
        return nullptr;
    }
    const auto position = primitive.attributes.find("POSITION");
    if (position == primitive.attributes.end()) {
        *why = "it has no positions";
        return nullptr;
    }
    size_t count = 0;
    int components = 0;
    if (!accessors.check(position->second, &count, &components, why))
        return nullptr;
    if (components != 3) {
        *why = "its positions are not three-component vectors";
        return nullptr;
    }

    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setName(model.meshes[size_t(meshIndex)].name);

    // The arrays, shared by every primitive that names the same accessor.
    auto shared = [&](int accessor, int kind, auto make) -> osg::Array* {
        const auto key = std::make_pair(accessor, kind);
        auto found = arrays.find(key);
        if (found != arrays.end())
            return found->second.get();
        osg::ref_ptr<osg::Array> array = make();
        if (!array)
            return nullptr;
        arrays[key] = array;
        return array.get();
    };
    osg::Array* vertices = shared(position->second, Positions, [&] {
        return osg::ref_ptr<osg::Array>(readArray<osg::Vec3Array>(position->second, 3, count, why));
    });
    if (!vertices)
        return nullptr;
    geometry->setVertexArray(vertices);

    const auto normal = primitive.attributes.find("NORMAL");
    if (normal != primitive.attributes.end()) {
        osg::Array* normals = shared(normal->second, Normals, [&] {
            return osg::ref_ptr<osg::Array>(readArray<osg::Vec3Array>(normal->second, 3, count, why));
        });
        if (!normals)
            return nullptr;
        geometry->setNormalArray(normals, osg::Array::BIND_PER_VERTEX);
    }
    // Set n goes to texture unit n; materialState() puts the texture on the unit of the set it
    // names and accepts the same range, 0 to 7.
    for (int set = 0; set < 8; ++set) {
        const auto coords = primitive.attributes.find("TEXCOORD_" + std::to_string(set));
        if (coords == primitive.attributes.end())
            continue;
        osg::Array* array = shared(coords->second, TexCoords, [&] {
            osg::ref_ptr<osg::Vec2Array> read = readArray<osg::Vec2Array>(coords->second, 2, count, why);
            if (read) {
                // glTF measures the second coordinate from the top of the picture and OpenGL from
                // the bottom, so 0.25 becomes 0.75. It is done while the array is made: done after
                // the lookup, a second primitive sharing the array would flip it back.
                for (osg::Vec2& c : *read)
                    c.y() = 1.0f - c.y();
            }
            return osg::ref_ptr<osg::Array>(read);
        });
        if (!array)
            return nullptr;
        geometry->setTexCoordArray(unsigned(set), array, osg::Array::BIND_PER_VERTEX);
    }
    const osg::Vec4 base = baseColour(primitive.material);
    const auto colour = primitive.attributes.find("COLOR_0");
    if (colour != primitive.attributes.end()) {
        // Vertex colours are multiplied by the base colour up front, because the lighting setup
        // takes its diffuse colour from this array: 0.5 times a base of 0.8 is stored as 0.4.
        // Three-component colours count as opaque before the base alpha is applied.
        osg::Array* array =
            shared(colour->second, Colours + primitive.material, [&]() -> osg::ref_ptr<osg::Array> {
                std::vector<float> read;
                size_t n = 0;
                int c = 0;
                if (!accessors.check(colour->second, &n, &c, why))
                    return nullptr;
                if (n != count || (c != 3 && c != 4)) {
                    *why = "its colours are not one three- or four-component vector per vertex";
                    return nullptr;
                }
                // Eight per vertex: up to four floats in the temporary vector and four in the
                // array made from it.
                if (!spend(n * 8, why) || !accessors.readFloats(colour->second, &read, &n, &c, why))
                    return nullptr;
                osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array(unsigned(n));
                for (size_t i = 0; i < n; ++i) {
                    const float* v = &read[i * size_t(c)];
                    (*colours)[unsigned(i)] = osg::Vec4(v[0] * base.r(), v[1] * base.g(), v[2] * base.b(),
                                                        (c == 4 ? v[3] : 1.0f) * base.a());
                }
                return colours;
            });
        if (!array)
            return nullptr;
        geometry->setColorArray(array, osg::Array::BIND_PER_VERTEX);
    } else {
        // No vertex colours: a single element for the whole drawable. The accessor number -1
        // stands for none, so the primitives of one material without colours share this array.
        osg::Array* overall = shared(-1, Colours + primitive.material,
                                     [&] { return osg::ref_ptr<osg::Array>(new osg::Vec4Array(1, &base)); });
        geometry->setColorArray(overall, osg::Array::BIND_OVERALL);
    }
    for (const auto& attribute : primitive.attributes) {
        if (attribute.first.compare(0, 7, "JOINTS_") == 0 || attribute.first.compare(0, 8, "WEIGHTS_") == 0)
            ignore("skins (their meshes show in their rest pose)");
    }
    if (!primitive.targets.empty())
        ignore("morph targets (the meshes show their base shape)");

    std::vector<uint32_t> indices;
    if (primitive.indices >= 0) {
        size_t indexCount = 0;
        int indexComponents = 0;
        if (!accessors.check(primitive.indices, &indexCount, &indexComponents, why) ||
            !spend(indexCount, why) || !accessors.readIndices(primitive.indices, &indices, why))
            return nullptr;
        // The flat-normal path below copies vertices by these numbers without a range check, and
        // otherwise the graphics driver reads by them, so an index equal to the vertex count is
        // already refused.
        for (size_t i = 0; i < indices.size(); ++i) {
            if (indices[i] >= count) {
                *why = "its index " + std::to_string(indices[i]) + " (at " + std::to_string(i) +
                       ") is past its " + std::to_string(count) + " vertices";
                return nullptr;
            }
        }
    }

    const bool triangleMode = mode >= TINYGLTF_MODE_TRIANGLES;
    if (triangleMode && !geometry->getNormalArray()) {
        // Flat normals, as the format asks of a mesh without its own: every
        // triangle gets corners of its own.
        std::vector<uint32_t> order = indices;
        // Without indices the vertices are drawn in their stored order, 0, 1, 2 and so on; writing
        // that out lets triangles() treat both cases alike.
        if (primitive.indices < 0) {
            if (!spend(count, why))
                return nullptr;
            order.resize(count);
            for (size_t i = 0; i < count; ++i)
                order[i] = uint32_t(i);
        }
        // What the corners will cost, before any is made.
        const size_t n = order.size();
        // Matches what triangles() makes. Seven indices as plain triangles give 6 corners, the odd
        // one being dropped; a strip or fan of 5 gives 9. Below three there are none, and the test
        // keeps n - 2 from wrapping around.
        const size_t cornerCount = mode == TINYGLTF_MODE_TRIANGLES ? n / 3 * 3 : n >= 3 ? (n - 2) * 3 : 0;
        // One vertex number, three floats of position, three of normal and four of colour, plus
        // two for each texture coordinate set present. With one set that is 13, so 6 corners cost
        // 78. The colour is charged even if a single one serves the whole drawable.
        size_t perCorner = 1 + 3 + 3 + 4;
        for (unsigned unit = 0; unit < geometry->getNumTexCoordArrays(); ++unit)
            perCorner += geometry->getTexCoordArray(unit) ? 2 : 0;
        if (!spend(cornerCount * perCorner, why))
            return nullptr;
        std::vector<uint32_t> corners;
        corners.reserve(cornerCount);
        triangles(mode, order, &corners);
        // The arrays copied from here on stay in the shared map unchanged, so other primitives can
        // go on using them; this geometry is switched to its own expanded ones.
        const auto* positions = static_cast<const osg::Vec3Array*>(geometry->getVertexArray());
        osg::ref_ptr<osg::Vec3Array> flatPositions = gather(positions, corners);
        osg::ref_ptr<osg::Vec3Array> flatNormals = new osg::Vec3Array;
        flatNormals->reserve(corners.size());
        for (size_t t = 0; t + 2 < corners.size(); t += 3) {
            const osg::Vec3& a = (*flatPositions)[unsigned(t)];
            // The cross product of two edges faces the side from which the corners run
            // counter-clockwise: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1). A triangle without area
            // has a zero product, which normalize() leaves at zero.
            osg::Vec3 n = ((*flatPositions)[unsigned(t + 1)] - a) ^ ((*flatPositions)[unsigned(t + 2)] - a);
            n.normalize();
            flatNormals->insert(flatNormals->end(), 3, n);
        }
        geometry->setVertexArray(flatPositions.get());
        geometry->setNormalArray(flatNormals.get(), osg::Array::BIND_PER_VERTEX);
        // The array can be null for a unit below one that is used, as when a primitive has
        // TEXCOORD_1 without TEXCOORD_0; the cast then gives null and the unit is skipped.
        for (unsigned unit = 0; unit < geometry->getNumTexCoordArrays(); ++unit) {
            if (auto* coords = dynamic_cast<const osg::Vec2Array*>(geometry->getTexCoordArray(unit)))
                geometry->setTexCoordArray(unit, gather(coords, corners).get(), osg::Array::BIND_PER_VERTEX);
        }
        // A colour bound overall has one element and must stay as it is: gathering it by corner
        // would read past its end.
        if (geometry->getColorArray() &&
            geometry->getColorArray()->getBinding() == osg::Array::BIND_PER_VERTEX) {
            const auto* colours = static_cast<const osg::Vec4Array*>(geometry->getColorArray());
            geometry->setColorArray(gather(colours, corners).get(), osg::Array::BIND_PER_VERTEX);
        }
        geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, GLsizei(corners.size())));
    } else if (primitive.indices >= 0) {
        // The index width of the file is kept, so byte and short indices do not grow to four bytes
        // each. The mode can be passed on as it is because glTF numbers its modes as OpenGL does.
        const int type = model.accessors[size_t(primitive.indices)].componentType;
        if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE)
            geometry->addPrimitiveSet(elements<osg::DrawElementsUByte>(mode, indices).get());
        else if (type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT)
            geometry->addPrimitiveSet(elements<osg::DrawElementsUShort>(mode, indices).get());
        else
            geometry->addPrimitiveSet(
                new osg::DrawElementsUInt(GLenum(mode), unsigned(indices.size()), indices.data()));
    } else {
        geometry->addPrimitiveSet(new osg::DrawArrays(GLenum(mode), 0, GLsizei(count)));
    }

    // A copy, because the cached state set serves all primitives of the material and the line
    // below may switch off lighting for this one alone. The attributes inside it are still shared.
    geometry->setStateSet(new osg::StateSet(*materialState(primitive.material), osg::CopyOp::SHALLOW_COPY));
    // Points and lines without normals are not lit: there is nothing to light
    // them by.
    if (!geometry->getNormalArray())
        geometry->getStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    return geometry;
}

// Translates a material into fixed-function state, once per index; -1 holds the state for
// primitives without a material. Callers that want to change the result must copy it first.
// Textures it cannot show are passed to ignore(), and a base texture that fails leaves the plain
// base colour.
osg::ref_ptr<osg::StateSet> GltfScene::materialState(int index)
{
    auto found = materials.find(index);
    if (found != materials.end())
        return found->second;

    osg::ref_ptr<osg::StateSet> state = new osg::StateSet;
    static const tinygltf::Material defaults = [] {
        tinygltf::Material m;
        m.pbrMetallicRoughness.baseColorFactor = {1, 1, 1, 1};
        return m;
    }();
    const tinygltf::Material& material = index >= 0 ? model.materials[size_t(index)] : defaults;
    const tinygltf::PbrMetallicRoughness& pbr = material.pbrMetallicRoughness;
    const osg::Vec4 base = baseColour(index);

    // The colour array carries the base colour (times the vertex colours);
    // the material follows it for ambient and diffuse light.
    osg::ref_ptr<osg::Material> lit = new osg::Material;
    lit->setColorMode(osg::Material::AMBIENT_AND_DIFFUSE);
    // Factors outside 0 to 1 are clamped, and one that is not finite counts as 1, the format's
    // default for both.
    const double metallic =
        std::isfinite(pbr.metallicFactor) ? std::min(1.0, std::max(0.0, pbr.metallicFactor)) : 1.0;
    const double roughness =
        std::isfinite(pbr.roughnessFactor) ? std::min(1.0, std::max(0.0, pbr.roughnessFactor)) : 1.0;
    const float gloss = float(1.0 - roughness);
    osg::Vec4 specular;
    // Approximates the metallic-roughness model: non-metals reflect a grey 4 percent and metals
    // their base colour, dimmed as roughness grows. Metallic 0 and roughness 0.5 give a gloss of
    // 0.5, hence 0.02 per channel and a shininess of 128 * 0.25 = 32. The shininess stops at 1 for
    // rough surfaces.
    for (int i = 0; i < 3; ++i)
        specular[i] = float((0.04 * (1.0 - metallic) + base[i] * metallic) * gloss);
    specular[3] = 1.0f;
    lit->setSpecular(osg::Material::FRONT_AND_BACK, specular);
    lit->setShininess(osg::Material::FRONT_AND_BACK, std::max(1.0f, 128.0f * gloss * gloss));
    osg::Vec4 emission(0, 0, 0, 1);
    if (material.emissiveFactor.size() == 3 && finite(material.emissiveFactor)) {
        // The extension multiplies the emissive factor, so 0.5 with a strength of 4 emits 2. A
        // strength that is missing, not a number or not finite leaves it at 1.
        float strength = 1.0f;
        const auto extension = material.extensions.find("KHR_materials_emissive_strength");
        if (extension != material.extensions.end() && extension->second.Has("emissiveStrength")) {
            const tinygltf::Value& value = extension->second.Get("emissiveStrength");
            if (value.IsNumber() && std::isfinite(value.GetNumberAsDouble()))
                strength = toFloat(value.GetNumberAsDouble());
        }
        for (int i = 0; i < 3; ++i)
            emission[i] = toFloat(material.emissiveFactor[size_t(i)]) * strength;
    }
    lit->setEmission(osg::Material::FRONT_AND_BACK, emission);
    state->setAttributeAndModes(lit.get(), osg::StateAttribute::ON);

    if (material.extensions.count("KHR_materials_unlit"))
        state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);

    // Blended surfaces go to the transparent bin, which is drawn after the opaque ones and sorted
    // by depth, as blending needs what lies behind to be there already. Masked ones need no
    // sorting: a fragment is either kept or dropped, and an alpha equal to the cutoff is kept.
    if (material.alphaMode == "BLEND") {
        state->setAttributeAndModes(
            new osg::BlendFunc(osg::BlendFunc::SRC_ALPHA, osg::BlendFunc::ONE_MINUS_SRC_ALPHA),
            osg::StateAttribute::ON);
        state->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
    } else if (material.alphaMode == "MASK") {
        const float cutoff = std::isfinite(material.alphaCutoff) ? toFloat(material.alphaCutoff) : 0.5f;
        state->setAttributeAndModes(new osg::AlphaFunc(osg::AlphaFunc::GEQUAL, cutoff),
                                    osg::StateAttribute::ON);
    }
    // Switching culling off is not enough for double-sided materials: without two-sided lighting
    // the back faces would be lit by normals pointing away from the viewer.
    if (material.doubleSided) {
        state->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
        osg::ref_ptr<osg::LightModel> twoSided = new osg::LightModel;
        twoSided->setTwoSided(true);
        state->setAttribute(twoSided.get());
    } else {
        state->setAttributeAndModes(new osg::CullFace(osg::CullFace::BACK), osg::StateAttribute::ON);
    }

    const tinygltf::TextureInfo& baseTexture = pbr.baseColorTexture;
    if (baseTexture.index >= 0) {
        osg::ref_ptr<osg::Texture2D> shown = texture(baseTexture.index);
        // The unit is the number of the coordinate set, since buildPrimitive() binds set n to unit
        // n. A texture naming a set outside 0 to 7 is not shown.
        const int unit = baseTexture.texCoord;
        if (shown && unit >= 0 && unit < 8)
            state->setTextureAttributeAndModes(unsigned(unit), shown.get(), osg::StateAttribute::ON);
    }
    if (pbr.metallicRoughnessTexture.index >= 0)
        ignore("metallic-roughness textures");
    if (material.normalTexture.index >= 0)
        ignore("normal textures");
    if (material.occlusionTexture.index >= 0)
        ignore("occlusion textures");
    if (material.emissiveTexture.index >= 0)
        ignore("emissive textures");

    materials[index] = state;
    return state;
}

// Returns null when the picture cannot be had, and the scene is built without it. The null is
// stored as well, so a broken texture used by many materials is read and reported once. The index
// must not be negative; materialState() tests that.
osg::ref_ptr<osg::Texture2D> GltfScene::texture(int index)
{
    auto found = textures.find(index);
    if (found != textures.end())
        return found->second;
    osg::ref_ptr<osg::Texture2D> made;
    if (index < int(model.textures.size())) {
        const tinygltf::Texture& texture = model.textures[size_t(index)];
        std::string why;
        osg::ref_ptr<osg::Image> picture = image(texture.source, &why);
        if (picture) {
            made = new osg::Texture2D(picture.get());
            // Keeps pictures at their own size; otherwise OpenSceneGraph may rescale those whose
            // sides are not powers of two.
            made->setResizeNonPowerOfTwoHint(false);
            // What applies when the texture names no sampler; an existing sampler replaces all
            // four settings below.
            made->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
            made->setWrap(osg::Texture::WRAP_T, osg::Texture::REPEAT);
            made->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR_MIPMAP_LINEAR);
            made->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
            if (texture.sampler >= 0 && size_t(texture.sampler) < model.samplers.size()) {
                const tinygltf::Sampler& sampler = model.samplers[size_t(texture.sampler)];
                made->setWrap(osg::Texture::WRAP_S, wrapMode(sampler.wrapS));
                made->setWrap(osg::Texture::WRAP_T, wrapMode(sampler.wrapT));
                made->setFilter(osg::Texture::MIN_FILTER,
                                filterMode(sampler.minFilter, osg::Texture::LINEAR_MIPMAP_LINEAR));
                // Magnification has no mipmaps.
                made->setFilter(osg::Texture::MAG_FILTER, sampler.magFilter == TINYGLTF_TEXTURE_FILTER_NEAREST
                                                              ? osg::Texture::NEAREST
                                                              : osg::Texture::LINEAR);
            }
        } else {
            imageFailures.push_back("texture " + std::to_string(index) + ": " + why);
        }
    } else {
        imageFailures.push_back("texture " + std::to_string(index) + " does not exist");
    }
    textures[index] = made;
    return made;
}

// Fetches the picture from the first source present: a view into a buffer, bytes the parser kept,
// or a file named by a URI. On failure it returns null and `why` names the image.
osg::ref_ptr<osg::Image> GltfScene::image(int index, std::string* why)
{
    if (index < 0 || size_t(index) >= model.images.size()) {
        *why = "image " + std::to_string(index) + " does not exist";
        return nullptr;
    }
    const tinygltf::Image& image = model.images[size_t(index)];
    const std::string name = "image " + std::to_string(index);
    osg::ref_ptr<osg::Image> picture;
    if (image.bufferView >= 0) {
        if (size_t(image.bufferView) >= model.bufferViews.size()) {
            *why = name + ": its buffer view does not exist";
            return nullptr;
        }
        const tinygltf::BufferView& view = model.bufferViews[size_t(image.bufferView)];
        // The offset is compared first so that the subtraction cannot wrap around. With a buffer
        // of 100 bytes and an offset of 90, a length of 10 fits and 20 does not. An empty view is
        // refused as well.
        if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size() ||
            view.byteOffset > model.buffers[size_t(view.buffer)].data.size() ||
            view.byteLength > model.buffers[size_t(view.buffer)].data.size() - view.byteOffset ||
            view.byteLength == 0) {
            *why = name + ": its buffer view reaches past the end of its buffer";
            return nullptr;
        }
        picture = decodeImage(model.buffers[size_t(view.buffer)].data.data() + view.byteOffset,
                              view.byteLength, options.get(), why);
    } else if (!image.image.empty()) {
        picture = decodeImage(image.image.data(), image.image.size(), options.get(), why);
    } else if (!image.uri.empty()) {
        // The URI is decoded before it is resolved against the model's folder and the options; an
        // empty path means it was refused or not found, with the reason already in `why`.
        const std::string path =
            ExternalFile::resolve(ExternalFile::decode(image.uri), folder, options.get(), why);
        if (path.empty()) {
            *why = name + ": " + *why;
            return nullptr;
        }
        try {
            picture = osgDB::readRefImageFile(path, options.get());
        } catch (const std::exception&) {
            picture = nullptr;
        }
        if (!picture)
            *why = "\"" + image.uri + "\" cannot be read as an image";
    } else {
        *why = "it holds no picture";
    }
    if (!picture) {
        // decodeImage() gives its reason without saying which image it was, so the name is put in
        // front unless it is there already, as in "image 3: there is no png reader".
        if (why->compare(0, name.size(), name) != 0)
            *why = name + ": " + *why;
        return nullptr;
    }
    return picture;
}
