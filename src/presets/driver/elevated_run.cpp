#include "presets/driver/elevated_run.h"

#include <fmt/format.h>

#include <unordered_set>

#include "platform/elevation.h"
#include "platform/file_lock.h"
#include "platform/held_folder.h"
#include "platform/ownership.h"
#include "presets/deployment_error.h"
#include "presets/driver/elevated_request.h"
#include "presets/driver/own_folder.h"
#include "presets/formats/binding.h"
#include "presets/formats/digest.h"
#include "presets/library/library.h"
#include "presets/steam/installs.h"
#include "presets/uevr/payload.h"
#include "support/json_reader.h"
#include "support/json_writer.h"
#include "support/text.h"

namespace kivrel {
namespace {

constexpr std::size_t max_display_name_length = 128;
/// Far more than the longest paths and names that a request can carry.
constexpr std::size_t max_request_bytes = std::size_t{1} << 20U;

[[noreturn]] void refuse(std::string_view message) { throw ControllerDeploymentError(std::string(message)); }

/// A member as text, or ControllerDeploymentError when it is missing.
std::string required_text(const Json& request, std::string_view key) {
    const Json* member = request.find(key);
    if (!member) throw ControllerDeploymentError(fmt::format("部署请求缺少 {}", key));
    return text_form(*member);
}

/// The bytes of a file of the request folder, refused with `too_large` when it holds more than `limit`, which it is
/// then not read for: anyone may have put a file of any size there.
std::string bounded_read(const platform::HeldFolder& folder, std::string_view name, std::size_t limit,
                         std::string_view too_large) {
    try {
        return folder.read(name, limit);
    } catch (const OsError& error) {
        if (error.code() == std::errc::file_too_large) refuse(too_large);
        throw;
    }
}

/// The request as it is read, from the folder that is held while the request runs.
struct Request {
    /// Holds the folder of the request file, whose path has its links followed.
    explicit Request(const Path& path) : folder(path.parent_path()), file(file_name(path)) {}

    platform::HeldFolder folder;
    /// The name of the request file in the folder.
    std::string file;
    /// The name of the result file in the folder, once the run knows where to write its result.
    std::string result_file;
    Json content;
    int version = 0;

    const Path& folder_path() const { return folder.path(); }
};

/// Whether the folder is one that the host makes for a request. A link may lead the request file anywhere, also into
/// a folder that only administrators can change, so a result that no request names goes into no other folder.
bool is_request_folder(const Path& folder) { return file_name(folder).starts_with(request_folder_prefix); }

/// Reads the request from its file. A file over its limit is refused unread, and so carries no result path; its
/// refusal goes to "result.json" beside it, where the host that made the request folder waits for the result.
void read_request(Request& request) {
    std::string bytes;
    try {
        bytes = bounded_read(request.folder, request.file, max_request_bytes, "部署请求文件超过 1 MiB");
    } catch (const ControllerDeploymentError&) {
        if (is_request_folder(request.folder_path())) request.result_file = result_filename;
        throw;
    }
    require_utf8(bytes);
    request.content = parse_json(bytes, JsonDialect::python);
    const std::int64_t* version = request.content.if_object() ? request.content.get("version").if_integer() : nullptr;
    if (!version || *version < 1 || *version > 3) refuse("部署请求版本无效");
    request.version = static_cast<int>(*version);
}

/// The name of the result file, which must lie directly in the request folder.
std::string result_name(const Request& request) {
    const Path resolved = platform::resolve(path_from(required_text(request.content, "result_path")));
    if (!platform::same_path(resolved.parent_path(), request.folder_path())) refuse("部署结果路径超出请求目录");
    return file_name(resolved);
}

/// What a file of the request may hold, and the refusal of one that holds more.
struct FileLimit {
    std::size_t bytes;
    std::string too_large;
};

/// The file's bytes, read once, when its digest is the one that the request states.
std::string verified_bytes(const platform::HeldFolder& folder, std::string_view name, const FileLimit& limit,
                           const Json& digest_member, std::string_view mismatch) {
    const std::string bytes = bounded_read(folder, name, limit.bytes, limit.too_large);
    const std::string expected = digest_member.is_null() ? "" : text_form(digest_member);
    if (!is_sha256(expected) || expected != sha256_bytes(bytes)) refuse(mismatch);
    return bytes;
}

/// Whether `path` is a regular file directly in `folder`, once links are followed.
bool is_file_directly_in(const Path& path, const Path& folder) {
    const Path resolved = platform::resolve(path);
    return platform::same_path(resolved.parent_path(), platform::resolve(folder)) && platform::is_file(resolved);
}

constexpr std::string_view staging_prefix = "kivrel-elevated-";
/// Held by the copy whose staging folder it is, for as long as that copy lives.
constexpr std::string_view staging_lock = "lock";

/// Removes a staging folder that a copy killed before its end left, held and judged first: only one that no one but
/// this user and the administrators may change, and that no live copy holds, is emptied through the hold. One without
/// a lock is removed only where it is empty, as its copy leaves it when killed before it took the lock.
void remove_if_abandoned(const Path& folder) {
    std::optional<platform::HeldFolder> held(std::in_place, folder);
    if (!platform::is_trusted(held->ownership())) return;
    std::optional<platform::FileLock> lock;
    if (!held->names().empty()) {
        lock = platform::FileLock::take_in(*held, staging_lock);
        if (!lock) return;
        for (const std::string& name : held->names()) {
            if (name != staging_lock) platform::remove_tree_in(platform::local_files(), *held, name);
        }
        lock->release();
        held->remove(staging_lock);
    }
    // On Windows a held folder cannot be removed; by its name only an empty folder goes.
    held.reset();
    platform::local_files().remove(folder);
}

/// Where the verified bytes are put for the operation to take them from: a folder that only administrators may
/// change, held from its making to its removal, and reached only through the hold. So the user's other processes
/// can neither change the files nor swap the folder, or one of its parents, for a link meanwhile: the operation
/// reads the very bytes that were verified. Once it is made, what killed copies left beside it goes.
class Staging {
public:
    Staging() = default;
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    ~Staging() {
        if (!held_) return;
        const Path path = held_->path();
        // Released first: a held folder cannot be removed on Windows.
        uevr_.reset();
        held_.reset();
        lock_.reset();
        platform::succeeds([&] { platform::local_files().remove_tree(path); });
    }

