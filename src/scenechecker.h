#pragma once

#include <QDomElement>
#include <QHash>
#include <QString>
#include <QStringList>

#include "elementkind.h"

class LoadContext;
class OSGElement;
class OSGScene;
class SceneLog;

/// Reports to scene authors what the passes left out without a word, from the
/// document and the vocabulary (ElementKind): unknown tags, and tags where
/// their holder does not take them (a step outside a matrix, a "Script" tag
/// misspelled in the scripts block); property elements that belong to no
/// element; attributes an element does not read (a map's key written as an
/// attribute among them); values that do not read as what the attribute takes,
/// naming what counts instead; attribute maps that are malformed or lack a
/// key; elements left out for want of a required attribute; stretches that
/// name no texture of their surface; sound files that hold no sound;
/// "Visible" values that are neither "true" nor "false"; names used twice;
/// named elements that are never attached. A tag, attribute or word close to a
/// known one gets a "did you mean" hint.
///
/// The findings go through SceneLog, and the checker runs only when a host
/// enables them, after the four passes. Besides the document and the table it
/// reads what pass 1 recorded: the elements it made and the document element
/// each was made from. What only the elements know (files that do not load,
/// texture meshes a model does not have, copies) they report themselves.
class SceneChecker {
public:
    /// `scene` is the scene being loaded (not owned); its load must still run
    /// (OSGScene::loadContext()), which keeps the registry's origins and the
    /// findings.
    explicit SceneChecker(OSGScene* scene);

    /// Reports the findings of the document below `root`, and of the root's
    /// own attributes.
    void check(const QDomElement& root);

private:
    // `attached`: whether the graph pass can reach `parent`'s children at all.
    void walk(const QDomElement& parent, bool attached);
    // `toldOutside`: the walk said already that the element stands where the
    // graph pass does not go.
    void checkRegistered(const QDomElement& child, OSGElement* element, bool toldOutside);
    void checkMisplacedProperty(const QDomElement& child, const ElementKind* parentKind);
    void checkProperty(const QDomElement& block, const ElementKind::Property& property);
    void checkUnknownElement(const QDomElement& child, const ElementKind* parentKind);
    // The attributes of `element` against `kind` (null: the element reads
    // none); `parentKind` adds what the parent reads on its children.
    void checkAttributes(const QDomElement& element, const ElementKind* kind, const ElementKind* parentKind);
    void checkRequired(const QDomElement& element, const ElementKind& kind);
    void checkValue(const QDomElement& element, const ElementKind::Attribute& attribute, const QString& value,
                    const QString& map);
    void checkMap(const QDomElement& element, const ElementKind::Attribute& attribute, const QString& value);
    void checkStretch(const QDomElement& surface);
    // The names of the triggers, sounds, textures and animation managers of
    // `element`, by which scripts reach them as its properties.
    void checkPartNames(const QDomElement& element, const ElementKind& kind);
    // A copy written before its source, and what a copy leaves unread.
    void checkCopy(const QDomElement& element, const ElementKind& kind);
    // A name that scripts cannot write: a word of the script language.
    void checkScriptName(const QDomElement& element, const QString& owner);
    void checkSound(const QDomElement& player);
    void checkText(const QDomElement& element);

    SceneLog* findings() const;

    OSGScene* scene;         // not owned
    LoadContext* load;       // the scene's load, not owned
    int nextRegistered = 0;  // the registry entry the walk meets next
    QHash<QString, int> firstLine;
    QHash<QString, bool> sounds;  // file path: whether it holds sound
    QStringList usedKeys;         // the key names of the document's triggers
};
