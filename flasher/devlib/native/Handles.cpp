#include "devlib/native/native.h"

// The handle types belong to the interface, which the model and every
// platform layer link; their destructors are anchored here once.
namespace devlib::native {

LockHandle::~LockHandle() = default;

namespace io {
FileHandle::~FileHandle() = default;
} // namespace io

} // namespace devlib::native
