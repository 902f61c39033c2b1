#pragma once

#include <QString>
#include <QStringList>

#include <osg/Image>
#include <osg/ref_ptr>
#include <osgDB/Callbacks>
#include <osgDB/Options>

#include <string>

/// The checks that every file read made for a scene goes through, whoever asks
/// for it: the library (models, images, the particle sprite) or a reader on its
/// behalf (the images, models and other files that a model file names).
///
/// The library reads with the registry's options (osgDB::Registry::getOptions),
/// and readers hand those options, or copies of them, on to the reads and file
/// searches they make themselves. While a Scope lives on some thread, the
/// registry's options carry a read callback and a find callback of this class;
/// on the threads that hold a Scope they check, for every file name:
///
/// - a search that finds anything but a regular file (a folder, a device, a
///   pipe) finds nothing, so that no reader opens it: reading a device never
///   ends, opening a pipe without a writer never returns;
/// - a name with a server address ("http://...") is not read, nor is an
///   archive opened, nor a script read;
/// - a name whose reader runs programs or scripts, reaches the network or
///   unpacks archives without bound is not read (isRefusedReader());
/// - an image whose header claims more pixels than ImageProbe accepts is not
///   read.
///
/// Everything else, and every read on a thread without a Scope, goes on
/// exactly as it would have: to the callbacks the host set on those options,
/// otherwise to the registry's, otherwise to osgDB's own implementation, with
/// the same options object. When the last Scope ends, the options get their
/// own callbacks back. A registry without options is left without: the
/// library then reads with options of its own (Scope::options()).
/// A host that reads files on other threads while a scene loads sees its
/// options carry these callbacks meanwhile; its reads pass through unchanged.
///
/// Options copied by a reader while a Scope was alive keep the callbacks; a
/// paged node of a model that loads its children later (osg::PagedLOD, read
/// by the host's database pager on its own thread) is given options whose
/// callbacks always check (guardPagedNodes()).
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
    };

    /// Reads the image at `path` with a Scope's options:
    /// no image for a path that names an existing file that is not a regular
    /// one, an image whose header claims too many pixels, or a read that fails
    /// or throws (std::bad_alloc included; nothing leaves this function).
    /// `problem`, when given, says why a file that exists was not read (empty
    /// otherwise).
    static osg::ref_ptr<osg::Image> readImage(const QString& path, QString* problem = nullptr);

    /// True when the reader osgDB would choose for `fileName` (by its
    /// extension, through osgDB's extension aliases) is one that the library
    /// does not use for a scene: the Lua script reader, the JavaScript reader,
    /// the presentation reader (p3d, xml), the archive and compression readers
    /// (tgz, osgtgz, gz, osgz, zip, osga), the network readers (curl, net,
    /// revisions, txp), GDAL and OGR, the OSC device and the viewer
    /// configurations (osgviewer, view, cfg). The Lua reader runs the file it
    /// reads; the tgz readers hand the file name to a shell.
    static bool isRefusedReader(const std::string& fileName);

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

private:
    ReadGuard() = delete;
};
