#include "platform/environment.h"

#include "platform/system_parts.h"
#include "platform/windows/win32.h"

namespace kivrel::platform {

bool is_windows() { return true; }

std::optional<std::string> environment_variable(std::string_view name) {
    const std::wstring wide_name = widen(name);
    const auto read = [&](wchar_t* buffer, DWORD size) {
        return GetEnvironmentVariableW(wide_name.c_str(), buffer, size);
    };
    if (read(nullptr, 0) == 0) return std::nullopt;  // Even an empty value needs room for its NUL.
    return narrow(fetch_text(read));
}

std::optional<Path> home_folder() {
    if (const auto profile = environment_variable("USERPROFILE")) return path_from(*profile);
    const std::optional<std::string> home = environment_variable("HOMEPATH");
    if (!home) return std::nullopt;
    return path_from(environment_variable("HOMEDRIVE").value_or("") + *home);
}

Path default_temporary_location() {
    return path_from(narrow(fetch_text([](wchar_t* buffer, DWORD size) { return GetTempPathW(size, buffer); })));
}

std::tm local_time(std::time_t time) {
    std::tm parts{};
    localtime_s(&parts, &time);
    return parts;
}

}  // namespace kivrel::platform
