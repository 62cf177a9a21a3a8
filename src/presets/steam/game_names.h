// What the game behind an app key is called.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "presets/formats/schema.h"
#include "support/path.h"

namespace kivrel {

/// From "steam.app.<id>" to the name in the game's app manifest.
using LocalSteamNames = std::map<std::string, std::string, std::less<>>;

/// Of every library of the Steam that holds this SteamVR. What cannot be read is left out.
LocalSteamNames load_local_steam_app_names(const Path& steamvr_root);

/// The body of a successful answer, or nothing. The time-out is for connecting and for each wait for data.
using HttpsGet = std::function<std::optional<std::string>(const std::string& url, std::chrono::seconds timeout)>;

/// In Simplified Chinese where the store has that. Empty after any failure, and for a key that is not Steam's.
std::string query_steam_store_name(std::string_view app_key, const HttpsGet& get);

struct GameName {
    std::string name;
    NameSource source;

    bool confirmed() const { return source != NameSource::binding_fallback; }
    bool operator==(const GameName&) const = default;
};

/// The first of: the local name, the store's, the binding's own, the app key. An empty `store` is not asked.
GameName resolve_game_display_name(std::string_view app_key, std::string_view binding_display_name,
                                   const LocalSteamNames& local_names, const HttpsGet& store);

}  // namespace kivrel
