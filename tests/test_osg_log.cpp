// OsgLog's routing under loads that overlap on several threads: every message
// said during a load reaches the category once, none reaches the host's
// notify handler, and the first loads install the router without a race.

#include "messagecapture.h"
#include "platform/osglog.h"

#include <QSet>
#include <QStringList>

#include <osg/Notify>

extern "C" {
#include <libavutil/log.h>
}

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

class Recorder : public osg::NotifyHandler {
public:
    void notify(osg::NotifySeverity, const char*) override { heard.fetch_add(1); }
    std::atomic<int> heard{0};
};

TEST(OsgLog, LoadsOnSeveralThreadsRouteEveryMessageOnce)
{
    osg::ref_ptr<osg::NotifyHandler> before = osg::getNotifyHandler();
    osg::ref_ptr<Recorder> host = new Recorder;
    osg::setNotifyHandler(host.get());
    testsupport::MessageCapture messages(QStringLiteral("veltrane.osg.warning=true"));

    constexpr int threads = 4;
    constexpr int rounds = 50;
    std::vector<std::thread> loaders;
    for (int t = 0; t < threads; ++t) {
        loaders.emplace_back([t] {
            for (int r = 0; r < rounds; ++r) {
                const OsgLog::Load load;
                // The handler a notify stream would call, without the
                // stream, which OpenSceneGraph shares between threads.
                osg::getNotifyHandler()->notify(osg::WARN,
                                                qPrintable(QStringLiteral("osg %1 %2\n").arg(t).arg(r)));
                av_log(nullptr, AV_LOG_WARNING, "ffmpeg %d", t);
                av_log(nullptr, AV_LOG_WARNING, " %d\n", r);
            }
        });
    }
    for (std::thread& loader : loaders)
        loader.join();

    messages.end();
    osg::setNotifyHandler(before.get());
    const QStringList routed = messages.texts("veltrane.osg", QtWarningMsg);

    EXPECT_EQ(host->heard.load(), 0);
    ASSERT_EQ(routed.size(), 2 * threads * rounds);
    QSet<QString> distinct(routed.begin(), routed.end());
    EXPECT_EQ(distinct.size(), routed.size());
    // A line FFmpeg writes in two calls arrives as one.
    EXPECT_TRUE(routed.contains(QStringLiteral("ffmpeg 3 49")));
    EXPECT_TRUE(routed.contains(QStringLiteral("osg 2 7")));
}

}  // namespace
