// The one translation unit that holds the parser's implementation (Debian's
// tiny_gltf.h). The target's definitions leave out its file access
// (TINYGLTF_NO_FS: the reader hands it callbacks of its own), its image
// decoders and its image loading from files (the reader decodes images through
// osgDB).
// Its writer uses file streams without including them itself.
#include <fstream>

#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
