#pragma once

class OSGScene;
class ScriptGlobals;

/// Publishes a scene's elements to its script engine, each as the global named
/// by its object name. The scene's global object (ScriptGlobals) is installed
/// first, so that the globals set after the publisher is made ("qs") and the
/// elements come in the order they are published; an element's wrapper, the
/// engine's own (Qt ownership, no options: the engine never deletes an
/// element), is made when its global is first read.
class ScriptPublisher {
public:
    /// Installs the scene's global object in its engine, and tells it the
    /// element classes of the vocabulary (ElementKind). `scene` is not owned
    /// and must outlive the publisher.
    explicit ScriptPublisher(OSGScene& scene);

    /// Publishes every registered element, in registry order. A later element
    /// of the same name replaces an earlier one, and one named "qs" the "qs"
    /// object.
    void publishElements();

private:
    ScriptGlobals* globals;  // owned by the scene's engine
};
