#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tinygltf {
class Model;
}

/// Reads a glTF model's accessors (typed views into its buffers) once they
/// have been checked against the bytes that hold them: the accessor's buffer
/// view must lie inside its buffer, its elements inside the view, its stride
/// must not make elements overlap, and a sparse part's indices must stay
/// inside the accessor. Integer components are converted to float as the
/// format says (normalized ones to [0, 1] or [-1, 1]).
///
/// An accessor without a buffer view is all zeros (before its sparse part);
/// such an accessor may not have more than maxUnbackedCount elements, as
/// nothing in the file bounds its size otherwise.
///
/// Holds a reference to the model, which must outlive it.
class AccessorData {
public:
    static constexpr size_t maxUnbackedCount = size_t(1) << 24;

    explicit AccessorData(const tinygltf::Model& model);

    /// Components per element for a tinygltf accessor type (SCALAR 1 ...
    /// MAT4 16); 0 for another value.
    static int componentsOf(int type);

    /// Checks accessor `index`; gives its element count and components.
    /// False with `why` set when it is not sound.
    bool check(int index, size_t* count, int* components, std::string* why) const;

    /// Reads accessor `index` into `out` (count x components floats, element
    /// after element). False with `why` set when check() fails.
    bool readFloats(int index, std::vector<float>* out, size_t* count, int* components,
                    std::string* why) const;

    /// As readFloats() into memory the caller holds: `out` has room for
    /// count x components floats, as check() gave them.
    bool readFloatsInto(int index, float* out, std::string* why) const;

    /// Reads a scalar accessor of unsigned integers (indices). False with `why`
    /// set when it is not sound or is of another kind.
    bool readIndices(int index, std::vector<uint32_t>* out, std::string* why) const;

private:
    struct Layout {
        const unsigned char* base = nullptr;  // element 0; null when there is no buffer view
        size_t stride = 0;
        size_t count = 0;
        int componentType = 0;
        int components = 0;
        bool normalized = false;
    };

    bool layout(int index, Layout* layout, std::string* why) const;
    // The bytes of buffer view `view` from `offset` that hold `count` elements
    // of `elementSize` bytes every `stride` bytes.
    bool viewBytes(int view, size_t offset, size_t elementSize, size_t stride, size_t count,
                   const unsigned char** base, std::string* why) const;
    bool applySparse(int index, const Layout& layout, float* out, std::string* why) const;

    const tinygltf::Model& model;  // not owned
};
