#pragma once

#include <QDomElement>
#include <QHash>
#include <QString>

class OSGElement;
class OSGScene;

/// Reports to scene authors what the passes left out without a word: unknown
/// tags, property elements that belong to no element, "Visible" values that
/// are neither "true" nor "false", names used twice, named elements that are
/// never attached. The findings go through SceneLog, and the checker runs only
/// when a host enables them, after the four passes. It reads the document, the
/// vocabulary (ElementKind) and what pass 1 recorded: the elements it made and
/// the document element each was made from.
class SceneChecker {
public:
    /// `scene` is the loaded scene (not owned); its registry origins must still
    /// be kept (OSGScene::origin).
    explicit SceneChecker(OSGScene* scene);

    /// Reports the findings of the document below `root`.
    void check(const QDomElement& root);

private:
    void walk(const QDomElement& parent);
    void checkRegistered(const QDomElement& child, OSGElement* element);

    OSGScene* scene;         // not owned
    int nextRegistered = 0;  // the registry entry the walk meets next
    QHash<QString, int> firstLine;
};
