/*
 * Turns the bytes of a manifest into a checked list of binding files, and holds a binding file to
 * the controller type it was listed under. A manifest passes in stages: decoding and parsing, the
 * presence of its three lists, then the entries of each list, then the link from every action to a
 * declared set. The stages build on one another, since the later ones dereference what the earlier
 * ones have proved to be there. The first broken rule ends the check with an exception, so a
 * returned list comes from a manifest that passed them all.
 */
#include "presets/uevr/action_manifest.h"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <optional>
#include <set>

#include "presets/formats/legacy_controllers.h"
#include "presets/formats/schema.h"
#include "presets/uevr/payload.h"
#include "presets/uevr/profile_text.h"
#include "support/json_reader.h"
#include "support/scanner.h"

namespace kivrel {
namespace {

using NameSet = std::set<std::string, std::less<>>;

constexpr std::array<std::string_view, 7> action_types{"boolean",   "vector1", "vector2", "vector3",
                                                       "vibration", "pose",    "skeleton"};

bool skip_identifier(Scanner& scanner) { return !scanner.take_word("_.-").empty(); }
bool skip_set_name(Scanner& scanner) { return scanner.skip("/actions/") && skip_identifier(scanner); }

// The whole name must be used up: "/actions/main" passes, "/actions/main/in" does not.
bool is_set_name(std::string_view name) {
    Scanner scanner(name);
    return skip_set_name(scanner) && scanner.at_end();
}

/// "/actions/main" for "/actions/main/in/Jump"; nothing for what is no action's name.
std::optional<std::string_view> set_of_action(std::string_view name) {
    Scanner scanner(name);
    if (!skip_set_name(scanner)) return std::nullopt;
    // The set is what the scanner has consumed so far: of the 21 characters of
    // "/actions/main/in/Jump" the rest "/in/Jump" has 8, which leaves the first 13. It is a view
    // into `name` and must not outlive it.
    const std::string_view set = name.substr(0, name.size() - scanner.rest().size());
    if ((scanner.skip("/in/") || scanner.skip("/out/")) && skip_identifier(scanner) && scanner.at_end()) return set;
    return std::nullopt;
}

Json parse_profile_json(std::string_view raw, const Path& path, std::string_view refusal) {
    try {
        // Decoding stands inside the try as well, so a ValueError from either step gets the same
        // `refusal` in front and stays nested as the cause.
        return parse_json(decode_uevr_text(raw, path), JsonDialect::python);
    } catch (const ValueError& error) {
        std::throw_with_nested(UevrPresetError(fmt::format("{}: {}", refusal, error.message())));
    }
}

// The reference points into `manifest`, which must outlive it. An empty list is refused like a
// missing one.
const JsonArray& required_entries(const Json& manifest, std::string_view key) {
    const JsonArray* entries = manifest.get(key).if_array();
    if (!entries || entries->empty()) {
        throw UevrPresetError("UEVR actions.json 缺少有效 actions/action_sets/default_bindings");
    }
    return *entries;
}

NameSet validate_actions(const JsonArray& entries) {
    NameSet actions;
    for (const Json& entry : entries) {
        if (!entry.if_object()) throw UevrPresetError("UEVR actions 条目必须是对象");
        const std::string name = trimmed_member(entry, "name");
        // The insertion comes last, so only a valid name enters the set; a repeated name then
        // fails through `second`.
        if (!set_of_action(name) || !is_one_of(trimmed_member(entry, "type"), action_types) ||
            !actions.insert(name).second) {
            throw UevrPresetError("UEVR actions 条目无效");
        }
    }
    return actions;
}

NameSet validate_action_sets(const JsonArray& entries) {
    NameSet sets;
    for (const Json& entry : entries) {
        if (!entry.if_object()) throw UevrPresetError("UEVR action_sets 条目必须是对象");
        const std::string name = trimmed_member(entry, "name");
        if (!is_set_name(name) || trimmed_member(entry, "usage").empty() || !sets.insert(name).second) {
            throw UevrPresetError("UEVR action_sets 条目无效");
        }
    }
    return sets;
}

// Compared without regard to case, since a binding whose name differs from the manifest's only in
// case would take the manifest's place on a file system that ignores case.
bool can_name_a_binding(std::string_view name) {
    const std::string folded = casefold(name);
    return folded.ends_with(".json") && folded != uevr_manifest_file;
}

DefaultBindings validate_default_bindings(const JsonArray& entries) {
    DefaultBindings bindings;
    for (const Json& entry : entries) {
        const std::string controller = default_binding_controller(entry);
        // Asked before the file name is looked at, so that a preset for an old controller type
        // gets the advice to convert it, whatever else is wrong with the entry.
        if (is_legacy_controller_type(controller)) {
            throw UevrPresetError("UEVR 预设仍使用旧控制器类型，请先运行“旧驱动转换”");
        }
        const std::string name = default_binding_name(entry);
        if (controller.empty() || !can_name_a_binding(name)) throw UevrPresetError("UEVR default_bindings 条目无效");
        bindings.add({controller, name});
    }
    // Bindings for other controllers may stand beside ours, but cannot replace it.
    if (bindings.ours().empty()) {
        throw UevrPresetError(fmt::format("UEVR actions.json 缺少 {} 默认绑定", controller_type));
    }
    return bindings;
}

}  // namespace

std::string default_binding_controller(const Json& entry) {
    if (!entry.if_object()) throw UevrPresetError("UEVR default_bindings 条目必须是对象");
    return trimmed_member(entry, "controller_type");
}

std::string default_binding_name(const Json& entry) { return validate_uevr_file_name(entry.text_of("binding_url")); }

void DefaultBindings::add(const DefaultBinding& binding) {
    // An existing entry is left as it is, so `known` holds the controller type of the first
    // mention. Adding the same pair twice keeps one binding; the same file with a second type
    // throws before the list is touched. For a new name the comparison below is with the value
    // just stored and passes.
    const auto [known, is_new] = controllers_.try_emplace(binding.name, binding.controller);
    if (known->second != binding.controller) {
        throw UevrPresetError("UEVR binding_url 对应多个控制器类型: " + binding.name);
    }
    if (is_new) bindings_.push_back(binding);
}

std::vector<std::string> DefaultBindings::ours() const {
    std::vector<std::string> files;
    for (const DefaultBinding& binding : bindings_) {
        if (binding.controller == controller_type) files.push_back(binding.name);
    }
    return files;
}

DefaultBindings validate_action_manifest(std::string_view raw, const Path& path) {
    const Json manifest = parse_profile_json(raw, path, "UEVR actions.json 无效");
    if (!manifest.if_object()) throw UevrPresetError("UEVR actions.json 必须是对象");
    const JsonArray& action_entries = required_entries(manifest, "actions");
    const JsonArray& set_entries = required_entries(manifest, "action_sets");
    const JsonArray& binding_entries = required_entries(manifest, "default_bindings");

    const NameSet actions = validate_actions(action_entries);
    const NameSet sets = validate_action_sets(set_entries);
    for (const std::string& action : actions) {
        // The dereference relies on `validate_actions`, which lets through only names that
        // `set_of_action` can split. A declared set that no action uses is accepted.
        if (!sets.contains(*set_of_action(action))) {
            throw UevrPresetError("UEVR action 未引用已声明的 action set: " + action);
        }
    }
    return validate_default_bindings(binding_entries);
}

DefaultBindings read_action_manifest(const Path& path) {
    return validate_action_manifest(read_profile_file(path, "无法读取 UEVR actions.json"), path);
}

void read_openvr_binding(const Path& path, std::string_view expected_controller_type) {
    validate_openvr_binding(read_profile_file(path, "无法读取 UEVR binding JSON"), path, expected_controller_type);
}

void validate_openvr_binding(std::string_view raw, const Path& path, std::string_view expected_controller_type) {
    const Json binding = parse_profile_json(raw, path, "UEVR binding JSON 无效: " + path_text(path));
    // What `bindings` contains is not examined. The file's type is trimmed before the comparison
    // but the expected one is not, so callers must pass it trimmed, as
    // `default_binding_controller` returns it.
    if (!binding.get("bindings").if_object() ||
        trimmed_member(binding, "controller_type") != expected_controller_type) {
        throw UevrPresetError("UEVR binding JSON 控制器类型或 bindings 无效: " + file_name(path));
    }
}

}  // namespace kivrel
