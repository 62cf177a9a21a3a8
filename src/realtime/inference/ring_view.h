// The latest feature rows of a group of models, in memory that another process may be looking at.
#pragma once

#include <span>

#include "realtime/inference/models.h"

namespace kivrel {

struct RingShape {
    /// A ring has at least one slot. Throws ValueError for a size that no memory could have.
    RingShape(std::int64_t slots, std::int64_t row_size);

    std::size_t feature_bytes() const { return capacity * channels * sizeof(float); }
    std::size_t tick_bytes() const { return capacity * sizeof(ModelTick); }

    /// The length itself. Throws ValueError unless a window of that many rows fits.
    std::size_t window_length(std::int64_t length) const;

    std::size_t capacity;
    std::size_t channels;
};

/// Owns nothing and has no lock: writing and reading must take turns. Every row is stamped with its tick, so that a
/// reader notices one that is missing or was overwritten.
class RingView {
public:
    /// Throws Error if either block is too small for the shape.
    RingView(RingShape shape, std::span<std::byte> features, std::span<std::byte> ticks);

    /// `row` has one value for each channel.
    void write(ModelTick tick, std::span<const float> row);

    /// Copies the `length` rows that end at `end_tick` to `window`, oldest first; throws Error if one is not there.
    /// The length must have passed `RingShape::window_length`.
    void read_window(ModelTick end_tick, std::size_t length, std::span<float> window) const;

    void reset();

private:
    std::size_t slot_of(ModelTick tick) const;
    std::span<float> row_of(ModelTick tick) const;

    RingShape shape_;
    std::span<float> features_;
    std::span<ModelTick> ticks_;
};

}  // namespace kivrel
