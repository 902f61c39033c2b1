/*
 * Turns the command line into the fields of a ViewOptions and refuses combinations that make no
 * sense before anything is loaded or drawn. A single table describes the options; the parser looks
 * arguments up in it, the help is printed from it and suggestions for misspelt options are
 * searched in it. parse() first walks the arguments and stores each value as it is read, then
 * checks the options against one another, and last tests whether the output files can be written.
 * Small readers check the form and range of single values, and shotFile() turns a picture pattern
 * into the name of one picture.
 */
#include "viewoptions.h"

#include "movierecorder.h"
#include "viewerkeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <osg/AnimationPath>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <algorithm>
#include <cmath>

namespace {

// The pixel size a window or pbuffer may have; beyond it drivers refuse or the
// read-back buffer gets absurd.
constexpr int maxExtent = 16384;
// More samples than any driver offers; a typing error rather than a wish.
constexpr int maxSamples = 32;

// Ties a row of optionTable to its case in parse(). Inside parse() the members of ViewOptions hide
// names of this namespace, so an enumerator here must not share a name with one of them: hence
// SingleThreadedFlag beside ViewOptions::SingleThreaded, and ManipulatorOption beside the type
// Manipulator.
enum Id {
    Help,
    HelpKeys,
    Version,
    Check,
    Strict,
    Dump,
    Stats,
    Offscreen,
    Frames,
    Duration,
    Screenshot,
    ScreenshotEvery,
    Shots,
    Record,
    Keys,
    Size,
    Window,
    BorderlessWindow,
    Screen,
    Fullscreen,
    ClearColor,
    Samples,
    ThreadingOption,
    SingleThreadedFlag,
    CullDrawThreadPerContextFlag,
    DrawThreadPerContextFlag,
    CullThreadPerCameraDrawThreadPerContextFlag,
    Eye,
    Centre,
    Up,
    Fit,
    ManipulatorOption,
    CameraPath,
    Watch,
    PrintReloads,
    Confine,
    Verbose
};

// One option as both the parser and the help see it. `values` is how many arguments the option
// consumes, and parse() relies on it when it indexes the values, so it must agree with the case
// that reads them. `valueNames` is printed in the help and in the message for a missing value.
struct OptionEntry {
    Id id;
    const char* name;  // with its dashes
    const char* alias;  // another spelling, or null
    int values;
    const char* valueNames;
    const char* help;
    const char* group;  // starts a group in the help when not null
};

// The order of the rows is the order of the help: a row with a group starts a heading, and the
// rows after it fall under that heading until the next one. A new row also needs a case in the
// switch of parse(); without one the option would be accepted and do nothing.
const OptionEntry optionTable[] = {
    {Check, "--check", nullptr, 0, "",
     "Report what the loader leaves out of the scene (unknown tags, missing files, script errors, "
     "...), each with file, line and what to do, and the notes (scene keys that the viewer also "
     "uses), one a line, and exit: 1 when there is a mistake, 0 otherwise.",
     "What to do"},
    {Strict, "--strict", nullptr, 0, "", "With --check: notes fail the check too.", nullptr},
    {Dump, "--dump", nullptr, 0, "",
     "Print the loaded scene: its elements, scripts and graph, with the textures each drawable "
     "got. Alone, print and exit without rendering; with rendering options, print again after "
     "every reload.",
     nullptr},
    {Stats, "--stats", nullptr, 0, "",
     "At the end, print the load time by phase, the element, node and drawable counts and the "
     "frame times (median and 99th percentile).",
     nullptr},
    {Watch, "--watch", nullptr, 0, "",
     "Reload the scene when the document or a file it names changes; each reload prints the new "
     "scene's findings.",
     nullptr},
    {PrintReloads, "--print-reloads", nullptr, 0, "",
     "With --watch: print the watched files and one line per reload on standard output.", nullptr},
    {Confine, "--confine", nullptr, 0, "",
     "Every file the scene names, and every file a reader opens for it, must lie inside the "
     "document's folder (symbolic links followed); a path outside is a finding and is not opened. "
     "The same as VELTRANE_CONFINE=1 in the environment.",
     nullptr},
    {Verbose, "--verbose", nullptr, 0, "",
     "Also print what OpenSceneGraph's and FFmpeg's readers say while the scene loads (the "
     "library's category veltrane.osg); without it a missing or unreadable file is told once, "
     "by its finding.",
     nullptr},
    {Help, "--help", "-h", 0, "", "Print this help and exit.", nullptr},
    {HelpKeys, "--help-keys", nullptr, 0, "", "Print the keys and mouse buttons of the window and exit.",
     nullptr},
    {Version, "--version", nullptr, 0, "", "Print the version and exit.", nullptr},

    {Offscreen, "--offscreen", nullptr, 0, "",
     "Render into an off-screen pbuffer instead of a window (still needs an X display with GLX, "
     "such as Xvfb).",
     "Running headless"},
    {Frames, "--frames", nullptr, 1, "N", "Stop after N frames.", nullptr},
    {Duration, "--duration", nullptr, 1, "SECONDS", "Stop after SECONDS, counted from the first frame.",
     nullptr},
    {Keys, "--keys", nullptr, 1, "SCHEDULE",
     "Input at times after the first frame, as in 0.5:space,2:a,2.5:shot. Keys: a single "
     "character, or a name as the keys of the window are written (Space, Escape, F1, Up, ...; "
     "in any letter case), also backspace, return, tab; shot: a numbered picture; the mouse: "
     "left-down, left-up (middle-, right-), move=X/Y (-1 to 1, 0/0 is the centre).",
     nullptr},
    {Screenshot, "--screenshot", nullptr, 1, "FILE",
     "Write the last frame to FILE when the run ends (format from its extension).", nullptr},
    {ScreenshotEvery, "--screenshot-every", nullptr, 2, "SECONDS PATTERN",
     "Write a numbered picture every SECONDS to PATTERN, which holds one %d or %04d for the "
     "number (shot-%04d.png: shot-0001.png at SECONDS, shot-0002.png at twice that, ...).",
     nullptr},
    {Shots, "--shots", nullptr, 1, "PATTERN",
     "Where the shots of --keys go, numbered as with --screenshot-every (which sets it too).", nullptr},
    {Record, "--record", nullptr, 1, "FILE",
     "Encode the frames and the sound heard (the default sound output's monitor) into a movie, "
     "FILE.mp4 (H.264 and AAC) or FILE.mkv, at 60 frames a second.",
     nullptr},

    {Size, "--size", nullptr, 1, "WxH", "Window or pbuffer size in pixels (default 800x600).", "Window"},
    {Window, "--window", nullptr, 4, "X Y W H", "Window at X,Y, W by H pixels.", nullptr},
    {BorderlessWindow, "--borderless-window", nullptr, 4, "X Y W H",
     "The same, without the window manager's border and title.", nullptr},
    {Screen, "--screen", nullptr, 1, "N", "Open the window (or pbuffer) on screen N of the display.",
     nullptr},
    {Fullscreen, "--fullscreen", nullptr, 0, "", "Cover the whole screen.", nullptr},
    {ClearColor, "--clear-color", nullptr, 1, "R,G,B[,A]",
     "Background colour, each from 0 to 1 (default: osgViewer's).", nullptr},
    {Samples, "--samples", nullptr, 1, "N", "Multisampling with N samples a pixel (0: none).", nullptr},
    {ThreadingOption, "--threading", nullptr, 1, "MODEL",
     "auto (default: as osgviewer chooses, draw on a machine with more than one core), single, "
     "context (cull and draw on a thread per context), draw (a draw thread per context) or "
     "cull-draw (a cull thread per camera and a draw thread per context).",
     nullptr},
    {SingleThreadedFlag, "--SingleThreaded", nullptr, 0, "", "As --threading single.", nullptr},
    {CullDrawThreadPerContextFlag, "--CullDrawThreadPerContext", nullptr, 0, "", "As --threading context.",
     nullptr},
    {DrawThreadPerContextFlag, "--DrawThreadPerContext", nullptr, 0, "", "As --threading draw.", nullptr},
    {CullThreadPerCameraDrawThreadPerContextFlag, "--CullThreadPerCameraDrawThreadPerContext", nullptr, 0, "",
     "As --threading cull-draw.", nullptr},

    {Eye, "--eye", nullptr, 1, "X,Y,Z", "Start the camera at X,Y,Z (and Space brings it back).", "Camera"},
    {Centre, "--center", nullptr, 1, "X,Y,Z",
     "With --eye: look at X,Y,Z (default: the centre of the scene's bound).", nullptr},
    {Up, "--up", nullptr, 1, "X,Y,Z", "With --eye: this way is up (default 0,0,1).", nullptr},
    {Fit, "--fit", nullptr, 1, "MARGIN",
     "Start from the front (looking along +y), with the whole scene's bound filling the view "
     "but for MARGIN of it on each side (0.1: a tenth).",
     nullptr},
    {ManipulatorOption, "--manipulator", nullptr, 1, "NAME",
     "How the mouse moves the camera: trackball (default), flight, drive, terrain or orbit.", nullptr},
    {CameraPath, "-p", "--path", 1, "FILE",
     "Play an osgGA camera animation path (lines of time, position and rotation quaternion), "
     "looping, as osgviewer does.",
     nullptr},
};

// Matches whole spellings only, with case and dashes: "--Size" and "-size" are not found here and
// go on to closestOption(). The result points into the static table and stays valid for the whole
// run.
const OptionEntry* findOption(const QString& name)
{
    for (const OptionEntry& entry : optionTable) {
        if (name == QLatin1String(entry.name) || (entry.alias && name == QLatin1String(entry.alias)))
            return &entry;
    }
    return nullptr;
}

// Counts the fewest single-character insertions, deletions and replacements that turn `a` into
// `b`, keeping just two rows of the usual table. For "siz" and "size" the first row is 0 1 2 3 4
// and the row after the third letter is 3 2 1 0 1, so the result is 1.
int editDistance(const QString& a, const QString& b)
{
    QVector<int> previous(b.size() + 1);
    QVector<int> current(b.size() + 1);
    // Reaching the first j characters of `b` from nothing takes j insertions. When `a` is empty
    // the loop below does not run and this row already holds the answer.
    for (int j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int substitution = previous[j - 1] + (a.at(i - 1) == b.at(j - 1) ? 0 : 1);
            // The three ways to arrive here: drop a character of `a`, insert one of `b`, or go on
            // from the diagonal, which costs nothing when the characters are equal.
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    // The swap at the end of each round leaves the finished row in `previous`, not in `current`.
    return previous[b.size()];
}

// The option an unknown one was probably meant to be: the same word with other
// dashes or case, or one within two edits of it.
QString closestOption(const QString& written)
{
    QString bare = written;
    while (bare.startsWith(QLatin1Char('-')))
        bare.remove(0, 1);
    // Only the option's name is compared: "--fram=3" is looked up as "fram", which is two edits
    // from "frames" and so suggests --frames.
    const int equals = bare.indexOf(QLatin1Char('='));
    if (equals >= 0)
        bare.truncate(equals);
    if (bare.isEmpty())
        return QString();
    QString best;
    // One more than the largest distance accepted, because a candidate must be strictly below it.
    // On a tie the earlier row of the table wins.
    int bestDistance = 3;
    for (const OptionEntry& entry : optionTable) {
        for (const char* spelling : {entry.name, entry.alias}) {
            if (!spelling)
                continue;
            QString candidate = QLatin1String(spelling);
            while (candidate.startsWith(QLatin1Char('-')))
                candidate.remove(0, 1);
            // Names of one or two letters, such as h, p and up, are within two edits of many short
            // words and would be suggested for nearly anything.
            if (candidate.size() < 3)
                continue;
            // A match but for case counts as 0, so "-SIZE" leads straight to --size.
            const int distance = candidate.compare(bare, Qt::CaseInsensitive) == 0
                                     ? 0
                                     : editDistance(candidate.toLower(), bare.toLower());
            if (distance < bestDistance) {
                bestDistance = distance;
                // The main spelling is suggested even when the alias was the closer one: "--pth"
                // is one edit from "path" and suggests -p.
                best = QLatin1String(entry.name);
            }
        }
    }
    return best;
}

// Reads three numbers separated by commas, with spaces allowed around each. On failure `out` may
// already hold the first ones, as with "1,2,x"; the caller then gives up the whole command line.
bool readTriple(const QString& text, double out[3])
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3)
        return false;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        out[i] = parts.at(i).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(out[i]))
            return false;
    }
    return true;
}

