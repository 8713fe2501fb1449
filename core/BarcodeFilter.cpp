#include "core/BarcodeFilter.h"

namespace core {

BarcodeFilter::BarcodeFilter(QObject* parent)
    : QObject(parent)
{
}

BarcodeFilter::~BarcodeFilter() = default;

} // namespace core
