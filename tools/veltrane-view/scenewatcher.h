#pragma once

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

/// Watches a scene document and the files it names (every attribute "Path" in
/// it, which covers scripts, models, images, sounds and movies) and says when
/// one of them changed.
///
/// Editors often save by writing a new file and renaming it over the old one,
/// which ends a file watch; the folders of the files are watched too, and a
/// change is only reported when a file's existence, time stamp or size differ
/// from what watch() recorded, so other files in those folders do not count.
class SceneWatcher : public QObject {
    Q_OBJECT
public:
    explicit SceneWatcher(QObject* parent = nullptr);
    ~SceneWatcher() override;

    /// Starts over: reads the document at `documentPath`, records the state of
    /// it and of every file it names, and watches them. A document that cannot
    /// be read is still watched, alone.
    void watch(const QString& documentPath);

    /// The files being watched, the document first.
    QStringList files() const { return watched; }

    /// The files named by "Path" attributes anywhere in the document at
    /// `documentPath`, joined to the document's folder as the loader joins them,
    /// in document order without repeats; of a document that is not well
    /// formed, those before the fault.
    static QStringList namedFiles(const QString& documentPath);

signals:
    /// Some watched file changed. Emitted once per burst of changes (they are
    /// gathered for a short while first); call watch() again to go on.
    void changed();

private slots:
    void noteChange();
    void check();

private:
    struct Stamp {
        bool exists = false;
        QDateTime modified;
        qint64 size = -1;
        bool operator==(const Stamp& other) const;
    };
    static Stamp stampOf(const QString& path);
    void rearm();

    QFileSystemWatcher system;
    QTimer settle;  // gathers a burst of change notifications
    QStringList watched;
    QHash<QString, Stamp> stamps;
};
