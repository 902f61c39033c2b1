#pragma once

#include <QString>
#include <QtGlobal>

#include <osg/Node>
#include <osg/ref_ptr>
#include <osgDB/Options>

#include <string>

/// Reads model files in a separate, limited process, so that a reader's fault
/// stays out of the host: a reader that crashes (OpenSceneGraph's OBJ reader on
/// a face naming vertex 999999999), allocates without bound (a proxy node that
/// loads its own file; a sparse file of 60 GB that holds nothing) or never
/// returns takes down only that process, and the model is left out with a
/// finding.
///
/// The helper program (veltrane-model-reader) lies beside the library's readers
/// (PluginPath). For each read it is started afresh (posix_spawn, never a bare
/// fork of the host), reads the file with the same checks as a read in the
/// host (ReadGuard, ModelReader's bounds, PathConfinement), and sends back what
/// it read as OpenSceneGraph's native binary format with the pictures in it,
/// which the host reads with osgDB's native reader (under the same checks),
/// together with the reader's messages and the files it refused. The helper:
///
/// - may hold memoryLimit() bytes (VELTRANE_MODEL_READ_MEGABYTES, 2048 MB
///   unless set): the host watches its resident size and ends it there; where
///   the build allows (not under the sanitizers, which reserve terabytes of
///   address space), its address space is limited too, so that an allocation
///   past it fails at once;
/// - may take ModelReader::timeLimitMs() of wall-clock time, and as much
///   processor time; it is ended (with anything it started) when it has run
///   out, or when the host's process ends;
/// - writes no core file when it crashes;
/// - under confinement (PathConfinement), is confined by the kernel where it
///   offers Landlock (Landlock): it can read only below the document's folder
///   and load libraries, and reaches no network. There the readers that open
///   the files a file names by themselves (Inventor, COLLADA) or change the
///   process's search for good (logo) are used (ReadGuard::containReaders);
///   elsewhere they stay refused.
///
/// What is read in the host's process instead ("trusted"): files inside a
/// folder of VELTRANE_TRUSTED_MODELS (folders separated by ":", symbolic links
/// followed: a host's own assets, or "/" for every file, as before this
/// class); glTF files, read by the library's own reader (plugins/gltf), which
/// checks every size before it allocates; every file while the host has read
/// callbacks of its own on osgDB's registry or its options (a helper process
/// cannot call them); and every file when the helper program is missing.
///
/// Never instantiated: all operations are static.
class ModelIsolation {
public:
    static constexpr const char* helperName = "veltrane-model-reader";

    /// VELTRANE_MODEL_READ_MEGABYTES (a positive number) in bytes; otherwise
    /// 2048 MB.
    static qint64 memoryLimit();

    /// True when the model file `file` (its real path; the name read may carry
    /// a pseudo-loader's suffix) is to be read in the helper process.
    static bool isolates(const QString& file);

    /// True when the helper program is where the library looks for it.
    static bool helperFound();

    /// Reads the osgDB name `name` (a file of `fileBytes` bytes) in the helper
    /// process with the settings of `options` (search paths, option string),
    /// confined as this thread's reads are (PathConfinement), and reads the
    /// graph it sends back with `options` (not owned). The messages of the
    /// helper's reader go to this thread's notify handler, its refusals to
    /// ReadGuard's of this thread. Null when the file gave no graph; throws
    /// ModelReader::Failure when the helper failed or passed a bound. Blocks
    /// until the helper has ended; meant for a model reader thread, whose end
    /// (ModelReader::checkpoint()) ends the helper too.
    static osg::ref_ptr<osg::Node> read(const std::string& name, long long fileBytes, const osgDB::Options* options);

    /// What the helper puts on a proxy node whose files it has loaded, for the
    /// host to put back: the native format writes no child that came from a
    /// file (it would load the file again instead), so the helper takes the
    /// names of those files off (keeping them, one a line, in this user value)
    /// and marks the node not to load anything (its mode kept in the other).
    static constexpr const char* proxyFilesKey = "veltrane.proxy-files";
    static constexpr const char* proxyModeKey = "veltrane.proxy-mode";

    /// The kinds of record the helper sends, each as its kind (one byte), the
    /// length of what follows (eight bytes, least significant first) and that.
    enum Record : char {
        Message = 'm',  // the severity (one byte), then the text
        Refusal = 'r',  // one entry of ReadGuard::takeRefusals()
        Problem = 'p',  // why the read failed (ModelReader::Result::problem)
        Graph = 'g',    // the graph, in the native binary format (.osgb)
        End = 'e',      // the helper is done; nothing follows
    };

private:
    ModelIsolation() = delete;
};
