/*
 * Builds a glTF document in memory and writes it as text or as a binary container. Data goes into
 * one shared byte buffer and its description into JSON lists; the index that one call returns is
 * what later calls refer to, so accessors come before primitives, and nodes before their links.
 * The output methods work on copies, and withBuffer() describes the buffer only then. One builder
 * can therefore be written in several forms, and added to between writes.
 */
#include "gltfbuilder.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

using nlohmann::json;

namespace {

// Writes the lowest byte first whatever the machine's own order, so 2 becomes 02 00 00 00.
void put32(std::vector<unsigned char>* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<unsigned char>(v >> (8 * i)));
}

bool writeBytes(const std::string& path, const void* data, size_t size)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(data), std::streamsize(size));
    return bool(file);
}

// Any name but the first three counts as four, so matrix types would get a wrong element count.
int components(const std::string& type)
{
    return type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : 4;
}

// A list that does not exist yet arrives as null, which push_back() turns into an array. Unused
// lists thus stay out of the document.
int append(json& list, const json& item)
{
    list.push_back(item);
    return int(list.size()) - 1;
}

}  // namespace

GltfBuilder::GltfBuilder()
{
    // json::array() is spelled out because nlohmann reads a braced list of string-led pairs as an
    // object. The scene must exist from the start, as addRoot() writes to entry 0.
    doc = {{"asset", {{"version", "2.0"}, {"generator", "Veltrane's glTF builder"}}},
           {"scene", 0},
           {"scenes", json::array({{{"nodes", json::array()}}})}};
}

int GltfBuilder::addView(const void* data, size_t size, size_t stride)
{
    // Padding comes before the offset is noted, so it belongs to no view. After three short
    // indices (6 bytes), two zeros are added and the next view starts at 8. `data` must not point
    // into `bin`, which may move as it grows.
    while (bin.size() % 4 != 0)
        bin.push_back(0);
    json view = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", size}};
    // Zero means tightly packed, which the format expresses by leaving the key out.
    if (stride)
        view["byteStride"] = stride;
    const auto* bytes = static_cast<const unsigned char*>(data);
    bin.insert(bin.end(), bytes, bytes + size);
    return append(doc["bufferViews"], view);
}

int GltfBuilder::addFloats(const std::vector<float>& values, const std::string& type, bool bounds)
{
    const int n = components(type);
    const int view = addView(values.data(), values.size() * sizeof(float));
    // The division rounds down, so the values should be a whole number of elements: 7 floats as
    // VEC3 count as 2.
    json accessor = {
        {"bufferView", view}, {"componentType", 5126}, {"count", values.size() / size_t(n)}, {"type", type}};
    if (bounds && !values.empty()) {
        // Kept per component: (1, 5) and (2, 3) give min (1, 3) and max (2, 5). The high side
        // starts from lowest(), because min() is the smallest positive float and would hide
        // negative values.
        std::vector<float> low(size_t(n), std::numeric_limits<float>::max());
        std::vector<float> high(size_t(n), std::numeric_limits<float>::lowest());
        for (size_t i = 0; i < values.size(); ++i) {
            low[i % size_t(n)] = std::min(low[i % size_t(n)], values[i]);
            high[i % size_t(n)] = std::max(high[i % size_t(n)], values[i]);
        }
        accessor["min"] = low;
        accessor["max"] = high;
    }
    return append(doc["accessors"], accessor);
}

int GltfBuilder::addIndices(const std::vector<uint32_t>& indices)
{
    // A single index above 65535 makes the whole list 32-bit; an empty list stays narrow.
    const bool wide = std::any_of(indices.begin(), indices.end(), [](uint32_t i) { return i > 65535; });
    int view;
    if (wide) {
        view = addView(indices.data(), indices.size() * 4);
    } else {
        // addView() copies raw bytes, so the indices must really be two bytes wide first. The test
        // above ensures that none is cut off.
        std::vector<uint16_t> narrow(indices.begin(), indices.end());
        view = addView(narrow.data(), narrow.size() * 2);
    }
    return append(doc["accessors"], {{"bufferView", view},
                                     {"componentType", wide ? 5125 : 5123},
                                     {"count", indices.size()},
                                     {"type", "SCALAR"}});
}

