#include "presets/driver/binding_merge.h"

#include <fmt/format.h>

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "presets/deployment_error.h"
#include "presets/driver/driver_layout.h"
#include "presets/driver/driver_profile.h"
#include "presets/formats/digest.h"
#include "presets/library/atomic_files.h"
#include "presets/library/json_file.h"

namespace kivrel {
namespace {

/// The merged bindings in their order: the sources' first, then those that only the destination had.
struct MergedBindings {
    std::vector<PreservedControllerBinding> bindings;
    std::unordered_set<std::string> app_keys;
    std::int64_t from_sources = 0;

    void add(const PreservedControllerBinding& binding) {
        if (app_keys.insert(binding.app_key).second) bindings.push_back(binding);
    }
};

/// Where a reference leads inside the input folder. Its key alone would let "sub/../a.json" and "A.json" pass for
/// two files, and one game's binding would overwrite another's.
class InputFolder {
public:
    explicit InputFolder(const Path& driver_root)
        : folder_(driver_input_folder(driver_root)), resolved_(platform::resolve(folder_)) {}

    /// Refuses a reference that leads out of the folder.
    Path target_of(std::string_view reference) const {
        Path target = platform::resolve(folder_ / path_from(reference));
        if (!platform::is_inside(target, resolved_)) {
            throw ControllerDeploymentError(fmt::format("保留绑定路径超出 resources/input: {}", reference));
        }
        return target;
    }

    /// Equal for two references that name one file, by Windows' rules.
    std::string key_of(std::string_view reference) const {
        return binding_url_key(path_text(target_of(reference).lexically_relative(resolved_)));
    }

private:
    Path folder_;
    Path resolved_;
};

/// Gives each binding a reference that no other game's binding holds.
class ReferenceAllocator {
public:
    ReferenceAllocator(const InputFolder& input, const std::vector<PreservedControllerBinding>& destination)
        : input_(input) {
        for (const PreservedControllerBinding& binding : destination) {
            destination_owners_.insert_or_assign(input_.key_of(binding.binding_url), binding.app_key);
        }
    }

    std::string reference_for(const PreservedControllerBinding& binding) {
        std::string reference = binding.binding_url;
        std::string key = input_.key_of(reference);
        const std::optional<std::string> owner = owner_of(key);
        if (owner && *owner != binding.app_key) {
            reference = migrated_binding_filename(binding.app_key);
            key = input_.key_of(reference);
        }
        const auto used = used_.find(key);
        if (used != used_.end() && used->second != binding.app_key) {
            throw ControllerDeploymentError(fmt::format("无法为 {} 唯一分配绑定文件名", binding.app_key));
        }
        used_.insert_or_assign(std::move(key), binding.app_key);
        return reference;
    }

private:
    std::optional<std::string> owner_of(const std::string& key) const {
        if (const auto used = used_.find(key); used != used_.end()) return used->second;
        if (const auto owned = destination_owners_.find(key); owned != destination_owners_.end()) return owned->second;
        return std::nullopt;
    }

    const InputFolder& input_;
    std::unordered_map<std::string, std::string> destination_owners_;
    std::unordered_map<std::string, std::string> used_;
};

MergedBindings merged(const std::vector<PreservedControllerBinding>& destination, const HeldDrivers& source_drivers) {
    MergedBindings merge;
    for (const platform::HeldFolder& source : source_drivers) {
        for (const PreservedControllerBinding& binding :
             read_driver_bindings(source, fmt::format("现有驱动 {}", path_text(source.path())))) {
            merge.add(binding);
        }
    }
    merge.from_sources = static_cast<std::int64_t>(merge.app_keys.size());
    for (const PreservedControllerBinding& binding : destination) merge.add(binding);
    return merge;
}

}  // namespace

std::string migrated_binding_filename(std::string_view app_key) {
    return fmt::format("kivrel_migrated_{}_binding.json", sha256_bytes(app_key).substr(0, 12));
}

std::int64_t merge_preserved_driver_bindings(platform::FileSystem& files, const Path& destination_driver,
                                             const std::vector<Path>& source_drivers) {
    std::vector<platform::HeldFolder> held;
    for (const Path& source : source_drivers) {
        if (platform::exists(source)) held.push_back(platform::held_without_links(platform::resolve(source)));
    }
    return merge_preserved_driver_bindings(files, destination_driver, HeldDrivers(held.begin(), held.end()));
}

std::int64_t merge_preserved_driver_bindings(platform::FileSystem& files, const Path& destination_driver,
                                             const HeldDrivers& source_drivers) {
    const std::vector<PreservedControllerBinding> destination =
        read_driver_bindings(destination_driver, "最新版 Kivrels");
    const MergedBindings merge = merged(destination, source_drivers);
    const InputFolder input(destination_driver);
    ReferenceAllocator references(input, destination);
    JsonArray entries;
    for (const PreservedControllerBinding& binding : merge.bindings) {
        const std::string reference = references.reference_for(binding);
        atomic_json_write(files, input.target_of(reference), binding.data);
        entries.emplace_back(
            JsonObject{{"app_key", binding.app_key}, {"binding_url", normalised_binding_url(reference)}});
    }
    const Path profile_path = driver_profile_path(destination_driver);
    Json profile = read_json_object(profile_path, "最新版 Kivrels 输入配置");
    profile.if_object()->set("default_bindings", std::move(entries));
    atomic_json_write(files, profile_path, profile);
    return merge.from_sources;
}

}  // namespace kivrel
