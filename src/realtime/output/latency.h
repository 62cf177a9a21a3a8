// How old the model's direction may be, and what the output says about it.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string_view>

#include "support/time.h"

namespace kivrel {

/// A prediction from an older window is refused, and one that has grown older is no longer current.
inline constexpr Nanoseconds primary_max_age = std::chrono::seconds{1};
/// A prediction at most this old shows that the model keeps up.
inline constexpr Nanoseconds primary_resume_max_age = std::chrono::milliseconds{100};

/// A stale model does not stop the output: it goes on in the last direction, at the fast path's strength.
enum class LatencyMode { warming, normal, fresh_energy_fallback };

constexpr auto names(LatencyMode) {
    return std::to_array<std::string_view>({"warming", "normal", "fresh_energy_fallback"});
}

constexpr std::optional<Nanoseconds> age_if_stamped(Instant source, Instant now) {
    return source == unstamped ? std::nullopt : std::optional{age(source, now)};
}

/// A prediction of unknown age counts as just too old.
constexpr Nanoseconds prediction_age(Instant source, Instant now) {
    return age_if_stamped(source, now).value_or(primary_max_age + Nanoseconds{1});
}

constexpr LatencyMode latency_mode_at(Instant source, Instant now) {
    const bool current = source > unstamped && age(source, now) <= primary_max_age;
    return current ? LatencyMode::normal : LatencyMode::fresh_energy_fallback;
}

/// What the user is told on entering a mode. Nothing leads back to warming.
constexpr std::string_view status_text(LatencyMode entered) {
    return entered == LatencyMode::normal ? "主推理输出已恢复" : "主推理超过1秒未刷新，已使用最后方向＋快速力度";
}

constexpr std::string_view fallback_reason(LatencyMode mode) {
    return mode == LatencyMode::fresh_energy_fallback ? "主模型预测超过1秒未刷新" : "";
}

}  // namespace kivrel
