// The process's surroundings: the system, its variables and the user's folders. All are read afresh at each call.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "support/path.h"

namespace kivrel::platform {

bool is_windows();

/// Nothing when the variable is not set; one that is set may be empty.
std::optional<std::string> environment_variable(std::string_view name);

/// With a first component "~" replaced by the user's home folder, if there is one.
Path expand_user(const Path& path);

/// The first of TMPDIR, TEMP and TMP that names a folder, else the system's own.
Path temporary_location();

/// The date and time of day in the user's time zone.
std::tm local_time(std::time_t time);

}  // namespace kivrel::platform
