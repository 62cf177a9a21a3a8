#include "presets/library/kept_originals.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <random>

#include "presets/deployment_error.h"
#include "presets/library/atomic_files.h"
#include "support/json_reader.h"
#include "support/json_writer.h"

namespace kivrel {
namespace {

std::string random_suffix() {
    constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789_";
    std::random_device device;
    std::string suffix;
    for (int place = 0; place < 8; ++place) suffix += alphabet[device() % alphabet.size()];
    return suffix;
}

}  // namespace

Path new_scratch_folder(platform::FileSystem& files, const Path& parent, std::string_view prefix) {
    files.create_folders(parent);
    for (;;) {
        Path folder = parent / path_from(fmt::format("{}{}", prefix, random_suffix()));
        if (files.create_folder(folder)) return folder;
    }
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

void KeptOriginals::keep(platform::FileSystem& files, const Path& path, const std::optional<std::string>& bytes) {
    Json copy;
    if (bytes) {
        copy = fmt::format("{:04}", index_.size());
        files.write(folder_ / path_from(*copy.if_text()), *bytes);
    }
    index_.emplace_back(JsonObject{{"path", path_text(path)}, {"copy", std::move(copy)}});
}

void KeptOriginals::write_index(platform::FileSystem& files) const {
    atomic_write(files, folder_ / "index.json", indented_json(Json(index_), 2) + '\n');
}

std::vector<KeptFile> read_kept_originals(const Path& folder) {
    std::vector<KeptFile> kept;
    const Path index_path = folder / "index.json";
    if (!platform::is_file(index_path)) return kept;
    const Json index = parse_json(platform::read_file(index_path), JsonDialect::python);
    const JsonArray* entries = index.if_array();
    if (!entries) throw OsError(std::errc::invalid_argument, index_path);
    for (const Json& entry : *entries) {
        KeptFile& file = kept.emplace_back(KeptFile{.path = path_from(entry.text_of("path"))});
        if (const std::string* copy = entry.get("copy").if_text()) {
            file.lost = !platform::succeeds([&] { file.bytes = platform::read_file(folder / path_from(*copy)); });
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
