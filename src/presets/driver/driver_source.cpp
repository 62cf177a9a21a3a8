/*
 * Checks a driver folder in two stages: first that the manifest, the library and the input profile
 * are all files, then that the name in the manifest equals the one asked for.
 */
#include "presets/driver/driver_source.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "presets/driver/driver_layout.h"
#include "presets/library/json_file.h"

namespace kivrel {

void validate_driver_source(const Path& driver_root, std::string_view name) {
    const Path manifest = driver_root / "driver.vrdrivermanifest";
    const std::vector<Path> required{manifest,
                                     driver_root / "bin" / "win64" / path_from(fmt::format("driver_{}.dll", name)),
                                     driver_profile_path(driver_root)};
    // Gathered over all the paths, so that one error names every missing file.
    std::vector<std::string> missing;
    for (const Path& path : required) {
        if (!platform::is_file(path)) missing.push_back(path_text(path));
    }
    if (!missing.empty()) {
        throw ControllerDeploymentError(fmt::format("{} 驱动文件不完整: {}", name, fmt::join(missing, ", ")));
    }
    const Json document = read_json_object(manifest, "驱动 manifest");
    const std::string* found = document.get("name").if_text();
    // A name that is absent or not text is refused like a different one; the comparison is exact,
    // letter case included.
    if (!found || *found != name) {
        throw ControllerDeploymentError(fmt::format("驱动 manifest 名称不是 {}", name));
    }
}

}  // namespace kivrel
