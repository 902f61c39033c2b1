#pragma once

#include <QScriptValue>

class OSGElement;
class QScriptEngine;

/// Publishes elements to a scene's script engine, each as the global named by
/// its object name. The wrappers are the engine's own (Qt ownership, no
/// options: the engine never deletes an element); the publisher only spares the
/// engine a slow search per wrapper (see the source).
class ScriptPublisher {
public:
    /// `engine` is not owned and must outlive the publisher.
    explicit ScriptPublisher(QScriptEngine& engine);

    /// Sets the global named by `element`'s object name to its wrapper. A later
    /// element of the same name replaces an earlier one, and one named "qs" the
    /// "qs" object.
    void publish(OSGElement* element);

private:
    QScriptEngine& engine;
    QScriptValue global;
    bool prototypesSet = false;
};
