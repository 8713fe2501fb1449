/*
 * Runs the simulated service on a runtime that outlives it.
 */
#include "FlashControllerSim.h"

int main(int argc, char** argv)
{
    sim::SimRuntime runtime("flash_controller", argc, argv);
    sim::FlashControllerSim service(runtime);
    return runtime.run(service);
}
