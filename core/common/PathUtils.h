#pragma once

#include <QString>

namespace core {

// A path in the directory of the program's executable. No normalisation:
// an absolute argument is appended all the same.
QString joinWithAppDir(const QString& relativePath);

// <generic data location>/<organisation>/<application>
QString logsBasePath();

// The first "N.N.N" inside a version text, or the text itself.
QString extractVersion(const QString& text);

bool ensureDirExists(const QString& path);
bool makePath(const QString& path);

} // namespace core
