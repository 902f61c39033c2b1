#include "wrapaudiostream.h"

#include <osg/ref_ptr>

#include <cstring>

WrapAudioStream::WrapAudioStream(osg::AudioStream* stream, QObject* parent)
    : QIODevice(parent), audioStream(stream)
{
}

WrapAudioStream::~WrapAudioStream() = default;

void WrapAudioStream::start()
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void WrapAudioStream::setBeforeRead(std::function<void()> hook)
{
    beforeRead = std::move(hook);
}

qint64 WrapAudioStream::readData(char* data, qint64 maxSize)
{
    if (maxSize <= 0)
        return 0;
    if (beforeRead)
        beforeRead();
    // The strong reference keeps the stream alive for the length of this one
    // read, so a decoder thread that drops it meanwhile cannot free it under us.
    osg::ref_ptr<osg::AudioStream> stream;
    if (audioStream.lock(stream))
        stream->consumeAudioBuffer(data, size_t(maxSize));
    else
        std::memset(data, 0, size_t(maxSize));
    return maxSize;
}

qint64 WrapAudioStream::writeData(const char*, qint64)
{
    return 0;
}
