#pragma once

// Running the veltrane-view program as a process, and looking at the pictures
// it writes. Header-only; for the tests of the viewer's options.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
#include <osgViewer/View>

#include <algorithm>
#include <cmath>
#include <string>

namespace viewerrun {

inline QString program()
{
    return QStringLiteral(VELTRANE_TEST_VIEWER);
}

struct Outcome {
    bool exited = false;    // false: still running at the deadline, or crashed
    bool timedOut = false;  // still running at the deadline, and killed then
    int status = -1;
    QString out;
    QString err;
};

/// What each thread of process `pid` waits in: its name and the kernel's
/// wait channel, one line each, and the threads' stacks as gdb sees them
/// where gdb is installed. For the message of a test whose viewer is stuck.
inline QString threadWaits(qint64 pid)
{
    QString text;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QString line;
        for (const char* entry : {"comm", "wchan"}) {
            QFile file(tasks + QLatin1Char('/') + task + QLatin1Char('/') + QLatin1String(entry));
            if (file.open(QIODevice::ReadOnly))
                line += QString::fromLocal8Bit(file.readAll()).trimmed() + QLatin1Char(' ');
        }
        text += QStringLiteral("  thread %1: %2\n").arg(task, line.trimmed());
    }
    QProcess gdb;
    gdb.start(QStringLiteral("gdb"), {QStringLiteral("-batch"), QStringLiteral("-p"), QString::number(pid),
                                      QStringLiteral("-ex"), QStringLiteral("thread apply all bt 16")});
    if (gdb.waitForStarted(5000) && gdb.waitForFinished(60000))
        text += QString::fromLocal8Bit(gdb.readAllStandardOutput());
    return text;
}

/// Waits for `process` to end (killing it at the deadline) and collects what
/// it printed; a process killed at the deadline adds what its threads waited in
/// to what it wrote to the standard error.
inline Outcome finish(QProcess& process, int timeoutMs)
{
    Outcome outcome;
    if (!process.waitForFinished(timeoutMs)) {
        outcome.timedOut = process.state() != QProcess::NotRunning;
        if (outcome.timedOut)
            outcome.err = QStringLiteral("[at the deadline]\n") + threadWaits(process.processId());
        process.kill();
        process.waitForFinished(2000);
    }
    outcome.exited = process.exitStatus() == QProcess::NormalExit;
    outcome.status = process.exitCode();
    outcome.out += QString::fromLocal8Bit(process.readAllStandardOutput());
    outcome.err += QString::fromLocal8Bit(process.readAllStandardError());
    return outcome;
}

inline Outcome run(const QStringList& arguments,
                   const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                   int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program(), arguments);
    if (!process.waitForStarted(10000))
        return {};
    return finish(process, timeoutMs);
}

/// Reads the standard output (or error) of `process` until `marker` appears;
/// what was read is appended to `text`. False at the deadline or when the
/// process ends first.
inline bool waitFor(QProcess& process, const QString& marker, QString* text,
                    QProcess::ProcessChannel channel = QProcess::StandardOutput, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!text->contains(marker)) {
        if (clock.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(100);
        *text += QString::fromLocal8Bit(channel == QProcess::StandardOutput
                                            ? process.readAllStandardOutput()
                                            : process.readAllStandardError());
    }
    return true;
}

/// Waits until `path` exists and is not empty, while `process` runs: a picture
/// the viewer wrote once it had drawn. False at the deadline or when the
/// process ends first.
inline bool waitForFile(QProcess& process, const QString& path, int timeoutMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (QFileInfo(path).size() <= 0) {
        if (clock.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
            return false;
        process.waitForFinished(20);
    }
    return true;
}

/// The width of the X server's screen, as xwininfo reports its root window;
/// 0 when it cannot tell.
inline int screenWidth()
{
    QProcess x;
    x.start(QStringLiteral("xwininfo"), {QStringLiteral("-root")});
    x.waitForFinished(10000);
    static const QRegularExpression width(QStringLiteral("\\n\\s*Width: (\\d+)"));
    const QRegularExpressionMatch match = width.match(QString::fromLocal8Bit(x.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

/// The lines of `text` that start with `prefix`.
inline int countLines(const QString& text, const QString& prefix)
{
    int count = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}

/// Writes an unlit square of two by two units in the x-z plane around the
/// origin, facing the default camera of a trackball manipulator, its upper
/// half in `top` and its lower half in `bottom`. Its geometry is named "quad".
inline bool writeQuadModel(const QString& path, const osg::Vec4& top, const osg::Vec4& bottom)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    const struct {
        float z;
        osg::Vec4 colour;
        const char* name;
    } halves[] = {{0.0f, top, "quad"}, {-1.0f, bottom, "quadBottom"}};
    for (const auto& half : halves) {
        osg::ref_ptr<osg::Geometry> quad = osg::createTexturedQuadGeometry(
            osg::Vec3(-1.0f, 0.0f, half.z), osg::Vec3(2.0f, 0.0f, 0.0f), osg::Vec3(0.0f, 0.0f, 1.0f));
        osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
        colours->push_back(half.colour);
        quad->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
        quad->setName(half.name);
        geode->addDrawable(quad.get());
    }
    geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    return osgDB::writeNodeFile(*geode, path.toStdString());
}

inline bool writeQuadModel(const QString& path, const osg::Vec4& colour)
{
    return writeQuadModel(path, colour, colour);
}

/// The colour osgViewer clears to when the host sets none.
inline osg::Vec4 defaultClearColour()
{
    osg::ref_ptr<osgViewer::View> view = new osgViewer::View;
    return view->getCamera()->getClearColor();
}

/// Equal colours within one 8-bit step either way: the read-back is exact, the
/// PNG round trip too, but a driver may dither.
inline bool sameColour(const osg::Vec4& a, const osg::Vec4& b)
{
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(a[i] - b[i]) > 1.5f / 255.0f)
            return false;
    }
    return true;
}

inline std::string describe(const osg::Vec4& c)
{
    return "(" + std::to_string(c.r()) + ", " + std::to_string(c.g()) + ", " + std::to_string(c.b()) +
           ")";
}

inline osg::ref_ptr<osg::Image> readPicture(const QString& path)
{
    return osgDB::readImageFile(path.toStdString());
}

/// The colour at a place given as fractions of the picture's width and height
/// from its lower left corner (0.5, 0.5 is the centre).
inline osg::Vec4 colourAt(const osg::Image& image, double x, double y)
{
    const int s = std::min(image.s() - 1, std::max(0, int(x * image.s())));
    const int t = std::min(image.t() - 1, std::max(0, int(y * image.t())));
    return image.getColor(s, t);
}

/// The share of the picture's pixels that have `colour`.
inline double shareOf(const osg::Image& image, const osg::Vec4& colour)
{
    int matching = 0;
    for (int t = 0; t < image.t(); ++t) {
        for (int s = 0; s < image.s(); ++s)
            matching += sameColour(image.getColor(s, t), colour) ? 1 : 0;
    }
    return double(matching) / (image.s() * image.t());
}

}  // namespace viewerrun
