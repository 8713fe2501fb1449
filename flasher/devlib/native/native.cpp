#include "devlib/native/native.h"

namespace devlib::native {

LockHandle::~LockHandle() = default;

namespace io {
FileHandle::~FileHandle() = default;
} // namespace io

} // namespace devlib::native
