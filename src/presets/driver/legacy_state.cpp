/*
 * Looks for the old driver from cheap evidence to costly: names on disk, then one field of the
 * parsed profile, and last the driver registry, which a child process must read. The first hit
 * ends the search, so a broken profile raises only when no old name was found on disk.
 */
#include "presets/driver/legacy_state.h"

#include "platform/files.h"
#include "presets/driver/conversion/records.h"
#include "presets/driver/discovery.h"
#include "presets/driver/driver_layout.h"
#include "presets/driver/registration_snapshot.h"
#include "presets/library/json_file.h"

namespace kivrel {
namespace {

/// A dangling link counts too.
bool anything_at(const Path& path) { return platform::exists(path) || platform::is_link(path); }

bool holds_legacy_files(const Path& root) {
    if (anything_at(root / "drivers" / path_from(legacy_driver_name))) return true;
    const Path input_folder = driver_input_folder(canonical_driver_folder(root));
    for (const std::string_view name : legacy_profile_filenames) {
        if (anything_at(input_folder / path_from(name))) return true;
    }
    const Path profile_path = driver_profile_path(canonical_driver_folder(root));
    if (!platform::is_file(profile_path)) return false;
    const Json profile = read_json_object(profile_path, "已安装 Kivrels 输入配置");
    const std::string* type = profile.get("controller_type").if_text();
    // A type that is missing or no text gives a null pointer and counts as not legacy.
    return type && is_one_of(*type, legacy_controller_types);
}

}  // namespace

bool legacy_driver_state_present(const Path& steamvr_root, std::string_view spelling,
                                 const platform::ProcessRunner& run) {
    const Path root = require_steamvr_root(steamvr_root, spelling);
    if (holds_legacy_files(root)) return true;
    // Both names that the conversion manages are asked for, so a repeated registration of either
    // raises here instead of giving true.
    const RegistrationSnapshot snapshot = capture_registrations(Vrpathreg(root, run), conversion_registrations());
    return !snapshot.paths_for(legacy_driver_name).empty();
}

}  // namespace kivrel
