/*
 * Answers from the process's environment variables, fixed values for Linux and the C library's
 * time zone rules.
 */
#include "platform/environment.h"

#include <cstdlib>

#include "platform/system_parts.h"

namespace kivrel::platform {

bool is_windows() { return false; }

std::optional<std::string> environment_variable(std::string_view name) {
    const char* value =
        std::getenv(std::string(name).c_str());  // NOLINT(concurrency-mt-unsafe): there is no other way.
    // A variable set to an empty value is still present; nullopt means unset.
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<Path> home_folder() {
    const std::optional<std::string> home = environment_variable("HOME");
    return home ? std::optional(path_from(*home)) : std::nullopt;
}

Path default_temporary_location() { return "/tmp"; }

std::tm local_time(std::time_t time) {
    std::tm parts{};
    // Fills the caller's own struct, where localtime would share one between threads.
    localtime_r(&time, &parts);
    return parts;
}

}  // namespace kivrel::platform
