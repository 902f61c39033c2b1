/*
 * Builds throwaway scene documents on disk, loads them through the library's public entry point
 * and runs script programs in the loaded scene. loadBody chains the helpers: writeFile puts each
 * file in the scene's own folder, sceneDocument wraps the body, load parses the result. The
 * wording helpers at the end ask the script engine's kind at run time.
 */
#include "testsupport.h"

#include "osgscene.h"
#include "scripting/engine/scriptengine.h"
#include "veltrane.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRANE_HAS_ASAN 1
#endif
#endif
#ifndef VELTRANE_HAS_ASAN
// GCC ends up here with 0, so the next test also asks for its own macro, __SANITIZE_ADDRESS__.
#define VELTRANE_HAS_ASAN 0
#endif
#if defined(__SANITIZE_ADDRESS__) || VELTRANE_HAS_ASAN
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdio>
#include <cstdlib>


namespace testsupport {

QString writeFile(const QTemporaryDir& dir, const QString& relative, const QByteArray& contents)
{
    const QString path = dir.filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(contents);
    return path;
}

QByteArray sceneDocument(const QByteArray& body)
{
    return "<?xml version=\"1.0\"?>\n<OSGStructure>\n" + body + "\n</OSGStructure>\n";
}

void leaveWithoutTeardown(int result)
{
#if defined(__SANITIZE_ADDRESS__) || VELTRANE_HAS_ASAN
    // _Exit skips the exit handlers from which this check normally runs.
    __lsan_do_leak_check();
#endif
    // _Exit need not flush stdio, so buffered test output could be lost without this.
    std::fflush(nullptr);
    std::_Exit(result);
}

void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    // With zero or a negative time no events are processed.
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void SceneDeleter::operator()(IOSGScene* scene) const
{
    // Defined here because the header only forward-declares IOSGScene, and delete needs the
    // complete type.
    delete scene;
}

ScenePtr load(const QString& path)
{
    return ScenePtr(Veltrane::Create(path));
}

OSGScene* impl(IOSGScene* scene)
{
    return static_cast<OSGScene*>(scene);
}

std::unique_ptr<LoadedScene> loadBody(const QByteArray& body,
                                      const QList<QPair<QString, QByteArray>>& files)
{
    auto loaded = std::make_unique<LoadedScene>();
    // These must exist before load() below reads the scene that names them.
    for (const auto& file : files)
        writeFile(loaded->dir, file.first, file.second);
    loaded->scene = load(writeFile(loaded->dir, QStringLiteral("scene.xml"), sceneDocument(body)));
    return loaded;
}

QString scriptText(OSGScene* scene, const QString& program, bool* failed)
{
    ScriptEngine::Outcome outcome;
    const QString text = ScriptEngine::of(*scene).text(program, &outcome);
    if (failed)
        *failed = outcome.failed;
    return text;
}

QVariant scriptValue(OSGScene* scene, const QString& program, bool* failed)
{
    ScriptEngine::Outcome outcome;
    const QVariant value = ScriptEngine::of(*scene).value(program, &outcome);
    if (failed)
        *failed = outcome.failed;
    return value;
}

QVariant scriptGlobal(OSGScene* scene, const QString& name)
{
    return ScriptEngine::of(*scene).global(name);
}

bool onQJSEngine()
{
    return ScriptEngine::kind() == QLatin1String("QJSEngine");
}

QString notDefined(const QString& name)
{
    return onQJSEngine() ? name + QStringLiteral(" is not defined") : QStringLiteral("Can't find variable: ") + name;
}

QString stoppedAt(const QString& file, int line)
{
    return onQJSEngine() ? file : file + QLatin1Char(':') + QString::number(line);
}

}  // namespace testsupport
