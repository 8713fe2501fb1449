#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QObject>

#include <memory>

namespace core {
class FlasherMonitor;
}

namespace core::impl {

// The per-port monitors of one flashing manager, owned here and kept in
// ascending order of their port numbers, one per port. GUI thread only.
class MonitorsList : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<QObject*> monitorsView READ monitorsView NOTIFY updated)

public:
    explicit MonitorsList(std::shared_ptr<QLoggingCategory> category, QObject* parent = nullptr);
    ~MonitorsList() override;

    // Takes the monitor over on success; on failure the caller keeps it.
    bool add(quint32 port, FlasherMonitor* monitor);
    // The same; a monitor that is refused is destroyed.
    bool add(quint32 port, std::unique_ptr<FlasherMonitor> monitor);
    bool contains(quint32 port) const;
    FlasherMonitor* get(quint32 port) const;
    QList<QObject*>::const_iterator find(quint32 port) const;
    void clear();

    const QList<QObject*>& monitors() const { return _monitors; }
    QList<QObject*> monitorsView() const { return _monitors; }

signals:
    void updated();

private:
    const QLoggingCategory& _log() const;

    QList<QObject*> _monitors;
    std::shared_ptr<QLoggingCategory> _category;
};

} // namespace core::impl
