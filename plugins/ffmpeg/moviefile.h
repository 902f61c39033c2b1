#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVIOContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct SwsContext;

/// One open movie file on FFmpeg: the demuxer, the decoders of the picture and
/// of the sound tracks that are played, and the conversions to RGB(A) pictures
/// and to packed signed 16-bit sound. Not thread-safe: one thread at a time.
///
/// Everything a file can make it allocate is bounded: picture size, number of
/// tracks, channels and samples per decoded frame.
class MovieFile {
public:
    /// Largest picture side and area accepted; bigger movies are refused.
    static constexpr int maxSide = 8192;
    static constexpr int64_t maxPixels = int64_t(maxSide) * maxSide;
    /// Sound tracks beyond this many are ignored.
    static constexpr int maxAudioTracks = 8;
    /// Tracks with more channels are mixed down to stereo.
    static constexpr int maxChannels = 8;
    /// Decoded sound frames longer than this are dropped.
    static constexpr double maxAudioFrameSeconds = 4.0;

    enum class Decoded { Frame, NeedInput, Finished };

    struct Picture {
        double time = 0.0;      // seconds from the start of the movie
        double duration = 0.0;  // seconds the picture stays
    };

    struct Routed {
        enum Kind { Video, Audio, End } kind = End;
        int track = -1;  // the sound track of an Audio packet
    };

    MovieFile();
    ~MovieFile();
    MovieFile(const MovieFile&) = delete;
    MovieFile& operator=(const MovieFile&) = delete;

    /// Opens `path`, which must be a regular local file: FIFOs, devices and
    /// folders are refused before anything is read. No other input is ever
    /// opened for it: formats that name other files or addresses (playlists,
    /// manifests, lists of files, image sequences) are refused, with a warning
    /// through osg::notify. False also when it is no movie FFmpeg can play,
    /// when its picture cannot be decoded or is too big, when it has neither
    /// picture nor sound, or when the process is short of file descriptors.
    bool open(const std::string& path);

    bool hasVideo() const { return videoIndex >= 0; }
    /// Picture size and layout once the first picture was decoded (see
    /// setPictureSize); 0 before.
    int width() const { return outWidth; }
    int height() const { return outHeight; }
    bool hasAlpha() const { return outAlpha; }
    int bytesPerPixel() const { return outAlpha ? 4 : 3; }
    /// Bytes per row of a converted picture: rows are 4-byte aligned.
    int stride() const;

    int audioTracks() const { return int(audio.size()); }
    int audioRate(int track) const;
    int audioChannels(int track) const;

    double length() const;
    double frameRate() const;

    /// Reads the next packet of a played track into `packet` (which the caller
    /// owns). End at the end of the file and on read errors.
    Routed readPacket(AVPacket* packet);

    /// Feeds a picture packet (null: the end of the input) to the decoder.
    void sendVideo(const AVPacket* packet);
    /// Takes the next decoded picture. The first one fixes the output size.
    Decoded receiveVideo(Picture& picture);
    /// Converts the picture receiveVideo() took into `out`: stride() bytes per
    /// row, height() rows, the top row first. False if it cannot be converted.
    bool convertPicture(uint8_t* out);

    /// Feeds a sound packet of `track` (null: the end of the input).
    void sendAudio(int track, const AVPacket* packet);
    /// Takes the next decoded sound frame of `track`, converted to packed s16 at
    /// audioRate()/audioChannels(), into `out` (resized); `time` is its start.
    Decoded receiveAudio(int track, std::vector<uint8_t>& out, double& time);

    /// Goes to `seconds` from the start; the decoders start afresh. False when
    /// the file cannot seek at all.
    bool seek(double seconds);

    /// Frees the demuxer, decoders and converters.
    void close();

private:
    struct AudioTrack;

    bool openInput(const std::string& path);
    bool openVideo();
    void openAudio();
    double secondsOf(int64_t pts, int streamIndex) const;

    std::string name;               // the movie's path, for messages
    int fd = -1;                    // the movie's file, owned
    AVIOContext* input = nullptr;   // reads `fd`; owned
    AVFormatContext* format = nullptr;
    AVFrame* frame = nullptr;
    int videoIndex = -1;
    AVCodecContext* video = nullptr;
    int videoThreads = 1;  // the video decoder's threads taken from the budget of all movies
    SwsContext* scaler = nullptr;
    int outWidth = 0;
    int outHeight = 0;
    bool outAlpha = false;
    double startSeconds = 0.0;
    double lastPictureEnd = 0.0;
    std::vector<std::unique_ptr<AudioTrack>> audio;
};
