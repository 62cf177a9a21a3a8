#include "platform/elevation.h"

namespace kivrel::platform {

// A launcher here would need a graphical prompt that not every desktop has; the caller says so to the user instead.
bool can_elevate() { return false; }

bool start_elevated(const ElevatedStart&) { return false; }

}  // namespace kivrel::platform
