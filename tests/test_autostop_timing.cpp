// The watchdog's timing as the resource sees it: no stop while traversals go
// on, one stop about a second after the last one, from traversals on the
// owning thread or on another.

#include "autostop.h"
#include "interactionsupport.h"
#include "testsupport.h"
#include "timercontrol.h"

#include <QDomDocument>
#include <QElapsedTimer>

#include <osg/Group>
#include <osg/NodeVisitor>

#include <gtest/gtest.h>

#include <thread>

using namespace testsupport;

namespace {

class CountingResource : public TimerControl {
public:
    explicit CountingResource(const QDomElement& element) : TimerControl(nullptr, element) {}
    osg::Node* getNode() override { return nullptr; }
    void stopPlayback() override
    {
        ++stops;
        sinceStart = clock.elapsed();
    }
    QElapsedTimer clock;
    int stops = 0;
    qint64 sinceStart = -1;
};

TEST(AutoStopTiming, StopsOnceAboutASecondAfterTheLastTraversal)
{
    struct {
        const char* name;
        bool otherThread;
    } cases[] = {{"owning thread", false}, {"other thread", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDomDocument document;
        CountingResource resource(document.createElement("AudioPlayer"));
        osg::ref_ptr<osg::Group> node = new osg::Group;
        node->addUpdateCallback(new AutoStop(nullptr, &resource));
        osg::NodeVisitor visitor(osg::NodeVisitor::UPDATE_VISITOR, osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
        auto traverse = [&] {
            if (c.otherThread) {
                std::thread t([&] { node->getUpdateCallback()->run(node.get(), &visitor); });
                t.join();
            } else {
                node->getUpdateCallback()->run(node.get(), &visitor);
            }
        };
        // Traversals every 50 ms (a host's frames) for 1.3 s keep it alive past
        // the first second.
        QElapsedTimer running;
        running.start();
        while (running.elapsed() < 1300) {
            traverse();
            spin(50);
        }
        EXPECT_EQ(resource.stops, 0);
        traverse();
        resource.clock.start();
        // How late the loop serves a plain time-out of the same length now.
        const TimeoutReference reference(1000);
        ASSERT_TRUE(spinUntil([&] { return resource.stops > 0; }, 60000));
        EXPECT_TRUE(holdsFor([&] { return resource.stops == 1; }, 300));
        EXPECT_GE(resource.sinceStart, 950);
        EXPECT_LE(resource.sinceStart, 1250 + reference.lateness());
    }
}

}  // namespace
