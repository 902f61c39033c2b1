/*
 * Registers the movie reader with osgDB when the module is loaded.
 */
#include "readerwriterffmpeg.h"

REGISTER_OSGPLUGIN(ffmpeg, ReaderWriterFFmpeg)
