#include "soundcapture.h"

extern "C" {
#include <libavdevice/version.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/macros.h>
}

#include <dlfcn.h>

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
    av_dict_set_int(&settings, "fragment_size", sampleRate * channels * 2 / 50, 0);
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
    return true;
}

void SoundCapture::stop()
{
    if (reader.joinable()) {
        stopping = true;
        reader.join();
    }
    if (source)
        avformat_close_input(&source);
}

void SoundCapture::read()
{
    AVPacket* packet = av_packet_alloc();
    while (!stopping.load() && packet) {
        if (av_read_frame(source, packet) < 0)
            break;
        // The input's time base is microseconds on the wall clock.
        const AVRational base = source->streams[packet->stream_index]->time_base;
        const qint64 heard = av_rescale_q(packet->pts, base, AVRational{1, 1000000});
        emit samples(QByteArray(reinterpret_cast<const char*>(packet->data), packet->size), heard);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
}
