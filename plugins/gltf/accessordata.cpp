/*
 * Turns glTF accessors into flat arrays of floats or 32-bit indices. The reads start in layout(),
 * which checks the accessor and its buffer views through viewBytes() and fills a Layout whose base
 * pointer, stride and count the copy loops then follow without further bounds tests. Base elements
 * are written first and sparse replacements over them, so these two steps must keep their order.
 * The values of sparse indices are compared with the element count only while they are applied, so
 * a read can still fail after check() has succeeded.
 */
#include "accessordata.h"

#include <tiny_gltf.h>

#include <cstring>
#include <limits>

namespace {

// Zero marks an unsupported type. layout() must refuse it before the size serves as a stride,
// because viewBytes() divides by the stride.
size_t componentSize(int componentType)
{
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return 4;
    default:
        return 0;  // INT and anything else are not accessor component types
    }
}

// Copies the bytes instead of casting the pointer, since an element may start at an address that
// is not aligned for T.
template <class T>
T load(const unsigned char* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// Callers pass a type that layout() has accepted, so the default case can only mean FLOAT, which
// is returned as stored whatever `normalized` says.
float componentAt(const unsigned char* p, int componentType, bool normalized)
{
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
        const float v = float(load<int8_t>(p));
        // The lowest signed byte gives -128 / 127, about -1.008, and is clamped to -1; 127 gives
        // exactly 1.
        return normalized ? std::max(v / 127.0f, -1.0f) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: {
        const float v = float(load<uint8_t>(p));
        return normalized ? v / 255.0f : v;
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
        const float v = float(load<int16_t>(p));
        return normalized ? std::max(v / 32767.0f, -1.0f) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        const float v = float(load<uint16_t>(p));
        return normalized ? v / 65535.0f : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
        // A float has 24 significant bits, too few for a 32-bit integer, so the division runs in
        // double and is rounded once at the end. Without normalization large values are still
        // rounded: 16777217 becomes 16777216.
        const double v = double(load<uint32_t>(p));
        return normalized ? float(v / 4294967295.0) : float(v);
    }
    default:
        return load<float>(p);
    }
}

// The default case stands for UNSIGNED_INT and relies on isIndexType() having accepted the type
// first; a FLOAT would come back as its raw bit pattern.
uint32_t indexAt(const unsigned char* p, int componentType)
{
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return load<uint8_t>(p);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return load<uint16_t>(p);
    default:
        return load<uint32_t>(p);
    }
}

bool isIndexType(int componentType)
{
    return componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
           componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
           componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
}

std::string accessorName(int index)
{
    return "accessor " + std::to_string(index);
}

}  // namespace

AccessorData::AccessorData(const tinygltf::Model& model) : model(model) {}

int AccessorData::componentsOf(int type)
{
    switch (type) {
    case TINYGLTF_TYPE_SCALAR:
        return 1;
    case TINYGLTF_TYPE_VEC2:
        return 2;
    case TINYGLTF_TYPE_VEC3:
        return 3;
    case TINYGLTF_TYPE_VEC4:
    case TINYGLTF_TYPE_MAT2:
        return 4;
    case TINYGLTF_TYPE_MAT3:
        return 9;
    case TINYGLTF_TYPE_MAT4:
        return 16;
    default:
        return 0;
    }
}

// Shared by base data, sparse indices and sparse values. `stride` must not be zero when `count`
// exceeds one. `base` is written only on success and points into the model's own buffer, so it is
// valid only as long as that buffer is neither resized nor freed.
bool AccessorData::viewBytes(int view, size_t offset, size_t elementSize, size_t stride, size_t count,
                             const unsigned char** base, std::string* why) const
{
    const std::string name = "buffer view " + std::to_string(view);
    if (view < 0 || size_t(view) >= model.bufferViews.size()) {
        *why = name + " does not exist";
        return false;
    }
    const tinygltf::BufferView& bufferView = model.bufferViews[size_t(view)];
    if (bufferView.buffer < 0 || size_t(bufferView.buffer) >= model.buffers.size()) {
        *why = name + " names buffer " + std::to_string(bufferView.buffer) + ", which does not exist";
        return false;
    }
    const std::vector<unsigned char>& data = model.buffers[size_t(bufferView.buffer)].data;
    // The offset is tested first so that the subtraction cannot wrap below zero. Adding offset and
    // length instead could overflow and let a huge length pass.
    if (bufferView.byteOffset > data.size() || bufferView.byteLength > data.size() - bufferView.byteOffset) {
        *why = name + " reaches past the end of its buffer (" + std::to_string(data.size()) + " bytes)";
        return false;
    }
    // The last element ends at offset + (count - 1) * stride + elementSize.
    const size_t length = bufferView.byteLength;
    // Subtraction and division replace the sum so that large counts cannot overflow. With length
    // 48, offset 4, 12-byte elements and stride 16, 32 bytes remain after the first element and 32
    // / 16 = 2 more fit: a count of 3 passes, 4 fails. A count of zero is refused.
    bool fits = count > 0 && offset <= length && elementSize <= length - offset;
    if (fits && count > 1)
        fits = (count - 1) <= (length - offset - elementSize) / stride;
    if (!fits) {
        *why = std::to_string(count) + " elements of " + std::to_string(elementSize) + " bytes every " +
               std::to_string(stride) + " from byte " + std::to_string(offset) + " do not fit in " + name +
               " (" + std::to_string(length) + " bytes)";
        return false;
    }
    *base = data.data() + bufferView.byteOffset + offset;
    return true;
}

