/*
 * Turns timed pictures and 16-bit sound into an encoded movie file. open() builds the container,
 * two encoders and two reusable frames; addPicture() and addSound() fill those frames and pass
 * them to encode(), which moves finished packets into the container. Sound first waits in a byte
 * queue, because the encoder takes blocks of a fixed size. finish() drains queue and encoders and
 * writes the trailer, and close() frees everything. A non-null format marks an open movie, and the
 * first encoding or writing error is kept until finish() reports it.
 */
#include "movierecorder.h"

#include <QFile>

#include <osg/Image>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>

namespace {

QString describe(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

}  // namespace

MovieRecorder::MovieRecorder() = default;

// Releases what is still held but writes no trailer and drains no encoder; finish() has to be
// called for that.
MovieRecorder::~MovieRecorder()
{
    close();
}

QString MovieRecorder::formatProblem(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const AVOutputFormat* container = av_guess_format(nullptr, name.constData(), nullptr);
    if (!container || container->video_codec == AV_CODEC_ID_NONE)
        return QStringLiteral("FFmpeg writes no movie format with that extension (try .mp4)");
    // The pictures are H.264 (or MPEG-4 part 2) and the sound AAC; a container
    // that takes neither (WebM takes VP8, VP9, AV1, Vorbis and Opus only)
    // cannot hold the movie.
    const AVCodec* picture = avcodec_find_encoder_by_name("libx264");
    // The same choice of codec as in open(), so that the answer fits the movie that open() would
    // make.
    const AVCodecID pictureCodec = picture ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4;
    // The query gives 1 for yes, 0 for no and a negative code when the container cannot tell; only
    // a definite no refuses the format.
    if (avformat_query_codec(container, pictureCodec, FF_COMPLIANCE_NORMAL) == 0 ||
        avformat_query_codec(container, AV_CODEC_ID_AAC, FF_COMPLIANCE_NORMAL) == 0)
        return QStringLiteral("the %1 format holds no %2 pictures with AAC sound (try .mp4, .mkv or .mov)")
            .arg(QString::fromLatin1(container->name),
                 picture ? QStringLiteral("H.264") : QStringLiteral("MPEG-4"));
    return QString();
}

bool MovieRecorder::open(const QString& path, int pictureWidth, int pictureHeight,
                         int framesPerSecond, int soundRate, int soundChannels, QString* error)
{
    // Closing here lets each early return below leave format null, so that later calls to
    // addPicture() and addSound() do nothing.
    auto fail = [&](const QString& text) {
        *error = text;
        close();
        return false;
    };
    // 4:2:0 pictures have even sizes.
    width = pictureWidth & ~1;
    // Clearing the lowest bit rounds down: 641 becomes 640, and 1 becomes 0, which the next test
    // refuses.
    height = pictureHeight & ~1;
    if (width < 2 || height < 2)
        return fail(QStringLiteral("the picture is too small for a movie"));
    channels = soundChannels;
    sampleRate = soundRate;
    // The encoders' notes on what they chose and did (FFmpeg's info level) are
    // not the viewer's to print; warnings and errors still are.
    if (av_log_get_level() > AV_LOG_WARNING)
        av_log_set_level(AV_LOG_WARNING);

    const QByteArray name = QFile::encodeName(path);
    int code = avformat_alloc_output_context2(&format, nullptr, nullptr, name.constData());
    if (code < 0 || !format)
        return fail(QStringLiteral("no movie format for %1: %2").arg(path, describe(code)));

    const AVCodec* videoCodec = avcodec_find_encoder_by_name("libx264");
    if (!videoCodec)
        videoCodec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    const AVCodec* audioCodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!videoCodec || !audioCodec)
        return fail(QStringLiteral("FFmpeg has no H.264, MPEG-4 or AAC encoder"));

    video = avcodec_alloc_context3(videoCodec);
    video->width = width;
    video->height = height;
    // One tick is one frame slot, so a picture's pts is simply its slot number.
    video->time_base = AVRational{1, framesPerSecond};
    video->framerate = AVRational{framesPerSecond, 1};
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->gop_size = framesPerSecond;
    // A thread per core: the viewer's own loop should not wait for the encoder.
    video->thread_count = 0;
    if (videoCodec->id == AV_CODEC_ID_H264) {
        // Fast enough to keep up with the viewer on one core, and a picture
        // that is still good at the default quality.
        av_opt_set(video->priv_data, "preset", "veryfast", 0);
        av_opt_set(video->priv_data, "tune", "animation", 0);
    } else {
        video->bit_rate = 4000000;
    }
    // Such containers keep the codec's parameters in the file header instead of in the stream. The
    // flag has to be set before avcodec_open2(), which produces them.
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((code = avcodec_open2(video, videoCodec, nullptr)) < 0)
        return fail(QStringLiteral("the picture encoder does not start: %1").arg(describe(code)));
    videoStream = avformat_new_stream(format, nullptr);
    // Copied after the encoder is open, since opening fills in the extra data that the header
    // needs.
    avcodec_parameters_from_context(videoStream->codecpar, video);
    // This is a wish: avformat_write_header() may choose another time base, which is why encode()
    // rescales the packets.
    videoStream->time_base = video->time_base;

