#include "presets/steam/client_logs.h"

#include <algorithm>
#include <functional>

#include "platform/files.h"
#include "presets/steam/steam_files.h"
#include "support/scanner.h"

namespace kivrel {
namespace {

bool is_client_log(const Path& path) {
    const std::string name = platform::path_key(path.filename());
    return name.starts_with("vrclient_") && name.ends_with(".txt");
}

std::optional<std::string_view> connected_app_key(std::string_view line) {
    for (Scanner scanner(line, Scanner::Case::ignored); scanner.skip_past("App key after connect message:");) {
        if (const std::string_view key = scanner.take_word("._-"); !key.empty()) return key;
    }
    return std::nullopt;
}

std::optional<std::string_view> action_manifest_set(std::string_view line) {
    for (Scanner scanner(line, Scanner::Case::ignored);
         scanner.skip_past("SetActionManifest: Action Manifest Path set to '");) {
        if (const auto path = scanner.take_until('\''); path && !path->empty()) return path;
    }
    return std::nullopt;
}

}  // namespace

std::vector<Path> client_logs(const Path& logs_root) {
    struct DatedLog {
        std::chrono::nanoseconds modified;
        Path path;
    };
    std::vector<DatedLog> dated;
    for (Path& path : list_steam_folder(logs_root)) {
        if (!is_client_log(path)) continue;
        if (const auto modified = modification_time(path)) dated.push_back({*modified, std::move(path)});
    }
    std::ranges::stable_sort(dated, std::greater{}, &DatedLog::modified);

    std::vector<Path> logs(dated.size());
    std::ranges::transform(dated, logs.begin(), &DatedLog::path);
    return logs;
}

std::vector<std::string_view> logged_action_manifests(std::string_view log, std::string_view app_key) {
    std::vector<std::string_view> manifests;
    bool connected = false;
    for (Scanner lines(log); !lines.at_end();) {
        const std::string_view line = lines.take_line("\r\n");
        if (const auto key = connected_app_key(line)) {
            connected = *key == app_key;
        } else if (connected) {
            if (const auto manifest = action_manifest_set(line)) manifests.push_back(*manifest);
        }
    }
    return manifests;
}

}  // namespace kivrel
