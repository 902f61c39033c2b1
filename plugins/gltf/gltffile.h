#pragma once

#include <osgDB/Options>

#include <string>
#include <vector>

namespace tinygltf {
class Model;
}

/// Parses one glTF document, .gltf or .glb (told apart by its first bytes),
/// into tinygltf's model: the buffers it names are read (ExternalFile), the
/// images only named or kept as bytes for the scene to decode (GltfScene).
///
/// Before the parser sees the JSON, its nesting is measured: the parser and
/// its JSON library recurse once per level of arrays and objects, and glTF
/// itself needs fewer than ten. The binary container's header and chunks are
/// checked against the file's size.
///
/// Never instantiated: all operations are static.
class GltfFile {
public:
    /// Deepest nesting of JSON arrays and objects accepted.
    static constexpr int maxJsonDepth = 64;

    /// Parses `bytes`, the file of a model in `folder` (empty: its files are
    /// searched in the options' database paths). False with `why` set when it
    /// is not glTF 2.0, is malformed, needs an extension this reader does not
    /// have, or names a buffer that cannot be read. `notes` receives what the
    /// parser warned about.
    static bool parse(const std::vector<unsigned char>& bytes, const std::string& folder,
                      const osgDB::Options* options, tinygltf::Model* model, std::string* why,
                      std::string* notes);

    /// The extensions whose use a file may require.
    static bool supportsExtension(const std::string& name);

private:
    GltfFile() = delete;
};
