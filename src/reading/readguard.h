#pragma once

#include "reading/readsandbox.h"

#include <QString>
#include <QStringList>

#include <osg/Image>
#include <osg/ref_ptr>
#include <osgDB/Callbacks>
#include <osgDB/Options>

#include <string>

/// The checks that every file read made for a scene goes through, whoever asks
/// for it: the library (models, images, the particle sprite) or a reader on its
/// behalf (the images, models and other files that a model file names, however
/// the reader asks: with the options it was given, with options of its own,
/// or with none).
///
/// While a Scope lives on some thread, the registry's read and file search
/// callbacks (osgDB::Registry::setReadFileCallback, setFindFileCallback) and
/// those of the registry's options are this class's, chained to whatever the
/// host had there; when the last Scope ends, the host's are put back. On the
/// threads that hold a Scope they check, for every file name:
///
/// - the file a search finds is opened at once, checked on the descriptor
///   (ReadableFile: a regular file, under confinement inside the folder), and
///   handed to the reader under a name that leads to that descriptor
///   (ReadSandbox), so that no swap of the name between check and open
///   reaches a pipe, a device or a file outside; what is not a regular file is
///   not found;
/// - a name with a server address ("http://...") is not read, nor is an
///   archive opened, nor a script read;
/// - a name whose reader runs code, hands the name to a shell, reaches the
///   network, unpacks archives without bound, opens the files a file names
///   without these checks, or reads another file named in the name (a
///   pseudo-loader) is not read (refusalOf());
/// - an image whose header claims more pixels than ImageProbe accepts is not
///   read.
///
/// Everything else, and every read on a thread without a Scope, goes on
/// exactly as it would have: to the callbacks the host set on those options,
/// otherwise to the registry's, otherwise to osgDB's own implementation, with
/// the same options object (or a copy whose search path has the real folder
/// of a handed-out file, see ReadSandbox). A registry without options is left
/// without: the library then reads with options of its own (Scope::options()).
/// A host that reads files on other threads while a scene loads sees its
/// callbacks replaced meanwhile; its reads pass through unchanged.
///
/// A paged node of a model that loads its children later (osg::PagedLOD, read
/// by the host's database pager on its own thread) is given options whose
/// callbacks always check, and check every read made on that thread while
/// such a read runs (guardPagedNodes()).
///
/// Never instantiated: all operations are static.
class ReadGuard {
public:
    /// While alive, the reads of this thread are checked (see the class
    /// comment). Nests; thread-safe.
    class Scope {
    public:
        Scope();
        ~Scope();
        /// The options to read with: the registry's own, carrying the checks,
        /// or when the registry has none, options of the library's own that
        /// carry them (the registry is left without). Not owned; valid while
        /// the Scope lives.
        const osgDB::Options* options() const;
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        // The files handed to readers within the Scope go with it.
        ReadSandbox::Level handed;
    };

    /// Reads the image at `path` with a Scope's options, from the file checked
    /// and opened as one step (ReadableFile; a movie's ".ffmpeg" pseudo-name
    /// names its movie): no image for a file that may not be read, an image
    /// whose header claims too many pixels, a refused reader, or a read that
    /// fails or throws (std::bad_alloc included; nothing leaves this
    /// function). `problem`, when given, says why a file that exists was not
    /// read, or why the name was refused (empty otherwise).
    static osg::ref_ptr<osg::Image> readImage(const QString& path, QString* problem = nullptr);

    /// Why `fileName` is not to be read at all ("a server address", "its reader
    /// (\"lua\") is not used: it runs the file as a program"), or empty.
    /// `ownRead`: the library's own read of a file the document names, which
    /// may use the scale pseudo-loader (a Model's "Scale"); the reads that
    /// readers make in turn may not.
    static QString refusalOf(const std::string& fileName, bool ownRead = true);

    /// True when the reader osgDB would choose for `fileName` (by its
    /// extension, through osgDB's extension aliases) is one that the library
    /// does not use for a scene, for a read of the library's own (see
    /// refusalOf() for the reasons; docs/reliability.md lists every reader):
    /// the readers that run code (Lua, JavaScript, Python, the presentation
    /// reader p3d/xml), hand the name to a shell (tgz, osgtgz), unpack without
    /// bound (gz, osgz, zip, osga), reach the network (curl, net, revisions,
    /// txp, GDAL and OGR, the OSC device), configure viewers (osgviewer, view,
    /// cfg), open the files a file names by themselves (Inventor iv/wrl,
    /// COLLADA dae), and the pseudo-loaders that read another file named in
    /// the name (normals, rot, trans, gles, shadow, terrain; scale only for a
    /// read the library makes itself).
    static bool isRefusedReader(const std::string& fileName);

    /// The read callback the host set on the registry, seen through this
    /// class's own (null when none). Not owned.
    static osgDB::ReadFileCallback* hostRegistryReadCallback();

    /// The registry's options (null when it has none), and in
    /// `readCallback` the read callback the host set on them, seen through
    /// this class's own (null when none). Takes the lock that Scopes take, so
    /// that it may be called while another thread loads a scene. Not owned.
    static const osgDB::Options* hostOptions(osgDB::ReadFileCallback** readCallback);

    /// Gives every osg::PagedLOD below `node` that loads children from files
    /// options whose callbacks check every read, on whatever thread it comes.
    static void guardPagedNodes(osg::Node* node);

    /// The refusals of the checks made on this thread since the last call, as
    /// "\"name\" is not read: reason"; clears them. Readers report a refused file only as a
    /// file they could not read, so the library reports these itself.
    static QStringList takeRefusals();

    /// Records a refusal for takeRefusals() on this thread.
    static void refuse(const std::string& fileName, const QString& reason);
    /// Records refusals as takeRefusals() gave them (those of a read made in
    /// another process), for takeRefusals() on this thread.
    static void addRefusals(const QStringList& entries);

    /// The deepest reads may nest: a read that a reader makes while reading
    /// for another read counts one more. A file naming itself (a proxy node
    /// loading its own file, in any native format) would otherwise be read
    /// within itself until memory or the stack ran out, about 400 MB a
    /// second; the read past the bound is refused.
    static constexpr int maxNestedReads = 32;

    /// Uses, from now on in this process, the readers that are refused only
    /// for what they do past the checks (Inventor and COLLADA open the files a
    /// file names by themselves; the logo reader adds each folder it reads
    /// from to every later search of the process). For a process that the
    /// kernel keeps from reading outside the confined folder and that ends
    /// after one read (the helper of ModelIsolation).
    static void containReaders(bool contained);

    /// What the checks ask of the threads that run model reads (ModelReader):
    /// `checkpoint` is called on the reading thread wherever a reader calls
    /// back into the checks (a read that has been given up ends its thread
    /// there); `isReaderThread` tells such a thread, which never puts the
    /// host's callbacks back (see Scope), from a loading one.
    struct ReaderThreads {
        void (*checkpoint)();
        bool (*isReaderThread)();
    };
    /// Sets the hooks above, before the first model read; `threads` (not
    /// owned) lives as long as the process.
    static void setReaderThreads(const ReaderThreads* threads);

private:
    ReadGuard() = delete;
};
