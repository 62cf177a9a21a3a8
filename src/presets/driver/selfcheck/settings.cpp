/*
 * Computes the settings that the driver needs from the file's present content and leaves the
 * writing to the caller. The original is kept beside the changed copy, so that the two can be
 * compared at the end.
 */
#include "presets/driver/selfcheck/settings.h"

#include "platform/files.h"
#include "presets/deployment_error.h"
#include "presets/library/json_file.h"

namespace kivrel {
namespace {

Json read_settings(const Path& path) {
    if (!platform::exists(path)) return JsonObject{};
    return read_json_object(path, "SteamVR 设置");
}

/// Replaced whole: a member of the user's own in them would make the driver's behaviour depend on it.
void set_driver_sections(JsonObject& settings) {
    settings.set(
        "driver_kivrels",
        JsonObject{{"enable", true}, {"kivrels_model_number", "Kivrels"}, {"kivrels_serial_number", "Kivrels"}});
    settings.set("driver_kivrels_left_controller",
                 JsonObject{{"enable", true}, {"kivrels_serial_number", "Kivrels Left"}});
    settings.set("driver_kivrels_right_controller",
                 JsonObject{{"enable", true}, {"kivrels_serial_number", "Kivrels Right"}});
}

}  // namespace

NormalizedSteamVrSettings normalized_steamvr_settings(const Path& settings_path) {
    const Json original = read_settings(settings_path);
    Json normalized = original;
    // The dereference relies on read_settings, which returns an object or throws.
    JsonObject& settings = *normalized.if_object();
    if (!settings.contains("steamvr")) settings.set("steamvr", JsonObject{});
    JsonObject* steamvr = settings.find("steamvr")->if_object();
    // A member that exists with another kind of value, such as `"steamvr": 5`, is refused and not
    // overwritten.
    if (!steamvr) throw ControllerDeploymentError("SteamVR 设置中的 steamvr 段不是对象");
    steamvr->set("activateMultipleDrivers", true);
    // The `steamvr` pointer is no longer used from here on, as this call adds members to the
    // object that it points into.
    set_driver_sections(settings);
    // Must be compared before the move below. A file that already holds the flag and the three
    // exact sections gives false; a missing file gives true.
    const bool updated = !(normalized == original);
    return {std::move(normalized), updated};
}

}  // namespace kivrel
