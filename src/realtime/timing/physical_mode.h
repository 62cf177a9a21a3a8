// The two ways in which a sensor delivers: 100 Hz in bursts of 4, or 200 Hz in bursts of 8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kivrel {

enum class PhysicalMode { hz100, hz200 };

constexpr auto names(PhysicalMode) { return std::to_array<std::string_view>({"physical_100hz", "physical_200hz"}); }

/// Zero for no mode.
constexpr std::size_t batch_size(std::optional<PhysicalMode> mode) {
    if (!mode) return 0;
    return *mode == PhysicalMode::hz100 ? 4 : 8;
}

constexpr std::optional<PhysicalMode> mode_by_batch_size(std::int64_t size) {
    if (size == 4) return PhysicalMode::hz100;
    if (size == 8) return PhysicalMode::hz200;
    return std::nullopt;
}

/// Nothing for a rate that fits neither mode.
std::optional<PhysicalMode> classify_physical_rate(double rate_hz);

/// The mode nearer to all the finite, positive rates together; 100 Hz on a tie.
PhysicalMode nearest_physical_rate_mode(std::span<const double> rates_hz);

}  // namespace kivrel
