#pragma once

#include <QTextStream>

class IOSGScene;
class QObject;

/// Prints a loaded scene as any host can see it: object name, base path, the
/// elements among the scene's Qt children (class, name, type and their named
/// objects), the scripts, and the node tree with classes, names, switch
/// values, matrices, callbacks and, on each node and drawable, the textures it
/// got (unit, image file relative to the base path).
void dumpScene(IOSGScene* scene, QTextStream& out);

/// Whether `object` is one of the library's scene elements, told by its
/// meta-object: every element class derives from "OSGElement".
bool isElement(const QObject* object);