bool readColour(const QString& text, double out[4])
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3 && parts.size() != 4)
        return false;
    // Alpha is opaque unless a fourth number replaces it: "0,0,0.5" gives 0, 0, 0.5, 1.
    out[3] = 1.0;
    for (int i = 0; i < parts.size(); ++i) {
        bool ok = false;
        out[i] = parts.at(i).trimmed().toDouble(&ok);
        // Written as a negated range so that NaN, for which every comparison is false, is refused
        // as well.
        if (!ok || !(out[i] >= 0.0 && out[i] <= 1.0))
            return false;
    }
    return true;
}

// Accepts low and high themselves. toInt() reports failure when a number does not fit an int, so a
// huge value is refused rather than wrapped. `out` is written only on success, which leaves an
// option's earlier value alone.
bool readWhole(const QString& text, int low, int high, int* out)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return false;
    *out = value;
    return true;
}

bool readSize(const QString& text, int* width, int* height)
{
    // Five digits are enough to write maxExtent and cannot overflow an int; readWhole() then
    // applies the real limits. "800x600" passes, "99999x10" matches but is out of range, and
    // "800X600" or "-5x10" does not match.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() && readWhole(match.captured(1), 1, maxExtent, width) &&
           readWhole(match.captured(2), 1, maxExtent, height);
}

