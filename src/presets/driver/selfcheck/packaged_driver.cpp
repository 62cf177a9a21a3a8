/*
 * Checks a driver folder without writing to it, as a chain in which the first failure throws and
 * ends the check. The basic driver check runs first, then the input profile and the other
 * resources are parsed one by one, and last the profile's controller type is compared.
 */
#include "presets/driver/selfcheck/packaged_driver.h"

#include <array>

#include "presets/driver/driver_layout.h"
#include "presets/driver/driver_source.h"
#include "presets/formats/schema.h"
#include "presets/library/json_file.h"
#include "support/json_reader.h"

namespace kivrel {
namespace {

/// After the input profile, in the order in which they are checked; relative to the driver folder.
constexpr std::array<std::string_view, 5> other_json_resources{
    "resources/input/kivrels_remapping.json", "resources/input/legacy_bindings_kivrels.json",
    "resources/settings/default.vrsettings",  "resources/localization/localization.json",
    "resources/driver.vrresources",
};

void check_json_resource(const Path& path) {
    Json resource;
    try {
        resource = read_json_file(path);
    } catch (const OsError& error) {
        refuse_file("程序内置 Kivrels 驱动资源无效", path, error);
    } catch (const JsonError& error) {
        refuse_file("程序内置 Kivrels 驱动资源无效", path, error);
    }
    // A bare scalar such as `12` gets through the parser, so the kind of value is tested
    // separately here.
    if (!resource.if_object() && !resource.if_array()) {
        refuse_file("程序内置 Kivrels 驱动资源必须是 JSON 对象或数组", path);
    }
}

void check_controller_type(const Path& profile_path) {
    const Json profile = read_json_object(profile_path, "程序内置 Kivrels 输入配置");
    const std::string* type = profile.get("controller_type").if_text();
    // if_text gives null for a value that is not text, which must be tested before the
    // dereference; it is refused like a wrong name.
    if (!type || *type != controller_type) {
        throw ControllerDeploymentError("程序内置 Kivrels controller_type 不是 kivrels");
    }
}

}  // namespace

void validate_packaged_driver(const Path& driver_root) {
    validate_driver_source(driver_root);
    const Path profile = driver_profile_path(driver_root);
    check_json_resource(profile);
    for (const std::string_view resource : other_json_resources) check_json_resource(driver_root / path_from(resource));
    // The profile is read a second time here, after its syntax has been checked above.
    check_controller_type(profile);
}

}  // namespace kivrel
