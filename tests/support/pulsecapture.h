#pragma once

// Listening to what the library plays: a recording of the private PulseAudio
// null sink that scripts/services.sh starts, and the strength of one tone in it.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace testsupport {

/// Records the monitor of the sink named by VELTRANE_TEST_PULSE_SINK with
/// parec, mono 16-bit at 44100 Hz, and places every sample on a clock of the
/// test's.
class PulseCapture {
public:
    static constexpr int rate = 44100;

    /// `clock` is not owned; it must be started and outlive the capture.
    explicit PulseCapture(const QElapsedTimer& clock) : clock(clock)
    {
        // Every sample received was recorded before it was read: the first
        // one at the latest `samples / rate` before the read. A read that
        // comes late (a busy thread, a loaded machine) only gives a later
        // bound, so the earliest bound over all reads places the recording.
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            const QByteArray chunk = process.readAllStandardOutput();
            if (chunk.isEmpty())
                return;
            data += chunk;
            const qint64 bound = this->clock.elapsed() - qint64(data.size() / 2) * 1000 / rate;
            // The bound may lie before the clock's start (a recording that began
            // as the clock did): it is a time like any other.
            if (!placed || bound < firstMs)
                firstMs = bound;
            placed = true;
        });
    }
    ~PulseCapture() { stop(); }

    /// The sink's name, empty when the test services are not running.
    static QString sink() { return qEnvironmentVariable("VELTRANE_TEST_PULSE_SINK"); }

    /// Starts recording and returns once the first samples have arrived: a
    /// null sink that nothing plays to hands out its first block only after a
    /// while. False when no recording came in time.
    bool start(int timeoutMs = 8000)
    {
        process.start(QStringLiteral("parec"),
                      {QStringLiteral("--device=") + sink() + QStringLiteral(".monitor"),
                       QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(rate),
                       QStringLiteral("--channels=1"), QStringLiteral("--raw"),
                       QStringLiteral("--latency-msec=%1").arg(fragmentMs)});
        if (!process.waitForStarted(3000))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (!placed && waited.elapsed() < timeoutMs && process.state() == QProcess::Running)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return placed;
    }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        QCoreApplication::processEvents();
        process.terminate();
        if (!process.waitForFinished(2000)) {
            process.kill();
            process.waitForFinished(1000);
        }
    }

    /// The clock time up to which the recording has arrived; -1 before the
    /// first samples.
    qint64 recordedUntil() const { return placed ? firstMs + qint64(data.size() / 2) * 1000 / rate : -1; }

    /// Runs the Qt event loop until the recording has arrived up to clock time
    /// `ms` (a loaded machine hands it over late); false at the deadline.
    bool waitUntilRecorded(qint64 ms, int timeoutMs = 20000)
    {
        QElapsedTimer waited;
        waited.start();
        while (recordedUntil() < ms && waited.elapsed() < timeoutMs && process.state() == QProcess::Running)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return recordedUntil() >= ms;
    }

    /// Runs the Qt event loop until the recording holds, from clock time
    /// `fromMs` on, a window of `windowMs` for which `holds` is true; the clock
    /// time where that window starts, or -1 when none came in `timeoutMs`. The
    /// windows start every quarter of a window.
    qint64 waitForWindow(const std::function<bool(const std::vector<std::int16_t>&)>& holds, qint64 fromMs,
                         int windowMs = 200, int timeoutMs = 20000)
    {
        QElapsedTimer waited;
        waited.start();
        qint64 start = fromMs;
        for (;;) {
            while (recordedUntil() >= start + windowMs) {
                if (holds(window(start, start + windowMs)))
                    return start;
                start += windowMs / 4;
            }
            if (waited.elapsed() >= timeoutMs || process.state() != QProcess::Running)
                return -1;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    /// The samples played between two times of the clock (as far as recorded).
    std::vector<std::int16_t> window(qint64 fromMs, qint64 toMs) const
    {
        std::vector<std::int16_t> samples;
        if (!placed)
            return samples;
        const qint64 total = data.size() / 2;
        const qint64 from = qBound<qint64>(0, (fromMs - firstMs) * rate / 1000, total);
        const qint64 to = qBound<qint64>(from, (toMs - firstMs) * rate / 1000, total);
        samples.resize(size_t(to - from));
        // An empty vector may have no storage at all to copy to.
        if (to > from)
            std::memcpy(samples.data(), data.constData() + from * 2, size_t(to - from) * 2);
        return samples;
    }

private:
    static constexpr int fragmentMs = 20;  // how often parec hands out what it recorded

    const QElapsedTimer& clock;
    QProcess process;
    QByteArray data;
    bool placed = false;  // firstMs is known
    qint64 firstMs = 0;   // clock time of the first sample
};

/// The amplitude, in sample units, of the sine component at `hz` (Goertzel's
/// algorithm over the whole window).
inline double toneAmplitude(const std::vector<std::int16_t>& samples, double hz, int rate = PulseCapture::rate)
{
    if (samples.empty())
        return 0.0;
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::int16_t x : samples) {
        const double s = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / double(samples.size());
}

/// A test of a recording window for PulseCapture::waitForWindow(): each tone of
/// `wanted` (its frequency, and whether it is to be heard) is louder than
/// `heard` or quieter than `gone`.
inline std::function<bool(const std::vector<std::int16_t>&)> tonesAre(std::vector<std::pair<double, bool>> wanted,
                                                                     double heard, double gone)
{
    return [wanted, heard, gone](const std::vector<std::int16_t>& samples) {
        for (const auto& tone : wanted) {
            const double amplitude = toneAmplitude(samples, tone.first);
            if (tone.second ? amplitude <= heard : amplitude >= gone)
                return false;
        }
        return true;
    };
}

/// Writes a mono 16-bit sine of `hz` lasting `seconds` to `path` with sox.
inline bool writeTone(const QString& path, int hz, double seconds)
{
    return QProcess::execute(QStringLiteral("sox"),
                             {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(PulseCapture::rate),
                              QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                              path, QStringLiteral("synth"), QString::number(seconds), QStringLiteral("sine"),
                              QString::number(hz), QStringLiteral("vol"), QStringLiteral("0.5")}) == 0;
}

}  // namespace testsupport
