// veltrane-assets: writes the binary files of the example scenes (models as
// .osgt, images as .png and SGI .rgb) through osgDB, so that no binary needs to
// be kept in the sources. Sounds and movies are made by showroom-media.sh.
//
//   veltrane-assets gallery <folder>    the gallery's files below <folder>
//   veltrane-assets showroom <folder>   the showroom's models and images
//   veltrane-assets gltf-seeds <folder> the glTF reader's fuzz seeds
//                                       (fuzz/make_gltf_seeds.sh)

#include "assets.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    const bool known = argc == 3 && (std::strcmp(argv[1], "gallery") == 0 || std::strcmp(argv[1], "showroom") == 0 ||
                                     std::strcmp(argv[1], "gltf-seeds") == 0);
    if (!known) {
        std::fprintf(stderr, "usage: %s gallery|showroom|gltf-seeds <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[2];
    const bool ok = std::strcmp(argv[1], "gallery") == 0    ? writeGallery(folder)
                    : std::strcmp(argv[1], "showroom") == 0 ? writeShowroom(folder)
                                                            : writeGltfSeeds(folder);
    if (!ok)
        std::fprintf(stderr, "%s: could not write every file below %s\n", argv[0], folder.c_str());
    return ok ? 0 : 1;
}
