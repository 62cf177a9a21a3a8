#include "presets/library/kept_originals.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <random>
#include <utility>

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

namespace {

/// Two numbers, as the index records an owner or times.
template <typename Number>
Json pair_of(const std::array<Number, 2>& numbers) {
    return JsonArray{Json(numbers[0]), Json(numbers[1])};
}

/// What a file put back takes beside its bytes, as far as the file carried it.
void record_rights(JsonObject& entry, const platform::FileContent& content) {
    if (content.mode) entry.set("mode", Json(*content.mode));
    if (content.owner) entry.set("owner", pair_of(*content.owner));
    if (content.times)
        entry.set("times", pair_of(std::array{content.times->at(0).count(), content.times->at(1).count()}));
}

}  // namespace

void KeptOriginals::keep(platform::FileSystem& files, const Path& path,
                         const std::optional<platform::FileContent>& content) {
    JsonObject entry{{"path", path_text(path)}, {"copy", nullptr}};
    if (content) {
        const std::string copy = fmt::format("{:04}", index_.size());
        files.write_in(folder_, copy, content->bytes);
        entry.set("copy", copy);
        record_rights(entry, *content);
    }
    index_.emplace_back(std::move(entry));
}

void KeptOriginals::keep(platform::FileSystem& files, const Path& path, const std::optional<std::string>& bytes) {
    keep(files, path, bytes ? std::optional(platform::FileContent{.bytes = *bytes}) : std::nullopt);
}

void KeptOriginals::write_index(platform::FileSystem& files) const {
    replace_whole_in(files, folder_, index_name, indented_json(Json(index_), 2) + '\n');
}

namespace {

/// A copy or an index that another user wrote, or may rewrite, would put that user's bytes where the recovery
/// restores, with this user's rights.
void require_trusted(const platform::Ownership& ownership, const Path& entry) {
    if (!platform::is_trusted(ownership))
        throw ControllerDeploymentError(
            fmt::format("恢复目录中的 {} 可被其他用户修改或不属于本用户", path_text(entry)));
}

/// The number, where it is one of that type.
template <typename Number>
std::optional<Number> number_of(const Json& value) {
    const std::int64_t* number = value.if_integer();
    if (!number || !std::in_range<Number>(*number)) return std::nullopt;
    return static_cast<Number>(*number);
}

/// The two numbers of that type, where `value` is that.
template <typename Number>
std::optional<std::array<Number, 2>> pair_from(const Json& value) {
    const JsonArray* items = value.if_array();
    if (!items || items->size() != 2) return std::nullopt;
    const std::optional<Number> first = number_of<Number>(items->front());
    const std::optional<Number> second = number_of<Number>(items->back());
    if (!first || !second) return std::nullopt;
    return std::array{*first, *second};
}

/// Reads into `content` what the entry recorded of the file beside its bytes. False where it recorded what no file
/// carries; what it did not record, as an index of an earlier version did not, stays none.
bool read_rights(const Json& entry, platform::FileContent& content) {
    if (const Json& mode = entry.get("mode"); !mode.is_null()) {
        content.mode = number_of<std::uint32_t>(mode);
        if (!content.mode) return false;
    }
    if (const Json& owner = entry.get("owner"); !owner.is_null()) {
        content.owner = pair_from<std::uint32_t>(owner);
        if (!content.owner) return false;
    }
    if (const Json& times = entry.get("times"); !times.is_null()) {
        const std::optional<std::array<std::int64_t, 2>> counts = pair_from<std::int64_t>(times);
        if (!counts) return false;
        content.times = std::array{std::chrono::nanoseconds(counts->at(0)), std::chrono::nanoseconds(counts->at(1))};
    }
    return true;
}

}  // namespace

// Judged and read through the held folder: a copy, or the index, that is a link would have a recovery, perhaps with
// an administrator's rights, put another file's bytes in place of one that it restores.
std::vector<KeptFile> read_kept_originals(const platform::HeldFolder& folder) {
    std::vector<KeptFile> kept;
    const Path index_path = folder.path() / path_from(index_name);
    std::optional<platform::Ownership> index_ownership;
    try {
        index_ownership = folder.ownership_of(index_name);
    } catch (const OsError& error) {
        if (error.is_not_found()) return kept;
        throw;
    }
    require_trusted(folder.ownership(), folder.path());
    require_trusted(*index_ownership, index_path);
    const Json index = parse_json(folder.read(index_name), JsonDialect::python);
    const JsonArray* entries = index.if_array();
    if (!entries) throw OsError(std::errc::invalid_argument, index_path);
    for (const Json& entry : *entries) {
        const Json& copy = entry.get("copy");
        if (!entry.get("path").if_text() || (!copy.is_null() && !(copy.if_text() && is_plain_name(*copy.if_text()))))
            refuse_foreign_entry("副本", single_line_json(entry));
        KeptFile& file = kept.emplace_back(KeptFile{.path = path_from(*entry.get("path").if_text())});
        if (const std::string* name = copy.if_text()) {
            platform::FileContent& content = file.content.emplace();
            if (!read_rights(entry, content)) refuse_foreign_entry("副本", single_line_json(entry));
            file.lost = !platform::succeeds([&] {
                require_trusted(folder.ownership_of(*name), folder.path() / path_from(*name));
                content.bytes = folder.read(*name);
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
