#include "readerwritergltf.h"

#include <osgDB/Registry>

// The module's one registration: osgDB finds it as osgdb_gltf.so (and as
// osgdb_glb.so, a link to it).
REGISTER_OSGPLUGIN(gltf, ReaderWriterGLTF)
