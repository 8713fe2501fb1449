#pragma once

namespace core {

// Linux: the effective user is root. The Windows program gets its rights
// from its manifest and never refuses.
bool hasAdminPrivileges();

} // namespace core
