#include "presets/exchange/service.h"

#include <algorithm>
#include <utility>

#include "presets/library/library.h"
#include "presets/uevr/names.h"
#include "support/text.h"

namespace kivrel {
namespace {

/// The published presets are the folders named by an id exactly. A name with blanks around a valid id would never
/// match the library's id, which has none, and so count as new after every import; and Windows drops trailing
/// blanks from a folder's name, so that it would meet the folder of the bare id. Nor can a device name such as
/// "con" be a folder there, in the batch or in the library: one such preset would fail every download.
std::vector<std::string> remote_ids_of(const std::vector<WebDavEntry>& listing) {
    std::set<std::string> ids;  // UTF-8 sorts by code point.
    for (const WebDavEntry& entry : listing) {
        const bool is_exact_id = is_valid_preset_id(entry.name) && strip(entry.name) == entry.name;
        if (entry.is_collection && is_exact_id && !is_windows_reserved_name(entry.name)) {
            ids.insert(entry.name);
        }
    }
    return {ids.begin(), ids.end()};
}

std::vector<std::string> new_ids_of(const std::vector<std::string>& remote_ids, const std::set<std::string>& known) {
    std::vector<std::string> fresh;
    std::ranges::copy_if(remote_ids, std::back_inserter(fresh),
                         [&](const std::string& id) { return !known.contains(id); });
    return fresh;
}

}  // namespace

void check_cancelled(const CancelCheck& cancelled) {
    if (cancelled && cancelled()) throw OnlineControllerPresetError("网络任务已取消");
}

bool is_valid_preset_id(std::string_view value) {
    try {
        validate_preset_id(value);
        return true;
    } catch (const ControllerPresetSchemaError&) {
        return false;
    }
}

ControllerPresetWebDavService::ControllerPresetWebDavService(WebDavOperations& client, Path local_root,
                                                             ControllerPresetNetworkConfig config,
                                                             SubmissionIdentity identity)
    : client_(client), local_root_(std::move(local_root)), config_(std::move(config)), identity_(std::move(identity)) {}

std::vector<std::string> ControllerPresetWebDavService::last_remote_ids() const {
    const std::scoped_lock lock(catalog_lock_);
    return last_remote_ids_;
}

std::vector<ControllerPreset> ControllerPresetWebDavService::load_local_presets() const {
    return load_controller_presets(platform::local_files(), local_root_);
}

ControllerPreset ControllerPresetWebDavService::preset_by_id(std::string_view preset_id) const {
    return kivrel::preset_by_id(platform::local_files(), validate_preset_id(preset_id), local_root_);
}

ControllerPreset ControllerPresetWebDavService::rename_preset(std::string_view preset_id,
                                                              std::string_view display_name) const {
    const std::string id = validate_preset_id(preset_id);
    const std::string_view name = strip(display_name);
    if (name.empty() || code_point_count(name) > safe_alias_limit || has_control_character(name)) {
        throw OnlineControllerPresetError("游戏名称无效");
    }
    rename_controller_preset(platform::local_files(), id, name, local_root_);
    return preset_by_id(id);
}

std::set<std::string> ControllerPresetWebDavService::local_ids() const {
    std::set<std::string> ids;
    for (const ControllerPreset& preset : load_local_presets()) ids.insert(preset.preset_id);
    return ids;
}

ControllerPresetCatalogResult ControllerPresetWebDavService::detect_catalog(const CancelCheck& cancelled) {
    check_cancelled(cancelled);
    const std::set<std::string> known = local_ids();
    std::vector<std::string> remote_ids = remote_ids_of(client_.list_directory(client_.preset_root()));
    check_cancelled(cancelled);
    {
        const std::scoped_lock lock(catalog_lock_);
        last_remote_ids_ = remote_ids;
        rejected_remote_ids_.clear();
    }
    std::vector<std::string> new_ids = new_ids_of(remote_ids, known);
    return {.remote_ids = std::move(remote_ids), .new_ids = std::move(new_ids)};
}

ControllerPresetCatalogResult ControllerPresetWebDavService::current_catalog_result() const {
    std::set<std::string> known = local_ids();
    std::vector<std::string> remote_ids;
    {
        const std::scoped_lock lock(catalog_lock_);
        remote_ids = last_remote_ids_;
        known.insert(rejected_remote_ids_.begin(), rejected_remote_ids_.end());
    }
    std::vector<std::string> new_ids = new_ids_of(remote_ids, known);
    return {.remote_ids = std::move(remote_ids), .new_ids = std::move(new_ids)};
}

}  // namespace kivrel
