#include "presets/driver/conversion/settings.h"

#include <array>
#include <string>

#include "platform/files.h"
#include "presets/library/json_file.h"
#include "support/text.h"

namespace kivrel {
namespace {

constexpr std::array<std::string_view, 3> legacy_sections{
    "driver_simplecontroller", "driver_simplecontroller_left_controller", "driver_simplecontroller_right_controller"};
constexpr std::array<std::string_view, 3> current_sections{"driver_kivrels", "driver_kivrels_left_controller",
                                                           "driver_kivrels_right_controller"};

constexpr std::array<std::string_view, 2> selection_prefixes{"mycontroller_", "simplecontroller_"};
constexpr std::array<std::string_view, 3> selection_kinds{"_currenturl", "_autosaveurl", "_previousurl"};

/// After the prefix: one or more characters, a kind, and optionally "_" and one or more characters.
bool is_selection_rest(std::string_view rest) {
    for (const std::string_view kind : selection_kinds) {
        for (std::size_t at = rest.find(kind, 1); at != std::string_view::npos; at = rest.find(kind, at + 1)) {
            const std::string_view after = rest.substr(at + kind.size());
            if (after.empty() || (after.size() > 1 && after.front() == '_')) return true;
        }
    }
    return false;
}

JsonObject current_section(std::string_view name) {
    if (name == "driver_kivrels") {
        return {{"enable", true}, {"kivrels_model_number", "Kivrels"}, {"kivrels_serial_number", "Kivrels"}};
    }
    if (name == "driver_kivrels_left_controller") return {{"enable", true}, {"kivrels_serial_number", "Kivrels Left"}};
    return {{"enable", true}, {"kivrels_serial_number", "Kivrels Right"}};
}

bool holds_legacy_marker(const Json* section) {
    const JsonObject* members = section ? section->if_object() : nullptr;
    if (!members) return false;
    for (const JsonMember& member : *members) {
        if (member.key.starts_with("mycontroller_")) return true;
    }
    return false;
}

}  // namespace

// As a case-insensitive regular expression would match it; "." does not match a line break.
bool is_legacy_selection_key(std::string_view key) {
    const std::string folded = casefold(key);
    if (folded.find('\n') != std::string::npos) return false;
    for (const std::string_view prefix : selection_prefixes) {
        if (folded.starts_with(prefix) && is_selection_rest(std::string_view(folded).substr(prefix.size()))) {
            return true;
        }
    }
    return false;
}

std::size_t remove_legacy_selection_keys(Json& value) {
    std::size_t removed = 0;
    if (JsonObject* members = value.if_object()) {
        std::vector<std::string> doomed;
        for (JsonMember& member : *members) {
            if (is_legacy_selection_key(member.key)) {
                doomed.push_back(member.key);
            } else {
                removed += remove_legacy_selection_keys(member.value);
            }
        }
        for (const std::string& key : doomed) members->erase(key);
        removed += doomed.size();
    } else if (JsonArray* items = value.if_array()) {
        for (Json& item : *items) removed += remove_legacy_selection_keys(item);
    }
    return removed;
}

bool settings_contain_legacy_state(const JsonObject& settings) {
    for (const std::string_view section : legacy_sections) {
        if (settings.contains(section)) return true;
    }
    for (const std::string_view section : current_sections) {
        if (holds_legacy_marker(settings.find(section))) return true;
    }
    Json copy = settings;
    return remove_legacy_selection_keys(copy) > 0;
}

ConvertedSettings converted_settings(const Path& path) {
    const Json found = platform::exists(path) ? read_json_object(path, "SteamVR 设置") : Json(JsonObject{});
    ConvertedSettings converted{.settings = found,
                                .had_legacy_state = settings_contain_legacy_state(*found.if_object())};
    converted.removed_selection_key_count = remove_legacy_selection_keys(converted.settings);
    JsonObject& settings = *converted.settings.if_object();
    for (const std::string_view section : legacy_sections) settings.erase(section);
    Json* steamvr = settings.find("steamvr");
    if (!steamvr) steamvr = &settings.set("steamvr", JsonObject{});
    if (!steamvr->if_object()) throw ControllerDeploymentError("SteamVR 设置中的 steamvr 段不是对象");
    steamvr->if_object()->set("activateMultipleDrivers", true);
    for (const std::string_view section : current_sections) settings.set(section, current_section(section));
    return converted;
}

}  // namespace kivrel
