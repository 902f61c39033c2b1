#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

/// The viewer's Qt message handler, installed for the whole run.
///
/// - While a FindingsCollector lives, the library's findings for authors
///   (category "veltrane.scene") are collected instead of printed.
/// - Without a sound server, Qt's audio backend and the library's audio output
///   each say so in their own words (three lines for the first movie sound);
///   the viewer says it once: "no sound output: sounds are silent".
/// - The Phonon back end's "Aborting aboutToFinish handling.", a debug line
///   that a sound which ends or stops as the scene goes can leave, and which
///   tells the user of the viewer nothing, is not printed.
/// Everything else goes to the handler that was installed before.
class MessageFilter {
public:
    /// Installs the handler; it stays until the process ends.
    static void install();

    /// With `verbose`, what OpenSceneGraph and FFmpeg say while a scene loads
    /// is printed too (the library's category "veltrane.osg", which is off
    /// otherwise: the findings tell what matters once). QT_LOGGING_RULES in
    /// the environment still wins, as for any Qt category.
    static void setVerbose(bool verbose);

    /// True once the audio backend said that there is no sound server.
    static bool soundless();

private:
    friend class FindingsCollector;
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text);
};

/// Switches the findings on ("veltrane.scene" warnings) and collects them while
/// it lives. Make one at a time, on the thread that loads.
class FindingsCollector {
public:
    /// `alone`: the findings are all that is told of the load (--check). The
    /// scripts' own reports of what is a finding too (their errors, calls
    /// not taken) are then held back, and the library's "Error" after a
    /// failed script is not printed: each problem is one line, the finding's.
    explicit FindingsCollector(bool alone = false);
    /// Prints the scripts' messages held back that are no finding.
    ~FindingsCollector();
    FindingsCollector(const FindingsCollector&) = delete;
    FindingsCollector& operator=(const FindingsCollector&) = delete;

    /// What was collected so far, in the order it came.
    QStringList findings() const { return list; }

private:
    friend class MessageFilter;
    struct Held {
        QtMsgType type;
        const char* category;  // a category's own name, which lives on
        QString text;
    };
    QStringList list;
    bool alone;
    QVector<Held> held;
};

/// Sorts findings ("FILE:LINE: text") by file and then line; findings without
/// a line keep their place before the file's numbered ones. The sort is stable.
QStringList sortFindings(const QStringList& findings);
