// The examples of docs/scene-format.md are loaded here, so that the reference
// cannot drift from what the library does.

#include "messagecapture.h"
#include "osgscene.h"
#include "scenesamples.h"
#include "testsupport.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

TEST(DocsExamples, EveryExampleLoadsWithoutFindings)
{
    const QList<DocExample> examples =
        docExamples(QStringLiteral(VELTRANE_TEST_SOURCE_DIR "/docs/scene-format.md"));
    ASSERT_GE(examples.size(), 8);

    MessageCapture messages(QStringLiteral("veltrane.scene.warning=true"));
    for (const DocExample& example : examples) {
        SCOPED_TRACE("docs/scene-format.md:" + std::to_string(example.line));
        messages.clear();
        QTemporaryDir dir;
        for (const auto& file : example.files)
            writeFile(dir, file.first, file.second);
        ScenePtr scene = load(dir.filePath(QStringLiteral("scene.xml")));
        EXPECT_EQ(impl(scene.get())->objectName(), QStringLiteral("OSGStructure"));
        // The examples may name media that the page cannot carry (and a copy
        // of a model whose file is missing has nothing to copy); nothing else
        // may be reported.
        for (const QString& f : messages.texts("veltrane.scene"))
            EXPECT_TRUE(f.contains(QLatin1String("does not exist")) || f.contains(QLatin1String("does not load")) ||
                        f.contains(QLatin1String("which has no node to copy")))
                << f.toStdString();
    }
}

}  // namespace
