#include "core/sessions/impl/MonitorsList.h"

#include "core/sessions/FlasherMonitor.h"

#include <QDebug>
#include <QQmlEngine>

#include <algorithm>

namespace core::impl {

namespace {

const QLoggingCategory& fallbackCategory()
{
    static const QLoggingCategory category("FlashingManager");
    return category;
}

} // namespace

MonitorsList::MonitorsList(std::shared_ptr<QLoggingCategory> category, QObject* parent)
    : QObject(parent)
    , _category(std::move(category))
{
}

MonitorsList::~MonitorsList()
{
    qDeleteAll(_monitors);
}

const QLoggingCategory& MonitorsList::_log() const
{
    return _category ? *_category : fallbackCategory();
}

QList<QObject*>::const_iterator MonitorsList::find(quint32 port) const
{
    for (auto it = _monitors.cbegin(); it != _monitors.cend(); ++it) {
        const auto* monitor = qobject_cast<const FlasherMonitor*>(*it);
        if (!monitor) {
            qCCritical(_log) << "Couldn't cast to Monitor";
            continue;
        }
        if (monitor->usbPortNumber() == port)
            return it;
    }
    return _monitors.cend();
}

bool MonitorsList::contains(quint32 port) const
{
    return find(port) != _monitors.cend();
}

FlasherMonitor* MonitorsList::get(quint32 port) const
{
    const auto it = find(port);
    if (it == _monitors.cend()) {
        qCWarning(_log) << "Couldn't get Monitor with port" << port;
        return nullptr;
    }
    return qobject_cast<FlasherMonitor*>(*it);
}

bool MonitorsList::add(quint32 port, FlasherMonitor* monitor)
{
    if (!monitor) {
        qCCritical(_log) << "Monitor is nullptr";
        return false;
    }
    if (contains(port)) {
        qCCritical(_log) << "Monitor with id " << port << " already exist";
        return false;
    }
    // The screens read the monitors through a list property; they must never
    // think they may collect them.
    QQmlEngine::setObjectOwnership(monitor, QQmlEngine::CppOwnership);
    _monitors.append(monitor);
    std::stable_sort(_monitors.begin(), _monitors.end(), [](QObject* left, QObject* right) {
        const auto* leftMonitor = qobject_cast<FlasherMonitor*>(left);
        const auto* rightMonitor = qobject_cast<FlasherMonitor*>(right);
        if (!leftMonitor || !rightMonitor)
            return false;
        return leftMonitor->usbPortNumber() < rightMonitor->usbPortNumber();
    });
    emit updated();
    return true;
}

bool MonitorsList::add(quint32 port, std::unique_ptr<FlasherMonitor> monitor)
{
    if (!add(port, monitor.get()))
        return false;
    monitor.release();
    return true;
}

void MonitorsList::clear()
{
    if (_monitors.isEmpty())
        return;
    // Receivers of updated() see the empty list while the monitors still
    // exist; only then are they deleted.
    const QList<QObject*> taken = std::exchange(_monitors, {});
    emit updated();
    qDeleteAll(taken);
}

} // namespace core::impl
