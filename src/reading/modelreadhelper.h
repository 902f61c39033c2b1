#pragma once

/// The work of the helper program veltrane-model-reader: one model read for a
/// host's ModelIsolation, in a process of its own that the host started for
/// it, limited and (where the host's load is confined) confined by the
/// kernel's Landlock rules before anything is read.
///
/// Arguments, as ModelIsolation passes them: --parent <host's process id>,
/// --sandbox <folder the host made for the files handed to readers>,
/// --confine <folder, or nothing>, --bytes <size of the file>, --notify
/// <OpenSceneGraph's notify level in the host>, --libraries, --paths and
/// --databases <osgDB's library, data and database search paths, one a line>,
/// --options <the option string of the host's read options>, --pictures <the
/// scene's picture budget and what it has taken, in bytes, as "budget:used"
/// (ScenePictures)>, then "--" and the
/// osgDB name to read. The replies (ModelIsolation::Record) go to descriptor 3.
///
/// Never instantiated: the one operation is static.
class ModelReadHelper {
public:
    /// Reads the model and sends the replies; returns the program's exit
    /// status (0 when it sent them all, whatever the read gave), or ends the
    /// process itself.
    static int run(int argc, char** argv);

private:
    ModelReadHelper() = delete;
};
