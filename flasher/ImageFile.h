#pragma once

#include <QFile>
#include <QString>

#include <memory>

// Opens an image for reading only when it is a regular file. The check is
// made on the opened descriptor, and the open does not wait, so neither a
// FIFO nor a path swapped after the check can stall or redirect a flash.
std::unique_ptr<QFile> openImageFile(const QString& path);
