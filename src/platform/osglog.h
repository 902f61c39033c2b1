#pragma once

#include <QLoggingCategory>

#include <osg/Notify>
#include <osg/ref_ptr>

// What OpenSceneGraph (osg::notify) and FFmpeg (av_log) say while a scene
// loads: category "veltrane.osg", disabled unless a host enables it, for
// example with the filter rule "veltrane.osg*=true" (warnings are OpenSceneGraph's
// WARN and FATAL and FFmpeg's warnings and errors; info its NOTICE and FFmpeg's
// info; debug the rest). Each library's own threshold (OSG_NOTIFY_LEVEL,
// av_log_set_level) still decides what is said at all.
Q_DECLARE_LOGGING_CATEGORY(veltraneOsg)

/// Keeps the messages of OpenSceneGraph and FFmpeg out of the host's standard
/// error stream while a scene loads: the loader reports what it needs to tell
/// (a missing file, a model that does not read) once, as a finding, and the
/// readers' own words go to the category above. A reader of a movie warns
/// about a file the loader then reports anyway; a healthy scene's load says
/// nothing at all.
///
/// The routing is process-wide and takes every thread's messages while any
/// load is running (model reads and movie decoding have threads of their own).
/// Outside loads messages go where they went before: to the notify handler
/// that OpenSceneGraph had when the first load began (a host that installs its
/// own later gets it back at the next load), and to FFmpeg's default log
/// callback (FFmpeg cannot tell which callback a host had installed, so one
/// installed before the first load is replaced). FFmpeg's messages are routed
/// from the first load after FFmpeg came into the process, or from the moment
/// the library itself is about to use it (ffmpegInUse()).
///
/// Never instantiated: all operations are static or in Load.
class OsgLog {
public:
    /// Opens FFmpeg's utility library, if it is not in the process yet, and
    /// routes its messages from now on: called before the library has FFmpeg
    /// read something (a movie, a sound probe), so that what it says during a
    /// load goes where the rest goes.
    static void ffmpegInUse();

    /// A notify handler of the library's own that passes on what it does not
    /// keep to the one it was put in front of (a model read's, ModelReader).
    /// The loads' router never takes one for the host's: it passes on to the
    /// handler below it instead, so that the library's handlers never pass a
    /// message round in a ring.
    class Chained : public osg::NotifyHandler {
    public:
        explicit Chained(osg::NotifyHandler* next) : next(next) {}
        osg::NotifyHandler* below() const { return next.get(); }

    protected:
        const osg::ref_ptr<osg::NotifyHandler> next;
    };

    /// Routes the messages to the category while it lives; loads may overlap
    /// and nest, on any threads.
    class Load {
    public:
        Load();
        ~Load();
        Load(const Load&) = delete;
        Load& operator=(const Load&) = delete;
    };

private:
    OsgLog() = delete;
};
