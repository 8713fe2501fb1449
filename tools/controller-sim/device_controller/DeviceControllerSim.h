#pragma once

#include "SimRuntime.h"

#include "device_controller.grpc.pb.h"

#include <mutex>

namespace sim {

// devicecontroller.DeviceController over the scenario's virtual bus. Each
// Watch stream starts from an empty bus, so it first announces everything
// already plugged, then every change it sees on its next ticks.
class DeviceControllerSim final : public devicecontroller::DeviceController::Service
{
public:
    explicit DeviceControllerSim(SimRuntime& runtime);

    grpc::Status Start(grpc::ServerContext* context, const devicecontroller::Device* request,
                       google::protobuf::Empty* response) override;
    grpc::Status Watch(grpc::ServerContext* context, const google::protobuf::Empty* request,
                       grpc::ServerWriter<devicecontroller::DetectedDevice>* writer) override;
    grpc::Status CheckDevicePresence(grpc::ServerContext* context, const servicemessages::DeviceLocationInfo* request,
                                     devicecontroller::CheckDevicePresenceResponse* response) override;
    grpc::Status HandleFinishedDevice(grpc::ServerContext* context, const devicecontroller::FinishedDeviceInfo* request,
                                      google::protobuf::Empty* response) override;
    grpc::Status Shutdown(grpc::ServerContext* context, const google::protobuf::Empty* request,
                          google::protobuf::Empty* response) override;

private:
    qint64 _watchStart();
    // The scenario, with relative plug times made absolute once a Watch has
    // opened, so the flash controllers read the same moments. While the file
    // cannot be read, the last one that could.
    QJsonObject _scenario();

    SimRuntime& _runtime;
    std::mutex _mutex;
    qint64 _firstWatchMs = -1;
    QJsonObject _lastReadable;
};

} // namespace sim