    Path put_binding(std::string_view bytes) { return put(folder(), request_binding_filename, bytes); }

    Path put_uevr_file(std::string_view name, std::string_view bytes) {
        if (!uevr_) uevr_.emplace(folder().create_folder(request_uevr_folder));
        return put(*uevr_, name, bytes);
    }

private:
    const platform::HeldFolder& folder() {
        while (!held_) {
            // Held at once, before anything is put in it. A link in its place is refused.
            const Path made = platform::create_administrators_folder(staging_prefix);
            try {
                held_.emplace(made);
                lock_.emplace(platform::FileLock::create_in(*held_, staging_lock));
            } catch (const OsError& error) {
                held_.reset();
                // Another copy took it for one that was left behind, as it was still empty: this makes another.
                if (error.is_not_found()) continue;
                platform::succeeds([&] { platform::local_files().remove_tree(made); });
                throw;
            }
            for (const Path& entry : platform::list_folder(made.parent_path())) {
                if (file_name(entry).starts_with(staging_prefix) && !platform::same_path(entry, made))
                    platform::succeeds([&] { remove_if_abandoned(entry); });
            }
        }
        return *held_;
    }

    static Path put(const platform::HeldFolder& folder, std::string_view name, std::string_view bytes) {
        folder.write_new(name, bytes);
        // Read by the operation through the hold: whatever is put in the folder's place, the bytes that were put.
        return folder.entry(name);
    }

