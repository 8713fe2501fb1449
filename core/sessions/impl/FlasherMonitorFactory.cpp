#include "core/sessions/impl/FlasherMonitorFactory.h"

#include "core/sessions/impl/FlasherMonitorImpl.h"
#include "core/sessions/impl/FlashingResultValidator.h"
#include "core/sessions/impl/TestsResultFilterDummy.h"

namespace core::impl {

FlasherMonitorFactory::FlasherMonitorFactory(const QString& deviceTypeKey)
    : _deviceTypeKey(deviceTypeKey)
    , _testsFilter(std::make_shared<TestsResultFilterDummy>())
    , _validator(std::make_shared<AllTestsPassedValidator>())
{
}

FlasherMonitorFactory::~FlasherMonitorFactory() = default;

std::unique_ptr<FlasherMonitor> FlasherMonitorFactory::createMonitor(quint32 usbPortNumber,
                                                                     const clients::UsbDeviceLocation& location) const
{
    return std::make_unique<FlasherMonitorImpl>(usbPortNumber, location, _testsFilter, _validator);
}

} // namespace core::impl
