#pragma once

#include <QMetaType>
#include <QString>

namespace core {

// One firmware version of the index, as QML reads it.
class FirmwareInfo
{
    Q_GADGET
    Q_PROPERTY(QString url MEMBER url)
    Q_PROPERTY(QString zipChecksum MEMBER zipChecksum)
    Q_PROPERTY(QString imgPartialSum MEMBER imgPartialSum)
    Q_PROPERTY(QString version MEMBER version)
    Q_PROPERTY(QString downloadedFwPath MEMBER downloadedFwPath)

public:
    QString url;
    // MD5 of the whole archive, lower-case hexadecimal.
    QString zipChecksum;
    // Sampled MD5 of the unpacked image.
    QString imgPartialSum;
    QString version;
    // An already downloaded file whose digest matched this version; empty when none.
    QString downloadedFwPath;
};

} // namespace core

Q_DECLARE_METATYPE(core::FirmwareInfo)
