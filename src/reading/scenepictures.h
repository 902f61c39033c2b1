#pragma once

#include <QString>
#include <QtGlobal>

#include <osg/Image>
#include <osg/Node>
#include <osg/ref_ptr>

#include <memory>

/// The pictures of the scene being loaded: what each decoded picture costs
/// counts against one budget for the whole scene, and a still picture read
/// from a file is decoded once and shared by every texture that names that
/// file. A scene's pictures otherwise add up without bound however small each
/// is: one 261 KB PNG of 8192 x 8192 pixels named by 8 textures took 2.1 GB,
/// decoded 8 times.
///
/// What counts: the textures of the document (stills and the first picture
/// of a movie), the particle sprite, and the pictures that model files name,
/// read in the host's process or in the helper (ModelIsolation, which gives
/// the helper what the scene has left). A picture is counted at the larger of
/// what its header claims (ImageProbe: all its frames) and what the reader
/// made of it. Before a picture is decoded its claim must fit in what is left;
/// one that does not is not read (a finding: "the scene's pictures would take
/// more than 1024 MB (VELTRANE_PICTURE_MEGABYTES)"), and neither is one whose
/// decoded size does not fit (a format the probe does not know), which is
/// let go at once. Pictures that come from one file (same device, inode, size
/// and time of change) are one picture, counted once; movies are never
/// shared (each plays on its own).
///
/// The budget is VELTRANE_PICTURE_MEGABYTES (a positive number of megabytes),
/// 1024 MB unless set, read when a scene loads. The object is a stack object of
/// the loading thread (XML_Parser::loadScene), current there while it lives;
/// model reader threads take it along (Scope). Thread-safe.
class ScenePictures {
public:
    struct State;
    using Handle = std::shared_ptr<State>;

    /// VELTRANE_PICTURE_MEGABYTES in bytes, or 1024 MB.
    static qint64 budget();

    /// Makes a scene's pictures current on this thread, with budget(), or
    /// with the budget given of which `used` bytes are taken already (a
    /// helper reading for a scene).
    ScenePictures();
    ScenePictures(qint64 budget, qint64 used);
    ~ScenePictures();
    ScenePictures(const ScenePictures&) = delete;
    ScenePictures& operator=(const ScenePictures&) = delete;

    /// The pictures current on this thread (null when none), for another
    /// thread to take along.
    static Handle current();

    /// While alive, `pictures` (which may be null) are current on this thread.
    class Scope {
    public:
        explicit Scope(Handle pictures);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Handle previous;
    };

    /// The budget of the current pictures and what they have taken of it, in
    /// bytes; budget() and 0 when none are current.
    static void account(qint64* budget, qint64* used);

    /// The still picture decoded before from the file open on `descriptor`,
    /// or null.
    static osg::ref_ptr<osg::Image> shared(int descriptor);

    /// Why a picture whose header claims `claimed` bytes is not to be decoded
    /// now (it would pass the budget), or empty. Nothing is counted yet.
    static QString admit(qint64 claimed);

    /// Counts `image`, decoded and claimed at `claimed` bytes, and keeps it
    /// for sharing when it was read from the file open on `descriptor` (-1:
    /// none) and is a still. Why it may not be used (it passed the budget:
    /// nothing is counted then), or empty.
    static QString keep(osg::Image* image, qint64 claimed, int descriptor);

    /// Counts `bytes` of pictures decoded elsewhere (the helper's).
    static void charge(qint64 bytes);

    /// The bytes of the pictures of the graph below `node` (its textures'
    /// images), each picture once.
    static qint64 bytesBelow(osg::Node* node);

private:
    Handle state;
    Handle previous;
};
