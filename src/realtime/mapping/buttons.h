// The buttons of our controller, and what a sprint does to one.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace kivrel {

/// By button id.
inline constexpr auto button_labels = std::to_array<std::string_view>({"A 按下", "扳机按下", "摇杆按下"});

constexpr bool is_button(std::int64_t id) { return id >= 0 && std::cmp_less(id, button_labels.size()); }

enum class SprintActionKind { press, release, click };

constexpr auto names(SprintActionKind) { return std::to_array<std::string_view>({"press", "release", "click"}); }

struct SprintButtonAction {
    SprintActionKind kind = SprintActionKind::press;
    std::int64_t button_id = 0;  ///< As the settings have it: the device is the one to refuse it.

    bool operator==(const SprintButtonAction&) const = default;
};

}  // namespace kivrel
