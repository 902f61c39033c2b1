#pragma once

#include <QTextStream>

class IOSGScene;

/// Prints a loaded scene: object name, base path, the registry in order, the
/// script count, and the node tree with classes, names, switch values and
/// matrices.
void dumpScene(IOSGScene* scene, QTextStream& out);
