// diskpour_flash_client ADDRESS PORT_PATH IMAGE [shutdown]
// Calls Flash once and prints the answer; with "shutdown", asks the service to
// end afterwards. Exit status 0 only for a successful flash.

#include "flasher.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <iostream>
#include <string>

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::cerr << "usage: " << argv[0] << " ADDRESS PORT_PATH IMAGE [shutdown]\n";
        return 2;
    }
    auto stub = flasher::Flasher::NewStub(grpc::CreateChannel(argv[1], grpc::InsecureChannelCredentials()));
    flasher::FlashRequest request;
    request.mutable_device()->set_port_path(argv[2]);
    request.set_path_to_image(argv[3]);
    servicemessages::Status reply;
    grpc::ClientContext context;
    context.set_wait_for_ready(true);
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::hours(2));
    const grpc::Status status = stub->Flash(&context, request, &reply);
    std::cout << (status.ok() ? reply.result() : status.error_message()) << "\n";
    if (argc > 4 && std::string(argv[4]) == "shutdown") {
        grpc::ClientContext shutdownContext;
        shutdownContext.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
        google::protobuf::Empty empty;
        stub->Shutdown(&shutdownContext, google::protobuf::Empty(), &empty);
    }
    return status.ok() ? 0 : 1;
}
