#include "soundcapture.h"

extern "C" {
#include <libavdevice/version.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/macros.h>
#include <libavutil/time.h>
}

#include <QElapsedTimer>
#include <QThread>

#include <dlfcn.h>

#include <cstring>

namespace {

// FFmpeg's device library brings some sixty libraries of its own into the
// process (X, SDL, cameras, speech synthesis, ...), about 19 MB resident: it is
// opened when a recording starts rather than linked, so that a viewer that
// does not record does not carry it. Registers its input formats; false when
// it cannot be opened.
bool registerDevices()
{
    static const bool registered = [] {
        void* library = dlopen("libavdevice.so." AV_STRINGIFY(LIBAVDEVICE_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return false;
        auto registerAll = reinterpret_cast<void (*)()>(dlsym(library, "avdevice_register_all"));
        if (!registerAll)
            return false;
        registerAll();
        return true;
    }();
    return registered;
}

// One read of the source: 20 ms.
constexpr int blockBytes = SoundCapture::sampleRate * SoundCapture::channels * 2 / 50;
// Reads that follow each other within this are the sink rendering steadily.
constexpr qint64 steadyGapMicroseconds = 40000;
// So many steady reads in a row: the sink took the silence's latency.
constexpr int steadyCount = 10;

}  // namespace

SoundCapture::SoundCapture(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<qint64>("qint64");
}

SoundCapture::~SoundCapture()
{
    stop();
}

bool SoundCapture::start(QString* why)
{
    if (!registerDevices()) {
        *why = QStringLiteral("FFmpeg's device library (libavdevice) cannot be opened: %1")
                   .arg(QString::fromLocal8Bit(dlerror()));
        return false;
    }
    const AVInputFormat* pulse = av_find_input_format("pulse");
    if (!pulse) {
        *why = QStringLiteral("FFmpeg has no PulseAudio input");
        return false;
    }
    AVDictionary* settings = nullptr;
    av_dict_set_int(&settings, "sample_rate", sampleRate, 0);
    av_dict_set_int(&settings, "channels", channels, 0);
    // About 20 ms a read: the sound's time stamps are those of the reads.
    av_dict_set_int(&settings, "fragment_size", blockBytes, 0);
    av_dict_set(&settings, "name", "veltrane-view", 0);
    av_dict_set(&settings, "stream_name", "recording", 0);
    // The monitor of the output that this process plays to: the sink that
    // PULSE_SINK names (libpulse's own choice for new streams), else the
    // server's default. It is the sound heard, whoever plays it.
    const QByteArray sink = qgetenv("PULSE_SINK");
    const QByteArray monitor = sink.isEmpty() ? QByteArray("@DEFAULT_MONITOR@") : sink + ".monitor";
    const int code = avformat_open_input(&source, monitor.constData(), pulse, &settings);
    av_dict_free(&settings);
    if (code < 0) {
        *why = QStringLiteral("no sound server to record from");
        source = nullptr;
        return false;
    }
    stopping = false;
    reader = std::thread([this] { read(); });
    // Without the silence the recording still works, with the sink's own
    // timing.
    if (openSilence(sink))
        silencer = std::thread([this] { playSilence(); });
    return true;
}

void SoundCapture::stop()
{
    stopping = true;
    if (reader.joinable())
        reader.join();
    if (silencer.joinable())
        silencer.join();
    if (source)
        avformat_close_input(&source);
    if (silence) {
        av_write_trailer(silence);
        avformat_free_context(silence);
        silence = nullptr;
    }
}

bool SoundCapture::waitUntilSteady(int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (steadyBlocks.load() < steadyCount) {
        if (waited.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(10);
    }
    return true;
}

bool SoundCapture::openSilence(const QByteArray& sink)
{
    const AVOutputFormat* pulse = av_guess_format("pulse", nullptr, nullptr);
    if (!pulse || avformat_alloc_output_context2(&silence, pulse, nullptr, nullptr) < 0)
        return false;
    AVStream* stream = avformat_new_stream(silence, nullptr);
    if (!stream) {
        avformat_free_context(silence);
        silence = nullptr;
        return false;
    }
    stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    stream->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    stream->codecpar->sample_rate = sampleRate;
    av_channel_layout_default(&stream->codecpar->ch_layout, channels);
    stream->time_base = AVRational{1, sampleRate};
    AVDictionary* settings = nullptr;
    av_dict_set_int(&settings, "buffer_duration", 20, 0);
    av_dict_set(&settings, "name", "veltrane-view", 0);
    av_dict_set(&settings, "stream_name", "keeps the sink rendering while recording", 0);
    if (!sink.isEmpty())
        av_dict_set(&settings, "device", sink.constData(), 0);
    const int code = avformat_write_header(silence, &settings);
    av_dict_free(&settings);
    if (code < 0) {
        avformat_free_context(silence);
        silence = nullptr;
        return false;
    }
    return true;
}

// The output blocks while its buffer is full, which paces the writes.
void SoundCapture::playSilence()
{
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, blockBytes) < 0) {
        av_packet_free(&packet);
        return;
    }
    std::memset(packet->data, 0, size_t(blockBytes));
    int64_t written = 0;
    while (!stopping.load()) {
        packet->pts = packet->dts = written;
        packet->duration = blockBytes / (2 * channels);
        packet->stream_index = 0;
        if (av_write_frame(silence, packet) < 0)
            break;
        written += packet->duration;
    }
    av_packet_free(&packet);
}

void SoundCapture::read()
{
    AVPacket* packet = av_packet_alloc();
    qint64 lastRead = 0;
    while (!stopping.load() && packet) {
        if (av_read_frame(source, packet) < 0)
            break;
        const qint64 now = av_gettime();
        const bool steady = packet->size >= blockBytes && now - lastRead <= steadyGapMicroseconds;
        steadyBlocks.store(steady ? steadyBlocks.load() + 1 : 0);
        lastRead = now;
        // The input's time base is microseconds on the wall clock.
        const AVRational base = source->streams[packet->stream_index]->time_base;
        const qint64 heard = av_rescale_q(packet->pts, base, AVRational{1, 1000000});
        emit samples(QByteArray(reinterpret_cast<const char*>(packet->data), packet->size), heard);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
}
