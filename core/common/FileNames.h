#pragma once

#include <QString>

class QUrl;

namespace core {

// True for a name that names one entry inside whatever directory it is joined
// to: not empty, not "." or "..", no "/" or "\", no NUL or other control
// character. Such names are used as they stand.
bool isPlainFileName(const QString& name);

// `name` when it is plain, otherwise `fallback`.
QString plainFileName(const QString& name, const QString& fallback = QStringLiteral("download"));

// `text` with every character but ASCII letters, digits, ".", "_" and "-"
// replaced by "_": a part of a file name that is safe on every system and
// brings no separator or device name into a path.
QString portableFileNamePart(const QString& text);

// The last segment of the URL's path, fully decoded, or "download" when that
// is empty or could reach outside the directory it is saved in.
QString downloadFileName(const QUrl& url);

} // namespace core
