/*
 * Only passes the parent on; the exporting is left to subclasses.
 */
#include "core/firmware/LogsExporter.h"

namespace core {

LogsExporter::LogsExporter(QObject* parent)
    : QObject(parent)
{
}

} // namespace core
