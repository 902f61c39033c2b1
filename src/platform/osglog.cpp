#include "platform/osglog.h"

#include <QByteArray>

#include <osg/Notify>
#include <osg/ref_ptr>

#include "platform/ffmpeglibraries.h"

#include <atomic>
#include <mutex>

Q_LOGGING_CATEGORY(veltraneOsg, "veltrane.osg", QtCriticalMsg)

namespace {

std::atomic<int> loads{0};

// One Qt message per line; the readers end their messages with a line break.
void send(QtMsgType type, QByteArray text)
{
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    if (text.isEmpty())
        return;
    const QString message = QString::fromLocal8Bit(text);
    switch (type) {
    case QtWarningMsg:
        qCWarning(veltraneOsg).noquote() << message;
        break;
    case QtInfoMsg:
        qCInfo(veltraneOsg).noquote() << message;
        break;
    default:
        qCDebug(veltraneOsg).noquote() << message;
        break;
    }
}

bool enabled(QtMsgType type)
{
    return veltraneOsg().isEnabled(type);
}

class NotifyRouter : public osg::NotifyHandler {
public:
    void notify(osg::NotifySeverity severity, const char* message) override
    {
        if (loads.load(std::memory_order_acquire) == 0) {
            if (previous)
                previous->notify(severity, message);
            return;
        }
        const QtMsgType type = severity <= osg::WARN     ? QtWarningMsg
                               : severity == osg::NOTICE ? QtInfoMsg
                                                         : QtDebugMsg;
        if (enabled(type))
            send(type, QByteArray(message));
    }

    // Written under `installing` before the router is installed again; the
    // notify streams read it afterwards.
    osg::ref_ptr<osg::NotifyHandler> previous;
};

std::mutex installing;
NotifyRouter* router = nullptr;  // owned by OpenSceneGraph's notify singleton once installed
std::once_flag ffmpegInstalled;
const FFmpegLibraries::Log* ffmpeg = nullptr;  // set before the callback is installed

void ffmpegCallback(void* context, int level, const char* format, va_list arguments)
{
    if (loads.load(std::memory_order_acquire) == 0) {
        ffmpeg->defaultCallback(context, level, format, arguments);
        return;
    }
    if (level > ffmpeg->getLevel())
        return;
    const QtMsgType type = level <= AV_LOG_WARNING ? QtWarningMsg
                           : level <= AV_LOG_INFO  ? QtInfoMsg
                                                   : QtDebugMsg;
    if (!enabled(type))
        return;
    // FFmpeg may write one line in several calls, each thread its own; the
    // prefix ("[avi @ 0x...]") is put only at the start of a line.
    thread_local int printPrefix = 1;
    thread_local QByteArray pending;
    char piece[1024];
    ffmpeg->formatLine2(context, level, format, arguments, piece, int(sizeof piece), &printPrefix);
    pending += piece;
    for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
        send(type, pending.left(end));
        pending.remove(0, end + 1);
    }
}

// FFmpeg's log is routed from the moment FFmpeg is in the process: it cannot
// say anything before.
void routeFFmpeg(const FFmpegLibraries::Log* log)
{
    if (!log)
        return;
    std::call_once(ffmpegInstalled, [log] {
        ffmpeg = log;
        log->setCallback(ffmpegCallback);
    });
}

}  // namespace

void OsgLog::ffmpegInUse()
{
    routeFFmpeg(FFmpegLibraries::log(true));
}

OsgLog::Load::Load()
{
    {
        // OpenSceneGraph's handler is one pointer that every notify stream
        // reads: it is written only when it is not the router already.
        const std::lock_guard<std::mutex> lock(installing);
        if (!router) {
            router = new NotifyRouter;
            router->ref();  // kept for the life of the process
        }
        osg::NotifyHandler* current = osg::getNotifyHandler();
        if (current != router) {
            // In front of the host's handler, not of one of the library's own
            // (which may pass on to the router itself).
            osg::NotifyHandler* host = current;
            while (auto* chained = dynamic_cast<Chained*>(host))
                host = chained->below();
            // The library's own handlers in front of the router stay: a model
            // read of another load may be inside one of them right now.
            if (host != router) {
                router->previous = host;
                osg::setNotifyHandler(router);
            }
        }
    }
    routeFFmpeg(FFmpegLibraries::log(false));
    loads.fetch_add(1, std::memory_order_acq_rel);
}

OsgLog::Load::~Load()
{
    loads.fetch_sub(1, std::memory_order_acq_rel);
}
