#include "scenecheck.h"

#include "veltrane.h"

#include <QLoggingCategory>
#include <QStringList>

#include <memory>

namespace {

QStringList* collected = nullptr;
QtMessageHandler previousHandler = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (collected && context.category && qstrcmp(context.category, "veltrane.scene") == 0) {
        collected->append(text);
        return;
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

}  // namespace

int checkScene(const QString& path, QTextStream& out)
{
    QStringList findings;
    collected = &findings;
    previousHandler = qInstallMessageHandler(collect);
    QLoggingCategory::setFilterRules(QStringLiteral("veltrane.scene.warning=true"));
    {
        // Deleting the scene is part of the check: nothing may be said then
        // either, but what is said counts.
        std::unique_ptr<IOSGScene> scene(Veltrane::Create(path));
    }
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previousHandler);
    collected = nullptr;

    for (const QString& finding : findings)
        out << finding << '\n';
    out.flush();
    return findings.size();
}
