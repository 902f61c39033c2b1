#pragma once

#include <string>

/// Lets osgDB find the library's own readers (the movie reader osgdb_ffmpeg.so,
/// the glTF reader osgdb_gltf.so with its link osgdb_glb.so) without any
/// environment variable. The readers live in a folder that stands in a fixed
/// place relative to the library: <build>/plugins in the build tree (the library
/// in build/src, tests in build/tests, tools in build/bin), <libdir>/veltrane
/// once installed. Each holds osgPlugins-<OpenSceneGraph version>/.
class PluginPath {
public:
    /// The absolute path of the library's helper program `name`
    /// (veltrane-model-reader), which lies beside the readers; empty when
    /// none is there or it may not be run.
    static std::string helper(const std::string& name);

    /// Finds the file this code was linked into (dladdr) and puts those of
    /// <dir>/../plugins, <dir>/veltrane, <dir>/../lib/veltrane and
    /// <dir>/../<install libdir>/veltrane that hold a reader at the front of
    /// osgDB::Registry's library file path list, in that order. Does its work
    /// once per process; later calls do nothing. Thread-safe.
    static void install();
};
