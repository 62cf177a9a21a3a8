#include "presets/driver/conversion/uevr_rewrites.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "platform/files.h"
#include "presets/library/json_file.h"
#include "presets/uevr/payload.h"
#include "support/text.h"

namespace kivrel {
namespace {

std::vector<Path> profile_folders(const Path& root) {
    std::vector<Path> folders;
    for (const Path& child : platform::list_folder(root)) {
        if (platform::is_folder(child)) folders.push_back(child);
    }
    std::ranges::stable_sort(folders, {}, [](const Path& folder) { return casefold(file_name(folder)); });
    return folders;
}

/// As pathlib names it: none for a name that begins with its only dot or ends in one.
std::string_view suffix_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 || dot + 1 == name.size() ? std::string_view() : name.substr(dot);
}

/// The path's components, with "." and empty ones dropped as pathlib drops them.
std::vector<Path> components(const Path& path) {
    std::vector<Path> parts;
    for (const Path& part : path) {
        if (!part.empty() && part != ".") parts.push_back(part);
    }
    return parts;
}

class ProfileRewrite {
public:
    ProfileRewrite(Path folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {}

    /// Whether the manifest binds a legacy controller type.
    bool read_manifest() {
        manifest_ = read_json_object(folder_ / "actions.json", "UEVR actions.json " + name_, uevr_max_file_bytes);
        Json* listed = manifest_.find("default_bindings");
        JsonArray* entries = listed ? listed->if_array() : nullptr;
        if (!entries) throw ControllerDeploymentError(fmt::format("UEVR {} default_bindings 不是数组", name_));
        for (Json& entry : *entries) {
            if (!entry.if_object()) {
                throw ControllerDeploymentError(fmt::format("UEVR {} default_bindings 条目无效", name_));
            }
            const std::string type = trimmed_member(entry, "controller_type");
            const std::string file = safe_uevr_binding_name(entry.find("binding_url"), folder_);
            types_[file].insert(type);
            if (is_legacy_controller_type(type)) {
                if (std::ranges::find(legacy_files_, file) == legacy_files_.end()) legacy_files_.push_back(file);
                entry.if_object()->set("controller_type", controller_type);
            }
        }
        return !legacy_files_.empty();
    }

    void add_bindings(std::vector<FileRewrite>& rewrites) const {
        for (const std::string& file : legacy_files_) rewrites.push_back(binding_rewrite(file));
    }

    FileRewrite manifest_rewrite() const {
        const Path path = platform::resolve(folder_ / "actions.json");
        return {path, Bytes{written_back(path, [this] { return json_bytes(manifest_); })}};
    }

private:
    FileRewrite binding_rewrite(const std::string& file) const {
        for (const std::string& type : types_.at(file)) {
            if (!is_legacy_controller_type(type) && type != controller_type) {
                throw ControllerDeploymentError(fmt::format("UEVR {} 的 {} 同时被不同控制器引用", name_, file));
            }
        }
        const Path path = platform::resolve(folder_ / path_from(file));
        if (!platform::same_path(path.parent_path(), platform::resolve(folder_)) || !platform::is_file(path)) {
            throw ControllerDeploymentError(fmt::format("UEVR {} 引用的绑定文件无效: {}", name_, file));
        }
        Json binding = read_json_object(path, fmt::format("UEVR binding {}/{}", name_, file), uevr_max_file_bytes);
        const std::string type = trimmed_member(binding, "controller_type");
        // A legacy type must be one that the manifest names for this file.
        if (type != controller_type && !(is_legacy_controller_type(type) && types_.at(file).contains(type))) {
            throw ControllerDeploymentError(fmt::format("UEVR {}/{} 控制器类型冲突", name_, file));
        }
        binding.if_object()->set("controller_type", controller_type);
        if (!binding.get("bindings").if_object()) {
            throw ControllerDeploymentError(fmt::format("UEVR {}/{} bindings 无效", name_, file));
        }
        return {path, Bytes{written_back(path, [&] { return json_bytes(binding); })}};
    }

    Path folder_;
    std::string name_;
    Json manifest_;
    std::map<std::string, std::set<std::string>> types_;
    std::vector<std::string> legacy_files_;
};

void require_game_stopped(const std::string& name, const UevrProcessCheck& process_state) {
    const ProcessState state = process_state(name);
    if (!state.error.empty()) {
        throw ControllerDeploymentError(fmt::format("无法确认 UEVR 游戏 {} 是否退出: {}", name, state.error));
    }
    if (state.running)
        throw ControllerDeploymentError(fmt::format("UEVR 游戏 {}.exe 正在运行，请完全退出后重试", name));
}

}  // namespace

UevrRewrites scan_uevr_rewrites(const Path& root, const UevrProcessCheck& process_state) {
    UevrRewrites found;
    if (!platform::is_folder(root)) return found;
    for (const Path& folder : profile_folders(root)) {
        if (!platform::is_file(folder / "actions.json")) continue;
        std::string name = file_name(folder);
        ProfileRewrite profile(folder, name);
        if (!profile.read_manifest()) continue;
        profile.add_bindings(found.rewrites);
        require_game_stopped(name, process_state);
        found.rewrites.push_back(profile.manifest_rewrite());
        found.profiles.push_back(std::move(name));
    }
    return found;
}

std::string safe_uevr_binding_name(const Json* value, const Path& profile_dir) {
    const std::string text(value && value->truthy() ? strip(text_form(*value)) : std::string_view());
    const Path path = path_from(text);
    const std::vector<Path> parts = components(path);
    const std::string name = parts.size() == 1 ? path_text(parts.front()) : std::string();
    if (text.empty() || path.has_root_path() || parts.size() != 1 || casefold(suffix_of(name)) != ".json" ||
        casefold(name) == "actions.json") {
        throw ControllerDeploymentError(
            fmt::format("UEVR {} binding_url 无效: {}", file_name(profile_dir), quoted_text(text)));
    }
    return name;
}

void ensure_unique_rewrite_paths(const std::vector<FileRewrite>& rewrites, const std::vector<Path>& reserved) {
    std::set<std::string> known;
    for (const Path& path : reserved) known.insert(platform::path_key(platform::resolve(path)));
    for (const FileRewrite& rewrite : rewrites) {
        if (!known.insert(platform::path_key(platform::resolve(rewrite.path))).second) {
            throw ControllerDeploymentError(
                fmt::format("检测到重复写入目标路径，{}: {}", conversion_stopped, path_text(rewrite.path)));
        }
    }
}

}  // namespace kivrel
