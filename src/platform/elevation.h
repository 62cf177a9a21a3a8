// Starting a program with administrator rights.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/path.h"

namespace kivrel::platform {

/// Whether this system can ask the user for administrator rights. Only Windows can.
bool can_elevate();

struct ElevatedStart {
    Path program;
    std::vector<std::string> arguments;
    Path working_folder;
};

/// Asks the user to let the program run as administrator, without a window, and returns once it has started or
/// not: false when the user declined or the start failed. Where `can_elevate()` is false it starts nothing and
/// returns false.
bool start_elevated(const ElevatedStart& start);

/// A new folder that only administrators and the system may change, in the system's temporary folder, where the
/// user cannot rename it either: for what an elevated process must keep from the user's other processes meanwhile.
/// Elsewhere, this user's private folder in the temporary location. It stays until its caller removes it.
Path create_administrators_folder(std::string_view prefix);

/// The arguments joined into one command line that the Microsoft C runtime splits back into them.
std::string windows_command_line(const std::vector<std::string>& arguments);

}  // namespace kivrel::platform
