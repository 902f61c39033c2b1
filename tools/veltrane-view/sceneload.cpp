/*
 * Loads a document and gathers the library's findings and the viewer's key conflicts into one
 * result, with a one-line summary for the user.
 */
#include "sceneload.h"

#include "messagefilter.h"
#include "terminationsignals.h"
#include "viewerkeys.h"

#include <QObject>

LoadedScene loadScene(const QString& path, ViewOptions::Manipulator manipulator)
{
    LoadedScene loaded;
    {
        const TerminationSignals::Loading loading;
        const FindingsCollector collector;
        loaded.scene.reset(Veltrane::Create(path));
        // The findings are copied out while the collector still exists; the end of the block then
        // also ends the loading state for termination signals.
        loaded.findings = collector.findings();
    }
    loaded.accepted =
        loaded.scene->getSceneObject()->objectName() == QLatin1String("OSGStructure");
    loaded.findings = sortFindings(loaded.findings + ViewerKeys::conflicts(path, manipulator));
    return loaded;
}

QString findingsSummary(const QString& path, int count)
{
    if (count == 0)
        return QString();
    return QStringLiteral("%1: %2 finding%3; run with --check to list them")
        .arg(path)
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"));
}
