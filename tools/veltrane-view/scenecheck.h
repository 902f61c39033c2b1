#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

/// Loads the scene at `path` with the library's findings for authors switched
/// on (logging category "veltrane.scene") and adds the viewer's own: keys of
/// the scene's triggers that the viewer also uses. Returns them all sorted by
/// file and line. Deleting the scene is part of the check.
QStringList findingsOf(const QString& path);

/// True when `finding` is a note (a scene key that the viewer also uses), not
/// a mistake: "FILE:LINE: note: ...".
bool isNote(const QString& finding);

/// Prints findingsOf(`path`), one a line, to `out`, and returns how many of
/// them fail the check: the mistakes, and with `strict` the notes too.
int checkScene(const QString& path, QTextStream& out, bool strict = false);
