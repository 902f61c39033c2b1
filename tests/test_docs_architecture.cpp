// docs/architecture.md is the table of contents of src/: it names every
// header/source pair where it lies, and names no file that is not there. A pair
// added, moved or removed without the page fails here.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <gtest/gtest.h>

namespace {

const QString sourceDir = QStringLiteral(VELTRANE_TEST_SOURCE_DIR);

QString page()
{
    QFile file(sourceDir + QStringLiteral("/docs/architecture.md"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Every source and header of the library, as "src/<folder>/<name>.<ext>".
QStringList libraryFiles()
{
    QStringList files;
    const QDir root(sourceDir);
    QDirIterator it(sourceDir + QStringLiteral("/src"), {QStringLiteral("*.h"), QStringLiteral("*.cpp")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << root.relativeFilePath(it.next());
    files.sort();
    return files;
}

// The paths the page names in code spans: `src/reading/readguard.cpp`.
QSet<QString> namedPaths(const QString& text)
{
    QSet<QString> named;
    const QRegularExpression path(QStringLiteral("`(src/[A-Za-z0-9_/]+\\.(?:h|cpp))`"));
    for (auto it = path.globalMatch(text); it.hasNext();)
        named.insert(it.next().captured(1));
    return named;
}

QString withoutExtension(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('.')));
}

TEST(DocsArchitecture, NamesEveryPairWhereItLies)
{
    const QString text = page();
    ASSERT_FALSE(text.isEmpty());
    const QStringList files = libraryFiles();
    ASSERT_GE(files.size(), 50);
    // A pair counts as named when the page names its header or its source.
    QSet<QString> namedPairs;
    for (const QString& named : namedPaths(text))
        namedPairs.insert(withoutExtension(named));
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_TRUE(namedPairs.contains(withoutExtension(file)));
    }
}

TEST(DocsArchitecture, NamesNoFileThatIsNotThere)
{
    const QSet<QString> named = namedPaths(page());
    ASSERT_FALSE(named.isEmpty());
    for (const QString& path : named) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(QFileInfo(sourceDir + QLatin1Char('/') + path).isFile());
    }
}

}  // namespace