// One printf-style number field, %d or %0Nd, and no other % in the pattern.
const QRegularExpression& numberField()
{
    static const QRegularExpression field(QStringLiteral("%(0[1-9])?d"));
    return field;
}

// Both counts are needed. "100%-%d.png" has one field but two percent signs and is refused,
// "shot.png" has no field, and "%12d" is no field because a width must be written as 0 and one
// digit.
bool isPattern(const QString& pattern)
{
    const int fields = pattern.count(numberField());
    return fields == 1 && pattern.count(QLatin1Char('%')) == 1;
}

// Why a file cannot be written at `path`, or an empty string: its folder must
// exist and take new files.
QString folderProblem(const QString& path)
{
    // absolutePath() resolves a relative path against the current folder, so a bare "shot.png"
    // tests the current folder.
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    if (!folder.exists())
        return QStringLiteral("the folder %1 does not exist").arg(folder.filePath());
    if (!folder.isDir())
        return QStringLiteral("%1 is not a folder").arg(folder.filePath());
    if (!folder.isWritable())
        return QStringLiteral("the folder %1 is not writable").arg(folder.filePath());
    // The path itself may exist as a file, but a folder of that name cannot become the output.
    if (file.isDir())
        return QStringLiteral("%1 is a folder").arg(path);
    return QString();
}

