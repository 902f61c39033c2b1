#include "moviefixtures.h"

#include "pluginpath.h"

#include <osgDB/Registry>

// The build tree's tests find the reader as any program linked with the
// library does.
osgDB::ReaderWriter* moviefixtures::reader()
{
    PluginPath::install();
    return osgDB::Registry::instance()->getReaderWriterForExtension("ffmpeg");
}
