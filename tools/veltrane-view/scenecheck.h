#pragma once

#include <QString>
#include <QTextStream>

/// Loads the scene with the library's findings for authors switched on
/// (logging category "veltrane.scene"), prints each finding on its own line to
/// `out`, and returns how many there were.
int checkScene(const QString& path, QTextStream& out);
