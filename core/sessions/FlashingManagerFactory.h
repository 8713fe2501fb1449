#pragma once

#include "core/common/FlashingManager.h"

#include <QObject>
#include <QString>

namespace core {

// Builds a flashing manager with everything it needs: the two services'
// launch configuration from "runtime.json", the service manager, and the
// session-result log on a thread of its own. Keeps nothing between calls.
class FlashingManagerFactory : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // A new manager without parent (the caller, or QML, owns it), or null
    // when the services cannot be configured.
    Q_INVOKABLE core::FlashingManager* makeFlashingManager(core::FlashingManager::DeviceType deviceType,
                                                           core::FlashingManager::ActionType actionType,
                                                           const QString& firmwareImagePath);
};

} // namespace core
