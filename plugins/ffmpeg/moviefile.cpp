#include "moviefile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <osg/Notify>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Audio rates outside this range are resampled to the fallback.
constexpr int minRate = 8000;
constexpr int maxRate = 192000;
constexpr int fallbackRate = 48000;

// Picture decoding threads: one per core and one more, as FFmpeg's own "auto"
// takes them, but no more than a picture of this size keeps busy (one per
// 128x128 pixels), and at least two, so that every movie, a small one too,
// goes through the same threaded decoder.
int decoderThreads(int width, int height)
{
    constexpr int64_t pixelsPerThread = 128 * 128;
    constexpr int most = 16;
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int64_t pixels = int64_t(std::max(0, width)) * int64_t(std::max(0, height));
    const int64_t forSize = std::max<int64_t>(2, pixels / pixelsPerThread);
    return int(std::min<int64_t>({forSize, int64_t(cores) + 1, most}));
}

// The decoder threads of all open movies together: each thread reserves its
// stack and the decoder's buffers for it. A host with many movies open at once
// would otherwise hold gigabytes of address space for threads that take turns
// on a few cores; past the budget a decoder decodes on its movie's own thread.
std::atomic<int> decoderThreadsInUse{0};

int decoderThreadBudget()
{
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    return std::max(8, 4 * cores);
}

// Takes up to `wanted` decoder threads from the budget: the number taken, or 1
// (the movie's own thread, which takes nothing) when fewer than two are left.
int takeDecoderThreads(int wanted)
{
    int inUse = decoderThreadsInUse.load();
    for (;;) {
        const int taken = std::min(wanted, decoderThreadBudget() - inUse);
        if (taken < 2)
            return 1;
        if (decoderThreadsInUse.compare_exchange_weak(inUse, inUse + taken))
            return taken;
    }
}

void giveDecoderThreads(int taken)
{
    if (taken > 1)
        decoderThreadsInUse.fetch_sub(taken);
}

// A decoder for `stream`; for a video stream with `threads` threads, or as many
// as the picture gives work for within the budget when `threads` is 0, the
// number taken from the budget in `*taken` (give them back when the decoder
// goes).
AVCodecContext* openDecoder(const AVStream* stream, int* taken, int threads = 0)
{
    *taken = 1;
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return nullptr;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context)
        return nullptr;
    if (avcodec_parameters_to_context(context, stream->codecpar) < 0) {
        avcodec_free_context(&context);
        return nullptr;
    }
    context->pkt_timebase = stream->time_base;
    // The decoder allocates its own frames before we see them: bound them too.
    context->max_pixels = MovieFile::maxPixels;
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Frame threads (several pictures decoded at once, each on its own
        // thread) where the codec has them, slice threads otherwise, as many
        // as the picture gives work for. The decoder then holds back up to
        // thread_count - 1 pictures: receiveVideo() asks for that many more
        // packets before the first picture, and the end of the input drains
        // them, which the decode loop does anyway.
        *taken = threads > 0 ? threads
                             : takeDecoderThreads(decoderThreads(stream->codecpar->width, stream->codecpar->height));
        context->thread_count = *taken;
        context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    }
    if (avcodec_open2(context, codec, nullptr) < 0) {
        // Out of threads (many movies at once) fails the open: a decoder on
        // the caller's thread alone still plays the movie.
        const bool threaded = context->thread_count > 1;
        avcodec_free_context(&context);
        if (threads == 0)
            giveDecoderThreads(*taken);
        *taken = 1;
        return threaded ? openDecoder(stream, taken, 1) : nullptr;
    }
    if (threads > 0)
        *taken = 1;  // not from the budget
    return context;
}

// Demuxers that open inputs of their own beside the file they are given:
// playlists and manifests (hls, dash, imf), lists of files (concat), a
// subtitle index that opens its data file (vobsub), session descriptions that
// open network streams (sdp), and scripts run by other programs. Formats that
// open their input by name themselves (AVFMT_NOFILE: image sequences, rtsp)
// are left out as well. A movie is one plain local file.
constexpr const char* nestingDemuxers[] = {"hls", "applehttp", "dash", "imf", "concat", "vobsub",
                                           "sdp", "rtsp", "rtp", "sap", "avisynth", "vapoursynth"};

