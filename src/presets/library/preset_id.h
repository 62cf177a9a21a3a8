// The id that a newly imported binding gets.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace kivrel {

/// A valid id that is not in `used`: "steam.app.620" gives steam_app_620, then steam_app_620_2, and so on.
std::string unique_preset_id(std::string_view app_key, const std::unordered_set<std::string>& used);

}  // namespace kivrel
