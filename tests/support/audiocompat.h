#pragma once

// Qt's audio output classes as the tests use them, on Qt 5 (QAudioOutput,
// QAudioDeviceInfo) and on Qt 6 (QAudioSink, QAudioDevice, QMediaDevices).

#include <QAudioFormat>
#include <QString>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QAudioDeviceInfo>
#include <QAudioOutput>
#else
#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>
#endif

namespace audiocompat {

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
using Device = QAudioDeviceInfo;
using Output = QAudioOutput;

inline Device defaultOutput()
{
    return QAudioDeviceInfo::defaultOutputDevice();
}

/// The sound server's name for the device (PulseAudio's sink name).
inline QString name(const Device& device)
{
    return device.deviceName();
}

inline QAudioFormat nearest(const Device& device, const QAudioFormat& format)
{
    return device.nearestFormat(format);
}
#else
using Device = QAudioDevice;
using Output = QAudioSink;

inline Device defaultOutput()
{
    return QMediaDevices::defaultAudioOutput();
}

inline QString name(const Device& device)
{
    return QString::fromUtf8(device.id());
}

/// What AudioTest falls back to on Qt 6, which has no nearest format.
inline QAudioFormat nearest(const Device& device, const QAudioFormat&)
{
    return device.preferredFormat();
}
#endif

/// Signed 16-bit little-endian samples. Another `codec` than "audio/pcm" is a
/// format Qt 5 has and Qt 6 cannot express: an invalid format on Qt 6.
inline QAudioFormat pcm16(int rate, int channels, const char* codec = "audio/pcm")
{
    QAudioFormat format;
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    format.setSampleRate(rate);
    format.setChannelCount(channels);
    format.setSampleSize(16);
    format.setCodec(QString::fromLatin1(codec));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);
#else
    if (QString::fromLatin1(codec) != QLatin1String("audio/pcm"))
        return format;
    format.setSampleRate(rate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Int16);
#endif
    return format;
}

}  // namespace audiocompat