int GltfBuilder::addImage(const std::vector<unsigned char>& bytes, const std::string& mimeType)
{
    const int view = addView(bytes.data(), bytes.size());
    return append(doc["images"], {{"bufferView", view}, {"mimeType", mimeType}});
}

int GltfBuilder::addImageUri(const std::string& uri)
{
    return append(doc["images"], {{"uri", uri}});
}

int GltfBuilder::addTexture(int image, const json& sampler)
{
    json texture = {{"source", image}};
    // Each call with an object adds a new sampler, even one equal to an earlier entry.
    if (sampler.is_object())
        texture["sampler"] = append(doc["samplers"], sampler);
    return append(doc["textures"], texture);
}

int GltfBuilder::addMaterial(const json& material)
{
    return append(doc["materials"], material);
}

int GltfBuilder::addMesh(const std::string& name, const json& primitives)
{
    json mesh = {{"primitives", primitives}};
    if (!name.empty())
        mesh["name"] = name;
    return append(doc["meshes"], mesh);
}

int GltfBuilder::addNode(const json& node)
{
    return append(doc["nodes"], node);
}

void GltfBuilder::addChild(int parent, int child)
{
    // The "children" array appears with the first child. `parent` must come from addNode(), as an
    // index past the end would extend the list with nulls.
    doc["nodes"][size_t(parent)]["children"].push_back(child);
}

void GltfBuilder::addRoot(int node)
{
    doc["scenes"][0]["nodes"].push_back(node);
}

int GltfBuilder::addAnimation(const std::string& name)
{
    // Both lists are present from the start, even if no channel follows.
    json animation = {{"channels", json::array()}, {"samplers", json::array()}};
    if (!name.empty())
        animation["name"] = name;
    return append(doc["animations"], animation);
}

void GltfBuilder::addChannel(int animation, int node, const std::string& path,
                             const std::vector<float>& times, const std::vector<float>& values,
                             const std::string& interpolation)
{
    const int input = addFloats(times, "SCALAR", true);
    // Any path other than rotation is stored as three components, which suits translation and
    // scale only.
    const int output = addFloats(values, path == "rotation" ? "VEC4" : "VEC3");
    json& a = doc["animations"][size_t(animation)];
    // This index counts within the one animation, not across the document, unlike the accessor
    // indices beside it.
    const int sampler =
        append(a["samplers"], {{"input", input}, {"output", output}, {"interpolation", interpolation}});
    a["channels"].push_back({{"sampler", sampler}, {"target", {{"node", node}, {"path", path}}}});
}

json GltfBuilder::primitive(int positions, int normals, int texCoords, int indices, int material, int mode)
{
    json p = {{"attributes", {{"POSITION", positions}}}, {"mode", mode}};
    if (normals >= 0)
        p["attributes"]["NORMAL"] = normals;
    if (texCoords >= 0)
        p["attributes"]["TEXCOORD_0"] = texCoords;
    if (indices >= 0)
        p["indices"] = indices;
    if (material >= 0)
        p["material"] = material;
    return p;
}

int GltfBuilder::addSquare(const std::string& name, float x0, float z0, float size, int material, float y)
{
    const float x1 = x0 + size;
    const float z1 = z0 + size;
    // The corners run (x0, z0), (x1, z0), (x1, z1), (x0, z1), and the normals and texture
    // coordinates follow that order. An edge along +x crossed with one along +z points to -y, so
    // the winding agrees with the normals.
    const int positions = addFloats({x0, y, z0, x1, y, z0, x1, y, z1, x0, y, z1}, "VEC3", true);
    const int normals = addFloats({0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0}, "VEC3");
    // The format's texture coordinates start at the image's top left.
    const int coords = addFloats({0, 1, 1, 1, 1, 0, 0, 0}, "VEC2");
    // Counter-clockwise seen from -y.
    const int indices = addIndices({0, 1, 2, 0, 2, 3});
    return addMesh(name, json::array({primitive(positions, normals, coords, indices, material)}));
}