bool opensOtherInputs(const AVInputFormat* format)
{
    if (format->flags & AVFMT_NOFILE)
        return true;
    // One demuxer may answer to several names ("mov,mp4,m4a,...").
    for (const char* denied : nestingDemuxers) {
        if (av_match_name(denied, format->name))
            return true;
    }
    return false;
}

// The demuxers a movie may be read with, as FFmpeg's "format_whitelist" wants
// them: every one this FFmpeg has, less those above. Nested inputs inherit the
// list.
const std::string& allowedDemuxers()
{
    static std::once_flag once;
    static std::string list;
    std::call_once(once, [] {
        void* state = nullptr;
        while (const AVInputFormat* format = av_demuxer_iterate(&state)) {
            if (opensOtherInputs(format))
                continue;
            if (!list.empty())
                list += ',';
            list += format->name;
        }
    });
    return list;
}

// Any input a demuxer tries to open beside the movie itself is refused; the
// movie's own file is opened by MovieFile and handed over as its AVIOContext.
int refuseNestedInput(AVFormatContext* context, AVIOContext**, const char* url, int, AVDictionary**)
{
    const auto* path = static_cast<const std::string*>(context->opaque);
    OSG_WARN << "osgdb_ffmpeg: " << (path ? *path : std::string("a movie")) << " names another input ("
             << (url ? url : "") << "), which is not opened: a movie is read from its own file only"
             << std::endl;
    return AVERROR(EPERM);
}

// Descriptors the reader leaves to the rest of the process: a movie that
// would take one of the last of them is refused instead, so that running out
// shows as movies that do not open rather than as failures elsewhere (Qt's
// event loops, the X and sound server connections cannot do without one).
constexpr rlim_t descriptorReserve = 64;

bool descriptorsLeft(int fd)
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    // open() returns the lowest free descriptor, so every one below `fd` is
    // taken and at most the rest of the range is free.
    return rlim_t(fd) + descriptorReserve < limit.rlim_cur;
}

int readFile(void* opaque, uint8_t* buffer, int size)
{
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size_t(size));
        if (got > 0)
            return int(got);
        if (got == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int64_t seekFile(void* opaque, int64_t offset, int whence)
{
    const int fd = *static_cast<int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return fstat(fd, &info) == 0 ? int64_t(info.st_size) : AVERROR(errno);
    }
    const off_t at = lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

bool sizeAcceptable(int width, int height)
{
    return width > 0 && height > 0 && width <= MovieFile::maxSide &&
           height <= MovieFile::maxSide &&
           av_image_check_size2(unsigned(width), unsigned(height), MovieFile::maxPixels,
                                AV_PIX_FMT_NONE, 0, nullptr) >= 0;
}

}  // namespace

struct MovieFile::AudioTrack {
    int streamIndex = -1;
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    int outRate = 0;
    int outChannels = 0;
    // The input the resampler was made for; a change makes a new one.
    AVChannelLayout inLayout{};
    int inRate = 0;
    int inFormat = -1;
    double nextTime = 0.0;

    ~AudioTrack()
    {
        swr_free(&resampler);
        av_channel_layout_uninit(&inLayout);
        avcodec_free_context(&codec);
    }

    bool configure(const AVFrame* frame);
};

bool MovieFile::AudioTrack::configure(const AVFrame* in)
{
    if (resampler && in->sample_rate == inRate && in->format == inFormat &&
        av_channel_layout_compare(&in->ch_layout, &inLayout) == 0)
        return true;
    swr_free(&resampler);
    av_channel_layout_uninit(&inLayout);
    if (av_channel_layout_copy(&inLayout, &in->ch_layout) < 0)
        return false;
    inRate = in->sample_rate;
    inFormat = in->format;

    AVChannelLayout source{};
    if (inLayout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&source, inLayout.nb_channels);
    else
        av_channel_layout_copy(&source, &inLayout);
    AVChannelLayout target{};
    av_channel_layout_default(&target, outChannels);
    int result = swr_alloc_set_opts2(&resampler, &target, AV_SAMPLE_FMT_S16, outRate, &source,
                                     AVSampleFormat(inFormat), inRate, 0, nullptr);
    const int inChannels = source.nb_channels;
    const bool knownOrder = source.order == AV_CHANNEL_ORDER_NATIVE;
    av_channel_layout_uninit(&source);
    av_channel_layout_uninit(&target);
    if (result < 0 || !resampler)
        return false;
    if (inChannels != outChannels && !knownOrder) {
        // Without named channels the resampler cannot work out a mix; spread
        // the inputs evenly over the outputs instead.
        std::vector<double> matrix(size_t(outChannels) * size_t(inChannels), 0.0);
        const double weight = 1.0 / std::ceil(double(inChannels) / outChannels);
        for (int i = 0; i < inChannels; ++i)
            matrix[size_t(i % outChannels) * size_t(inChannels) + size_t(i)] = weight;
        swr_set_matrix(resampler, matrix.data(), inChannels);
    }
    if (swr_init(resampler) < 0) {
        swr_free(&resampler);
        return false;
    }
    return true;
}

