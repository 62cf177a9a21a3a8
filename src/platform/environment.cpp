#include "platform/environment.h"

#include "platform/files.h"
#include "platform/system_parts.h"

namespace kivrel::platform {

Path expand_user(const Path& path) {
    if (path.empty() || *path.begin() != "~") return path;
    const std::optional<Path> home = home_folder();
    return home ? path_from(path_text(*home) + path_text(path).substr(1)) : path;
}

Path temporary_location() {
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
        const std::string value = environment_variable(name).value_or("");
        if (!value.empty() && is_folder(path_from(value))) return path_from(value);
    }
    return default_temporary_location();
}

}  // namespace kivrel::platform