// Adds to folderProblem() the question whether OpenSceneGraph can write the format. The extension
// alone decides, in any letter case, and the folder's problem is told first when there are both.
QString imageProblem(const QString& path)
{
    const QString folder = folderProblem(path);
    if (!folder.isEmpty())
        return folder;
    const std::string extension = QFileInfo(path).suffix().toLower().toStdString();
    // Asking the registry for an extension may load the plugin for it, so this also finds out
    // whether the plugin is installed.
    osgDB::ReaderWriter* writer =
        extension.empty() ? nullptr
                          : osgDB::Registry::instance()->getReaderWriterForExtension(extension);
    // A plugin may exist that only reads images, so its features are tested for writing too.
    if (!writer || !(writer->supportedFeatures() & osgDB::ReaderWriter::FEATURE_WRITE_IMAGE))
        return QStringLiteral("no image writer for \"%1\" files (try .png)")
            .arg(QString::fromStdString(extension));
    return QString();
}

}  // namespace

// Gives null when the file cannot be opened, when a line that is not blank is anything but eight
// finite numbers, or when no line holds a point. One bad line rejects the whole file instead of
// being skipped, so a damaged path is not played in part.
osg::ref_ptr<osg::AnimationPath> ViewOptions::readCameraPath(const QString& file)
{
    // osg::AnimationPath::read() never ends on a line that is not numbers
    // (its stream fails before the end of the file), so the lines are read
    // here: time, position, rotation quaternion.
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return nullptr;
    osg::ref_ptr<osg::AnimationPath> path = new osg::AnimationPath;
    while (!in.atEnd()) {
        const QString line = QString::fromLatin1(in.readLine()).trimmed();
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")));
        double v[8];
        // The count guards the loop: with fewer fields at(i) would run past the end, and the loop
        // stops at the first field that is no number.
        bool ok = fields.size() == 8;
        for (int i = 0; ok && i < 8; ++i) {
            v[i] = fields.at(i).toDouble(&ok);
            ok = ok && std::isfinite(v[i]);
        }
        if (!ok)
            return nullptr;
        // The path keeps its points by time, so the lines need not be in order, and a later line
        // with the same time replaces the earlier one.
        path->insert(v[0], osg::AnimationPath::ControlPoint(osg::Vec3d(v[1], v[2], v[3]),
                                                            osg::Quat(v[4], v[5], v[6], v[7])));
    }
    if (path->empty())
        return nullptr;
    path->setLoopMode(osg::AnimationPath::LOOP);
    return path;
}

QString ViewOptions::usageLine()
{
    return QStringLiteral("Usage: veltrane-view [options] SCENE.xml (veltrane-view --help lists the options)");
}

