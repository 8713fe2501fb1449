#include "core/common/BarcodeFilter.h"

namespace core {

BarcodeFilter::BarcodeFilter(QObject* parent)
    : QObject(parent)
{
}

BarcodeFilter::~BarcodeFilter() = default;

} // namespace core
