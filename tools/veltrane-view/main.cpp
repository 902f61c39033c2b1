// veltrane-view: loads a scene description and shows it, in a window or off
// screen, or prints what it made.

#include "scenecheck.h"
#include "scenedump.h"
#include "sceneload.h"
#include "terminationsignals.h"
#include "viewerhost.h"
#include "viewoptions.h"

#include <QCoreApplication>
#include <QTextStream>


int main(int argc, char** argv)
{
    // No QGuiApplication: osgViewer opens its own X11 window and reads its
    // events itself during each frame; the Qt loop only has to run the scene's
    // timers and queued calls, and the frame timer.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veltrane-view"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELTRANE_VERSION));

    ViewOptions options;
    switch (options.parse(QCoreApplication::arguments())) {
        case ViewOptions::Finished:
            return 0;
        case ViewOptions::BadUsage: {
            QTextStream err(stderr);
            err << "veltrane-view: " << options.error << "\n\n" << options.help;
            return 2;
        }
        case ViewOptions::Run:
            break;
    }

    if (options.check) {
        QTextStream out(stdout);
        const int found = checkScene(options.scenePath, out);
        return found == 0 ? 0 : 1;
    }

    if (!options.wantsRendering()) {
        bool accepted = false;
        std::unique_ptr<IOSGScene> scene = loadScene(options.scenePath, &accepted);
        QTextStream out(stdout);
        dumpScene(scene.get(), out);
        if (!accepted) {
            QTextStream err(stderr);
            err << "veltrane-view: could not load the scene from " << options.scenePath << '\n';
            return 1;
        }
        return 0;
    }

    ViewerHost host(options);
    TerminationSignals terminations;
    QObject::connect(&terminations, &TerminationSignals::received, &host, &ViewerHost::stop);
    QObject::connect(&host, &ViewerHost::finished, &app,
                     [](int status) { QCoreApplication::exit(status); });
    if (!host.start())
        return 1;
    return QCoreApplication::exec();
}
