#include "moviefile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

// Audio rates outside this range are resampled to the fallback.
constexpr int minRate = 8000;
constexpr int maxRate = 192000;
constexpr int fallbackRate = 48000;

AVCodecContext* openDecoder(const AVStream* stream)
{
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
        // Slice threads only: they work inside each decode call. Frame threads
        // would keep several pictures in flight (later first pictures after a
        // seek, more memory) and hand frames over through atomics inside FFmpeg
        // that the thread sanitizer cannot see, hiding our own races in noise.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        context->thread_count = int(std::min(4u, cores));
        context->thread_type = FF_THREAD_SLICE;
    }
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return nullptr;
    }
    return context;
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
    av_frame_free(&frame);
    avformat_close_input(&format);
    videoIndex = -1;
    outWidth = outHeight = 0;
}

bool MovieFile::open(const std::string& path)
{
    close();
    AVDictionary* options = nullptr;
    // A movie names other files in some formats (playlists, concatenations):
    // they may be local files, nothing else.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "max_streams", "100", 0);
    const std::string url = "file:" + path;
    const int opened = avformat_open_input(&format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        return false;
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
    video = openDecoder(format->streams[index]);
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
        track->codec = openDecoder(stream);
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
