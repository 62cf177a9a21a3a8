#include "platform/elevation.h"

#include "platform/files.h"

namespace kivrel::platform {

// A launcher here would need a graphical prompt that not every desktop has; the caller says so to the user instead.
bool can_elevate() { return false; }

bool start_elevated(const ElevatedStart&) { return false; }

// Owned by whoever runs elevated here, and closed to all others.
Path create_administrators_folder(std::string_view prefix) { return create_temporary_folder(prefix); }

}  // namespace kivrel::platform
