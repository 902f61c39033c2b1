#pragma once

#include "osgelement.h"
#include "scripting/engine/enginemember.h"
#include "veltrane.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

#include <osg/Group>
#include <osg/ref_ptr>

class LoadContext;

/// A loaded scene: owns the root group, the registered elements, the script
/// texts and the script engine. Elements made during graph assembly are its Qt
/// children and go with it.
class OSGScene : public QObject, public IOSGScene, public OSGElement::Home {
    Q_OBJECT
    Q_INTERFACES(IOSGScene)
public:
    explicit OSGScene(QObject* parent = nullptr);
    ~OSGScene() override;

    osg::Group* getRootGroup() override;
    void setParentObject(QObject* parent) override;
    QObject* getSceneObject() override;
    QString getBasePath() override;
    QStringList getScriptFiles() override;
    QList<QPair<QString, double>> getLoadTimes() override;

    /// Records that the load phase `name` ended now; it took the time since the
    /// previous phase ended, or since the scene was made.
    void endLoadPhase(const QString& name);

    QVector<QString> getScripts();
    /// Appends the text of the file at `path`, up to its first zero byte; a
    /// missing or unreadable file, or one that is not a regular file, adds
    /// nothing. The text is read as UTF-8 when it starts with UTF-8's byte
    /// order mark (which is dropped) or is valid UTF-8 as a whole, and as
    /// Latin-1 otherwise.
    void loadScript(QString path);
    /// The same; a file that is sparse or begins with zero bytes adds nothing
    /// either, and is not read beyond its first bytes: `refusal` (when given)
    /// then says why (ReadableFile::notText()), and is empty otherwise.
    void loadScript(QString path, QString* refusal);
    /// The file that script text `index` was read from.
    QString scriptFile(int index) const;

    /// The first OSGElement named `name` among the scene's descendants, in Qt's
    /// find-child order (direct children in the order they became children,
    /// then each child's descendants in turn), or null.
    ///
    /// While the document loads, direct children are found through an index,
    /// and only names that no direct child bears are searched for below: the
    /// graph assembly and the copies look up every element, which Qt's walk
    /// would make quadratic. During the load only the scene's scripts can rename
    /// an element, and the index follows them (see watchRenames()). Once the
    /// load is over (stopIndexing()), a host may rename any element at any time,
    /// unseen, so lookups walk the children as Qt does, and the index is no
    /// longer kept.
    OSGElement* findElement(const QString& name) override;
    /// Ends the use of findElement()'s index: called when the load returns the
    /// scene.
    void stopIndexing();

    /// The load that fills the scene, while it runs; null before and after.
    /// Not owned.
    LoadContext* loadContext() const override;
    void setLoadContext(LoadContext* load);

    /// Appends `element` (which may be null) to `elements`. When the element
    /// stops being the scene's child (a script can delete a published element
    /// through its deleteLater() slot), its entry becomes null instead of being
    /// deleted a second time.
    void registerElement(OSGElement* element);
    /// Makes the name index follow the renames of `element`, a child of the
    /// scene, while the load goes on: called when scripts get hold of it, its
    /// wrapper being made.
    void watchRenames(OSGElement* element);
    // Filled by XML_Parser, the scene's only other writer.
    osg::ref_ptr<osg::Group> root;
    QVector<QString> scripts;
    QVector<OSGElement*> elements;  // owned; entries may be null
    // The scene's script engine itself; the library reaches it through
    // ScriptEngine::of(), its scripts' view of it.
    SceneScriptEngine engine;
    QString basePath;

signals:
    /// Registry entry `index`, `element`, is leaving the scene alive: it is
    /// being given another parent (its entry becomes null right after). The
    /// scene's script globals give the element's global its wrapper then.
    void elementLeaving(int index, OSGElement* element);

protected:
    /// Keeps the name index: a child that comes is filed when the index is next
    /// needed (it is still being constructed now, and has no name yet); one
    /// given another parent leaves the index and the registry at once. One
    /// being destroyed has left already (~OSGElement).
    void childEvent(QChildEvent* event) override;

private slots:
    void childRenamed(const QString& name);

private:
    void elementDestroyed(OSGElement* element) override;
    bool indexUsable();
    void fileNewChildren();
    /// Takes `element` out of the index and the registry; `alive` when it lives
    /// on elsewhere.
    void forget(OSGElement* element, bool alive);

    // Direct element children by the name they are filed under (OSGElement
    // keeps the rest: its name, place and registry index). A child leaves
    // before its OSGElement part is gone, so that every entry is an element.
    QMultiHash<QString, OSGElement*> byName;
    QVector<QObject*> unfiled;  // children that came since the index was last needed
    int childCount = 0;         // children that came, less those that went
    bool indexLost = false;     // a child event went missing: the index is not used
    bool indexing = true;       // the load is going on: the index is kept and used
    bool tearingDown = false;   // the destructor runs: nothing is looked up any more
    quint64 nextSerial = 0;
    LoadContext* load = nullptr;   // while the load runs
    QVector<QString> scriptFiles;  // parallel to `scripts`
    QElapsedTimer loadClock;       // restarted at the end of each load phase
    QList<QPair<QString, double>> loadTimes;
};
