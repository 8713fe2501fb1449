#include "clients/GrpcError.h"

#include <grpcpp/support/status.h>

namespace clients {

QString formatGrpcError(const grpc::Status& status)
{
    return QStringLiteral("GRPC error - %1").arg(QString::fromStdString(status.error_message()));
}

} // namespace clients
