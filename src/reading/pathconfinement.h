#pragma once

#include <QString>

/// Where the files that a scene names may lie.
///
/// By default, anywhere the user can read: a "Path" with "../", a symbolic
/// link in the document's folder, or a name inside a model file (which may be
/// absolute) reaches any file. That is right for a viewer of one's own scenes,
/// and wrong for a service that renders scenes it was sent. With the
/// environment variable VELTRANE_CONFINE set (to anything but "0" or nothing)
/// when a scene loads, every path that the scene names must resolve, symbolic
/// links followed, inside the document's folder: models, images, sounds,
/// movies, scripts, the particle sprite, and every file that a reader opens on
/// the scene's behalf (ReadGuard). A path outside is a finding and is not
/// opened, not even to look at its first bytes, so that nothing of a foreign
/// file shows in a message.
///
/// The setting is read at every load; what the scene reads later for the
/// same load (the children of a model's paged nodes) keeps the folder of its
/// load.
///
/// Never instantiated: all operations are static or in Scope.
class PathConfinement {
public:
    /// True when VELTRANE_CONFINE asks for confinement.
    static bool requested();

    /// While alive, the checks on this thread confine to `folder` (resolved,
    /// symbolic links followed); an empty folder confines to nothing. Nests;
    /// scopes of one thread end in the reverse order of their making. A load's
    /// scope is its LoadContext's; a model read's lives on its reader thread.
    class Scope {
    public:
        explicit Scope(const QString& folder);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        friend class PathConfinement;
        const QString confinedTo;
        const Scope* const previous;  // the scope this one nests in on its thread, if any
    };

    /// The folder the checks of this thread confine to (resolved), or an empty
    /// string.
    static QString folder();

    /// True when `path` may be opened on this thread: nothing is confined, or
    /// it resolves inside the folder (see within()).
    static bool allows(const QString& path);

    /// True when `path` (absolute, or relative to the current folder) lies
    /// inside the resolved folder `folder`, or `folder` is empty. An existing
    /// path is resolved as the system would open it; of one that does not exist,
    /// the part that does is, and the rest is taken as written.
    static bool within(const QString& folder, const QString& path);

    /// What a finding says of a path outside: "it lies outside the document's
    /// folder".
    static QString refusal();

private:
    PathConfinement() = delete;
};