    audio = avcodec_alloc_context3(audioCodec);
    audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio->sample_rate = sampleRate;
    av_channel_layout_default(&audio->ch_layout, channels);
    audio->bit_rate = 128000;
    // One tick is one sample, so the pts of a sound frame is the count of samples before it.
    audio->time_base = AVRational{1, sampleRate};
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((code = avcodec_open2(audio, audioCodec, nullptr)) < 0)
        return fail(QStringLiteral("the sound encoder does not start: %1").arg(describe(code)));
    audioStream = avformat_new_stream(format, nullptr);
    avcodec_parameters_from_context(audioStream->codecpar, audio);
    audioStream->time_base = audio->time_base;

    // Formats with AVFMT_NOFILE do their own input and output and get no file handle here; close()
    // makes the same test.
    if (!(format->oformat->flags & AVFMT_NOFILE) &&
        (code = avio_open(&format->pb, name.constData(), AVIO_FLAG_WRITE)) < 0)
        return fail(QStringLiteral("cannot create %1: %2").arg(path, describe(code)));
    if ((code = avformat_write_header(format, nullptr)) < 0)
        return fail(QStringLiteral("cannot write to %1: %2").arg(path, describe(code)));

    picture = av_frame_alloc();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = width;
    picture->height = height;
    soundFrame = av_frame_alloc();
    soundFrame->format = AV_SAMPLE_FMT_FLTP;
    soundFrame->sample_rate = sampleRate;
    av_channel_layout_copy(&soundFrame->ch_layout, &audio->ch_layout);
    // Counted per channel. A frame size of 0 means that the encoder takes blocks of any length,
    // and 1024 is used then.
    soundFrame->nb_samples = audio->frame_size > 0 ? audio->frame_size : 1024;
    packet = av_packet_alloc();
    // The buffers are sized from the format, dimensions and sample count set above, so those must
    // come first.
    if (av_frame_get_buffer(picture, 0) < 0 || av_frame_get_buffer(soundFrame, 0) < 0 || !packet)
        return fail(QStringLiteral("out of memory"));
    return true;
}

// Sends one frame and writes out all packets that are ready, which may be none or several, as
// encoders hold frames back. A null frame tells the encoder that no more follow and drains it. A
// write error is noted in failure, but the loop goes on so that the encoder is still emptied.
bool MovieRecorder::encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame)
{
    int code = avcodec_send_frame(codec, frame);
    if (code < 0 && code != AVERROR_EOF) {
        if (failure.isEmpty())
            failure = QStringLiteral("encoding failed: %1").arg(describe(code));
        return false;
    }
    while ((code = avcodec_receive_packet(codec, packet)) >= 0) {
        // From the encoder's ticks to the stream's: if the container chose 1/15360 for 30 pictures
        // a second, pts 15 becomes 7680.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // Takes the packet's data and leaves it blank.
        const int written = av_interleaved_write_frame(format, packet);
        if (written < 0 && failure.isEmpty())
            failure = QStringLiteral("writing failed: %1").arg(describe(written));
    }
    // EAGAIN means that the encoder wants another frame, EOF that it is drained; both are the
    // normal end of the loop.
    return code == AVERROR(EAGAIN) || code == AVERROR_EOF;
}

