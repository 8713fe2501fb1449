#pragma once

#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace core {

// The record of one finished session, as the session log stores it.
struct FlashingSessionResult {
    QVariantList tests;     // of core::TestResult
    QVariantMap attributes; // device attributes plus the program's own keys
};

// Builds a record's attribute map. Device attribute names get "_" for every
// "-". Nothing the device reports can replace, hide or pose as a program
// entry: a device attribute whose name is taken, or is one the program uses
// in any record, is kept as "device_<name>" (prefixed again while that is
// taken too).
QVariantMap makeSessionAttributes(const QMap<QString, QString>& deviceAttributes, const QVariantMap& ownEntries);

// The name under which a clashing entry is kept: "device_<name>", with the
// prefix repeated until `isTaken` answers false.
template <typename IsTaken>
QString deviceEntryName(const QString& name, IsTaken isTaken)
{
    QString candidate = QStringLiteral("device_") + name;
    while (isTaken(candidate))
        candidate.prepend(QStringLiteral("device_"));
    return candidate;
}

// core::TestResult, core::FlashingResult and core::FlashingSessionResult under
// their full names, for queued signals. Safe to call more than once.
void registerResultMetaTypes();

} // namespace core

Q_DECLARE_METATYPE(core::FlashingSessionResult)
