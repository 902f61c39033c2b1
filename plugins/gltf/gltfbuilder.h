#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

/// Writes glTF 2.0 files: the project's own generator for the reader's test
/// fixtures, the fuzz seeds, the benchmark's model and the examples' models.
///
/// The document is held as JSON (`doc`, open for any edit, so that a test can
/// make a file wrong in one place), with one binary buffer (`bin`) that grows
/// as data is added; every piece of data starts on a four-byte boundary. The
/// buffer is written as the form asks: a data: URI inside the .gltf, a .bin
/// file beside it, or the binary chunk of a .glb.
class GltfBuilder {
public:
    enum class Form { Embedded, External, Binary };

    GltfBuilder();

    nlohmann::json doc;
    std::vector<unsigned char> bin;

    /// Appends `size` bytes to the buffer as a new buffer view; its index.
    int addView(const void* data, size_t size, size_t stride = 0);
    /// A float accessor of `type` ("SCALAR", "VEC2", "VEC3", "VEC4") over
    /// the values, in a view of its own; with min and max (positions and
    /// animation times need them). Its index.
    int addFloats(const std::vector<float>& values, const std::string& type, bool bounds = false);
    /// An unsigned short (or, past 65535, unsigned int) index accessor.
    int addIndices(const std::vector<uint32_t>& indices);
    /// An image whose bytes (PNG or JPEG) lie in a buffer view.
    int addImage(const std::vector<unsigned char>& bytes, const std::string& mimeType);
    /// An image in a file of its own, named by `uri`.
    int addImageUri(const std::string& uri);
    /// A texture of `image`, with a sampler when `sampler` is an object.
    int addTexture(int image, const nlohmann::json& sampler = nullptr);
    int addMaterial(const nlohmann::json& material);
    /// A mesh named `name` with the given primitives.
    int addMesh(const std::string& name, const nlohmann::json& primitives);
    /// A node (any of "name", "mesh", "translation", "rotation", "scale",
    /// "matrix"); children are added with addChild. Its index.
    int addNode(const nlohmann::json& node);
    void addChild(int parent, int child);
    /// Adds `node` to the roots of the file's one scene.
    void addRoot(int node);
    /// An animation named `name`; channels are added with addChannel.
    int addAnimation(const std::string& name);
    /// A channel of animation `animation` moving `path` ("translation",
    /// "rotation", "scale") of `node` through keys at `times` with `values`
    /// (as many per key as the interpolation needs).
    void addChannel(int animation, int node, const std::string& path, const std::vector<float>& times,
                    const std::vector<float>& values, const std::string& interpolation = "LINEAR");

    /// A triangle-list primitive over the given accessors (-1: none).
    static nlohmann::json primitive(int positions, int normals, int texCoords, int indices, int material,
                                    int mode = 4);
    /// A square mesh of two triangles in the plane y = `y`, from (x0, z0) to
    /// (x0 + size, z0 + size), facing -y, with normals and upright texture
    /// coordinates ((0, 0) at the top left, as the format has them). Its mesh index.
    int addSquare(const std::string& name, float x0, float z0, float size, int material, float y = 0.0f);

    /// The JSON text, with the buffer named by `bufferUri` (empty: as a data: URI).
    std::string gltf(const std::string& bufferUri = std::string()) const;
    /// The binary form.
    std::vector<unsigned char> glb() const;
    /// Writes the file at `path`; the External form writes the buffer to
    /// `path` with ".bin" for its extension. False when a file could not be
    /// written.
    bool write(const std::string& path, Form form) const;

    static std::string base64(const unsigned char* data, size_t size);

private:
    nlohmann::json withBuffer(const std::string& uri, bool binary) const;
};
