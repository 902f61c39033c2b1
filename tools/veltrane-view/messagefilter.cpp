#include "messagefilter.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>

namespace {

QtMessageHandler previous = nullptr;
FindingsCollector* collector = nullptr;  // not owned; the one alive, if any
bool noSoundServer = false;
// The viewer's own filter rules, under those of a collector while one lives.
QString baseRules;

// The audio backends' words for a missing sound server: Qt's PulseAudio
// plug-in when it cannot connect, Qt's audio output when it falls back to its
// null device, and the library's audio output when the null device has no
// format it asked for, or does not start a movie's sound.
const char* const soundServerMissing = "PulseAudioService: pa_context_connect() failed";
const char* const afterMissingServer[] = {
    "using null output device, none available",
    "Default format not supported - trying to use nearest",
};
const char* const afterMissingServerStarts[] = {
    "Movie sound: the audio output did not start",
    "Movie sound: there is no sound output",
};
// Lines of the libraries below that say nothing to the viewer's user.
const char* const noise[] = {
    "Aborting aboutToFinish handling.",
};
// And their beginnings: QJSEngine's own note of an argument it could not
// convert for a slot, followed by the script's frames, before the TypeError
// that the script's finding tells.
const char* const noiseStarts[] = {
    "\"Could not convert argument ",
};

}  // namespace

void MessageFilter::handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (collector && context.category && qstrcmp(context.category, "veltrane.scene") == 0) {
        collector->list.append(text);
        return;
    }
    if (collector && collector->alone) {
        // Every script error and call not taken of the load is a finding too.
        if (context.category && qstrcmp(context.category, "veltrane.script") == 0 && type == QtWarningMsg) {
            collector->held.append({type, context.category, text});
            return;
        }
        if (type == QtDebugMsg && text == QLatin1String("Error") &&
            (!context.category || qstrcmp(context.category, "default") == 0))
            return;
    }
    for (const char* line : noise) {
        if (text == QLatin1String(line))
            return;
    }
    // The frames of such a note follow it, one message each.
    static bool inNote = false;
    if (inNote && text.startsWith(QLatin1Char('\t')))
        return;
    inNote = false;
    for (const char* start : noiseStarts) {
        if (text.startsWith(QLatin1String(start))) {
            inNote = true;
            return;
        }
    }
    if (text == QLatin1String(soundServerMissing)) {
        if (!noSoundServer) {
            noSoundServer = true;
            QTextStream(stderr) << "veltrane-view: no sound output: sounds are silent\n";
        }
        return;
    }
    if (noSoundServer) {
        for (const char* line : afterMissingServer) {
            if (text == QLatin1String(line))
                return;
        }
        for (const char* start : afterMissingServerStarts) {
            if (text.startsWith(QLatin1String(start)))
                return;
        }
    }
    if (previous)
        previous(type, context, text);
}

void MessageFilter::install()
{
    previous = qInstallMessageHandler(handle);
}

void MessageFilter::setVerbose(bool verbose)
{
    baseRules = verbose ? QStringLiteral("veltrane.osg*=true") : QString();
    if (collector)
        QLoggingCategory::setFilterRules(QStringLiteral("veltrane.scene.warning=true\n") + baseRules);
    else
        QLoggingCategory::setFilterRules(baseRules);
}

bool MessageFilter::soundless()
{
    return noSoundServer;
}

FindingsCollector::FindingsCollector(bool alone) : alone(alone)
{
    collector = this;
    QLoggingCategory::setFilterRules(QStringLiteral("veltrane.scene.warning=true\n") + baseRules);
}

FindingsCollector::~FindingsCollector()
{
    collector = nullptr;
    QLoggingCategory::setFilterRules(baseRules);
    // A held message that no finding tells (what a script warns of itself)
    // is printed after all; one that a finding tells is, up to its
    // backtrace, that finding's text.
    for (const Held& message : qAsConst(held)) {
        if (list.contains(message.text.section(QLatin1Char('\n'), 0, 0)))
            continue;
        const QMessageLogContext context(nullptr, 0, nullptr, message.category);
        MessageFilter::handle(message.type, context, message.text);
    }
}

QStringList sortFindings(const QStringList& findings)
{
    struct Keyed {
        QString file;
        int line;
        QString text;
    };
    static const QRegularExpression place(QStringLiteral("^(.*?):(\\d+):"));
    QVector<Keyed> keyed;
    for (const QString& finding : findings) {
        const QRegularExpressionMatch match = place.match(finding);
        if (match.hasMatch()) {
            keyed.append({match.captured(1), match.captured(2).toInt(), finding});
        } else {
            const int colon = finding.indexOf(QLatin1Char(':'));
            keyed.append({colon > 0 ? finding.left(colon) : QString(), 0, finding});
        }
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.file != b.file)
            return a.file < b.file;
        return a.line < b.line;
    });
    QStringList sorted;
    for (const Keyed& k : keyed)
        sorted.append(k.text);
    return sorted;
}
