#pragma once

#include <QHash>
#include <QScriptClass>
#include <QScriptString>
#include <QScriptValue>
#include <QSet>
#include <QString>
#include <QVector>

class OSGElement;
class OSGScene;
class QScriptClassPropertyIterator;
class QScriptEngine;

/// The global object of a scene's script engine. The engine's own globals (the
/// language's built-ins, print, gc, version) stay in the object's own storage;
/// it holds the others in the order they were made: what the load publishes
/// ("qs", one global per registered element) and every global that scripts or
/// the library make afterwards. An element's wrapper is made when
/// something first reads its global, so that a scene whose scripts name a
/// hundred of its ten thousand elements makes a hundred wrappers, and a scene
/// without scripts none.
///
/// To scripts it is the engine's own global object with the same properties:
/// every name resolves to the same value (one wrapper per element, so `===`
/// holds between two reads), `typeof`, `in`, hasOwnProperty(),
/// propertyIsEnumerable() and the property descriptors answer the same,
/// `for (k in this)`, Object.keys() and Object.getOwnPropertyNames() list the
/// same names in the same order, assignments, `var` and function declarations,
/// deletion and re-creation behave the same, a later element replaces an
/// earlier one of its name in place, one named after an engine built-in
/// (Math, print) replaces the built-in's value and keeps its flags, and the
/// global of an element deleted since reads as the wrapper of a deleted object.
/// What is given explicit flags or accessors (QScriptValue::setProperty with
/// flags, Object.defineProperty, __defineGetter__) goes to the object's own
/// storage too, and is listed with the built-ins, before the others: the
/// engine lists its own storage first. Assigning the
/// global object's __proto__ does not change where names are looked up, as for
/// any custom global object of QtScript.
///
/// Ownership: made by install(), owned by the engine, and deleted after it.
class ScriptGlobals : public QScriptClass {
public:
    /// Makes the global object of `scene`'s engine, with the engine's present
    /// globals, and installs it; returns the installed one when there is one
    /// already. Owned by the engine.
    static ScriptGlobals* install(OSGScene& scene);
    /// The globals installed in `engine`, or null.
    static ScriptGlobals* of(QScriptEngine& engine);

    /// The meta-type ids of the element classes' pointers ("Class*"), whose
    /// default prototype the first wrapper names (see wrapper()).
    void setElementTypes(const QVector<int>& types);
    /// Publishes every registered element that exists now, in registry order,
    /// each under its object name as it is now.
    void publishElements();

    QueryFlags queryProperty(const QScriptValue& object, const QScriptString& name, QueryFlags flags,
                             uint* id) override;
    QScriptValue property(const QScriptValue& object, const QScriptString& name, uint id) override;
    void setProperty(QScriptValue& object, const QScriptString& name, uint id, const QScriptValue& value) override;
    QScriptValue::PropertyFlags propertyFlags(const QScriptValue& object, const QScriptString& name,
                                              uint id) override;
    QScriptClassPropertyIterator* newIterator(const QScriptValue& object) override;
    QString name() const override;

private:
    ScriptGlobals(OSGScene& scene);

    struct Entry {
        QString name;
        QScriptValue value;
        int element = -1;   // registry index whose wrapper is still to be made, or -1
        bool live = true;   // false once deleted; the slot is never reused
    };

    /// Registry entry `index`, `element`, leaves the scene alive (it was given
    /// another parent; OSGScene::elementLeaving()): its global, if it has not
    /// been read yet, gets its wrapper now, as it would have had from the start.
    void elementLeaving(int index, OSGElement* element);
    int find(const QScriptString& name);
    void add(const QString& name, const QScriptValue& value, int element);
    QScriptValue wrapper(int index);

    friend class ScriptGlobalsIterator;

    OSGScene& scene;  // owns the engine, and so outlives this
    QVector<Entry> entries;
    QHash<QString, int> byName;          // live entries
    QHash<QScriptString, int> resolved;  // names scripts used, to live entries
    QVector<int> entryOfElement;         // registry index to entry, or -1
    QSet<QString> ownStorage;            // names the engine's own storage held at install
    QVector<int> elementTypes;           // setElementTypes()
    bool elementPrototypesSet = false;
};