MovieFile::MovieFile() = default;

MovieFile::~MovieFile()
{
    close();
}

void MovieFile::close()
{
    audio.clear();
    sws_freeContext(scaler);
    scaler = nullptr;
    avcodec_free_context(&video);
    giveDecoderThreads(videoThreads);
    videoThreads = 1;
    av_frame_free(&frame);
    avformat_close_input(&format);
    // A custom AVIOContext is the caller's to free, with its buffer (which
    // FFmpeg may have replaced by one of its own).
    if (input) {
        av_freep(&input->buffer);
        avio_context_free(&input);
    }
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    videoIndex = -1;
    outWidth = outHeight = 0;
}

bool MovieFile::openInput(const std::string& path)
{
    // Only a regular file is opened at all: a FIFO would block the open until
    // some writer came, a device might never end or act on being opened.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // O_NONBLOCK: should the name have become a FIFO since, the open still
    // returns; the check on what was opened below then refuses it.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE)
            OSG_WARN << "osgdb_ffmpeg: " << path << ": no file descriptor left for the movie" << std::endl;
        return false;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (!descriptorsLeft(fd)) {
        OSG_WARN << "osgdb_ffmpeg: " << path << ": refused, fewer than " << descriptorReserve
                 << " file descriptors would be left to the process" << std::endl;
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    constexpr int bufferSize = 32 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    if (!buffer)
        return false;
    input = avio_alloc_context(buffer, bufferSize, 0, &fd, readFile, nullptr, seekFile);
    if (!input) {
        av_free(buffer);
        return false;
    }
    return true;
}

bool MovieFile::open(const std::string& path)
{
    close();
    if (!openInput(path))
        return false;
    name = path;
    // The format is found here rather than by avformat_open_input, so that a
    // file in a format that names other inputs is refused with its reason.
    // The file name gives the probe its extension hint, as it did with the
    // "file" protocol.
    const AVInputFormat* kind = nullptr;
    if (av_probe_input_buffer2(input, &kind, path.c_str(), nullptr, 0, 0) < 0 || !kind) {
        close();
        return false;
    }
    if (opensOtherInputs(kind)) {
        OSG_WARN << "osgdb_ffmpeg: " << path << " is a " << kind->name
                 << " file, which names other inputs: refused, a movie is one plain local file" << std::endl;
        close();
        return false;
    }
    format = avformat_alloc_context();
    if (!format) {
        close();
        return false;
    }
    format->pb = input;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->opaque = &name;
    format->io_open = refuseNestedInput;
    AVDictionary* options = nullptr;
    // Belt and braces beside the refusals above: should a demuxer open any
    // input after all, it may only be a local file read by a demuxer that
    // reads the one file it is given.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", allowedDemuxers().c_str(), 0);
    av_dict_set(&options, "max_streams", "100", 0);
    // The mov demuxer's external data references (off by default; kept off).
    av_dict_set(&options, "enable_drefs", "0", 0);
    const int opened = avformat_open_input(&format, path.c_str(), kind, &options);
    av_dict_free(&options);
    if (opened < 0) {
        // avformat_open_input freed the context on failure.
        format = nullptr;
        close();
        return false;
    }
    if (avformat_find_stream_info(format, nullptr) < 0) {
        close();
        return false;
    }
    startSeconds = format->start_time != AV_NOPTS_VALUE ? double(format->start_time) / AV_TIME_BASE
                                                        : 0.0;
    if (!std::isfinite(startSeconds))
        startSeconds = 0.0;
    if (!openVideo()) {
        close();
        return false;
    }
    openAudio();
    if (!hasVideo() && audio.empty()) {
        close();
        return false;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        bool used = int(i) == videoIndex;
        for (const auto& track : audio)
            used = used || track->streamIndex == int(i);
        if (!used)
            format->streams[i]->discard = AVDISCARD_ALL;
    }
    frame = av_frame_alloc();
    if (!frame) {
        close();
        return false;
    }
    return true;
}

bool MovieFile::openVideo()
{
    int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // Cover art comes as a one-picture video stream; it is no movie.
    auto isPicture = [this](int i) {
        return i < 0 || (format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC);
    };
    if (isPicture(index)) {
        index = -1;
        for (unsigned i = 0; i < format->nb_streams && index < 0; ++i) {
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                !isPicture(int(i)))
                index = int(i);
        }
    }
    if (index < 0)
        return true;
    const AVCodecParameters* parameters = format->streams[index]->codecpar;
    if ((parameters->width != 0 || parameters->height != 0) &&
        !sizeAcceptable(parameters->width, parameters->height))
        return false;
    video = openDecoder(format->streams[index], &videoThreads);
    if (!video)
        return false;
    videoIndex = index;
    return true;
}

