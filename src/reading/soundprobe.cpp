#include "reading/soundprobe.h"

#include "platform/ffmpeglibraries.h"
#include "platform/osglog.h"
#include "reading/readablefile.h"

#include <QByteArray>
#include <QFile>

namespace {

enum class Answer { Sound, Unsure };

quint32 little(const char* bytes, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes[i]);
    return value;
}

// Whether FFmpeg's WAV demuxer makes a stream it can decode of this encoding
// and sample size: PCM of 8, 16, 24 or 32 bits, float of 32 or 64, 8-bit A-law
// and mu-law.
bool plainEncoding(quint32 tag, quint32 bits)
{
    switch (tag) {
    case 0x0001:
        return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    case 0x0003:
        return bits == 32 || bits == 64;
    case 0x0006:
    case 0x0007:
        return bits == 8;
    default:
        return false;
    }
}

// A WAVE file (RIFF) is sound by its kind: told here from its chunks, without
// FFmpeg, when its format chunk names a plain encoding (above) and its data
// chunk follows, whole, within the file. Anything else, or anything odd, is
// left to FFmpeg, which decides as before.
Answer wave(QFile& file)
{
    const QByteArray head = file.read(12);
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE")
        return Answer::Unsure;
    const qint64 size = file.size();
    bool format = false;
    qint64 at = 12;
    while (at + 8 <= size && at < SoundProbe::maxProbeBytes) {
        if (!file.seek(at))
            return Answer::Unsure;
        const QByteArray chunk = file.read(8);
        if (chunk.size() < 8)
            return Answer::Unsure;
        const qint64 length = little(chunk.constData() + 4, 4);
        if (chunk.startsWith("fmt ")) {
            const QByteArray fields = file.read(16);
            if (length < 16 || fields.size() < 16)
                return Answer::Unsure;
            const quint32 tag = little(fields.constData(), 2);
            const quint32 channels = little(fields.constData() + 2, 2);
            const quint32 rate = little(fields.constData() + 4, 4);
            const quint32 bits = little(fields.constData() + 14, 2);
            format = channels > 0 && rate > 0 && plainEncoding(tag, bits);
            if (!format)
                return Answer::Unsure;
        } else if (chunk.startsWith("data")) {
            return format && at + 8 + length <= size && length > 0 ? Answer::Sound : Answer::Unsure;
        }
        // Chunks are padded to an even length.
        at += 8 + length + (length & 1);
    }
    return Answer::Unsure;
}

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
    {
        // The descriptor checked, not the name, which may mean something else
        // by now.
        QFile opened;
        if (opened.open(file.descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle) &&
            wave(opened) == Answer::Sound)
            return true;
    }
    // FFmpeg is opened for the first probe that needs it, and its messages
    // routed.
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
