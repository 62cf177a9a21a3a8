// The fixed figures of the timing contract.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/time.h"

namespace kivrel {

inline constexpr int timing_contract_version = 7;

/// The name under which hosts know the resampling. It says linear; the method is PCHIP.
inline constexpr std::string_view burst_auto_linear_200hz = "burst_auto_linear_200hz";

/// The step of the logical grid.
inline constexpr Nanoseconds logical_interval = std::chrono::milliseconds{5};
inline constexpr Nanoseconds rate_diagnostic_window = std::chrono::seconds{4};
/// Samples further apart than this belong to different bursts.
inline constexpr Nanoseconds burst_idle_boundary = std::chrono::milliseconds{10};
/// A side sends a batch this often in either mode: 4 samples at 100 Hz, or 8 at 200 Hz. The pairing takes the
/// interval it measures, and this one only while the measured rate strays further from it than `read_interval_reach`.
inline constexpr Nanoseconds batch_interval = std::chrono::milliseconds{40};
inline constexpr double read_interval_reach = 0.1;
/// A pair whose arrival centres lie further apart carries a gap mark.
inline constexpr Nanoseconds pair_center_tolerance = std::chrono::milliseconds{25};
/// The recent pairs whose median centre distance is taken as the sides' trail: two seconds of them.
inline constexpr std::size_t trail_window_pairs = 51;
/// How far beyond half a read interval the trail must lie before the sides realign to the neighbouring moment: twice
/// the spread that the reads' jitter gives one pair's centre distance, shrinking with the square root of the pairs in
/// the window, so to 0.7 ms in a full one.
inline constexpr Nanoseconds realign_margin_spread = std::chrono::milliseconds{5};
/// The fewest pairs between two realignments, so that a trail that rests near the half does not flip back and forth.
inline constexpr std::size_t realign_spacing_pairs = 26;
inline constexpr Nanoseconds default_stale_timeout = std::chrono::milliseconds{1500};

inline constexpr std::size_t raw_pending_capacity = 24;
inline constexpr std::size_t completed_batch_capacity = 6;
inline constexpr std::size_t resampled_batch_points = 8;
inline constexpr std::size_t model_batch_capacity = 6;
inline constexpr std::size_t resampled_queue_capacity = resampled_batch_points * model_batch_capacity;
inline constexpr std::size_t model_startup_watermark_points = 32;
inline constexpr std::size_t model_resume_watermark_points = 24;

/// The engine never starts a new epoch; only a host's own metadata carries another.
inline constexpr std::int64_t logical_stream_epoch = 0;

}  // namespace kivrel
