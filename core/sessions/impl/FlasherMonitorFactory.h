#pragma once

#include "core/common/UsbDeviceLocation.h"
#include "core/sessions/FlasherMonitor.h"

#include <QString>

#include <memory>

namespace core {
class TestsResultFilter;
}

namespace core::impl {

class FlashingResultValidator;

// Makes the monitors of one flashing manager. Every monitor shares the
// factory's test filter and result validator.
class FlasherMonitorFactory
{
public:
    explicit FlasherMonitorFactory(const QString& deviceTypeKey);
    ~FlasherMonitorFactory();

    // A new monitor without parent, in NotStarted and without a client.
    std::unique_ptr<FlasherMonitor> createMonitor(quint32 usbPortNumber,
                                                  const clients::UsbDeviceLocation& location) const;

    QString deviceTypeKey() const { return _deviceTypeKey; }

private:
    const QString _deviceTypeKey;
    std::shared_ptr<TestsResultFilter> _testsFilter;
    std::shared_ptr<FlashingResultValidator> _validator;
};

} // namespace core::impl
