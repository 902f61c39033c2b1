#include "soundprobe.h"

#include "ffmpeglibraries.h"
#include "osglog.h"
#include "readablefile.h"

#include <QByteArray>
#include <QFile>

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
    // A pipe without a writer would never open, and a device never end: FFmpeg
    // is given the file checked and opened in one step, not its name.
    ReadableFile file(path);
    if (!file.isOpen())
        return false;
    // FFmpeg is opened for the first probe, and its messages routed.
    const FFmpegLibraries::Format* av = FFmpegLibraries::format();
    if (!av)
        return false;
    OsgLog::ffmpegInUse();
    AVDictionary* options = nullptr;
    // No other protocol may be reached from the file (a playlist naming a URL,
    // the concat demuxer naming other files).
    av->dictSet(&options, "protocol_whitelist", "file", 0);
    av->dictSetInt(&options, "probesize", maxProbeBytes, 0);
    av->dictSetInt(&options, "analyzeduration", 1000000, 0);
    AVFormatContext* context = nullptr;
    const QByteArray url = QByteArray("file:") + QFile::encodeName(file.descriptorPath());
    const int opened = av->openInput(&context, url.constData(), nullptr, &options);
    av->dictFree(&options);
    if (opened < 0)
        return false;
    // Most containers announce their streams in their header; a few (MPEG
    // program streams, raw ADTS) only in their packets.
    bool audio = hasAudio(context);
    if (!audio && av->findStreamInfo(context, nullptr) >= 0)
        audio = hasAudio(context);
    av->closeInput(&context);
    return audio;
}
