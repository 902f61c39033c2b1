#pragma once

#include "veltrane.h"

#include <QHash>
#include <QObject>
#include <QScriptEngine>
#include <QString>
#include <QVector>

#include <osg/Group>
#include <osg/ref_ptr>

class OSGElement;

/// A loaded scene: owns the root group, the registered elements, the script
/// texts and the script engine. Elements made during graph assembly are its Qt
/// children and go with it.
class OSGScene : public QObject, public IOSGScene {
    Q_OBJECT
    Q_INTERFACES(IOSGScene)
public:
    explicit OSGScene(QObject* parent = nullptr);
    ~OSGScene() override;

    osg::Group* getRootGroup() override;
    void setParentObject(QObject* parent) override;

    QVector<QString> getScripts();
    /// Appends the text of the file at `path`, up to its first zero byte; a
    /// missing or unreadable file, or one that is not a regular file, adds
    /// nothing. The text is read as UTF-8 when it starts with UTF-8's byte
    /// order mark (which is dropped) or is valid UTF-8 as a whole, and as
    /// Latin-1 otherwise.
    void loadScript(QString path);
    /// The file that script text `index` was read from.
    QString scriptFile(int index) const;

    /// The first OSGElement named `name` among the scene's descendants, in Qt's
    /// find-child order (direct children in creation order, then each child's
    /// descendants in turn), or null. Direct children are found through an
    /// index; only names that no direct child bears are searched for below.
    OSGElement* findElement(const QString& name) const;

    /// Called by every element whose Qt parent is the scene, when it is made
    /// and when it goes, to keep the name index.
    void elementCreated(OSGElement* element);
    void elementDestroyed(OSGElement* element);
    /// Appends `element` (which may be null) to `elements`. When it goes (a
    /// script can delete a published element through its deleteLater() slot),
    /// its entry becomes null instead of being deleted a second time.
    void registerElement(OSGElement* element);

    // Filled by XML_Parser, the scene's only other writer.
    osg::ref_ptr<osg::Group> root;
    QVector<QString> scripts;
    QVector<OSGElement*> elements;  // owned; entries may be null
    QScriptEngine engine;
    QString basePath;
    // Nodes the load's copies have cloned so far; NodeCopy bounds it.
    long copiedNodes = 0;

private slots:
    void elementRenamed(const QString& name);

private:
    void indexInsert(OSGElement* element, const QString& name);
    void indexRemove(OSGElement* element);

    // What the scene keeps about each element child: the name it is filed
    // under, its place in creation order and its index in `elements`, if any.
    struct Filed {
        QString name;
        quint64 serial = 0;
        int registered = -1;
    };
    // Direct element children by object name, each list in creation (that is,
    // child) order, and what is kept about each.
    QHash<QString, QVector<OSGElement*>> byName;
    QHash<OSGElement*, Filed> filed;
    QVector<QString> scriptFiles;  // parallel to `scripts`
    quint64 nextSerial = 0;
};
