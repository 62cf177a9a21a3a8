/*
 * Turns a profile folder or a caller's list of files into a payload that has passed the UEVR
 * rules. A folder is first made into a list: the required names, the bindings that its manifest
 * names, and the optional files that exist. Either list then goes through the same validation,
 * which holds the files in memory by trimmed name and judges those bytes alone. The payload
 * returned carries names and paths but no bytes, so a file on disk may still change after it has
 * passed.
 */
#include "presets/uevr/payload.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <exception>
#include <functional>
#include <map>
#include <set>

#include "platform/environment.h"
#include "platform/files.h"
#include "presets/uevr/action_manifest.h"
#include "presets/uevr/profile_text.h"

namespace kivrel {

std::string uevr_file_too_large(const Path& path) { return "UEVR 预设文件超过 1 MiB: " + path_text(path); }

namespace {

/// A file is read once, so that every rule judges the same bytes even while UEVR rewrites it.
struct ReadFile {
    Path path;
    // Still with its byte-order mark, if any: `read_checked_file` drops the view that decoding
    // returns, so the config check strips the mark itself.
    std::string raw;
};

using FilesByName = std::map<std::string, ReadFile, std::less<>>;

ReadFile read_checked_file(const Path& path) {
    std::string raw = read_profile_file(path, "无法读取 UEVR 预设文件");
    if (raw.empty()) throw UevrPresetError("UEVR 预设文件为空: " + path_text(path));
    decode_uevr_text(raw, path);
    return {path, std::move(raw)};
}

FilesByName read_within_limits(const std::vector<UevrPresetFile>& listed) {
    FilesByName files;
    std::size_t total_bytes = 0;
    for (const UevrPresetFile& file : listed) {
        const std::string name = validate_uevr_file_name(file.name);
        if (files.contains(name)) throw UevrPresetError("UEVR 预设包含重复文件: " + name);
        ReadFile read = read_checked_file(file.path);
        total_bytes += read.raw.size();
        // Checked after each file, so reading stops early: four files of 1 MiB reach the limit and
        // pass, and one more byte is refused.
        if (total_bytes > uevr_max_total_bytes) throw UevrPresetError("UEVR 预设总大小超过 4 MiB");
        files.emplace(name, std::move(read));
    }
    if (files.size() > uevr_max_files) throw UevrPresetError(fmt::format("UEVR 预设文件数量超过 {}", uevr_max_files));
    return files;
}

// The reference points into `files` and lasts no longer than the map.
const ReadFile& required_file(const FilesByName& files, std::string_view name) {
    const auto found = files.find(name);
    if (found == files.end()) throw UevrPresetError(fmt::format("UEVR 预设缺少 {}", name));
    return found->second;
}

void refuse_missing_bindings(const FilesByName& files, const DefaultBindings& bindings) {
    std::set<std::string_view> missing;
    for (const DefaultBinding& binding : bindings) {
        if (!files.contains(binding.name)) missing.insert(binding.name);
    }
    if (missing.empty()) return;
    throw UevrPresetError(fmt::format("UEVR actions.json 引用的绑定文件缺失: {}", fmt::join(missing, ", ")));
}

void refuse_foreign_files(const FilesByName& files, const DefaultBindings& bindings) {
    std::vector<std::string_view> foreign;
    for (const auto& [name, file] : files) {
        if (is_one_of(name, uevr_required_files) || is_one_of(name, uevr_optional_files)) continue;
        if (!bindings.contains(name)) foreign.push_back(name);
    }
    if (foreign.empty()) return;
    throw UevrPresetError(fmt::format("UEVR 预设包含未允许的文件: {}", fmt::join(foreign, ", ")));
}

void validate_contents(const FilesByName& files) {
    const ReadFile& manifest = required_file(files, uevr_manifest_file);
    validate_openvr_config(without_bom(required_file(files, uevr_config_file).raw));
    const DefaultBindings bindings = validate_action_manifest(manifest.raw, manifest.path);
    // Has to precede the loop, where `at` would answer a missing name with std::out_of_range and
    // not a UevrPresetError.
    refuse_missing_bindings(files, bindings);
    refuse_foreign_files(files, bindings);
    for (const DefaultBinding& binding : bindings) {
        const ReadFile& file = files.at(binding.name);
        validate_openvr_binding(file.raw, file.path, binding.controller);
    }
}

std::vector<DefaultBinding> bindings_named_by(const Path& manifest) {
    // A missing manifest is no error yet: `load_uevr_profile` lists it regardless, and validation
    // fails on reading it.
    if (!platform::is_file(manifest)) return {};
    const DefaultBindings bindings = read_action_manifest(manifest);
    std::vector<DefaultBinding> sorted(bindings.begin(), bindings.end());
    sort_by_folded_name(sorted);
    return sorted;
}

}  // namespace

UevrPresetPayload validate_uevr_payload(const UevrPresetPayload& payload) {
    UevrPresetPayload tidy{validate_uevr_profile_name(payload.profile_name), payload.files};
    validate_contents(read_within_limits(payload.files));
    for (UevrPresetFile& file : tidy.files) file.name = std::string(strip(file.name));
    // "Bindings_x.json" thus comes after "actions.json" and before "config.txt", whereas plain
    // byte order would put it first.
    sort_by_folded_name(tidy.files);
    return tidy;
}

UevrPresetPayload load_uevr_profile(const Path& profile_dir) {
    UevrPresetPayload payload{validate_uevr_profile_name(file_name(profile_dir)), {}};
    const auto path_of = [&](std::string_view name) { return profile_dir / path_from(name); };
    const auto add = [&](std::string_view name) { payload.files.push_back({std::string(name), path_of(name)}); };

    // Added without asking the disk, so a missing one is refused and not silently left out.
    for (const std::string_view name : uevr_required_files) add(name);
    for (const DefaultBinding& binding : bindings_named_by(path_of(uevr_manifest_file))) add(binding.name);
    for (const std::string_view name : uevr_optional_files) {
        if (platform::is_file(path_of(name))) add(name);
    }
    return validate_uevr_payload(payload);
}

Path default_uevr_root() {
    const std::string app_data = platform::environment_variable("APPDATA").value_or("");
    // Going on with a blank value would give a relative path that depends on the working folder.
    if (strip(app_data).empty()) throw UevrPresetError("无法定位当前用户的 APPDATA");
    return path_from(strip(app_data)) / "UnrealVRMod";
}

}  // namespace kivrel
