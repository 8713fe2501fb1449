#pragma once

#include <QString>

namespace grpc {
class Status;
}

namespace clients {

// "GRPC error - <message>": the details text of a failed remote call.
QString formatGrpcError(const grpc::Status& status);

} // namespace clients
