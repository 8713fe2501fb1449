/*
 * Runs the device controller service until its runtime returns the exit status.
 */
#include "DeviceControllerSim.h"

int main(int argc, char** argv)
{
    sim::SimRuntime runtime("device_controller", argc, argv);
    sim::DeviceControllerSim service(runtime);
    return runtime.run(service);
}
