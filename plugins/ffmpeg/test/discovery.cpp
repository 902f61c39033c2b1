#include "moviefixtures.h"

#include "platform/pluginpath.h"

#include <gtest/gtest.h>

#include <osgDB/Registry>

// The build tree's tests find the reader as any program linked with the
// library does, and make sure it is the module this tree built.
osgDB::ReaderWriter* moviefixtures::reader()
{
    PluginPath::install();
    osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension("ffmpeg");
    static bool checked = false;
    if (rw && !checked) {
        checked = true;
        // The vtable lives in the module that defines the class.
        EXPECT_EQ(moduleOf(*reinterpret_cast<void* const*>(rw)), VELTRANE_FFMPEG_MODULE);
    }
    return rw;
}
