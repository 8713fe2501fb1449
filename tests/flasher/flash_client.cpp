// diskpour_flash_client ADDRESS PORT_PATH IMAGE [shutdown]
// Connects, calls Flash once and prints the answer and the seconds the call
// took; with "shutdown", asks the service to end afterwards. Exit status 0
// only for a successful flash.

#include "flasher.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <iostream>
#include <string>

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::cerr << "usage: " << argv[0] << " ADDRESS PORT_PATH IMAGE [shutdown]\n";
        return 2;
    }
    const auto channel = grpc::CreateChannel(argv[1], grpc::InsecureChannelCredentials());
    if (!channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(30))) {
        std::cerr << "cannot connect to " << argv[1] << "\n";
        return 1;
    }
    auto stub = flasher::Flasher::NewStub(channel);
    flasher::FlashRequest request;
    request.mutable_device()->set_port_path(argv[2]);
    request.set_path_to_image(argv[3]);
    servicemessages::Status reply;
    grpc::ClientContext context;
    context.set_wait_for_ready(true);
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::hours(2));
    const auto started = std::chrono::steady_clock::now();
    const grpc::Status status = stub->Flash(&context, request, &reply);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::cout << (status.ok() ? reply.result() : status.error_message()) << "\n"
              << "seconds " << took.count() << "\n";
    if (argc > 4 && std::string(argv[4]) == "shutdown") {
        grpc::ClientContext shutdownContext;
        shutdownContext.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
        google::protobuf::Empty empty;
        stub->Shutdown(&shutdownContext, google::protobuf::Empty(), &empty);
    }
    return status.ok() ? 0 : 1;
}
