#pragma once

#include <osgDB/ReaderWriter>

#include <istream>
#include <string>

/// The osgDB reader for glTF 2.0: extensions "gltf" and "glb".
///
/// readNode(file) reads the file and every file it names (buffers, images)
/// through osgDB with the given options: names are searched with
/// osgDB::findDataFile, images read with osgDB::readImageFile, so that a read
/// callback or file search callback on the options sees each of them. A name
/// that is absolute, has a "..", or names a server is refused whatever the
/// options say: a model's files lie in its folder. What the graph holds is
/// described in docs/scene-format.md (glTF models).
///
/// A file that is not glTF, is malformed or names data it does not hold is an
/// ERROR_IN_READING_FILE whose message says what is wrong; nothing is
/// allocated for a count or size before it has been checked against the data
/// that holds it. The graph is owned by the caller (the ReadResult).
class ReaderWriterGLTF : public osgDB::ReaderWriter {
public:
    ReaderWriterGLTF();

    const char* className() const override { return "glTF 2.0 reader"; }

    ReadResult readNode(const std::string& fileName, const Options* options) const override;
    /// readNode(): programs that read any object (osgconv) get the graph.
    ReadResult readObject(const std::string& fileName, const Options* options) const override
    {
        return readNode(fileName, options);
    }
    ReadResult readObject(std::istream& stream, const Options* options) const override
    {
        return readNode(stream, options);
    }
    /// Reads a .gltf or .glb from a stream; its files are searched in the
    /// options' database path list.
    ReadResult readNode(std::istream& stream, const Options* options) const override;
};
