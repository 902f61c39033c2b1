#pragma once

#include "veltrane.h"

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
    /// Appends the text of the file at `path`; a missing or unreadable file
    /// adds nothing.
    void loadScript(QString path);

    // Filled by XML_Parser, the scene's only other writer.
    osg::ref_ptr<osg::Group> root;
    QVector<QString> scripts;
    QVector<OSGElement*> elements;  // owned; entries may be null
    QScriptEngine engine;
    QString basePath;
};