// On success element i starts at base + i * stride for i below count, unless base is null, and any
// sparse ranges lie inside their views. On failure `out` may be partly filled, so callers drop it.
bool AccessorData::layout(int index, Layout* out, std::string* why) const
{
    if (index < 0 || size_t(index) >= model.accessors.size()) {
        *why = accessorName(index) + " does not exist";
        return false;
    }
    const tinygltf::Accessor& accessor = model.accessors[size_t(index)];
    const std::string name = accessorName(index);
    const size_t size = componentSize(accessor.componentType);
    const int components = componentsOf(accessor.type);
    if (size == 0 || components == 0) {
        *why = name + " has an unknown component type or type";
        return false;
    }
    // Matrices of bytes and shorts pad their columns; no attribute this
    // reader uses is one.
    if (components > 4 && accessor.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT) {
        *why = name + " is a matrix of integers";
        return false;
    }
    if (accessor.count == 0) {
        *why = name + " has no elements";
        return false;
    }
    const size_t elementSize = size * size_t(components);
    out->count = accessor.count;
    out->componentType = accessor.componentType;
    out->components = components;
    out->normalized = accessor.normalized;
    if (accessor.bufferView < 0) {
        // With a buffer view the bytes behind it bound the count; here the accessor alone states
        // it, and the readers' output is sized from it. At the limit a MAT4 takes 2^24 * 16
        // floats, which is 1 GiB.
        if (accessor.count > maxUnbackedCount) {
            *why = name + " claims " + std::to_string(accessor.count) + " elements without data";
            return false;
        }
        out->base = nullptr;
        out->stride = elementSize;
    } else {
        // A view index past the end leaves `view` null; viewBytes() below then reports the missing
        // view.
        const tinygltf::BufferView* view = size_t(accessor.bufferView) < model.bufferViews.size()
                                               ? &model.bufferViews[size_t(accessor.bufferView)]
                                               : nullptr;
        size_t stride = elementSize;
        // Zero means tightly packed. Otherwise a VEC3 of floats needs 12 bytes, so a stride of 8
        // is refused, while 16 leaves 4 bytes between elements.
        if (view && view->byteStride != 0) {
            if (view->byteStride < elementSize || view->byteStride > 252) {
                *why = name + ": the stride of buffer view " + std::to_string(accessor.bufferView) + " (" +
                       std::to_string(view->byteStride) + " bytes) does not hold its " +
                       std::to_string(elementSize) + "-byte elements apart";
                return false;
            }
            stride = view->byteStride;
        }
        if (!viewBytes(accessor.bufferView, accessor.byteOffset, elementSize, stride, accessor.count,
                       &out->base, why)) {
            *why = name + ": " + *why;
            return false;
        }
        out->stride = stride;
    }
    if (accessor.sparse.isSparse) {
        const auto& sparse = accessor.sparse;
        if (sparse.count <= 0 || size_t(sparse.count) > accessor.count) {
            *why = name + " has " + std::to_string(sparse.count) + " sparse elements, and " +
                   std::to_string(accessor.count) + " in all";
            return false;
        }
        const size_t indexSize = componentSize(sparse.indices.componentType);
        const unsigned char* unused = nullptr;
        if (!isIndexType(sparse.indices.componentType) || sparse.indices.byteOffset < 0 ||
            sparse.values.byteOffset < 0) {
            *why = name + " has sparse indices of an unknown kind or at a negative offset";
            return false;
        }
        // Both arrays are read as tightly packed, so the element size serves as the stride and the
        // view's own byteStride is not consulted. The pointers are dropped here; the readers ask
        // for them again with the same arguments.
        if (!viewBytes(sparse.indices.bufferView, size_t(sparse.indices.byteOffset), indexSize, indexSize,
                       size_t(sparse.count), &unused, why) ||
            !viewBytes(sparse.values.bufferView, size_t(sparse.values.byteOffset), elementSize, elementSize,
                       size_t(sparse.count), &unused, why)) {
            *why = name + " (sparse): " + *why;
            return false;
        }
    }
    return true;
}

bool AccessorData::check(int index, size_t* count, int* components, std::string* why) const
{
    Layout l;
    if (!layout(index, &l, why))
        return false;
    *count = l.count;
    *components = l.components;
    return true;
}

