#pragma once

#include "core/common/BarcodeFilter.h"

namespace core::impl {

// Every device type this program knows carries a QR code only.
class BarcodeFilterDummy : public BarcodeFilter
{
    Q_OBJECT
public:
    using BarcodeFilter::BarcodeFilter;

    BarcodeType barcodeType() const override { return BarcodeType::QrCode; }
};

} // namespace core::impl