    std::optional<platform::FileLock> lock_;
    std::optional<platform::HeldFolder> held_;
    std::optional<platform::HeldFolder> uevr_;
};

struct PresetMetadata {
    std::string preset_id;
    std::string display_name;
    std::string app_key;
    std::string category;
};

PresetMetadata preset_metadata(const Json& content) {
    PresetMetadata metadata{.preset_id = validate_preset_id(content.text_of("preset_id")),
                            .display_name = trimmed_member(content, "display_name"),
                            .app_key = trimmed_member(content, "app_key"),
                            .category = trimmed_member(content, "category")};
    const std::string binding_text = content.text_of("binding_file");
    const Path binding_file = path_from(binding_text);
    const auto components = std::distance(binding_file.begin(), binding_file.end());
    if (metadata.display_name.empty() || code_point_count(metadata.display_name) > max_display_name_length ||
        binding_file.is_absolute() || binding_file.has_root_path() || components != 1 ||
        file_name(binding_file) != request_binding_filename) {
        refuse("部署请求中的预设元数据无效");
    }
    return metadata;
}

Path staged_binding(const Request& request, const PresetMetadata& metadata, Staging& staging) {
    if (!is_file_directly_in(request.folder_path() / path_from(request_binding_filename), request.folder_path())) {
        refuse("部署请求中的手柄映射文件无效");
    }
    const FileLimit limit{static_cast<std::size_t>(max_binding_bytes),
                          fmt::format("部署请求中的手柄映射无效: {}", binding_too_large)};
    const std::string bytes = verified_bytes(request.folder, request_binding_filename, limit,
                                             request.content.get("binding_sha256"), "部署请求中的手柄映射哈希不匹配");
    try {
        validate_binding_bytes(bytes, {.expected_app_key = metadata.app_key, .expected_category = metadata.category});
    } catch (const ControllerPresetSchemaError& error) {
        std::throw_with_nested(ControllerDeploymentError(fmt::format("部署请求中的手柄映射无效: {}", error.what())));
    }
    return staging.put_binding(bytes);
}

std::string preset_type_of(const Request& request) {
    if (request.version == 2) return std::string(steamvr_preset_type);
    const Json* member = request.content.find("preset_type");
    std::string type(member ? strip(text_form(*member)) : steamvr_preset_type);
    if (!is_one_of(type, std::array{steamvr_preset_type, uevr_preset_type})) refuse("部署请求中的预设类型无效");
    return type;
}

/// A file of the request's "uevr" folder, by an element of its list.
UevrPresetFile staged_uevr_file(const Request& request, std::optional<platform::HeldFolder>& uevr_folder,
                                const Json& element, std::unordered_set<std::string>& names, Staging& staging) {
    if (!element.if_object()) refuse("部署请求中的 UEVR 文件条目无效");
    const std::string name = trimmed_member(element, "name");
    const Path relative = path_from(element.text_of("file"));
    const std::vector<Path> components(relative.begin(), relative.end());
    if (name.empty() || names.contains(name) || relative.has_root_path() || components.size() != 2 ||
        path_text(components.front()) != request_uevr_folder || path_text(components.back()) != name) {
        refuse("部署请求中的 UEVR 文件路径无效");
    }
    if (!is_file_directly_in(request.folder_path() / relative,
                             request.folder_path() / path_from(request_uevr_folder))) {
        refuse("部署请求中的 UEVR 文件无效");
    }
    if (!uevr_folder) {
        // Held, it cannot be a link, which would lead the reads of the files out of the request folder.
        try {
            uevr_folder.emplace(request.folder.folder(request_uevr_folder));
        } catch (const OsError&) {
            refuse("部署请求中的 UEVR 文件无效");
        }
    }
    const FileLimit limit{uevr_max_file_bytes, fmt::format("部署请求中的 UEVR 预设无效: {}",
                                                           uevr_file_too_large(request.folder_path() / relative))};
    const std::string bytes =
        verified_bytes(*uevr_folder, name, limit, element.get("sha256"), "部署请求中的 UEVR 文件哈希不匹配");
    names.insert(name);
    return {name, staging.put_uevr_file(name, bytes)};
}

UevrPresetPayload staged_payload(const Request& request, Staging& staging) {
    const Json& uevr = request.content.get("uevr");
    if (!uevr.if_object()) refuse("部署请求缺少 UEVR 元数据");
    UevrPresetPayload payload;
    try {
        payload.profile_name = validate_uevr_profile_name(uevr.text_of("profile_name"));
    } catch (const UevrPresetError& error) {
        std::throw_with_nested(ControllerDeploymentError(error.what()));
    }
    const JsonArray* elements = uevr.get("files").if_array();
    if (!elements || elements->empty()) refuse("部署请求缺少 UEVR 文件");
    std::optional<platform::HeldFolder> uevr_folder;
    std::unordered_set<std::string> names;
    for (const Json& element : *elements) {
        payload.files.push_back(staged_uevr_file(request, uevr_folder, element, names, staging));
    }
    try {
        return validate_uevr_payload(payload);
    } catch (const UevrPresetError& error) {
        std::throw_with_nested(ControllerDeploymentError(fmt::format("部署请求中的 UEVR 预设无效: {}", error.what())));
    }
}

/// The preset that a request of version 2 or 3 carries, made of the bytes that were read and checked.
ControllerPreset preset_from_request(const Request& request, Staging& staging) {
    const PresetMetadata metadata = preset_metadata(request.content);
    ControllerPreset preset{.preset_id = metadata.preset_id,
                            .display_name = metadata.display_name,
                            .app_key = metadata.app_key,
                            .category = metadata.category,
                            .binding_path = staged_binding(request, metadata, staging),
                            .preset_type = preset_type_of(request)};
    if (preset.preset_type == uevr_preset_type) {
        preset.uevr_payload = staged_payload(request, staging);
    } else if (!request.content.get("uevr").is_null()) {
        refuse("SteamVR 部署请求不得包含 UEVR 文件");
    }
    return preset;
}

/// Who made the request: the owner of its file, which no one else may have written.
platform::Account requester_of(const Request& request) {
    const platform::Ownership ownership = request.folder.ownership_of(request.file);
    if (ownership.others_may_change) refuse("部署请求文件可被其他用户修改，无法确定发出请求的用户");
    return ownership.owner;
}

/// The folder of UEVR's profiles of the user who made the request, or where it is missing the nearest folder above it
/// that exists, held as it was judged; and where the folder lies, resolved, for the operation, whose files refuse a
/// link anywhere on the way to it (`ConfinedFiles`), as one put there after the judgement would be.
struct RequestersUevrRoot {
    platform::HeldFolder held;
    Path location;
};

/// The folder of UEVR's profiles of the user who made the request, where the deployment puts the preset's files.
/// This copy may run as another account than that user's, one whose password was given at the prompt, and its own
/// default is then that account's. So it is the folder that the request names, where that is the user's own; or
/// none, for this copy's default, where the request names none and the user is the account that this copy runs as.
/// Anything else is refused before anything is changed: a folder that is not the user's own could lead this copy's
/// writes anywhere. The folder is opened once, without following a link, and judged by what is held.
std::optional<RequestersUevrRoot> requesters_uevr_root(const Request& request, bool writes_uevr_files) {
    const Json& named = request.content.get("uevr_root");
    if (named.is_null()) {
        if (!writes_uevr_files || requester_of(request) == platform::Account::current()) return std::nullopt;
        refuse("部署请求未指明发出请求的用户的 UEVR 目录");
    }
    const std::string text = text_form(named);
    const Path given = path_from(text);
    const auto not_own = [&] { refuse("部署请求中的 UEVR 目录不属于发出请求的用户: " + text); };
    if (!given.is_absolute()) not_own();
    Path existing = platform::resolve(given);
    std::vector<Path> missing;
    for (; !platform::find_file(existing); existing = existing.parent_path()) {
        if (!existing.has_relative_path()) not_own();
        missing.insert(missing.begin(), existing.filename());
    }
    std::optional<platform::HeldFolder> held = held_own_folder(existing, requester_of(request));
    if (!held) not_own();
    Path location = held->location();
    for (const Path& name : missing) location /= name;
    return RequestersUevrRoot{std::move(*held), std::move(location)};
}

std::optional<Path> location_of(const std::optional<RequestersUevrRoot>& root) {
    return root ? std::optional(root->location) : std::nullopt;
}

JsonObject deployed(const Request& request, const Path& steamvr_root, const ElevatedOperations& operations) {
    Staging staging;
    const ControllerPreset preset =
        request.version == 1 ? preset_by_id(platform::local_files(), required_text(request.content, "preset_id"),
                                            operations.library_root)
                             : preset_from_request(request, staging);
    const std::optional<RequestersUevrRoot> uevr_root =
        requesters_uevr_root(request, preset.preset_type == uevr_preset_type);
    const DeploymentResult result = operations.deploy_preset(steamvr_root, preset, location_of(uevr_root));
    return {{"display_name", result.display_name},
            {"already_deployed", result.already_deployed},
            {"uevr_status", result.uevr_status},
            {"uevr_detail", result.uevr_detail}};
}

JsonObject run_operation(const Request& request, const ElevatedOperations& operations) {
    const std::optional<Path> steamvr_root =
        validate_steamvr_root(path_from(required_text(request.content, "steamvr_root")));
    if (!steamvr_root) refuse("部署请求中的 SteamVR 目录无效");
    const Json* member = request.content.find("operation");
    const std::string operation = member ? text_form(*member) : std::string(preset_operation);
    JsonObject members;
    if (operation == conversion_operation) {
        const std::optional<RequestersUevrRoot> uevr_root = requesters_uevr_root(request, true);
        members = operations.convert_legacy_controller(*steamvr_root, location_of(uevr_root));
    } else if (operation == selfcheck_operation) {
        members = operations.selfcheck_and_repair_driver(*steamvr_root);
    } else if (operation == preset_operation) {
        members = deployed(request, *steamvr_root, operations);
    } else {
        refuse("未知部署操作: " + operation);
    }
    JsonObject result{{"ok", true}, {"operation", operation}};
    for (JsonMember& added : members) result.set(added.key, std::move(added.value));
    return result;
}

JsonObject failure(std::string_view message) { return {{"ok", false}, {"error", message}}; }

}  // namespace

int run_deployment_request(const Path& request_path, const ElevatedOperations& operations) noexcept {
    std::optional<Request> request;
    JsonObject result;
    int exit_code = 1;
    try {
        const Path resolved = platform::resolve(request_path);
        request.emplace(resolved);
        read_request(*request);
        request->result_file = result_name(*request);
        result = run_operation(*request, operations);
        exit_code = 0;
    } catch (const Error& error) {
        result = failure(error.message());
    } catch (const std::exception& error) {
        result = failure(error.what());
    } catch (...) {
        result = failure("未知错误");
    }
    if (!request || request->result_file.empty()) return 1;
    try {
        request->folder.write_new(request->result_file, single_line_json(result));
    } catch (...) {
        return 2;
    }
    return exit_code;
}

}  // namespace kivrel