void MovieRecorder::addPicture(const osg::Image& image, double seconds)
{
    if (!format || image.s() < 1 || image.t() < 1 || !image.data())
        return;
    // The nearest slot: at 30 pictures a second 0.5 s gives 15, and 0.51 s gives 15.3, rounded to
    // 15 and dropped as a repeat. Slots must rise, since the encoder needs increasing time stamps.
    const int64_t slot = std::llround(seconds * video->time_base.den / video->time_base.num);
    if (slot <= lastSlot)
        return;
    lastSlot = slot;
    // The encoder may still refer to the buffer of the picture before; this gives the frame a new
    // one in that case.
    if (av_frame_make_writable(picture) < 0)
        return;
    // A window that changes its size (full screen, the window size keys) is
    // scaled to the movie's; the conversion is kept while the size stays.
    scaler = sws_getCachedContext(scaler, image.s(), image.t(), AV_PIX_FMT_RGB24, width, height,
                                  AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler)
        return;
    // The image's rows run bottom to top: start at the top row and step back.
    const int rowBytes = static_cast<int>(image.getRowStepInBytes());
    const uint8_t* top = image.data(0, image.t() - 1);
    const uint8_t* source[1] = {top};
    const int strides[1] = {-rowBytes};
    sws_scale(scaler, source, strides, 0, image.t(), picture->data, picture->linesize);
    picture->pts = slot;
    encode(video, videoStream, picture);
}

void MovieRecorder::addSound(const QByteArray& samples)
{
    if (!format)
        return;
    pendingSound += samples;
    // Two bytes a sample, counted per channel: 4096 bytes of stereo are 1024 samples.
    samplesAdded += samples.size() / (2 * channels);
    encodeSoundFrames(false);
}

void MovieRecorder::padSound(double seconds)
{
    // The total length wanted, not an amount to add. At 48000 Hz, 2 s are 96000 samples; with
    // 90000 there, 6000 are added, which is 24000 zero bytes in stereo.
    const int64_t wanted = std::llround(seconds * sampleRate);
    if (!format || wanted <= samplesAdded)
        return;
    addSound(QByteArray(static_cast<int>((wanted - samplesAdded) * 2 * channels), '\0'));
}

// Encodes the whole blocks in the queue and leaves the rest for the next call. With 1024 stereo
// samples a block has 4096 bytes: of 10000 bytes two blocks go and 1808 stay. With flush, 2288
// zero bytes fill up the third. Needs an open movie, as soundFrame is used unchecked.
void MovieRecorder::encodeSoundFrames(bool flush)
{
    const int frameSamples = soundFrame->nb_samples;
    const int frameBytes = frameSamples * 2 * channels;
    if (flush && pendingSound.size() % frameBytes != 0)
        pendingSound.append(QByteArray(frameBytes - pendingSound.size() % frameBytes, '\0'));
    int offset = 0;
    while (pendingSound.size() - offset >= frameBytes) {
        if (av_frame_make_writable(soundFrame) < 0)
            break;
        const int16_t* in = reinterpret_cast<const int16_t*>(pendingSound.constData() + offset);
        for (int c = 0; c < channels; ++c) {
            float* out = reinterpret_cast<float*>(soundFrame->data[c]);
            // Splits the interleaved samples into one plane per channel, as the planar float
            // format wants, and scales them to -1.0 up to just under 1.0. In stereo, sample 3 of
            // channel 1 is in[7].
            for (int i = 0; i < frameSamples; ++i)
                out[i] = in[i * channels + c] / 32768.0f;
        }
        soundFrame->pts = samplesEncoded;
        samplesEncoded += frameSamples;
        encode(audio, audioStream, soundFrame);
        offset += frameBytes;
    }
    // Removed once after the loop, so that the remaining bytes move only one time.
    pendingSound.remove(0, offset);
}

bool MovieRecorder::finish(QString* error)
{
    if (!format) {
        *error = QStringLiteral("the movie was never opened");
        return false;
    }
    // The order matters: the last sound block goes in before the encoders are drained, and the
    // trailer follows the last packets.
    encodeSoundFrames(true);
    encode(video, videoStream, nullptr);
    encode(audio, audioStream, nullptr);
    const int code = av_write_trailer(format);
    if (code < 0 && failure.isEmpty())
        failure = QStringLiteral("finishing the file failed: %1").arg(describe(code));
    // failure is a member that close() leaves alone, so it can still be read afterwards.
    close();
    if (!failure.isEmpty()) {
        *error = failure;
        return false;
    }
    return true;
}

// Works at any stage of a failed open() and when called twice, because FFmpeg's free functions
// accept null and reset the pointers.
void MovieRecorder::close()
{
    sws_freeContext(scaler);
    scaler = nullptr;
    av_packet_free(&packet);
    av_frame_free(&picture);
    av_frame_free(&soundFrame);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    if (format) {
        // The file handle hangs on the format context and has to be closed before that is freed.
        if (format->pb && !(format->oformat->flags & AVFMT_NOFILE))
            avio_closep(&format->pb);
        avformat_free_context(format);
        format = nullptr;
    }
    // The streams belonged to the format context and went with it, so they are only forgotten
    // here.
    videoStream = audioStream = nullptr;
}
