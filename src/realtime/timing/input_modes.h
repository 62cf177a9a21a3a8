// The ways in which points can be fed to the model. There is one.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string_view>

namespace kivrel {

struct InferenceInputMode {
    std::string_view key;
    std::string_view label;
    std::chrono::milliseconds default_interval{};
    std::string_view description;
};

inline constexpr InferenceInputMode real_200hz_mode{
    .key = "real_200hz",
    .label = "200Hz推理模式",
    .default_interval = std::chrono::milliseconds{5},
    .description = "统一配对4点/100Hz插值或8点/200Hz直通；模型按5ms消费，力度使用最新快速窗口。"};

inline constexpr std::array feed_modes{real_200hz_mode};

/// The mode with exactly that key, else the 200 Hz mode.
constexpr InferenceInputMode resolve_input_mode(std::optional<std::string_view> key) {
    const auto found = std::ranges::find(feed_modes, key.value_or(""), &InferenceInputMode::key);
    return found == feed_modes.end() ? real_200hz_mode : *found;
}

}  // namespace kivrel
