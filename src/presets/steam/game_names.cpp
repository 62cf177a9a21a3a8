#include "presets/steam/game_names.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/files.h"
#include "presets/steam/installs.h"
#include "presets/steam/vdf.h"
#include "support/json_reader.h"
#include "support/text.h"

namespace kivrel {
namespace {

constexpr std::string_view steam_key_prefix = "steam.app.";
constexpr std::string_view app_details_url = "https://store.steampowered.com/api/appdetails";
constexpr std::chrono::seconds store_timeout{4};

bool is_app_manifest(const Path& path) {
    const std::string name = platform::path_key(path.filename());
    return name.starts_with("appmanifest_") && name.ends_with(".acf");
}

void add_name(LocalSteamNames& names, const Path& app_manifest) {
    const std::string text = decode_lossy(platform::read_file(app_manifest));
    const std::vector<std::string_view> ids = vdf_values(text, "appid");
    const std::vector<std::string_view> titles = vdf_values(text, "name");
    const auto id = std::ranges::find_if(ids, is_ascii_digits);
    if (id != ids.end() && !titles.empty()) names[fmt::format("{}{}", steam_key_prefix, *id)] = titles.front();
}

std::string name_in_answer(std::string_view body, std::string_view app_id) {
    try {
        const Json answer = parse_json(body, JsonDialect::python);
        const Json& app = answer.get(app_id);
        return app.get("success").truthy() ? trimmed_member(app.get("data"), "name") : "";
    } catch (const JsonError&) {
        return "";
    }
}

}  // namespace

LocalSteamNames load_local_steam_app_names(const Path& steamvr_root) {
    LocalSteamNames names;
    const std::optional<Path> steam_root = steam_root_of(steamvr_root);
    if (!steam_root) return names;
    for (const Path& library : steam_library_folders(*steam_root)) {
        std::vector<Path> files;
        platform::succeeds([&] { files = platform::list_folder(library / "steamapps"); });
        for (const Path& file : files) {
            if (is_app_manifest(file)) platform::succeeds([&] { add_name(names, file); });
        }
    }
    return names;
}

std::string query_steam_store_name(std::string_view app_key, const HttpsGet& get) {
    if (!app_key.starts_with(steam_key_prefix)) return "";
    const std::string_view app_id = app_key.substr(steam_key_prefix.size());
    if (!is_ascii_digits(app_id)) return "";
    const auto body = get(fmt::format("{}?appids={}&l=schinese", app_details_url, app_id), store_timeout);
    return body ? name_in_answer(*body, app_id) : "";
}

GameName resolve_game_display_name(std::string_view app_key, std::string_view binding_display_name,
                                   const LocalSteamNames& local_names, const HttpsGet& store) {
    if (const auto local = local_names.find(app_key); local != local_names.end() && !strip(local->second).empty()) {
        return {std::string(strip(local->second)), NameSource::steam_manifest};
    }
    if (store) {
        std::string name = query_steam_store_name(app_key, store);
        if (!name.empty()) return {std::move(name), NameSource::steam_store};
    }
    const std::string_view own_name = strip(binding_display_name);
    return {std::string(own_name.empty() ? app_key : own_name), NameSource::binding_fallback};
}

}  // namespace kivrel