// `out` must already hold the base values or zeros of the whole accessor, and `l` must come from a
// successful layout() of the same index. A bad index stops the loop with the earlier replacements
// already written. If a target occurs twice, the later value stays.
bool AccessorData::applySparse(int index, const Layout& l, float* out, std::string* why) const
{
    const tinygltf::Accessor& accessor = model.accessors[size_t(index)];
    if (!accessor.sparse.isSparse)
        return true;
    const auto& sparse = accessor.sparse;
    const size_t indexSize = componentSize(sparse.indices.componentType);
    const size_t valueSize = componentSize(l.componentType);
    const size_t elementSize = valueSize * size_t(l.components);
    const unsigned char* indices = nullptr;
    const unsigned char* values = nullptr;
    // Checked by layout().
    viewBytes(sparse.indices.bufferView, size_t(sparse.indices.byteOffset), indexSize, indexSize,
              size_t(sparse.count), &indices, why);
    viewBytes(sparse.values.bufferView, size_t(sparse.values.byteOffset), elementSize, elementSize,
              size_t(sparse.count), &values, why);
    for (size_t i = 0; i < size_t(sparse.count); ++i) {
        const uint32_t target = indexAt(indices + i * indexSize, sparse.indices.componentType);
        // Keeps the write inside `out`: layout() checked where the index bytes lie, not what they
        // say. Target 5 of a VEC3, for example, replaces floats 15 to 17.
        if (target >= l.count) {
            *why = accessorName(index) + " has a sparse index " + std::to_string(target) + " past its " +
                   std::to_string(l.count) + " elements";
            return false;
        }
        for (int c = 0; c < l.components; ++c)
            out[size_t(target) * size_t(l.components) + size_t(c)] =
                componentAt(values + i * elementSize + size_t(c) * valueSize, l.componentType, l.normalized);
    }
    return true;
}

bool AccessorData::readFloatsInto(int index, float* out, std::string* why) const
{
    Layout l;
    if (!layout(index, &l, why))
        return false;
    const size_t components = size_t(l.components);
    const size_t size = componentSize(l.componentType);
    if (!l.base) {
        std::fill(out, out + l.count * components, 0.0f);
    } else if (l.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT && l.stride == components * sizeof(float)) {
        // Packed floats need no conversion, and count * stride is then the exact size of the
        // output. Interleaved elements must take the loop below, or the bytes between them would
        // be copied too.
        std::memcpy(out, l.base, l.count * l.stride);
    } else {
        for (size_t i = 0; i < l.count; ++i) {
            const unsigned char* element = l.base + i * l.stride;
            for (size_t c = 0; c < components; ++c)
                out[i * components + c] = componentAt(element + c * size, l.componentType, l.normalized);
        }
    }
    return applySparse(index, l, out, why);
}

// When a sparse index turns out to be bad, this returns false with `out` already resized and
// perhaps partly patched, so its contents count only on success.
bool AccessorData::readFloats(int index, std::vector<float>* out, size_t* count, int* components,
                              std::string* why) const
{
    if (!check(index, count, components, why))
        return false;
    out->resize(*count * size_t(*components));
    return readFloatsInto(index, out->data(), why);
}

bool AccessorData::readIndices(int index, std::vector<uint32_t>* out, std::string* why) const
{
    Layout l;
    if (!layout(index, &l, why))
        return false;
    if (l.components != 1 || !isIndexType(l.componentType)) {
        *why = accessorName(index) + " holds no indices (they are unsigned scalars)";
        return false;
    }
    out->resize(l.count);
    if (!l.base) {
        // resize() keeps the old values of a reused vector, so the zeros must be written
        // explicitly.
        std::fill(out->begin(), out->end(), 0u);
    } else {
        for (size_t i = 0; i < l.count; ++i)
            (*out)[i] = indexAt(l.base + i * l.stride, l.componentType);
    }
    const tinygltf::Accessor& accessor = model.accessors[size_t(index)];
    if (accessor.sparse.isSparse) {
        // Applied as integers: through floats, indices past 2^24 would lose
        // precision.
        const auto& sparse = accessor.sparse;
        const size_t indexSize = componentSize(sparse.indices.componentType);
        const size_t valueSize = componentSize(l.componentType);
        const unsigned char* targets = nullptr;
        const unsigned char* replacements = nullptr;
        // The results are not tested because layout() has passed the same ranges: with one
        // component, valueSize equals the element size checked there.
        viewBytes(sparse.indices.bufferView, size_t(sparse.indices.byteOffset), indexSize, indexSize,
                  size_t(sparse.count), &targets, why);
        viewBytes(sparse.values.bufferView, size_t(sparse.values.byteOffset), valueSize, valueSize,
                  size_t(sparse.count), &replacements, why);
        for (size_t i = 0; i < size_t(sparse.count); ++i) {
            const uint32_t target = indexAt(targets + i * indexSize, sparse.indices.componentType);
            if (target >= l.count) {
                *why = accessorName(index) + " has a sparse index past its elements";
                return false;
            }
            (*out)[target] = indexAt(replacements + i * valueSize, l.componentType);
        }
    }
    return true;
}
