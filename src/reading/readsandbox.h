#pragma once

#include <osg/Node>
#include <osg/ref_ptr>
#include <osgDB/Options>

#include <string>

class ReadableFile;

/// Hands OpenSceneGraph's readers checked files under names that nobody else
/// can swap.
///
/// A reader opens by name what osgDB's file search found for it, so between the
/// library's check and the reader's open the name could come to mean something
/// else: a pipe (the open blocks for ever), or a link out of a confined
/// document's folder. While a read for a scene runs, ReadGuard's search therefore
/// opens every file it finds at once and checks the descriptor (ReadableFile),
/// and answers with a name in a folder of this process's own that leads to that
/// descriptor: "<sandbox>/<n>/<the file's own name>", a symbolic link to
/// "/proc/self/fd/<descriptor>". The reader opens the checked file whatever
/// has happened to its name, and sees its extension as before. The sandbox
/// (a private folder, mode 0700, in the temporary folder) exists while any
/// file is handed out, and is removed when the last one is taken back.
///
/// What readers derive from a found name keeps working: the folder of a found
/// file, which readers put in front of their search path for the files it names
/// in turn, is translated back to the file's real folder by ReadGuard's search
/// (original(), withOriginalPaths()), and paged nodes that remember it get it
/// back after the read (restorePaths()). A side file that a reader opens
/// beside a found one without searching for it (a shapefile's ".dbf") is found
/// only where the library put it there (handBeside()); others are not there.
///
/// Files are handed out for the life of a Level on the calling thread: the
/// entries made while the innermost Level lived are taken back when it ends.
/// At most maxHanded are open per thread at once; the oldest goes first (a
/// reader opens what it found right after the search). Without a Level nothing
/// is handed out (hand() returns an empty name).
///
/// Never instantiated: all operations are static or in Level.
class ReadSandbox {
public:
    static constexpr int maxHanded = 64;

    /// The files handed out on this thread while it lives stay reachable; they
    /// are taken back when it ends. Nests.
    class Level {
    public:
        Level();
        ~Level();
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;
    };

    /// Puts the sandbox in `folder` (an existing, private folder), which it
    /// keeps for the process's life, instead of one it makes and removes: for
    /// a helper process whose folder its parent made and removes.
    static void useRoot(const std::string& folder);

    /// The name under which a reader opens `file` (open and checked; taken over
    /// and closed when the entry goes), which the search found as `found`. The
    /// live entry for `found`, if this thread has one, is handed out again
    /// instead (and `file` is left alone). Empty when there is no Level or the
    /// sandbox cannot be made.
    static std::string hand(ReadableFile& file, const std::string& found);

    /// Puts `file` beside the handed-out name `handed`, under `name` (a side file
    /// of it). False when `handed` is no live entry of this thread.
    static bool handBeside(ReadableFile& file, const std::string& handed, const std::string& name);

    /// The live entry's name for the found file `found` on this thread, or empty.
    static std::string handed(const std::string& found);

    /// True when `name` is a live entry's name on this thread.
    static bool isHanded(const std::string& name);

    /// `name` with a sandbox folder of this thread's (a found file's folder, as a
    /// reader derived it) put back as the folder it stands for; other names as
    /// they are.
    static std::string original(const std::string& name);

    /// Options like `options` whose search path has every sandbox folder of this
    /// thread put back as the folder it stands for; null when none had to be.
    static osg::ref_ptr<osgDB::Options> withOriginalPaths(const osgDB::Options* options);

    /// Gives every osg::PagedLOD below `node` whose database path is a sandbox
    /// folder of this thread the folder it stands for (the host's pager reads
    /// their children long after the sandbox entry is gone).
    static void restorePaths(osg::Node* node);

private:
    ReadSandbox() = delete;
};