void MovieFile::openAudio()
{
    for (unsigned i = 0; i < format->nb_streams && int(audio.size()) < maxAudioTracks; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        auto track = std::make_unique<AudioTrack>();
        int unused = 1;
        track->codec = openDecoder(stream, &unused);
        if (!track->codec)
            continue;
        track->streamIndex = int(i);
        const int rate = stream->codecpar->sample_rate;
        track->outRate = rate >= minRate && rate <= maxRate ? rate : fallbackRate;
        const int channels = stream->codecpar->ch_layout.nb_channels;
        track->outChannels = channels >= 1 && channels <= maxChannels ? channels : 2;
        audio.push_back(std::move(track));
    }
}

int MovieFile::stride() const
{
    return (outWidth * bytesPerPixel() + 3) / 4 * 4;
}

int MovieFile::audioRate(int track) const
{
    return audio[size_t(track)]->outRate;
}

int MovieFile::audioChannels(int track) const
{
    return audio[size_t(track)]->outChannels;
}

double MovieFile::length() const
{
    if (format->duration > 0 && format->duration != AV_NOPTS_VALUE)
        return double(format->duration) / AV_TIME_BASE;
    double longest = 0.0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->discard != AVDISCARD_ALL && stream->duration > 0 &&
            stream->duration != AV_NOPTS_VALUE)
            longest = std::max(longest, double(stream->duration) * av_q2d(stream->time_base));
    }
    return longest;
}

double MovieFile::frameRate() const
{
    if (!hasVideo())
        return 0.0;
    const AVRational rate =
        av_guess_frame_rate(format, format->streams[videoIndex], nullptr);
    if (rate.num <= 0 || rate.den <= 0)
        return 0.0;
    return av_q2d(rate);
}

double MovieFile::secondsOf(int64_t pts, int streamIndex) const
{
    return double(pts) * av_q2d(format->streams[streamIndex]->time_base) - startSeconds;
}

MovieFile::Routed MovieFile::readPacket(AVPacket* packet)
{
    for (;;) {
        if (av_read_frame(format, packet) < 0)
            return Routed{};
        if (packet->stream_index == videoIndex)
            return Routed{Routed::Video, -1};
        for (size_t t = 0; t < audio.size(); ++t) {
            if (audio[t]->streamIndex == packet->stream_index)
                return Routed{Routed::Audio, int(t)};
        }
        av_packet_unref(packet);
    }
}

void MovieFile::sendVideo(const AVPacket* packet)
{
    // A packet the decoder refuses (corrupt data) is skipped.
    avcodec_send_packet(video, packet);
}

