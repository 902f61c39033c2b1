#pragma once

#include "keyscript.h"

#include <QString>
#include <QStringList>

#include <osg/AnimationPath>
#include <osg/ref_ptr>

/// What the command line asked for. Filled by parse(); the defaults are those of
/// a plain interactive run.
///
/// Options are spelled as osgviewer spells those it shares (--window X Y W H,
/// --screen N, --clear-color R,G,B,A, --samples N, -p PATH, --SingleThreaded,
/// ...). Every option is written with two dashes except -p and -h; an option
/// that takes one value also takes it as --option=VALUE.
class ViewOptions {
public:
    enum Threading {
        Automatic,  // osgViewer's own choice, as osgviewer makes it
        SingleThreaded,
        CullDrawThreadPerContext,
        DrawThreadPerContext,
        CullThreadPerCameraDrawThreadPerContext
    };
    enum Manipulator { Trackball, Flight, Drive, Terrain, Orbit };
    enum Outcome {
        Run,       // the options are complete: go on
        Finished,  // --help, --help-keys or --version was printed: exit with status 0
        BadUsage,  // `error` says what is wrong: exit with status 2
        BadOutput  // `error` says which output file cannot be written: exit with status 1
    };

    /// Reads `arguments` (argv as a list, program name first). Leaves the fields
    /// at their defaults where an option is absent. Prints --help and the like
    /// itself. Checks that the files the run will write can be written (their
    /// folder exists and is writable, and a writer knows their extension)
    /// before any scene is loaded.
    Outcome parse(const QStringList& arguments);

    /// True when any option beyond --dump asks for the scene to be shown; with
    /// --dump alone the tool prints the scene and exits.
    bool wantsRendering() const { return renders; }

    /// The text of --help and of --help-keys.
    static QString helpText();
    static QString keysText();
    /// The usage line that follows a usage error.
    static QString usageLine();

    /// The camera path in `file`: lines of time, position and rotation
    /// quaternion, eight numbers each, as osgGA's animation path manipulator
    /// reads them; looping. Null when the file holds none, or anything else.
    static osg::ref_ptr<osg::AnimationPath> readCameraPath(const QString& file);

    /// The file a numbered picture goes to: `shotPattern` with its number
    /// field filled.
    QString shotFile(int number) const;

    QString scenePath;
    bool dump = false;
    bool check = false;  // report the loader's findings and exit
    bool strict = false;   // with check: notes fail it too
    bool confine = false;  // the scene's files must lie in the document's folder
    bool verbose = false;  // print the readers' messages during loads too
    bool stats = false;  // print load, scene and frame statistics at the end
    bool offscreen = false;
    int frames = 0;          // 0: no frame limit
    double duration = 0.0;   // seconds; 0: no time limit
    QString screenshotPath;  // empty: no screenshot
    double shotInterval = 0.0;  // seconds between numbered pictures; 0: none by time
    QString shotPattern;        // where numbered pictures go (one %d or %0Nd field)
    QString recordPath;         // empty: no movie
    KeyScript keys;

    // The window (or pbuffer): its place, size and kind.
    int x = 50;
    int y = 50;
    int width = 800;
    int height = 600;
    int screen = -1;  // -1: the display's default screen
    bool fullscreen = false;
    bool borderless = false;
    bool clearColourSet = false;
    double clearColour[4] = {0.0, 0.0, 0.0, 1.0};
    int samples = 0;  // multisampling; 0: none
    Threading threading = Automatic;

    // The camera.
    bool eyeSet = false;
    bool centreSet = false;
    bool upSet = false;
    double eye[3] = {0.0, 0.0, 0.0};
    double centre[3] = {0.0, 0.0, 0.0};
    double up[3] = {0.0, 0.0, 1.0};
    double fitMargin = -1.0;  // below 0: the manipulator's own home view
    Manipulator manipulator = Trackball;
    QString cameraPath;  // an osgGA animation path file; empty: none

    bool watch = false;
    bool printReloads = false;

    QStringList notes;  // things worth saying that do not stop the run
    QString error;      // set when parse() returns BadUsage or BadOutput

private:
    bool renders = false;
};
