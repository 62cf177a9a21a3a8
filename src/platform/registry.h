// Reading the Windows registry. Elsewhere it is empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivrel::platform {

enum class RegistryRoot { current_user, local_machine };

/// As stored: references to environment variables are not expanded. Nothing for a value that is missing, cannot be
/// read or is not a text.
std::optional<std::string> registry_text(RegistryRoot root, std::string_view key, std::string_view value);

}  // namespace kivrel::platform
