#include "gltffile.h"

#include "externalfile.h"

#include <tiny_gltf.h>

#include <cstring>
#include <exception>
#include <new>

namespace {

// What the parser's file callbacks share during one parse.
struct FileAccess {
    std::string folder;
    const osgDB::Options* options = nullptr;  // not owned
    uint64_t bytesRead = 0;                   // all buffers together
    std::string problem;                      // the first refusal, in the reader's words
};

bool fileExists(const std::string&, void*)
{
    // Whether a name may be read is decided when it is read.
    return true;
}

std::string expandFilePath(const std::string& path, void*)
{
    return path;
}

// `name` is a buffer's URI, already percent-decoded by the parser (it is
// handed no folder of its own, so the name comes as the file wrote it).
bool readWholeFile(std::vector<unsigned char>* out, std::string* err, const std::string& name, void* user)
{
    auto* access = static_cast<FileAccess*>(user);
    std::string why;
    const std::string path = ExternalFile::resolve(name, access->folder, access->options, &why);
    const uint64_t left = ExternalFile::maxBytes - std::min(access->bytesRead, ExternalFile::maxBytes);
    if (!path.empty() && ExternalFile::read(path, left, out, &why)) {
        access->bytesRead += out->size();
        return true;
    }
    if (access->problem.empty())
        access->problem = "buffer " + why;
    if (err)
        *err = why;
    return false;
}

bool writeWholeFile(std::string* err, const std::string&, const std::vector<unsigned char>&, void*)
{
    if (err)
        *err = "the reader writes no files";
    return false;
}

// An image named by a data: URI arrives as its decoded bytes, which are kept
// for the scene to decode. One in a buffer view arrives as a pointer that the
// parser computed from offsets it has not checked: it is not looked at here;
// the scene reads the view once it has checked it.
bool keepImage(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
               const unsigned char* bytes, int size, void*)
{
    if (image->bufferView >= 0)
        return true;
    if (bytes && size > 0)
        image->image.assign(bytes, bytes + size);
    return true;
}

uint32_t little32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The deepest nesting of arrays and objects in `json`, counted outside strings;
// stops counting past `limit`.
int nesting(const unsigned char* json, size_t size, int limit)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = json[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit)
                    return deepest;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// Checks the binary container's header and chunk table; sets the JSON chunk.
bool checkContainer(const std::vector<unsigned char>& bytes, const unsigned char** json, size_t* jsonSize,
                    std::string* why)
{
    if (bytes.size() < 20) {
        *why = "its binary header is cut short";
        return false;
    }
    const uint32_t version = little32(&bytes[4]);
    const uint32_t length = little32(&bytes[8]);
    const uint32_t chunkLength = little32(&bytes[12]);
    const uint32_t chunkType = little32(&bytes[16]);
    if (version != 2) {
        *why = "it is binary glTF version " + std::to_string(version) + ", not 2";
        return false;
    }
    if (length > bytes.size()) {
        *why = "its header claims " + std::to_string(length) + " bytes, and the file has " +
               std::to_string(bytes.size());
        return false;
    }
    if (chunkType != 0x4E4F534Au) {
        *why = "its first chunk is not JSON";
        return false;
    }
    if (chunkLength == 0 || uint64_t(chunkLength) + 20 > length) {
        *why = "its JSON chunk claims " + std::to_string(chunkLength) + " bytes, more than the file holds";
        return false;
    }
    *json = &bytes[20];
    *jsonSize = chunkLength;
    return true;
}

}  // namespace

bool GltfFile::supportsExtension(const std::string& name)
{
    static const char* const supported[] = {
        "KHR_materials_unlit",
        "KHR_materials_emissive_strength",
        "KHR_mesh_quantization",
    };
    for (const char* extension : supported) {
        if (name == extension)
            return true;
    }
    return false;
}

bool GltfFile::parse(const std::vector<unsigned char>& bytes, const std::string& folder,
                     const osgDB::Options* options, tinygltf::Model* model, std::string* why,
                     std::string* notes)
{
    if (bytes.size() > ExternalFile::maxBytes) {
        *why = "it is larger than " + std::to_string(ExternalFile::maxBytes) + " bytes";
        return false;
    }
    const bool binary = bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0;
    const unsigned char* json = bytes.data();
    size_t jsonSize = bytes.size();
    if (binary && !checkContainer(bytes, &json, &jsonSize, why))
        return false;
    if (nesting(json, jsonSize, maxJsonDepth) > maxJsonDepth) {
        *why = "its JSON is nested deeper than " + std::to_string(maxJsonDepth) + " levels";
        return false;
    }

    FileAccess access;
    access.folder = folder;
    access.options = options;
    tinygltf::TinyGLTF parser;
    parser.SetFsCallbacks({&fileExists, &expandFilePath, &readWholeFile, &writeWholeFile, &access});
    parser.SetImageLoader(&keepImage, nullptr);
    std::string err;
    std::string warn;
    bool parsed = false;
    try {
        parsed =
            binary
                ? parser.LoadBinaryFromMemory(model, &err, &warn, bytes.data(), unsigned(bytes.size()), "")
                : parser.LoadASCIIFromString(model, &err, &warn, reinterpret_cast<const char*>(bytes.data()),
                                             unsigned(bytes.size()), "");
    } catch (const std::bad_alloc&) {
        err = "parsing it needs more memory than there is";
    } catch (const std::exception& e) {
        err = std::string("the parser failed (") + e.what() + ")";
    }
    if (notes)
        *notes = warn;
    if (!parsed) {
        if (!access.problem.empty())
            *why = access.problem;
        else if (!err.empty())
            *why = err;
        else
            *why = "it is not a glTF file";
        while (!why->empty() && (why->back() == '\n' || why->back() == ' '))
            why->pop_back();
        return false;
    }
    if (model->asset.version.empty() || model->asset.version[0] != '2') {
        *why = "it is glTF version \"" + model->asset.version + "\", not 2.0";
        return false;
    }
    for (const std::string& extension : model->extensionsRequired) {
        if (!supportsExtension(extension)) {
            *why = "it needs the extension " + extension + ", which this reader does not have";
            return false;
        }
    }
    return true;
}