MovieFile::Decoded MovieFile::receiveVideo(Picture& picture)
{
    for (;;) {
        const int result = avcodec_receive_frame(video, frame);
        if (result == AVERROR_EOF)
            return Decoded::Finished;
        if (result < 0)
            return Decoded::NeedInput;
        if (!sizeAcceptable(frame->width, frame->height) ||
            !av_pix_fmt_desc_get(AVPixelFormat(frame->format))) {
            av_frame_unref(frame);
            continue;
        }
        if (outWidth == 0) {
            outWidth = frame->width;
            outHeight = frame->height;
            const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
            outAlpha = (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
        }
        const double rate = frameRate();
        double duration = rate > 0.0 ? 1.0 / rate : 0.04;
        if (frame->pkt_duration > 0)
            duration = double(frame->pkt_duration) *
                       av_q2d(format->streams[videoIndex]->time_base);
        duration = std::clamp(duration, 0.001, 10.0);
        const int64_t pts = frame->best_effort_timestamp;
        double time = pts != AV_NOPTS_VALUE ? secondsOf(pts, videoIndex) : lastPictureEnd;
        if (!std::isfinite(time))
            time = lastPictureEnd;
        picture.time = time;
        picture.duration = duration;
        lastPictureEnd = time + duration;
        return Decoded::Frame;
    }
}

bool MovieFile::convertPicture(uint8_t* out)
{
    if (!frame->data[0] && !frame->data[1])
        return false;
    scaler = sws_getCachedContext(scaler, frame->width, frame->height, AVPixelFormat(frame->format),
                                  outWidth, outHeight, outAlpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler)
        return false;
    uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
    int strides[4] = {stride(), 0, 0, 0};
    return sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) > 0;
}

void MovieFile::sendAudio(int track, const AVPacket* packet)
{
    avcodec_send_packet(audio[size_t(track)]->codec, packet);
}

MovieFile::Decoded MovieFile::receiveAudio(int index, std::vector<uint8_t>& out, double& time)
{
    AudioTrack& track = *audio[size_t(index)];
    for (;;) {
        const int result = avcodec_receive_frame(track.codec, frame);
        if (result == AVERROR_EOF)
            return Decoded::Finished;
        if (result < 0)
            return Decoded::NeedInput;
        const bool sane = frame->nb_samples > 0 && frame->sample_rate > 0 &&
                          frame->ch_layout.nb_channels > 0 &&
                          double(frame->nb_samples) <= frame->sample_rate * maxAudioFrameSeconds;
        if (!sane || !track.configure(frame)) {
            av_frame_unref(frame);
            continue;
        }
        const int64_t capacity = av_rescale_rnd(
            swr_get_delay(track.resampler, track.inRate) + frame->nb_samples, track.outRate,
            track.inRate, AV_ROUND_UP);
        if (capacity <= 0 || double(capacity) > track.outRate * maxAudioFrameSeconds) {
            av_frame_unref(frame);
            continue;
        }
        const size_t frameBytes = size_t(track.outChannels) * 2;
        out.resize(size_t(capacity) * frameBytes);
        uint8_t* planes[1] = {out.data()};
        const int converted =
            swr_convert(track.resampler, planes, int(capacity),
                        const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        const int64_t pts = frame->best_effort_timestamp;
        av_frame_unref(frame);
        if (converted <= 0)
            continue;
        out.resize(size_t(converted) * frameBytes);
        double start = pts != AV_NOPTS_VALUE ? secondsOf(pts, track.streamIndex) : track.nextTime;
        if (!std::isfinite(start))
            start = track.nextTime;
        time = start;
        track.nextTime = start + double(converted) / track.outRate;
        return Decoded::Frame;
    }
}

bool MovieFile::seek(double seconds)
{
    const double target = std::max(0.0, seconds) + startSeconds;
    const int64_t stamp = int64_t(std::llround(target * AV_TIME_BASE));
    bool moved = av_seek_frame(format, -1, stamp, AVSEEK_FLAG_BACKWARD) >= 0;
    if (!moved)
        moved = avformat_seek_file(format, -1, INT64_MIN, stamp, INT64_MAX, 0) >= 0;
    if (video)
        avcodec_flush_buffers(video);
    for (auto& track : audio) {
        avcodec_flush_buffers(track->codec);
        // Samples the resampler still holds belong before the seek.
        swr_free(&track->resampler);
        track->inRate = 0;
        track->nextTime = seconds;
    }
    lastPictureEnd = seconds;
    return moved;
}
