#include "soundprobe.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

bool hasAudio(const AVFormatContext* context)
{
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* parameters = context->streams[i]->codecpar;
        if (parameters && parameters->codec_type == AVMEDIA_TYPE_AUDIO &&
            parameters->codec_id != AV_CODEC_ID_NONE)
            return true;
    }
    return false;
}

}  // namespace

bool SoundProbe::holdsSound(const QString& path)
{
    // A pipe without a writer would never open, and a device never end.
    if (!QFileInfo(path).isFile())
        return false;
    AVDictionary* options = nullptr;
    // No other protocol may be reached from the file (a playlist naming a URL,
    // the concat demuxer naming other files).
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set_int(&options, "probesize", maxProbeBytes, 0);
    av_dict_set_int(&options, "analyzeduration", 1000000, 0);
    AVFormatContext* context = nullptr;
    const QByteArray url = QByteArray("file:") + QFile::encodeName(path);
    const int opened = avformat_open_input(&context, url.constData(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        return false;
    // Most containers announce their streams in their header; a few (MPEG
    // program streams, raw ADTS) only in their packets.
    bool audio = hasAudio(context);
    if (!audio && avformat_find_stream_info(context, nullptr) >= 0)
        audio = hasAudio(context);
    avformat_close_input(&context);
    return audio;
}
