#include "viewoptions.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <cmath>

namespace {

// The pixel size a window or pbuffer may have; beyond it drivers refuse or the
// read-back buffer gets absurd.
constexpr int maxExtent = 16384;

bool parseSize(const QString& text, int* width, int* height)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    const int w = match.captured(1).toInt();
    const int h = match.captured(2).toInt();
    if (w < 1 || h < 1 || w > maxExtent || h > maxExtent)
        return false;
    *width = w;
    *height = h;
    return true;
}

}  // namespace

ViewOptions::Outcome ViewOptions::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Loads a Veltrane scene description and shows it in an OpenSceneGraph viewer."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption dumpOption(
        QStringLiteral("dump"),
        QStringLiteral("Print the loaded scene (and again after every reload). Alone, print and "
                       "exit without rendering."));
    const QCommandLineOption checkOption(
        QStringLiteral("check"),
        QStringLiteral("Report what the loader leaves out of the scene (unknown tags, missing files, "
                       "script errors, ...), one line each with file and line, and exit: 0 when "
                       "nothing is found, 1 otherwise."));
    const QCommandLineOption offscreenOption(
        QStringLiteral("offscreen"),
        QStringLiteral("Render into an off-screen pbuffer instead of a window (still needs an X "
                       "display, such as Xvfb)."));
    const QCommandLineOption framesOption(
        QStringLiteral("frames"), QStringLiteral("Stop after <n> frames."), QStringLiteral("n"));
    const QCommandLineOption durationOption(QStringLiteral("duration"),
                                            QStringLiteral("Stop after <seconds>."),
                                            QStringLiteral("seconds"));
    const QCommandLineOption screenshotOption(
        QStringLiteral("screenshot"),
        QStringLiteral("Write the last rendered frame to <file> (format from its extension)."),
        QStringLiteral("file"));
    const QCommandLineOption keysOption(
        QStringLiteral("keys"),
        QStringLiteral("Press keys at times after the start, as in \"0.5:space,2:a\". Keys: a "
                       "single character, space, backspace, return, escape, tab."),
        QStringLiteral("schedule"));
    const QCommandLineOption sizeOption(QStringLiteral("size"),
                                        QStringLiteral("Window or pbuffer size (default 800x600)."),
                                        QStringLiteral("WxH"));
    const QCommandLineOption threadingOption(
        QStringLiteral("threading"),
        QStringLiteral("Viewer threading: single (default) or cull-draw."),
        QStringLiteral("model"));
    const QCommandLineOption watchOption(
        QStringLiteral("watch"),
        QStringLiteral("Reload the scene when the document or a file it names changes."));
    const QCommandLineOption printReloadsOption(
        QStringLiteral("print-reloads"),
        QStringLiteral("Print one line per reload on standard output."));
    parser.addOptions({checkOption, dumpOption, offscreenOption, framesOption, durationOption, screenshotOption,
                       keysOption, sizeOption, threadingOption, watchOption, printReloadsOption});
    parser.addPositionalArgument(QStringLiteral("scene"),
                                 QStringLiteral("The scene description document."));
    help = parser.helpText();

    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return BadUsage;
    }
    // Both print and exit(0) on their own.
    if (parser.isSet(helpOption))
        parser.showHelp(0);
    if (parser.isSet(versionOption))
        parser.showVersion();

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1) {
        error = positional.isEmpty() ? QStringLiteral("No scene document given.")
                                     : QStringLiteral("Only one scene document can be given.");
        return BadUsage;
    }
    scenePath = positional.first();

    dump = parser.isSet(dumpOption);
    check = parser.isSet(checkOption);
    offscreen = parser.isSet(offscreenOption);
    watch = parser.isSet(watchOption);
    printReloads = parser.isSet(printReloadsOption);

    if (parser.isSet(framesOption)) {
        bool ok = false;
        frames = parser.value(framesOption).toInt(&ok);
        if (!ok || frames < 1) {
            error = QStringLiteral("--frames needs a whole number of at least 1, not \"%1\".")
                        .arg(parser.value(framesOption));
            return BadUsage;
        }
    }
    if (parser.isSet(durationOption)) {
        bool ok = false;
        duration = parser.value(durationOption).toDouble(&ok);
        if (!ok || !std::isfinite(duration) || duration <= 0.0) {
            error = QStringLiteral("--duration needs a number of seconds above 0, not \"%1\".")
                        .arg(parser.value(durationOption));
            return BadUsage;
        }
    }
    if (parser.isSet(screenshotOption)) {
        screenshotPath = parser.value(screenshotOption);
        if (screenshotPath.isEmpty()) {
            error = QStringLiteral("--screenshot needs a file name.");
            return BadUsage;
        }
    }
    if (parser.isSet(keysOption)) {
        const QString problem = keys.parse(parser.value(keysOption));
        if (!problem.isEmpty()) {
            error = QStringLiteral("--keys: %1").arg(problem);
            return BadUsage;
        }
    }
    if (parser.isSet(sizeOption) && !parseSize(parser.value(sizeOption), &width, &height)) {
        error = QStringLiteral("--size needs WIDTHxHEIGHT in pixels (1 to %1 each), not \"%2\".")
                    .arg(maxExtent)
                    .arg(parser.value(sizeOption));
        return BadUsage;
    }
    if (parser.isSet(threadingOption)) {
        const QString model = parser.value(threadingOption);
        if (model == QLatin1String("single")) {
            threading = SingleThreaded;
        } else if (model == QLatin1String("cull-draw")) {
            threading = CullDrawThreaded;
        } else {
            error = QStringLiteral("--threading is single or cull-draw, not \"%1\".").arg(model);
            return BadUsage;
        }
    }
    if (printReloads && !watch) {
        error = QStringLiteral("--print-reloads needs --watch.");
        return BadUsage;
    }

    for (const QCommandLineOption* option :
         {&offscreenOption, &framesOption, &durationOption, &screenshotOption, &keysOption,
          &sizeOption, &threadingOption, &watchOption}) {
        if (parser.isSet(*option))
            renders = true;
    }
    if (check && renders) {
        error = QStringLiteral("--check reports and exits; it does not go with rendering options.");
        return BadUsage;
    }
    if (!dump && !check)
        renders = true;
    return Run;
}
