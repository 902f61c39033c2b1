// veltrane-view: loads a scene description and shows it, in a window or off
// screen, or prints what it made.

#include "messagefilter.h"
#include "scenecheck.h"
#include "scenedump.h"
#include "sceneload.h"
#include "terminationsignals.h"
#include "viewerhost.h"
#include "viewoptions.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

#include <malloc.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRANE_VIEW_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VELTRANE_VIEW_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Qt's PulseAudio engine closes its connection to the sound server from a
// static destructor while the client library's thread may still be handling a
// packet, and libpulse then aborts the process; any process that played or
// recorded sound can meet it. Everything the run made is gone by now (the
// scene, the viewer, the files written and flushed), so the process leaves
// without static destructors, after the leak check that LeakSanitizer would
// make at exit.
[[noreturn]] void leave(int status)
{
#if defined(__SANITIZE_ADDRESS__) || defined(VELTRANE_VIEW_ASAN)
    __lsan_do_leak_check();
#endif
    std::fflush(nullptr);
    std::_Exit(status);
}

int run(int argc, char** argv)
{
    // No QGuiApplication: osgViewer opens its own X11 window and reads its
    // events itself during each frame; the Qt loop only has to run the scene's
    // timers and queued calls, and the frame timer.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veltrane-view"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELTRANE_VERSION));

    QTextStream err(stderr);
    ViewOptions options;
    switch (options.parse(QCoreApplication::arguments())) {
        case ViewOptions::Finished:
            return 0;
        case ViewOptions::BadUsage:
            err << "veltrane-view: " << options.error << '\n' << ViewOptions::usageLine() << '\n';
            return 2;
        case ViewOptions::BadOutput:
            err << "veltrane-view: " << options.error << '\n';
            return 1;
        case ViewOptions::Run:
            break;
    }
    for (const QString& note : options.notes)
        err << "veltrane-view: note: " << note << '\n';
    err.flush();

    // The library reads the setting at every load, reloads included.
    if (options.confine)
        qputenv("VELTRANE_CONFINE", "1");
    MessageFilter::setVerbose(options.verbose);

    if (options.check) {
        QTextStream out(stdout);
        return checkScene(options.scenePath, out, options.strict) == 0 ? 0 : 1;
    }

    if (!options.wantsRendering()) {
        const LoadedScene loaded = loadScene(options.scenePath);
        QTextStream out(stdout);
        dumpScene(loaded.scene.get(), out);
        if (!loaded.accepted) {
            for (const QString& finding : loaded.findings)
                err << finding << '\n';
            err << "veltrane-view: could not load the scene from " << options.scenePath << '\n';
            return 1;
        }
        const QString summary = findingsSummary(options.scenePath, loaded.findings.size());
        if (!summary.isEmpty())
            err << "veltrane-view: " << summary << '\n';
        return 0;
    }

    // The handlers come first: a signal during the load then ends the process
    // instead of waiting for an event loop that does not run yet.
    TerminationSignals terminations;
    ViewerHost host(options);
    QObject::connect(&terminations, &TerminationSignals::received, &host, &ViewerHost::stop);
    QObject::connect(&host, &ViewerHost::finished, &app,
                     [](int status) { QCoreApplication::exit(status); });
    if (!host.start())
        return 1;
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv)
{
    // glibc gives freed memory at the top of a heap back to the system once
    // more than the trim threshold is free there, and takes it again at the
    // next allocation. The GL driver's buffers of a frame's size are taken and
    // freed every frame on the draw thread; with the threshold that glibc sets
    // for itself they crossed it and paid for page faults and madvise calls
    // every frame, a third of the draw thread's time. Memory kept for reuse
    // is bounded by the threshold.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    MessageFilter::install();
    leave(run(argc, argv));
}
