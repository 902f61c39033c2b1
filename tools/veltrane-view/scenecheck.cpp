#include "scenecheck.h"

#include "messagefilter.h"
#include "viewerkeys.h"

#include "veltrane.h"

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
        findings = collector.findings();
    }
    findings += ViewerKeys::conflicts(path);
    return sortFindings(findings);
}

int checkScene(const QString& path, QTextStream& out)
{
    const QStringList findings = findingsOf(path);
    for (const QString& finding : findings)
        out << finding << '\n';
    out.flush();
    return findings.size();
}
