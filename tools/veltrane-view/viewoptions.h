#pragma once

#include "keyscript.h"

#include <QString>
#include <QStringList>

/// What the command line asked for. Filled by parse(); the defaults are those of
/// a plain interactive run.
class ViewOptions {
public:
    enum Threading { SingleThreaded, CullDrawThreaded };
    enum Outcome {
        Run,       // the options are complete: go on
        Finished,  // --help or --version was printed: exit with status 0
        BadUsage   // `error` says what is wrong: exit with status 2
    };

    /// Reads `arguments` (argv as a list, program name first). Leaves the fields
    /// at their defaults where an option is absent.
    Outcome parse(const QStringList& arguments);

    /// True when any option beyond --dump asks for the scene to be shown; with
    /// --dump alone the tool prints the scene and exits.
    bool wantsRendering() const { return renders; }

    QString scenePath;
    bool dump = false;
    bool check = false;  // report the loader's findings and exit
    bool offscreen = false;
    int frames = 0;          // 0: no frame limit
    double duration = 0.0;   // seconds; 0: no time limit
    QString screenshotPath;  // empty: no screenshot
    KeyScript keys;
    int width = 800;
    int height = 600;
    Threading threading = SingleThreaded;
    bool watch = false;
    bool printReloads = false;

    QString error;  // set when parse() returns BadUsage
    QString help;   // the usage text, for BadUsage reports

private:
    bool renders = false;
};
