// Mesa unloads its driver when the last GL context goes, so its allocations
// that live to the end would show as frames of no module, which no
// suppression can name. Keeping the driver loaded keeps its name on them.
#include <dlfcn.h>

namespace {

const bool driverKept = [] {
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
    return true;
}();

} // namespace
