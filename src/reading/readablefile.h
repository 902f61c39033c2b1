#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

/// Whether a file may be read for a scene, and the open that goes with the
/// answer. Every file a scene names, and every file a reader finds for it, is
/// asked about here.
///
/// The rule, for a path (absolute, or relative to the current folder):
/// - Outside: the load on this thread is confined (PathConfinement) and the
///   path does not resolve inside its folder. Such a file is not even opened.
/// - NotRegular: something is there but it is no regular file (a folder, a
///   device, a pipe, a socket). A reader handed a device never finishes (the
///   text readers read /dev/zero for ever), one handed a pipe without a writer
///   never gets past opening it.
/// - Missing: nothing is there (callers decide: osgDB readers also take
///   pseudo-names, a movie's ".ffmpeg" or the scale loader's ".scale").
/// - Readable: otherwise.
///
/// A check by name answers for that moment only: the name may be swapped for a
/// pipe or a link out of the folder before a reader opens it. An open through
/// this class is the check and the open in one step: the file is opened without
/// blocking (a pipe returns at once), without following a final symbolic link
/// when the checked name had none, and the rule is asked again of what was
/// opened: the descriptor must be a regular file, and under confinement its
/// real path must lie inside the folder. A reader is then handed that
/// descriptor (descriptorPath(), or ReadSandbox), never the name.
///
/// Opening a FIFO or device that a racing writer put in place for an instant
/// opens it non-blocking and closes it unread.
class ReadableFile {
public:
    enum class Verdict { Readable, Missing, Outside, NotRegular, Unopenable };

    /// What the rule says of `path` now, for the load on this thread, without
    /// opening anything.
    static Verdict check(const QString& path);

    /// Why a file is not read, for a finding: "it lies outside the document's
    /// folder", "it is not a regular file", "it does not exist", "it cannot be
    /// opened"; empty for Readable.
    static QString reason(Verdict verdict);

    /// Opens `path` as described above; verdict() tells the outcome, and only
    /// a Readable file holds a descriptor.
    explicit ReadableFile(const QString& path);
    ~ReadableFile();
    ReadableFile(ReadableFile&& other) noexcept;
    ReadableFile& operator=(ReadableFile&& other) noexcept;
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;

    Verdict verdict() const { return outcome; }
    bool isOpen() const { return fd >= 0; }
    /// The open descriptor (read-only, blocking reads, close-on-exec), owned by
    /// this object; -1 unless Readable.
    int descriptor() const { return fd; }
    /// Size of the opened file in bytes (0 unless Readable).
    qint64 size() const { return bytes; }
    /// "/proc/self/fd/<descriptor>": opening it opens the checked file itself
    /// (a new open of the same inode, with its own position), whatever its
    /// name means by then. Valid while this object is open; empty otherwise.
    QString descriptorPath() const;
    /// At most `limit` bytes from the start of the file (fewer if it is
    /// shorter); the descriptor's position is left after what was read.
    QByteArray read(qint64 limit);
    /// The same, up to the first zero byte (which is left out): what follows
    /// it is not read.
    QByteArray readText(qint64 limit);
    /// Why the opened file is not to be read whole as text, or empty: it is
    /// sparse (it has holes, stretches never written, which read as zero bytes
    /// and cost no disk: a file of a few bytes on disk can be terabytes
    /// long), or it begins with zero bytes, as no text does. Asked before a
    /// document or script is read, so that neither is read whole. Looks at
    /// the first bytes only; the descriptor's position is left at the start.
    QString notText();
    /// Hands the descriptor over to the caller, who closes it; this object is
    /// closed afterwards. -1 when not open.
    int release();
    /// Closes the descriptor (also done by the destructor).
    void close();

private:
    QByteArray readUpTo(qint64 limit, bool toZero);

    int fd = -1;
    qint64 bytes = 0;
    Verdict outcome = Verdict::Missing;
};
