#include "presets/library/kept_originals.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <random>

#include "platform/held_folder.h"
#include "platform/ownership.h"
#include "platform/process.h"
#include "presets/deployment_error.h"
#include "presets/library/atomic_files.h"
#include "presets/library/journal_entries.h"
#include "support/json_reader.h"
#include "support/json_writer.h"

namespace kivrel {
namespace {

constexpr std::string_view index_name = "index.json";

}  // namespace

std::string scratch_name(std::string_view prefix) {
    constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789_";
    std::random_device device;
    std::string name(prefix);
    for (int place = 0; place < 8; ++place) name += alphabet[device() % alphabet.size()];
    return name;
}

std::string error_text(const std::exception& error) {
    const auto* ours = dynamic_cast<const Error*>(&error);
    return ours ? ours->message() : error.what();
}

std::string error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return error_text(thrown);
    } catch (...) {
        return "未知错误";
    }
}

void replace_whole_in(platform::FileSystem& files, const platform::HeldFolder& folder, std::string_view name,
                      std::string_view bytes) {
    const std::string temporary = fmt::format(".{}.{}.tmp", name, platform::process_id());
    files.write_in(folder, temporary, bytes);
    files.replace_in(folder, temporary, folder, name);
}

void KeptOriginals::in_folder(const std::function<void(const platform::HeldFolder&)>& write) const {
    if (folder_) {
        write(*folder_);
    } else {
        write(platform::HeldFolder(path_));
    }
}

void KeptOriginals::keep(platform::FileSystem& files, const Path& path, const std::optional<std::string>& bytes) {
    Json copy;
    if (bytes) {
        copy = fmt::format("{:04}", index_.size());
        in_folder([&](const platform::HeldFolder& folder) { files.write_in(folder, *copy.if_text(), *bytes); });
    }
    index_.emplace_back(JsonObject{{"path", path_text(path)}, {"copy", std::move(copy)}});
}

void KeptOriginals::write_index(platform::FileSystem& files) const {
    const std::string bytes = indented_json(Json(index_), 2) + '\n';
    in_folder([&](const platform::HeldFolder& folder) { replace_whole_in(files, folder, index_name, bytes); });
}

namespace {

/// A copy or an index that another user wrote, or may rewrite, would put that user's bytes where the recovery
/// restores, with this user's rights.
void require_trusted(const platform::Ownership& ownership, const Path& entry) {
    if (!platform::is_trusted(ownership))
        throw ControllerDeploymentError(
            fmt::format("恢复目录中的 {} 可被其他用户修改或不属于本用户", path_text(entry)));
}

}  // namespace

// Judged and read through the held folder: a copy, or the index, that is a link would have a recovery, perhaps with
// an administrator's rights, put another file's bytes in place of one that it restores.
std::vector<KeptFile> read_kept_originals(const Path& folder) {
    std::vector<KeptFile> kept;
    const Path index_path = folder / path_from(index_name);
    if (!platform::exists(index_path) && !platform::is_link(index_path)) return kept;
    const platform::HeldFolder held(folder);
    require_trusted(held.ownership(), folder);
    require_trusted(held.ownership_of(index_name), index_path);
    const Json index = parse_json(held.read(index_name), JsonDialect::python);
    const JsonArray* entries = index.if_array();
    if (!entries) throw OsError(std::errc::invalid_argument, index_path);
    for (const Json& entry : *entries) {
        const Json& copy = entry.get("copy");
        if (!entry.get("path").if_text() || (!copy.is_null() && !(copy.if_text() && is_plain_name(*copy.if_text()))))
            refuse_foreign_entry("副本", single_line_json(entry));
        KeptFile& file = kept.emplace_back(KeptFile{.path = path_from(*entry.get("path").if_text())});
        if (const std::string* name = copy.if_text()) {
            file.lost = !platform::succeeds([&] {
                const platform::Ownership ownership = held.ownership_of(*name);
                require_trusted(ownership, folder / path_from(*name));
                file.bytes = held.read(*name);
            });
        }
    }
    return kept;
}

void throw_incomplete_rollback(const std::exception_ptr& error, std::string_view marker, const Path& folder,
                               const std::vector<std::string>& failures) {
    const std::string text =
        fmt::format("{}{}{}）：{}", error_text(error), marker, path_text(folder), fmt::join(failures, "；"));
    try {
        std::rethrow_exception(error);
    } catch (...) {
        std::throw_with_nested(ControllerDeploymentError(text));
    }
}

}  // namespace kivrel
