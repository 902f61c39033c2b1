#pragma once

#include <osgDB/Options>

#include <cstdint>
#include <string>
#include <vector>

/// Where a glTF model's files are looked up and opened: the model file itself
/// and the buffers it names (images go through osgDB::readImageFile, with the
/// name resolve() gives). Every open of the reader is in read().
///
/// A name from the file (a URI, percent-decoded) is taken relative to the
/// model's folder and refused when it could lead out of it: absolute names,
/// names with a ".." part, names with a scheme ("http:", "file:") and names
/// with a backslash or a NUL. The file is then searched with
/// osgDB::findDataFile and the reader's options, so that a search callback on
/// them sees it (and may refuse it).
///
/// Never instantiated: all operations are static.
class ExternalFile {
public:
    /// Largest file read: a model file, a buffer or all buffers together.
    static constexpr uint64_t maxBytes = uint64_t(1) << 30;

    /// The file that `uri` (decoded) names for a model in `folder` (empty: in
    /// the options' database paths), as osgDB finds it; empty with `why` set
    /// when it is refused or not found.
    static std::string resolve(const std::string& uri, const std::string& folder,
                               const osgDB::Options* options, std::string* why);

    /// Reads the whole regular file at `path` (as resolve() or osgDB found
    /// it), at most `limit` bytes. False with `why` set when it is not a
    /// regular file, is larger than `limit` or cannot be read.
    static bool read(const std::string& path, uint64_t limit, std::vector<unsigned char>* bytes,
                     std::string* why);

    /// `uri` with its %XX escapes decoded (a malformed escape stays as it is).
    static std::string decode(const std::string& uri);

private:
    ExternalFile() = delete;
};
