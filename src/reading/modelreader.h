#pragma once

#include <QString>
#include <QStringList>

#include <osg/Node>
#include <osg/ref_ptr>

#include <functional>

/// Bounds what reading one model file may cost the host, whatever reader reads
/// it. OpenSceneGraph's readers recurse once per level of a file's nesting,
/// believe the counts a file claims, and go on reading past the end of a file
/// that claims more than it holds (two billion children in eight lines keep the
/// native reader busy for minutes, writing a warning per child). So each read:
///
/// - runs on a reader thread, not the caller's, with a stack of at least
///   stackBytes() for its file, so that a deeply nested file cannot overflow a
///   stack (reader threads wait a few seconds for the next read after one, as
///   starting a thread costs more than many reads take; a file over 1 MB gets
///   a thread of its own);
/// - may take timeLimitMs() (30 s unless VELTRANE_MODEL_READ_SECONDS says
///   otherwise); after that the load goes on without the model;
/// - may have the reader write maxMessages messages (osg::notify at NOTICE,
///   the default level, or more severe); the first shownMessages go to the
///   host's notify handler, the rest are dropped, and at the bound the read is
///   ended (informational and debugging messages, which come only when the
///   host asks for them, pass uncounted);
/// - may not throw: std::bad_alloc or any other exception ends it;
/// - must give a graph no deeper than maxDepth, that a traversal crosses in at
///   most maxVisits node visits (a cycle, or nodes shared so that the paths
///   multiply, count as too deep or too many). A refused graph is taken apart
///   on the reader thread without recursion.
///
/// Ending a read: the reader thread is ended (pthread_exit, which unwinds its
/// stack and runs the destructors on it) at the next point where the reader
/// calls back into the library, that is, the next message it writes or the next
/// file it asks for; a read past its time limit is ended the same way. A reader
/// that spins without doing either (possible with the host's notify level set
/// below notices) keeps its thread until it returns by itself: the thread is
/// given no further read, owns everything it uses (its options, its file name, its
/// partial graph), may read no further file, shows no message, and discards its
/// graph when it returns. Nothing of the scene or the library is shared with it.
///
/// The message bound relies on a notify handler that each read puts in front
/// of the host's unless it is there already (osg::setNotifyHandler); messages
/// from any other thread pass through unchanged. A host that installs a
/// handler of its own while a model is being read takes this bound away from
/// that read; the others stay.
///
/// Never instantiated: all operations are static.
class ModelReader {
public:
    /// Deepest node path a model's graph may have (the model's node counts as
    /// one), as for documents.
    static constexpr int maxDepth = 4096;
    /// Most node visits a full traversal of a model's graph may make.
    static constexpr long long maxVisits = 1LL << 24;
    static constexpr int maxMessages = 10000;
    static constexpr int shownMessages = 20;

    /// Thrown by a read function to end its read with `problem` as the
    /// reason (a read made in another process that failed there).
    struct Failure {
        QString problem;
    };

    struct Result {
        osg::ref_ptr<osg::Node> node;  // null when the read failed or was refused
        QString problem;               // why the read was refused or ended; empty otherwise
        QStringList refusals;          // files the reader asked for that were refused (ReadGuard)
    };

    /// Runs `read` on a reader thread within the bounds above, for a file of
    /// `fileBytes` bytes. Blocks the calling thread until the read ends or its
    /// time is up. `read` is copied to the reader thread and may outlive the
    /// call (after a time-out), so it must own what it uses.
    static Result read(const std::function<osg::ref_ptr<osg::Node>()>& read, long long fileBytes);

    /// The stack of the reader thread for a file of `fileBytes` bytes: 16 MB and
    /// 64 bytes per byte of file, at most 1 GB. Readers use up to about 16 bytes
    /// of stack per byte of a deeply nested file (OpenSceneGraph's text format);
    /// only the part used is ever backed by memory.
    static long long stackBytes(long long fileBytes);

    /// VELTRANE_MODEL_READ_SECONDS in milliseconds (a positive number; other
    /// values are ignored), otherwise 30000.
    static int timeLimitMs();

    /// True on a thread that runs model reads.
    static bool isReaderThread();

    /// Ends the calling reader thread when the read it runs has been given up
    /// (its time is up); does nothing on any other thread. Called wherever a
    /// reader calls back into the library (ReadGuard's callbacks).
    static void checkpoint();

    /// Takes the graph below `node` apart without recursion: every group of it
    /// loses its children, so that releasing it frees one node at a time (a
    /// deep graph would otherwise overflow the stack of the thread that frees
    /// it, and a cycle would never be freed). Safe on any graph.
    static void dismantle(osg::Node* node);

private:
    ModelReader() = delete;
};
