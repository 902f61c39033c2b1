#pragma once

#include "viewoptions.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <osgGA/GUIEventHandler>

/// The keys that veltrane-view itself answers to in its window, and the keys
/// that a scene's triggers name.
///
/// The scene comes first: the viewer's event traversal gives every key to the
/// scene's triggers before the viewer's own handlers and camera manipulator
/// see it, and a key that some trigger of the scene names is then kept from
/// them (KeyGate), so that pressing it only does what the scene does with it.
/// `--check` reports such keys.
class ViewerKeys {
public:
    struct Binding {
        int symbol;          // the osgGA key symbol
        const char* key;     // as the help writes it
        const char* action;  // what the viewer does with it
    };

    /// The viewer's own keys with `manipulator` moving the camera.
    static QVector<Binding> bindings(ViewOptions::Manipulator manipulator);

    /// The text of --help-keys: the keys, and the mouse buttons of each
    /// camera manipulator.
    static QString helpText();

    struct SceneKey {
        int symbol;    // the symbol the trigger fires for
        QString name;  // as the document writes it, e.g. "KEY_Space"
        int line;      // in the document
    };

    /// The keys named by the KeyTrigger elements of the document at
    /// `documentPath`, in document order. Empty when it cannot be parsed.
    static QVector<SceneKey> sceneKeys(const QString& documentPath);

    /// The symbol a trigger's key name fires for, or -1 (the names of the
    /// scene format: KEY_Space, KEY_BackSpace, KEY_0 to KEY_9, KEY_A to KEY_Z,
    /// letters matching their lower-case key).
    static int triggerSymbol(const QString& keyName);

    /// One note per scene key that the viewer also uses with `manipulator`,
    /// as "FILE:LINE: note: text", the file written as `documentPath` is. A
    /// note is no mistake: the scene works, but the viewer's own key is not
    /// there while it runs.
    static QStringList conflicts(const QString& documentPath,
                                 ViewOptions::Manipulator manipulator = ViewOptions::Trackball);
};

/// An event handler, first in the viewer's list, that marks the key events of
/// the scene's keys as handled: osgViewer's handlers and camera manipulators
/// leave handled events alone. It runs after the event traversal, so the
/// scene's triggers have already seen the key.
class KeyGate : public osgGA::GUIEventHandler {
public:
    /// Replaces the keys kept from the viewer (after a reload).
    void setSceneKeys(const QSet<int>& symbols) { keys = symbols; }

    bool handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& actions) override;

private:
    QSet<int> keys;  // read and written on the viewer's event traversal thread (the main thread)
};
