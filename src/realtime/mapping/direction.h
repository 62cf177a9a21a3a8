// The four directions of travel, and the labels by which the models name them.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "support/enum_map.h"

namespace kivrel {

enum class Direction { forward, backward, left, right };

constexpr auto names(Direction) { return std::to_array<std::string_view>({"forward", "backward", "left", "right"}); }

template <class Value>
using PerDirection = EnumMap<Direction, Value>;

inline constexpr std::string_view standby_label = "待机";
inline constexpr std::string_view unknown_label = "未知";

/// The direction's own label, which is also its name for the user.
constexpr std::string_view display_text(Direction direction) {
    return PerDirection<std::string_view>{{"前进", "后退", "左移", "右移"}}[direction];
}

/// Of the four labels proper.
constexpr std::optional<Direction> direction_of_command(std::string_view command) {
    for (const Direction direction : every<Direction>) {
        if (command == display_text(direction)) return direction;
    }
    return std::nullopt;
}

/// Some models tell walking from running; all of that is forward. Standby and unknown labels have no direction.
constexpr std::optional<Direction> direction_of_label(std::string_view label) {
    if (label == "走跑" || label == "走路" || label == "跑步") return Direction::forward;
    return direction_of_command(label);
}

/// Right and forward are positive.
struct StickVector {
    double x = 0.0;
    double y = 0.0;
};

constexpr StickVector unit_vector(Direction direction) {
    return PerDirection<StickVector>{{{{0.0, 1.0}, {0.0, -1.0}, {-1.0, 0.0}, {1.0, 0.0}}}}[direction];
}

/// Directions that share their thresholds.
enum class ThresholdGroup { forward, backward, lateral };

constexpr auto names(ThresholdGroup) { return std::to_array<std::string_view>({"forward", "backward", "lateral"}); }

template <class Value>
using PerGroup = EnumMap<ThresholdGroup, Value>;

constexpr std::string_view display_text(ThresholdGroup group) {
    return PerGroup<std::string_view>{{"前进", "后退", "左右移"}}[group];
}

constexpr ThresholdGroup group_of(Direction direction) {
    using enum ThresholdGroup;
    return PerDirection<ThresholdGroup>{{forward, backward, lateral, lateral}}[direction];
}

}  // namespace kivrel
