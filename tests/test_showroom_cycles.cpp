// The showroom loaded, drawn and deleted a few times in one host, as a host
// that opens scene after scene does: each cycle must load the whole scene, draw
// it, start its movie and animation from the keys, and free its graph and the
// movie's sound thread when deleted. Few cycles, so that a sanitizer build sees
// whole cycles; bench/bench_lifetime.cpp runs a thousand and measures memory.

#include "osgscene.h"
#include "showroomcycles.h"
#include "testsupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

const QString scenePath = QStringLiteral(VELTRANE_TEST_BINARY_DIR "/examples/showroom/scene.xml");
constexpr int cycles = 5;

TEST(ShowroomCycles, EachCycleLoadsDrawsAndFreesTheWholeScene)
{
    if (!QFileInfo::exists(scenePath))
        GTEST_SKIP() << "the showroom is built with the tools (and needs sox and ffmpeg)";
    std::unique_ptr<moviesupport::Host> host = showroomcycles::makeHost();
    ASSERT_TRUE(host->ready()) << "no pbuffer context; DISPLAY=" << qgetenv("DISPLAY").constData();
    const int threadsBefore = moviesupport::threadCount("AudioThread");
    for (int i = 0; i < cycles; ++i) {
        SCOPED_TRACE(i);
        const showroomcycles::Cycle cycle = showroomcycles::run(*host, scenePath);
        EXPECT_TRUE(cycle.loaded);
        EXPECT_TRUE(cycle.movie) << "the showroom's movie did not open (is the reader built?)";
        EXPECT_GE(cycle.frames, 3);
        EXPECT_TRUE(cycle.graphFreed) << "something still holds the deleted scene's root";
        EXPECT_TRUE(moviesupport::spinUntil(
            [&] { return moviesupport::threadCount("AudioThread") == threadsBefore; }, 3000))
            << "the movie's sound thread outlived its scene";
    }
}

}  // namespace
