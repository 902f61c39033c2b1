#pragma once

#include "ffmpegimagestream.h"

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

/// Reads movies as image streams through the pseudo-extension "ffmpeg":
/// "clip.avi.ffmpeg" opens clip.avi (found through osgDB's data file path).
/// The module registers one with osgDB; a program linking the reader's core
/// may make its own and call it directly.
class ReaderWriterFFmpeg : public osgDB::ReaderWriter {
public:
    ReaderWriterFFmpeg() { supportsExtension("ffmpeg", "Movie read through FFmpeg (pseudo-loader)"); }

    const char* className() const override { return "Veltrane FFmpeg movie reader"; }

    /// An FFmpegImageStream showing the first picture, paused; the caller owns
    /// it (reference counted). FILE_NOT_HANDLED for other extensions and for a
    /// bare ".ffmpeg", FILE_NOT_FOUND when the movie does not exist, and
    /// ERROR_IN_READING_FILE when it is no movie that can be shown (with the
    /// reason as its message when too many movies are open).
    ReadResult readImage(const std::string& name, const Options* options) const override
    {
        if (!acceptsExtension(osgDB::getLowerCaseFileExtension(name)))
            return ReadResult::FILE_NOT_HANDLED;
        const std::string movie = osgDB::getNameLessExtension(name);
        if (movie.empty() || osgDB::getSimpleFileName(movie).empty())
            return ReadResult::FILE_NOT_HANDLED;
        const std::string path = osgDB::findDataFile(movie, options);
        if (path.empty() || osgDB::fileType(path) != osgDB::REGULAR_FILE)
            return ReadResult::FILE_NOT_FOUND;
        osg::ref_ptr<FFmpegImageStream> stream = new FFmpegImageStream;
        if (!stream->open(path))
            return stream->refusal().empty() ? ReadResult(ReadResult::ERROR_IN_READING_FILE)
                                             : ReadResult(stream->refusal());
        stream->setFileName(name);
        return stream.release();
    }
};
