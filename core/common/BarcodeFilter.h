#pragma once

#include <QObject>

namespace core {

// Which barcodes the screens read from a finished device.
class BarcodeFilter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(BarcodeType barcodeType READ barcodeType NOTIFY barcodeTypeChanged)

public:
    enum class BarcodeType {
        None = 0,
        QrCode = 1,
        Code128 = 2,
        Both = 3,
    };
    Q_ENUM(BarcodeType)

    explicit BarcodeFilter(QObject* parent = nullptr);
    ~BarcodeFilter() override;

    virtual BarcodeType barcodeType() const = 0;

signals:
    void barcodeTypeChanged();
};

} // namespace core
