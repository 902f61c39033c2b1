#pragma once

// Fixtures of the glTF reader's tests: documents written with the project's
// GltfBuilder, read back through osgDB with the reader this tree built, and
// ways to look at the graph that comes back.

#include "gltfbuilder.h"

#include <QString>
#include <QTemporaryDir>

#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/Node>
#include <osg/Notify>
#include <osg/ref_ptr>
#include <osgDB/ReaderWriter>

#include <string>
#include <vector>

namespace gltffixtures {

/// The reader osgDB finds for "gltf" through the library's discovery; the
/// test fails when it is not the module this tree built.
osgDB::ReaderWriter* reader();
/// The folder of the build's reader modules (<build>/plugins).
QString pluginFolder();
/// True when this tree is built with sanitizers: its modules then load only
/// into programs built with them.
bool sanitized();

/// PNG bytes of an RGBA image whose pixel (x, y), row 0 at the bottom, is
/// colour(x, y), through OpenSceneGraph's PNG writer.
std::vector<unsigned char> png(const osg::Image& image);
/// A square PNG of four quadrants: bottom left, bottom right, top left, top right.
osg::ref_ptr<osg::Image> quadrants(int size, osg::Vec4ub bl, osg::Vec4ub br, osg::Vec4ub tl, osg::Vec4ub tr);

/// The outcome of one read.
struct Read {
    osg::ref_ptr<osg::Node> node;
    osgDB::ReaderWriter::ReadResult::ReadStatus status = osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED;
    std::string message;               // the read result's message
    std::vector<std::string> notices;  // what the reader said through osg::notify (WARN and NOTICE)
};

/// Reads `path` through osgDB::Registry (the reader this tree built), with
/// `options` (null: none), capturing what the reader says.
Read readFile(const QString& path, const osgDB::Options* options = nullptr);

/// Writes `builder` to `dir`/`name` in `form` and reads it back.
Read write(const GltfBuilder& builder, const QTemporaryDir& dir, const QString& name, GltfBuilder::Form form);

/// The transform named `name` below `root`, or null.
osg::MatrixTransform* transformNamed(osg::Node* root, const std::string& name);
/// Every geometry below `root`, in traversal order.
std::vector<osg::Geometry*> geometries(osg::Node* root);
/// The world matrix of `node` (the product of the transforms above it, up to
/// the root of the graph it was read into).
osg::Matrixd worldOf(osg::Node* node);

/// The document the tests start from: a root node "base" holding the node
/// "panel" (translated by (2, 0, 0)), which shows the mesh "screen", a square
/// with an embedded four-colour texture; an animation "slide" moving "panel"
/// from x = 2 to x = 6 in 2 s, and a second one "lift".
GltfBuilder sample();

}  // namespace gltffixtures
