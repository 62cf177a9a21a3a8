// Whether two paths name one place, as the registry of drivers and the installed driver must agree.
#pragma once

#include "support/path.h"

namespace kivrel {

/// Both exist and are one file or folder, however spelled or linked; or, where either cannot be examined, both
/// resolve to the same text by the system's rules (on Windows letter case and the kind of slash do not count).
bool same_location(const Path& one, const Path& other);

}  // namespace kivrel
