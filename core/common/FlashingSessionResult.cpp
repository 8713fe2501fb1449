#include "core/common/FlashingSessionResult.h"

#include "core/common/FlashingResult.h"
#include "core/common/TestResult.h"

#include <QSet>

namespace core {
namespace {

// Every name the program writes into a record, whether or not this record
// has it: a device attribute never takes one, or a passing record could
// carry an "error_msg" that reads like the program's own.
bool isProgramEntryName(const QString& name)
{
    static const QSet<QString> names = {
        QStringLiteral("image"),     QStringLiteral("error_msg"),   QStringLiteral("error_task"),
        QStringLiteral("_id"),       QStringLiteral("device_type"), QStringLiteral("flasher_version"),
        QStringLiteral("port_path"), QStringLiteral("result_type"), QStringLiteral("time_stamp"),
        QStringLiteral("work_mode"),
    };
    return names.contains(name);
}

} // namespace

QVariantMap makeSessionAttributes(const QMap<QString, QString>& deviceAttributes, const QVariantMap& ownEntries)
{
    QVariantMap attributes = ownEntries;
    QStringList clashing;
    for (auto it = deviceAttributes.cbegin(); it != deviceAttributes.cend(); ++it) {
        QString name = it.key();
        name.replace(QLatin1Char('-'), QLatin1Char('_'));
        if (attributes.contains(name) || isProgramEntryName(name))
            clashing << it.key();
        else
            attributes.insert(name, it.value());
    }
    // Second pass, so that a clash never takes the name of a later attribute.
    for (const QString& original : clashing) {
        QString name = original;
        name.replace(QLatin1Char('-'), QLatin1Char('_'));
        const QString kept = deviceEntryName(name, [&](const QString& candidate) {
            return attributes.contains(candidate) || isProgramEntryName(candidate);
        });
        attributes.insert(kept, deviceAttributes.value(original));
    }
    return attributes;
}

void registerResultMetaTypes()
{
    qRegisterMetaType<core::TestResult>("core::TestResult");
    qRegisterMetaType<core::FlashingResult>("core::FlashingResult");
    qRegisterMetaType<core::FlashingSessionResult>("core::FlashingSessionResult");
}

} // namespace core
