/*
 * Builds a complete profile for our controller from a game's manifest and a binding. The
 * manifest's shape, the binding's actions and the default entries are checked in memory first, so
 * a refusal there leaves nothing on disk. Then a new folder receives the other controllers'
 * bindings, the config and the optional files, followed by the manifest, which may have gained an
 * entry, and our binding. Last, the copy is loaded like any profile, so the payload points at the
 * copied files and has passed the usual validation.
 */
#include "presets/uevr/synthesis.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <exception>
#include <set>

#include "platform/files.h"
#include "presets/formats/digest.h"
#include "presets/uevr/action_manifest.h"
#include "support/json_reader.h"
#include "support/json_writer.h"

namespace kivrel {
namespace {

constexpr std::size_t folder_key_digits = 16;

Json read_manifest(const Path& path) {
    try {
        const std::string raw = platform::read_file(path);
        require_utf8(raw);
        return parse_json(without_bom(raw), JsonDialect::python);
    } catch (const Error& error) {
        // Whatever `Error` the read, the UTF-8 check or the parser throws becomes one refusal with
        // its cause nested.
        std::throw_with_nested(UevrPresetError(
            fmt::format("无法读取待补全的 UEVR actions.json: {}: {}", path_text(path), error.message())));
    }
}

// The reference points into `manifest`, so an entry added through it is part of what is later
// written out.
JsonArray& default_binding_entries(Json& manifest) {
    if (!manifest.if_object()) throw UevrPresetError("待补全的 UEVR actions.json 必须是对象");
    Json* member = manifest.find("default_bindings");
    JsonArray* entries = member ? member->if_array() : nullptr;
    if (!entries || entries->empty()) throw UevrPresetError("待补全的 UEVR actions.json 缺少 default_bindings");
    return *entries;
}

// SteamVR saves a binding's actions in lower case, however the manifest spells them.
void refuse_undeclared_outputs(const Json& manifest, const Json& binding) {
    std::set<std::string> declared;
    // Without an "actions" array nothing counts as declared, and a binding with any output is
    // refused.
    if (const JsonArray* actions = manifest.get("actions").if_array()) {
        for (const Json& action : *actions) declared.insert(casefold(trimmed_member(action, "name")));
    }
    std::set<std::string> outputs;
    collect_binding_outputs(binding, outputs);
    // Only the comparison folds case: an output ".../in/jump" matches a declared ".../in/Jump",
    // while those left over keep the binding's spelling for the message.
    std::erase_if(outputs, [&](const std::string& output) { return declared.contains(casefold(output)); });
    if (outputs.empty()) return;
    throw UevrPresetError(
        fmt::format("当前 Kivrels 绑定引用了 actions.json 未声明的动作: {}", fmt::join(outputs, ", ")));
}

DefaultBindings read_default_bindings(const JsonArray& entries) {
    DefaultBindings bindings;
    for (const Json& entry : entries) bindings.add({default_binding_controller(entry), default_binding_name(entry)});
    return bindings;
}

/// The name of our binding file. `entries` gain one for it if they have none.
std::string ensure_our_binding(JsonArray& entries, const DefaultBindings& bindings) {
    const std::vector<std::string> ours = bindings.ours();
    // Our binding is written to one file, so two names would leave open which of them to replace.
    if (ours.size() > 1) throw UevrPresetError("UEVR actions.json 包含多个 Kivrels 默认绑定");
    if (ours.size() == 1) return ours.front();

    std::string name = "bindings_kivrels.json";
    // If another controller already uses "bindings_kivrels.json", the next name tried is
    // "bindings_kivrels_generated_1.json", then "..._2.json".
    for (int count = 1; bindings.contains(name); ++count)
        name = fmt::format("bindings_kivrels_generated_{}.json", count);
    entries.emplace_back(JsonObject{{"controller_type", controller_type}, {"binding_url", name}});
    return name;
}

std::string folder_key(const Path& action_manifest, const ValidatedBinding& binding) {
    // The manifest's path is resolved, so that two spellings of it lead to the same key. A binding
    // with another hash gets another identity and so its own folder.
    const std::string identity =
        fmt::format(R"({}\0{}\0{})", binding.app_key, binding.sha256, path_text(platform::resolve(action_manifest)));
    return sha256_bytes(identity).substr(0, folder_key_digits);
}

Path create_profile_folder(const Path& base, const std::string& key, const std::string& profile_name) {
    Path parent = base / path_from(key);
    // With the key's folder taken, "_1" is appended to the key, then "_2". A link whose target is
    // gone counts as taken too.
    for (int count = 1; platform::exists(parent) || platform::is_link(parent); ++count) {
        parent = base / path_from(fmt::format("{}_{}", key, count));
    }
    platform::local_files().create_folders(parent);
    // The key stays one level up, because `load_uevr_profile` takes the profile's name from the
    // folder itself.
    Path folder = parent / path_from(profile_name);
    // Of two threads that chose the same parent, one fails here and does not write into the other's profile.
    if (!platform::local_files().create_folder(folder)) throw OsError(std::errc::file_exists, folder);
    return folder;
}

/// Bytes only: a read-only original must not make a read-only copy.
void copy_into(const Path& folder, const Path& file) {
    platform::local_files().write(folder / file.filename(), platform::read_file(file));
}

void copy_kept_files(const Path& source, const Path& target, const DefaultBindings& bindings) {
    for (const DefaultBinding& binding : bindings) {
        // The caller writes our file from the new binding, so the original's may be outdated or
        // even absent.
        if (binding.controller == controller_type) continue;
        const Path file = source / path_from(binding.name);
        if (!platform::is_file(file)) throw UevrPresetError("UEVR actions.json 引用的绑定文件缺失: " + path_text(file));
        copy_into(target, file);
    }
    const Path config = source / path_from(uevr_config_file);
    if (!platform::is_file(config)) throw UevrPresetError("UEVR 预设缺少 config.txt: " + path_text(config));
    copy_into(target, config);
    for (const std::string_view name : uevr_optional_files) {
        if (const Path file = source / path_from(name); platform::is_file(file)) copy_into(target, file);
    }
}

std::string manifest_text(const Json& manifest) {
    std::string text = canonical_json_bytes(manifest);
    text.pop_back();
    text += platform::line_end();
    return text;
}

}  // namespace

void collect_binding_outputs(const Json& value, std::set<std::string>& outputs) {
    if (const JsonObject* members = value.if_object()) {
        if (const std::string* output = value.get("output").if_text(); output && !output->empty()) {
            outputs.insert(*output);
        }
        // Goes into every member, whether or not this object had an output: {"output": "a",
        // "inputs": [{"output": "b"}]} gives both "a" and "b".
        for (const JsonMember& member : *members) collect_binding_outputs(member.value, outputs);
    } else if (const JsonArray* items = value.if_array()) {
        for (const Json& item : *items) collect_binding_outputs(item, outputs);
    }
}

UevrPresetPayload synthesize_kivrels_uevr_payload(const Path& action_manifest, const ValidatedBinding& binding,
                                                  const Path& staging_root) {
    const Path source = action_manifest.parent_path();
    const std::string profile_name = validate_uevr_profile_name(file_name(source));
    Json manifest = read_manifest(action_manifest);
    JsonArray& entries = default_binding_entries(manifest);
    refuse_undeclared_outputs(manifest, binding.data);
    // Taken before our entry may be added, so it describes the source folder and shows which names
    // are in use.
    const DefaultBindings bindings = read_default_bindings(entries);
    const std::string our_file = ensure_our_binding(entries, bindings);

    const Path target =
        create_profile_folder(platform::resolve(staging_root), folder_key(action_manifest, binding), profile_name);
    copy_kept_files(source, target, bindings);
    // Written from memory and not copied, since the original may lack our entry.
    platform::local_files().write(target / path_from(uevr_manifest_file), manifest_text(manifest));
    platform::local_files().write(target / path_from(our_file), binding.canonical_bytes);
    // Applies the rules that copying did not, such as the size limits and the config's runtime. A
    // refusal here leaves the new folder behind.
    return load_uevr_profile(target);
}

}  // namespace kivrel