json GltfBuilder::withBuffer(const std::string& uri, bool binary) const
{
    json out = doc;
    // With no data there is no buffer entry to add, and a "buffers" list put into `doc` by hand
    // survives. Otherwise the list is replaced below.
    if (bin.empty())
        return out;
    json buffer = {{"byteLength", bin.size()}};
    // In the binary form the missing uri is what ties this buffer to the container's own chunk.
    if (!binary)
        buffer["uri"] =
            uri.empty() ? "data:application/octet-stream;base64," + base64(bin.data(), bin.size()) : uri;
    out["buffers"] = json::array({buffer});
    return out;
}

std::string GltfBuilder::gltf(const std::string& bufferUri) const
{
    return withBuffer(bufferUri, false).dump(1);
}

std::vector<unsigned char> GltfBuilder::glb() const
{
    // Chunks must end on a four-byte boundary. Spaces are harmless after JSON text; the data is
    // padded with zeros instead. The buffer's byteLength stays the unpadded size.
    std::string text = withBuffer(std::string(), true).dump();
    while (text.size() % 4 != 0)
        text += ' ';
    std::vector<unsigned char> body = bin;
    while (body.size() % 4 != 0)
        body.push_back(0);
    std::vector<unsigned char> out;
    // 12 bytes of file header and 8 for each chunk header: 100 bytes of text and 10 of data,
    // padded to 12, make 140. The total must fit 32 bits.
    const size_t total = 12 + 8 + text.size() + (body.empty() ? 0 : 8 + body.size());
    out.insert(out.end(), {'g', 'l', 'T', 'F'});
    put32(&out, 2);
    put32(&out, uint32_t(total));
    put32(&out, uint32_t(text.size()));
    // Written lowest byte first, this spells "JSON"; the second chunk's type spells "BIN" and a
    // zero byte.
    put32(&out, 0x4E4F534Au);
    out.insert(out.end(), text.begin(), text.end());
    if (!body.empty()) {
        put32(&out, uint32_t(body.size()));
        put32(&out, 0x004E4942u);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

bool GltfBuilder::write(const std::string& path, Form form) const
{
    if (form == Form::Binary) {
        const std::vector<unsigned char> bytes = glb();
        return writeBytes(path, bytes.data(), bytes.size());
    }
    std::string uri;
    if (form == Form::External && !bin.empty()) {
        const size_t slash = path.find_last_of('/');
        // A dot counts only after the last slash. "a/b.gltf" gives the file "a/b.bin" and the uri
        // "b.bin", relative to the .gltf; "out.d/model" has no extension and gives
        // "out.d/model.bin".
        const size_t dot = path.find_last_of('.');
        const std::string stem = path.substr(
            0, dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : path.size());
        uri = stem.substr(slash == std::string::npos ? 0 : slash + 1) + ".bin";
        // The data goes first, so a failure here leaves no new .gltf naming a missing buffer.
        if (!writeBytes(stem + ".bin", bin.data(), bin.size()))
            return false;
    }
    const std::string text = gltf(uri);
    return writeBytes(path, text.data(), text.size());
}

std::string GltfBuilder::base64(const unsigned char* data, size_t size)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        // Packs three bytes into 24 bits, with zeros for those past the end. The single byte 0x41
        // gives 0x410000, whose top two groups are both 16, hence "QQ==".
        const uint32_t n = uint32_t(data[i]) << 16 | (i + 1 < size ? uint32_t(data[i + 1]) << 8 : 0) |
                           (i + 2 < size ? uint32_t(data[i + 2]) : 0);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < size ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < size ? alphabet[n & 63] : '=';
    }
    return out;
}
