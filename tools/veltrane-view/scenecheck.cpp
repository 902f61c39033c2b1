/*
 * Checks a scene by loading and deleting it under a FindingsCollector, then prints the sorted
 * findings and counts those that fail.
 */
#include "scenecheck.h"

#include "messagefilter.h"
#include "viewerkeys.h"

#include "veltrane.h"

#include <QRegularExpression>

#include <memory>

QStringList findingsOf(const QString& path)
{
    QStringList findings;
    {
        const FindingsCollector collector(true);
        {
            // Nothing may be said while the scene goes either, but what is said
            // counts.
            std::unique_ptr<IOSGScene> scene(Veltrane::Create(path));
        }
        // Taken after the scene is deleted but before the collector goes, as the list dies with
        // it.
        findings = collector.findings();
    }
    findings += ViewerKeys::conflicts(path);
    return sortFindings(findings);
}

bool isNote(const QString& finding)
{
    // The line number is required: "a.xml:12: note: x" matches, "a.xml: note: x" does not.
    static const QRegularExpression note(QStringLiteral("^.*?:\\d+: note: "));
    return note.match(finding).hasMatch();
}

int checkScene(const QString& path, QTextStream& out, bool strict)
{
    const QStringList findings = findingsOf(path);
    int failing = 0;
    for (const QString& finding : findings) {
        out << finding << '\n';
        if (strict || !isNote(finding))
            ++failing;
    }
    out.flush();
    return failing;
}
