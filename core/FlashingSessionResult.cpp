#include "core/FlashingSessionResult.h"

#include "core/FlashingResult.h"
#include "core/TestResult.h"

namespace core {

QVariantMap makeSessionAttributes(const QMap<QString, QString>& deviceAttributes,
                                  const QVariantMap& ownEntries)
{
    QVariantMap attributes = ownEntries;
    QStringList clashing;
    for (auto it = deviceAttributes.cbegin(); it != deviceAttributes.cend(); ++it) {
        QString name = it.key();
        name.replace(QLatin1Char('-'), QLatin1Char('_'));
        if (attributes.contains(name))
            clashing << it.key();
        else
            attributes.insert(name, it.value());
    }
    // Second pass, so that a clash never takes the name of a later attribute.
    for (const QString& original : clashing) {
        QString name = original;
        name.replace(QLatin1Char('-'), QLatin1Char('_'));
        const QString kept = deviceEntryName(name, [&](const QString& candidate) {
            return attributes.contains(candidate);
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