// Builds the text from optionTable, with each option and its values on one line and its help
// wrapped below, and ends with the keys from ViewerKeys.
QString ViewOptions::helpText()
{
    QString text;
    QTextStream out(&text);
    out << "Usage: veltrane-view [options] SCENE.xml\n\n"
           "Loads a Veltrane scene description and shows it in an OpenSceneGraph viewer.\n";
    for (const OptionEntry& entry : optionTable) {
        if (entry.group)
            out << '\n' << entry.group << ":\n";
        QString left = QLatin1String(entry.name);
        if (entry.alias)
            left += QLatin1String(", ") + QLatin1String(entry.alias);
        if (entry.values > 0)
            left += QLatin1Char(' ') + QLatin1String(entry.valueNames);
        out << "  " << left << '\n';
        // The help wrapped to 72 columns below the option.
        QString line;
        for (const QString& word : QString::fromUtf8(entry.help).split(QLatin1Char(' '))) {
            // The 1 is the space before the word: 60 characters and a word of 11 make 72 and still
            // fit, a word of 12 starts a new line. A word longer than 72 gets a line of its own
            // and is not cut.
            if (!line.isEmpty() && line.size() + 1 + word.size() > 72) {
                out << "      " << line << '\n';
                line.clear();
            }
            line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        }
        if (!line.isEmpty())
            out << "      " << line << '\n';
    }
    out << '\n' << keysText();
    out.flush();
    return text;
}

QString ViewOptions::keysText()
{
    return ViewerKeys::helpText();
}

