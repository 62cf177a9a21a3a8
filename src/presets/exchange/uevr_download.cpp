// The download of a published preset's "uevr" folder: one profile folder of plain files, each name passed by the
// UEVR rules before anything is written under it.
#include <fmt/format.h>

#include "platform/files.h"
#include "presets/exchange/service.h"

namespace kivrel {
namespace {

/// Content that breaks a rule of the UEVR profiles rejects the preset, with the rule's own text.
auto as_schema_error(auto check) {
    try {
        return check();
    } catch (const UevrPresetError& error) {
        throw ControllerPresetSchemaError(error.message());
    }
}

const WebDavEntry& only_profile_folder(const std::vector<WebDavEntry>& listing) {
    const bool one_folder = listing.size() == 1 && listing.front().is_collection;
    if (!one_folder) throw ControllerPresetSchemaError("云端 uevr 目录必须且只能包含一个进程目录");
    return listing.front();
}

std::vector<WebDavEntry> profile_files(std::vector<WebDavEntry> listing) {
    const bool plain_files = std::ranges::none_of(listing, &WebDavEntry::is_collection);
    if (listing.empty() || listing.size() > uevr_max_files || !plain_files) {
        throw ControllerPresetSchemaError("云端 UEVR 进程目录文件数量或层级无效");
    }
    sort_by_folded_name(listing);
    return listing;
}

/// A listed size is checked before the file is fetched; a file listed without one is judged by what arrives.
void check_listed_size(const WebDavEntry& entry, const std::string& name) {
    const bool fits = !entry.size || entry.size->within(1, std::int64_t{uevr_max_file_bytes});
    if (!fits) throw ControllerPresetSchemaError(fmt::format("云端 UEVR 文件大小无效: {}", name));
}

}  // namespace

UevrPresetPayload ControllerPresetWebDavService::download_uevr_payload(const PathParts& remote_uevr_root,
                                                                       const Path& destination,
                                                                       const CancelCheck& cancelled) {
    const std::vector<WebDavEntry> uevr_listing = client_.list_directory(remote_uevr_root);
    const WebDavEntry& profile = only_profile_folder(uevr_listing);
    UevrPresetPayload payload{.profile_name =
                                  as_schema_error([&] { return validate_uevr_profile_name(profile.name); })};
    const std::vector<WebDavEntry> files = profile_files(client_.list_directory(profile.path_parts));
    const Path profile_folder = destination / path_from(payload.profile_name);
    if (platform::is_folder(profile_folder)) throw OsError(std::errc::file_exists, profile_folder);
    platform::local_files().create_folders(profile_folder);

    std::set<std::string> seen;
    std::size_t total = 0;
    for (const WebDavEntry& entry : files) {
        check_cancelled(cancelled);
        std::string name = as_schema_error([&] { return validate_uevr_file_name(entry.name); });
        if (seen.contains(name)) {
            throw ControllerPresetSchemaError(fmt::format("云端 UEVR 进程目录包含重复文件: {}", name));
        }
        check_listed_size(entry, name);
        const Bytes content = client_.get_bytes(entry.path_parts, std::int64_t{uevr_max_file_bytes});
        total += content.octets.size();
        if (total > uevr_max_total_bytes) throw ControllerPresetSchemaError("云端 UEVR 预设总大小超过 4 MiB");
        const Path path = profile_folder / path_from(name);
        platform::local_files().write(path, content.octets);
        seen.insert(name);
        payload.files.push_back({.name = std::move(name), .path = path});
    }
    try {
        return validate_uevr_payload(payload);
    } catch (const UevrPresetError& error) {
        throw ControllerPresetSchemaError(fmt::format("云端 UEVR 预设无效: {}", error.message()));
    }
}

}  // namespace kivrel
