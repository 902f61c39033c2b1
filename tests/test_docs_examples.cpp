// The examples of docs/scene-format.md are loaded here, so that the reference
// cannot drift from what the library does.

#include "osgscene.h"
#include "testsupport.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

QStringList findings;

void record(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    if (context.category && QByteArray(context.category) == "veltrane.scene")
        findings << text;
}

struct Example {
    int line = 0;  // of its scene block in the page
    QList<QPair<QString, QByteArray>> files;
};

QList<Example> examplesOf(const QString& page)
{
    QList<Example> examples;
    Example current;
    const QStringList lines = page.split(QLatin1Char('\n'));
    const QRegularExpression marker(QStringLiteral("^<!-- file: (\\S+) -->$"));
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = marker.match(lines.at(i));
        if (!m.hasMatch())
            continue;
        const QString name = m.captured(1);
        int j = i + 1;
        if (j >= lines.size() || !lines.at(j).startsWith(QLatin1String("```")))
            continue;
        QStringList body;
        for (++j; j < lines.size() && !lines.at(j).startsWith(QLatin1String("```")); ++j)
            body << lines.at(j);
        current.files.append({name, body.join(QLatin1Char('\n')).toUtf8()});
        if (name == QLatin1String("scene.xml")) {
            current.line = i + 1;
            examples.append(current);
            current = Example();
        }
        i = j;
    }
    return examples;
}

TEST(DocsExamples, EveryExampleLoadsWithoutFindings)
{
    QFile page(QStringLiteral(VELTRANE_TEST_SOURCE_DIR "/docs/scene-format.md"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QList<Example> examples = examplesOf(QString::fromUtf8(page.readAll()));
    ASSERT_GE(examples.size(), 8);

    const QtMessageHandler previous = qInstallMessageHandler(record);
    QLoggingCategory::setFilterRules(QStringLiteral("veltrane.scene.warning=true"));
    for (const Example& example : examples) {
        SCOPED_TRACE("docs/scene-format.md:" + std::to_string(example.line));
        findings.clear();
        QTemporaryDir dir;
        for (const auto& file : example.files)
            writeFile(dir, file.first, file.second);
        ScenePtr scene = load(dir.filePath(QStringLiteral("scene.xml")));
        EXPECT_EQ(impl(scene.get())->objectName(), QStringLiteral("OSGStructure"));
        // The examples may name media that the page cannot carry (and a copy
        // of a model whose file is missing has nothing to copy); nothing else
        // may be reported.
        for (const QString& f : findings)
            EXPECT_TRUE(f.contains(QLatin1String("does not exist")) || f.contains(QLatin1String("does not load")) ||
                        f.contains(QLatin1String("which has no node to copy")))
                << f.toStdString();
    }
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
}

}  // namespace