// Fills the number into the pattern. For "shot-%04d.png" the captured "04" loses its leading 0 and
// gives a width of 4, so 7 becomes shot-0007.png. With %d the width is 0 and nothing is padded. A
// number longer than the width is written in full: 12345 gives shot-12345.png.
QString ViewOptions::shotFile(int number) const
{
    QString name = shotPattern;
    const QRegularExpressionMatch match = numberField().match(name);
    // Without a field, as when no pattern was given, the name comes back as it is.
    if (!match.hasMatch())
        return name;
    const int width = match.captured(1).isEmpty() ? 0 : match.captured(1).mid(1).toInt();
    name.replace(match.capturedStart(), match.capturedLength(),
                 QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0')));
    return name;
}

// Expects a freshly made object: values go straight into the members, a repeated option overwrites
// the earlier value, and nothing is reset. After BadUsage or BadOutput `error` holds the message
// and the members may be half filled. Finished means that the answer was already printed, and Run
// that scenePath and the rest passed the checks below.
ViewOptions::Outcome ViewOptions::parse(const QStringList& arguments)
{
    QStringList positional;
    QVector<Id> seen;
    bool onlyPositional = false;
    // Lets each check leave with a single return. It stands for BadUsage only; the checks of the
    // output files set `error` themselves because they return BadOutput.
    auto fail = [this](const QString& text) {
        error = text;
        return BadUsage;
    };

    // The first argument is the program's own name.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString argument = arguments.at(i);
        // A lone "-" counts as a document name, not as an option, and after "--" everything does,
        // which allows a scene whose name begins with a dash.
        if (onlyPositional || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            positional.append(argument);
            continue;
        }
        if (argument == QLatin1String("--")) {
            onlyPositional = true;
            continue;
        }
        QString name = argument;
        QStringList values;
        const int equals = argument.indexOf(QLatin1Char('='));
        // The whole argument is tried first and split at "=" only when that finds nothing.
        const OptionEntry* entry = findOption(argument);
        if (!entry && equals > 0) {
            name = argument.left(equals);
            entry = findOption(name);
            // The "=" form can carry exactly one value. "--watch=1" is told that it takes no
            // value, and "--window=10" that it takes 4 values after it.
            if (entry && entry->values != 1)
                return fail(QStringLiteral("%1 takes %2, not \"=\"")
                                .arg(name, entry->values == 0 ? QStringLiteral("no value")
                                                             : QStringLiteral("%1 values after it")
                                                                   .arg(entry->values)));
            // Only the first "=" separates: "--screenshot=a=b.png" gives the file name a=b.png.
            if (entry)
                values.append(argument.mid(equals + 1));
        }
        if (!entry) {
            const QString suggestion = closestOption(argument);
            return fail(suggestion.isEmpty()
                            ? QStringLiteral("unknown option %1").arg(argument)
                            : QStringLiteral("unknown option %1; did you mean %2?").arg(argument, suggestion));
        }
        // Advances the outer loop's index, so that values are not read as options afterwards. They
        // are taken whatever they begin with, which is what lets "--window -20 10 640 480" place a
        // window partly off the screen. A value from the "=" form is already in the list, and
        // nothing more is taken.
        while (values.size() < entry->values) {
            if (++i >= arguments.size())
                return fail(QStringLiteral("%1 needs %2").arg(name, QLatin1String(entry->valueNames)));
            values.append(arguments.at(i));
        }
        seen.append(entry->id);

        // value() gives an empty string when the option takes no values, where at(0) would be out
        // of range.
        const QString value = values.value(0);
        switch (entry->id) {
            // The options that only print leave at once: the arguments after them are not looked
            // at and no scene is needed. A mistake before them is still reported first.
            case Help: {
                QTextStream(stdout) << helpText();
                return Finished;
            }
            case HelpKeys: {
                QTextStream(stdout) << keysText();
                return Finished;
            }
            case Version: {
                QTextStream(stdout) << "veltrane-view " << VELTRANE_VERSION << '\n';
                return Finished;
            }
            case Check: check = true; break;
            case Strict:
                strict = true;
                break;
            case Dump: dump = true; break;
            case Stats: stats = true; break;
            case Watch: watch = true; break;
            case PrintReloads: printReloads = true; break;
            case Confine: confine = true; break;
            case Verbose: verbose = true; break;
            case Offscreen: offscreen = true; break;
            case Fullscreen: fullscreen = true; break;
            case Frames:
                if (!readWhole(value, 1, 1 << 30, &frames))
                    return fail(QStringLiteral("--frames needs a whole number of at least 1, not \"%1\"").arg(value));
                break;
            case Duration: {
                bool ok = false;
                duration = value.toDouble(&ok);
                // Zero is refused because the checks further down read a duration above 0 as "a
                // limit was given".
                if (!ok || !std::isfinite(duration) || duration <= 0.0)
                    return fail(QStringLiteral("--duration needs a number of seconds above 0, not \"%1\"").arg(value));
                break;
            }
            case Screenshot:
                screenshotPath = value;
                if (screenshotPath.isEmpty())
                    return fail(QStringLiteral("--screenshot needs a file name"));
                break;
            case ScreenshotEvery: {
                bool ok = false;
                shotInterval = value.toDouble(&ok);
                if (!ok || !std::isfinite(shotInterval) || shotInterval <= 0.0)
                    return fail(QStringLiteral("--screenshot-every needs a number of seconds above 0, not \"%1\"").arg(value));
                // Shares the pattern with --shots. When both are given, the later one on the
                // command line names the pictures of both kinds.
                shotPattern = values.at(1);
                if (!isPattern(shotPattern))
                    return fail(QStringLiteral("--screenshot-every needs a file pattern with one %d or %04d for the number, not \"%1\"").arg(shotPattern));
                break;
            }
            case Shots:
                shotPattern = value;
                if (!isPattern(shotPattern))
                    return fail(QStringLiteral("--shots needs a file pattern with one %d or %04d for the number, not \"%1\"").arg(shotPattern));
                break;
            case Record:
                recordPath = value;
                if (recordPath.isEmpty())
                    return fail(QStringLiteral("--record needs a file name"));
                break;
            case Keys: {
                // parse() answers with the problem in words, or with an empty string when the
                // schedule was understood.
                const QString problem = keys.parse(value);
                if (!problem.isEmpty())
                    return fail(QStringLiteral("--keys: %1").arg(problem));
                break;
            }
            case Size:
                if (!readSize(value, &width, &height))
                    return fail(QStringLiteral("--size needs WIDTHxHEIGHT in pixels (1 to %1 each), not \"%2\"")
                                    .arg(maxExtent)
                                    .arg(value));
                break;
            case Window:
            case BorderlessWindow: {
                int place[4];
                // The position may be negative but the extent may not. All four are read into a
                // local array first, so that x, y, width and height change together or not at all.
                const bool ok = readWhole(values.at(0), -maxExtent, maxExtent, &place[0]) &&
                                readWhole(values.at(1), -maxExtent, maxExtent, &place[1]) &&
                                readWhole(values.at(2), 1, maxExtent, &place[2]) &&
                                readWhole(values.at(3), 1, maxExtent, &place[3]);
                if (!ok)
                    return fail(QStringLiteral("%1 needs X Y WIDTH HEIGHT in pixels, not \"%2\"")
                                    .arg(name, values.join(QLatin1Char(' '))));
                x = place[0];
                y = place[1];
                width = place[2];
                height = place[3];
                // Assigned either way, so that a later --window also undoes an earlier
                // --borderless-window.
                borderless = entry->id == BorderlessWindow;
                break;
            }
            case Screen:
                if (!readWhole(value, 0, 255, &screen))
                    return fail(QStringLiteral("--screen needs a screen number, not \"%1\"").arg(value));
                break;
            case ClearColor:
                // The colour is flagged as set only after it was read, since the numbers alone
                // cannot tell a chosen colour from the default.
                if (!readColour(value, clearColour))
                    return fail(QStringLiteral("--clear-color needs R,G,B or R,G,B,A, each from 0 to 1, not \"%1\"").arg(value));
                clearColourSet = true;
                break;
            case Samples:
                if (!readWhole(value, 0, maxSamples, &samples))
                    return fail(QStringLiteral("--samples needs a number of samples from 0 to %1, not \"%2\"")
                                    .arg(maxSamples)
                                    .arg(value));
                break;
            case ThreadingOption: {
                static const struct {
                    const char* word;
                    ViewOptions::Threading model;
                } words[] = {{"auto", Automatic},
                             {"single", SingleThreaded},
                             {"context", CullDrawThreadPerContext},
                             {"draw", DrawThreadPerContext},
                             {"cull-draw", CullThreadPerCameraDrawThreadPerContext}};
                // Words must match exactly, in lower case; the four flags below set the same
                // member, so the last of them all wins.
                bool known = false;
                for (const auto& word : words) {
                    if (value == QLatin1String(word.word)) {
                        threading = word.model;
                        known = true;
                    }
                }
                if (!known)
                    return fail(QStringLiteral("--threading is auto, single, context, draw or cull-draw, not \"%1\"").arg(value));
                break;
            }
            case SingleThreadedFlag: threading = SingleThreaded; break;
            case CullDrawThreadPerContextFlag: threading = CullDrawThreadPerContext; break;
            case DrawThreadPerContextFlag: threading = DrawThreadPerContext; break;
            case CullThreadPerCameraDrawThreadPerContextFlag:
                threading = CullThreadPerCameraDrawThreadPerContext;
                break;
            case Eye:
            case Centre:
            case Up: {
                // The three options share their form, so the id picks the array to fill and, after
                // a successful read, the flag that records that it was given.
                double* target = entry->id == Eye ? eye : entry->id == Centre ? centre : up;
                if (!readTriple(value, target))
                    return fail(QStringLiteral("%1 needs X,Y,Z, not \"%2\"").arg(name, value));
                (entry->id == Eye ? eyeSet : entry->id == Centre ? centreSet : upSet) = true;
                break;
            }
            case Fit: {
                bool ok = false;
                fitMargin = value.toDouble(&ok);
                // 0 is a valid margin, so "not given" has to be a negative value; the checks below
                // test fitMargin >= 0.0 for that reason. The negated range also refuses NaN.
                if (!ok || !(fitMargin >= 0.0 && fitMargin < 1.0))
                    return fail(QStringLiteral("--fit needs a margin from 0 to below 1, not \"%1\"").arg(value));
                break;
            }
            case ManipulatorOption: {
                static const struct {
                    const char* word;
                    ViewOptions::Manipulator manipulator;
                } words[] = {{"trackball", Trackball}, {"flight", Flight}, {"drive", Drive},
                             {"terrain", Terrain}, {"orbit", Orbit}};
                bool known = false;
                for (const auto& word : words) {
                    if (value == QLatin1String(word.word)) {
                        manipulator = word.manipulator;
                        known = true;
                    }
                }
                if (!known)
                    return fail(QStringLiteral("--manipulator is trackball, flight, drive, terrain or orbit, not \"%1\"").arg(value));
                break;
            }
            case CameraPath: {
                cameraPath = value;
                // Tested apart from the contents so that a mistyped name and a file of the wrong
                // kind get different messages.
                if (!QFileInfo(cameraPath).isFile())
                    return fail(QStringLiteral("-p: the camera path %1 is not a file").arg(cameraPath));
                // The path is read here only to learn whether it is usable; the result is dropped,
                // and only the file name stays in cameraPath.
                if (!readCameraPath(cameraPath))
                    return fail(QStringLiteral("-p: %1 holds no camera path (lines of time, x y z, "
                                               "and a rotation quaternion qx qy qz qw)")
                                    .arg(cameraPath));
                break;
            }
        }
    }

    // From here on the options are checked against one another, after the loop, so that their
    // order on the command line does not matter.
    if (positional.size() != 1)
        return fail(positional.isEmpty() ? QStringLiteral("no scene document given")
                                         : QStringLiteral("only one scene document can be given, not %1")
                                               .arg(positional.size()));
    scenePath = positional.first();

    // Tells an option that was written from a member that merely has its default: "--manipulator
    // trackball" cannot be recognised by its value.
    auto given = [&seen](Id id) { return seen.contains(id); };
    if (printReloads && !watch)
        return fail(QStringLiteral("--print-reloads needs --watch"));
    // Both only refine the view that --eye starts, so alone they would have no effect.
    if ((centreSet || upSet) && !eyeSet)
        return fail(QStringLiteral("%1 goes with --eye").arg(centreSet ? QStringLiteral("--center")
                                                                       : QStringLiteral("--up")));
    if (eyeSet && fitMargin >= 0.0)
        return fail(QStringLiteral("--eye and --fit each choose the start view; give one"));
    // A camera path moves the camera by itself, so any other choice of view or manipulator
    // contradicts it, even a --manipulator that names the default.
    if (!cameraPath.isEmpty() && (eyeSet || fitMargin >= 0.0 || given(ManipulatorOption)))
        return fail(QStringLiteral("-p plays a camera path; it does not go with --eye, --fit or --manipulator"));
    if (fullscreen && offscreen)
        return fail(QStringLiteral("--fullscreen covers a screen with a window; it does not go with --offscreen"));
    // A shot in the schedule has no file name of its own. Either option may supply the pattern,
    // before or after --keys.
    if (keys.hasShots() && shotPattern.isEmpty())
        return fail(QStringLiteral("--keys: a shot needs a file pattern, from --shots or --screenshot-every"));
    if (duration > 0.0) {
        for (const KeyScript::Event& event : keys.events()) {
            // Input at exactly the end is allowed: with --duration 2 an entry at 2 passes and one
            // at 2.5 is refused, since the run would be over before it came.
            if (event.seconds > duration)
                return fail(QStringLiteral("--keys: \"%1\" comes after the end of the run at %2 s (--duration)")
                                .arg(event.text)
                                .arg(duration));
        }
    }
    // Only a note, as the schedule is valid and the viewer itself has a key on a capital, S. The
    // scene's triggers know letters by their lower-case symbol alone, so a capital would not fire
    // them. The last character of the entry is the letter that completes the KEY_ name.
    for (const QString& entry : keys.shiftedLetters())
        notes.append(QStringLiteral("--keys: \"%1\" presses Shift with the letter; a trigger on KEY_%2 "
                                    "fires for the lower-case letter only")
                         .arg(entry, entry.right(1)));

    // The options that make sense only when frames are drawn. A new option of that kind belongs in
    // this list; otherwise --dump with it would print and exit without rendering, and --check
    // would accept it silently.
    static const Id renderingOptions[] = {
        Stats, Offscreen, Frames, Duration, Screenshot, ScreenshotEvery, Shots, Record, Keys, Size,
        Window, BorderlessWindow, Screen, Fullscreen, ClearColor, Samples, ThreadingOption,
        SingleThreadedFlag, CullDrawThreadPerContextFlag, DrawThreadPerContextFlag,
        CullThreadPerCameraDrawThreadPerContextFlag, Eye, Centre, Up, Fit, ManipulatorOption, CameraPath,
        Watch};
    for (Id id : renderingOptions) {
        // Goes by what was written, not by values, so "--samples 0" asks for rendering too.
        if (given(id))
            renders = true;
    }
    if (strict && !check)
        return fail(QStringLiteral("--strict goes with --check"));
    // Must come after the loop above, which sets `renders` from the options, and before the
    // default below.
    if (check && renders)
        return fail(QStringLiteral("--check reports and exits; it does not go with rendering options"));
    // A plain "veltrane-view SCENE.xml" renders. --dump alone, --check alone or the two together
    // do not, while --dump with --stats does, through the loop above.
    if (!dump && !check)
        renders = true;

    // The files the run will write, checked now rather than after a long run.
    if (!screenshotPath.isEmpty()) {
        // The checks of outputs come last, so mistakes of usage are told first and no image plugin
        // is looked up for a command line that is refused anyway.
        const QString problem = imageProblem(screenshotPath);
        if (!problem.isEmpty()) {
            error = QStringLiteral("could not write the screenshot %1: %2").arg(screenshotPath, problem);
            return BadOutput;
        }
    }
    if (!shotPattern.isEmpty()) {
        // The first picture's name stands for the others, so the folder and extension are tested
        // on a real name such as shot-0001.png, not on the pattern.
        const QString problem = imageProblem(shotFile(1));
        if (!problem.isEmpty()) {
            error = QStringLiteral("could not write the pictures %1: %2").arg(shotPattern, problem);
            return BadOutput;
        }
    }
    if (!recordPath.isEmpty()) {
        QString problem = folderProblem(recordPath);
        // The format is asked about only when the folder is usable, so one problem is reported at
        // a time. It has its own test because movies are not written by osgDB's image writers.
        if (problem.isEmpty())
            problem = MovieRecorder::formatProblem(recordPath);
        if (!problem.isEmpty()) {
            error = QStringLiteral("could not write the movie %1: %2").arg(recordPath, problem);
            return BadOutput;
        }
    }
    return Run;
}
