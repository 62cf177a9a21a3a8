// The two sensors, and values kept for each.
#pragma once

#include <array>
#include <string_view>

namespace kivrel {

enum class Side { left, right };

constexpr auto names(Side) { return std::to_array<std::string_view>({"left", "right"}); }

inline constexpr std::array both_sides{Side::left, Side::right};

/// Only the first letter counts: whatever does not begin with an L is the right sensor.
constexpr Side side_from_text(std::string_view text) {
    return text.starts_with('l') || text.starts_with('L') ? Side::left : Side::right;
}

template <class Value>
struct PerSide {
    Value left{};
    Value right{};

    constexpr Value& operator[](Side side) { return side == Side::left ? left : right; }
    constexpr const Value& operator[](Side side) const { return side == Side::left ? left : right; }
    bool operator==(const PerSide&) const = default;
};

/// Calls `make` for the left side and then for the right.
constexpr auto per_side(auto make) { return PerSide<decltype(make(Side::left))>{make(Side::left), make(Side::right)}; }

}  // namespace kivrel
