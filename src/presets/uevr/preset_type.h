// What a preset consists of.
#pragma once

#include <string_view>

namespace kivrel {

/// A SteamVR binding alone.
inline constexpr std::string_view steamvr_preset_type = "steamvr";
/// A SteamVR binding and the game's UEVR profile.
inline constexpr std::string_view uevr_preset_type = "uevr";

}  // namespace kivrel
